// The tool's own data tables: the game's Chinese names, 曙光's universe dump and the word list
// that tells which Chinese names are ordinary words. All are UTF-8, tab-separated, with a header.

import fs from 'node:fs';
import path from 'node:path';

// A Chinese name holds a Han character; code-named systems repeat their code (sometimes with a
// letter dropped), which is no name.
const HAN = /\p{Script=Han}/u;
export const hasHan = (text) => HAN.test(text);

// Reads a table whose header is exactly `columns`; gives one object per row.
export function readTsv(file, columns) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  if (lines.at(-1) === '') lines.pop();
  const header = lines.shift()?.replace(/\r$/, '');
  if (header !== columns.join('\t')) {
    throw new Error(`${file}: header is not "${columns.join('\\t')}"`);
  }
  return lines.map((line, i) => {
    const cells = line.replace(/\r$/, '').split('\t');
    if (cells.length !== columns.length) {
      throw new Error(`${file}:${i + 2}: ${cells.length} cells, ${columns.length} expected`);
    }
    return Object.fromEntries(columns.map((c, k) => [c, cells[k]]));
  });
}

export function writeTsv(file, columns, rows) {
  const cell = (value) => {
    const text = String(value);
    if (/[\t\n\r]/.test(text)) throw new Error(`${file}: a cell holds a tab or a line break: ${JSON.stringify(text)}`);
    return text;
  };
  const lines = [columns.join('\t'), ...rows.map((r) => columns.map((c) => cell(r[c])).join('\t'))];
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, `${lines.join('\n')}\n`);
  fs.renameSync(tmp, file);
}

function parseId(text, what) {
  if (!/^\d+$/.test(text) || Number(text) > 0xffffffff) throw new Error(`${what}: not a 32-bit id: ${JSON.stringify(text)}`);
  return Number(text);
}

function parseNumber(text, what) {
  const v = Number(text);
  if (text.trim() === '' || !Number.isFinite(v)) throw new Error(`${what}: not a number: ${JSON.stringify(text)}`);
  return v;
}

// The Chinese name of every system of our universe, by id: `name_zh` holds the text only where it is
// a name (a Han character in it), null otherwise. English names come along to be checked.
export function readNamesZh(dir) {
  const file = path.join(dir, 'systems.tsv');
  const names = new Map();
  for (const [i, r] of readTsv(file, ['system_id', 'name_en', 'name_zh']).entries()) {
    const id = parseId(r.system_id, `${file}:${i + 2}`);
    if (names.has(id)) throw new Error(`${file}: system ${id} appears twice`);
    names.set(id, { nameEn: r.name_en, nameZh: hasHan(r.name_zh) ? r.name_zh : null });
  }
  return names;
}

export const DUMP_SYSTEM_COLUMNS = ['system_id', 'name_en', 'name_zh', 'security', 'region_id', 'constellation_id', 'x', 'y', 'z'];
export const DUMP_LINK_COLUMNS = ['from_id', 'to_id'];

// A server's own universe as its web API gives it: the systems with stargates and the links.
export function readDump(dir) {
  return readUniverse(path.join(dir, 'systems.tsv'), path.join(dir, 'links.tsv'), DUMP_SYSTEM_COLUMNS);
}

// A universe as two tables: systems (`columns`: the id's column, then those of DUMP_SYSTEM_COLUMNS)
// and the links among them, sorted.
export function readUniverse(sysFile, linkFile, columns) {
  const idColumn = columns[0];
  const systems = readTsv(sysFile, columns).map((r, i) => {
    const at = `${sysFile}:${i + 2}`;
    return {
      id: parseId(r[idColumn], at),
      nameEn: r.name_en,
      nameZh: r.name_zh,
      security: parseNumber(r.security, at),
      regionId: parseId(r.region_id, at),
      constellationId: parseId(r.constellation_id, at),
      position: [parseNumber(r.x, at), parseNumber(r.y, at), parseNumber(r.z, at)],
    };
  });
  const ids = new Set();
  for (const s of systems) {
    if (ids.has(s.id)) throw new Error(`${sysFile}: system ${s.id} appears twice`);
    ids.add(s.id);
  }
  const seen = new Set();
  const links = readTsv(linkFile, DUMP_LINK_COLUMNS).map((r, i) => {
    const at = `${linkFile}:${i + 2}`;
    const a = parseId(r.from_id, at);
    const b = parseId(r.to_id, at);
    if (a >= b) throw new Error(`${at}: from_id must be below to_id`);
    if (!ids.has(a) || !ids.has(b)) throw new Error(`${at}: a link to a system ${path.basename(sysFile)} does not hold`);
    if (seen.has(`${a}:${b}`)) throw new Error(`${at}: link ${a}-${b} appears twice`);
    seen.add(`${a}:${b}`);
    return [a, b];
  });
  systems.sort((p, q) => p.id - q.id);
  links.sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  return { systems, links };
}

// The lines of jieba's dict.txt ("word frequency tag") whose word is one of `names`, in the
// dictionary's order.
export function extractWords(dictFile, names) {
  const out = [];
  for (const line of fs.readFileSync(dictFile, 'utf8').split('\n')) {
    const word = line.split(' ')[0];
    if (word && names.has(word)) out.push(line.replace(/\r$/, ''));
  }
  return out;
}

// The words of such a list, with their frequencies.
export function readWords(file) {
  const words = new Map();
  for (const [i, line] of fs.readFileSync(file, 'utf8').split('\n').entries()) {
    if (line === '') continue;
    const [word, freq] = line.split(' ');
    if (!word || !/^\d+$/.test(freq ?? '')) throw new Error(`${file}:${i + 1}: not "word frequency tag"`);
    words.set(word, Number(freq));
  }
  return words;
}
