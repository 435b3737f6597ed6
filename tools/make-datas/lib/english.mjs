// Which English names of systems, and which of the short prefixes players write for them, are
// ordinary English words ("half", "said" of Saidusairos, "old" of Old Man Star). The maps carry
// them in the table english_words; the matcher reads a name found there as a system only where
// the message reads as a report about it. The words come from SCOWL, whose size levels grade
// English words by how common they are (10: the most common 1,000 or so; 95: the rarest).

import fs from 'node:fs';
import path from 'node:path';

// A name or prefix counts as an ordinary word up to this SCOWL size level (50: "medium", the
// size of Debian's wamerican and wbritish). See README.md for the measurement behind it.
export const WORD_LEVEL = 50;

// SCOWL's spelling categories and sub-categories that hold words of ordinary English text.
const SPELLINGS = ['english', 'american', 'british'];
const KINDS = ['words', 'upper', 'proper-names', 'abbreviations'];

const isAscii = (text) => /^[\x00-\x7f]*$/.test(text);

// The lower-case texts a system's English name gives the dictionary: the whole name and each
// prefix of 3 up to min(length, 7) - 1 characters, trimmed (the prefixes the matcher may take as
// aliases). Only names of ASCII characters give prefixes.
export function nameForms(nameEn) {
  const name = (nameEn ?? '').trim();
  if (name === '') return [];
  const forms = [name.toLowerCase()];
  if (!isAscii(name) || name.length < 4) return forms;
  for (let len = 3; len < Math.min(name.length, 7); len++) {
    const prefix = name.slice(0, len).toLowerCase().trim();
    if (prefix !== '') forms.push(prefix);
  }
  return forms;
}

// The words of a form ("old man star": old, man, star), each to be found in the list.
const wordsOf = (form) => form.split(' ').filter((w) => w !== '');

// Reads SCOWL's final lists (Debian's scowl package: /usr/share/dict/scowl) and gives, for each
// lower-case word of `wanted`, its lowest size level and the sub-category it has there, as lines
// "word level kind", sorted.
export function extractEnglish(scowlDir, wanted) {
  const found = new Map();
  const pattern = new RegExp(`^(${SPELLINGS.join('|')})-(${KINDS.join('|')})\\.(\\d+)$`);
  const files = fs.readdirSync(scowlDir).filter((f) => pattern.test(f)).sort();
  if (files.length === 0) throw new Error(`${scowlDir}: no SCOWL word lists (english-words.10, …)`);
  for (const file of files) {
    const [, , kind, level] = file.match(pattern);
    for (const line of fs.readFileSync(path.join(scowlDir, file), 'utf8').split('\n')) {
      const word = line.trim().toLowerCase();
      if (!wanted.has(word)) continue;
      const had = found.get(word);
      const n = Number(level);
      if (!had || n < had.level || (n === had.level && KINDS.indexOf(kind) < KINDS.indexOf(had.kind))) {
        found.set(word, { level: n, kind });
      }
    }
  }
  return [...found.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([word, { level, kind }]) => `${word} ${level} ${kind}`);
}

// Every single word the forms of these names are made of: what an extract must look up.
export function wantedWords(namesEn) {
  const wanted = new Set();
  for (const name of namesEn) for (const form of nameForms(name)) for (const w of wordsOf(form)) wanted.add(w);
  return wanted;
}

// An extract written by extractEnglish: word -> size level.
export function readEnglish(file) {
  const levels = new Map();
  for (const [i, line] of fs.readFileSync(file, 'utf8').split('\n').entries()) {
    if (line === '') continue;
    const [word, level, kind] = line.split(' ');
    if (!word || !/^\d+$/.test(level ?? '') || !KINDS.includes(kind)) {
      throw new Error(`${file}:${i + 1}: not "word level kind"`);
    }
    levels.set(word, Number(level));
  }
  return levels;
}

// The forms of the systems' names that are ordinary words, sorted: a form of one word is one when
// the list has it up to WORD_LEVEL; a form of several ("central point", "dead end") when each of
// its words is.
export function englishWords(systems, levels) {
  const common = (w) => (levels.get(w) ?? Infinity) <= WORD_LEVEL;
  const words = new Set();
  for (const s of systems) {
    for (const form of nameForms(s.nameEn)) if (isAscii(form) && wordsOf(form).every(common)) words.add(form);
  }
  return [...words].sort();
}
