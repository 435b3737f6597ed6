// Writes a map database and a universe layout, byte for byte the same for the same input.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const LAYOUT_EXTENT = 4000;

function sqlText(value) {
  if (value === null) return 'NULL';
  if (value.includes('\0')) throw new Error(`name holds a NUL character: ${JSON.stringify(value)}`);
  return `'${value.replaceAll("'", "''")}'`;
}

// Keeps full precision and always writes a REAL literal (1 -> 1.0), so that the column holds REALs.
export function sqlReal(value) {
  if (!Number.isFinite(value)) throw new Error(`not a finite number: ${value}`);
  if (Number.isInteger(value)) return value.toFixed(1);
  return String(value);
}

// `systems`: {id, nameEn, nameZh, nameZhWord, regionId, security} sorted by id; `links`: sorted pairs;
// `words`: the names and name prefixes that are ordinary English words, sorted.
function buildSql(systems, links, words) {
  const out = [
    'PRAGMA journal_mode=OFF;',
    'BEGIN;',
    'CREATE TABLE systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL,' +
      ' name_zh_word INTEGER NOT NULL DEFAULT 0);',
    'CREATE TABLE jumps(from_id INTEGER, to_id INTEGER);',
    'CREATE TABLE english_words(word TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID;',
  ];
  for (const s of systems) {
    const region = s.regionId === null ? 'NULL' : String(s.regionId);
    out.push(
      `INSERT INTO systems VALUES(${s.id},${sqlText(s.nameEn)},${sqlText(s.nameZh)},${region},` +
        `${sqlReal(s.security)},${s.nameZhWord ? 1 : 0});`,
    );
  }
  for (const [a, b] of links) out.push(`INSERT INTO jumps VALUES(${a},${b});`);
  for (const w of words) out.push(`INSERT INTO english_words VALUES(${sqlText(w)});`);
  out.push('COMMIT;', 'VACUUM;', '');
  return out.join('\n');
}

export function writeDatabase(file, systems, links, words) {
  const tmp = `${file}.tmp`;
  fs.rmSync(tmp, { force: true });
  execFileSync('sqlite3', ['-bail', tmp], { input: buildSql(systems, links, words), stdio: ['pipe', 'ignore', 'inherit'] });
  fs.renameSync(tmp, file);
}

// The systems of a map database as written above; security read back as the exact double.
export function readDatabase(file) {
  if (!fs.existsSync(file)) throw new Error(`${file}: no such map database`);
  const sql =
    "select id, name_en, name_zh, region_id, printf('%!.17g', security) as security from systems order by id";
  const text = execFileSync('sqlite3', ['-readonly', '-json', file, sql], { encoding: 'utf8', maxBuffer: 1 << 28 });
  return (text.trim() ? JSON.parse(text) : []).map((r) => ({
    id: r.id,
    nameEn: r.name_en,
    nameZh: r.name_zh,
    regionId: r.region_id,
    security: Number(r.security),
  }));
}

const round = (v, digits) => {
  const f = 10 ** digits;
  const r = Math.round(v * f) / f;
  return r === 0 ? 0 : r; // no -0 in the output
};

// The program's security classes: null at or below 0, low below 0.45, both on the 32-bit float.
const LOW_SEC = Math.fround(0.45);
const securityClass = (v) => (Math.fround(v) <= 0 ? 'null' : Math.fround(v) < LOW_SEC ? 'low' : 'high');

// A security as the layout writes it: 4 decimals, in the class of the full value (the page colours
// systems by class).
function layoutSecurity(s) {
  const rounded = round(s.security, 4);
  if (securityClass(rounded) !== securityClass(s.security)) {
    throw new Error(`system ${s.id}: security ${s.security} is ${securityClass(s.security)}, rounded ${rounded} not`);
  }
  return rounded;
}

// `systems`: {id, security, top: [x, y]} seen from above; shifted to start at 0 and scaled so that
// the larger axis spans LAYOUT_EXTENT. Edges are the links among these systems.
export function buildLayout(systems, links) {
  const points = systems.map((s) => s.top);
  const minX = Math.min(...points.map((p) => p[0]));
  const minY = Math.min(...points.map((p) => p[1]));
  const spanX = Math.max(...points.map((p) => p[0])) - minX;
  const spanY = Math.max(...points.map((p) => p[1])) - minY;
  const scale = LAYOUT_EXTENT / Math.max(spanX, spanY);
  const ids = new Set(systems.map((s) => s.id));
  return {
    version: 1,
    systems: systems.map((s, i) => [
      s.id,
      round((points[i][0] - minX) * scale, 1),
      round((points[i][1] - minY) * scale, 1),
      layoutSecurity(s),
    ]),
    edges: links.filter(([a, b]) => ids.has(a) && ids.has(b)),
  };
}

export function writeLayout(file, layout) {
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(layout));
  fs.renameSync(tmp, file);
}
