// Tranquility as CCP's export gives it in 2026 (tq-2026/): the June 2024 package is the base, and
// the later universe adds its systems (the starter region), its stargates and its security values.
// Nothing of the package is dropped or renamed; where the two disagree on anything else the run stops.

import path from 'node:path';
import { sqlReal } from './output.mjs';
import { DUMP_SYSTEM_COLUMNS, hasHan, readTsv, readUniverse } from './tables.mjs';

const SYSTEM_COLUMNS = ['id', ...DUMP_SYSTEM_COLUMNS.slice(1)];
const DIFF_COLUMNS = ['kind', 'id', 'id2', 'old', 'new', 'note'];

// The space the 2026 tables describe: known space.
const SPACE = 'eve';
// One unit of the tables' 6th decimal (with room for the binary fractions); changes are 0.001 or more.
const SAME_SECURITY = 1.000001e-6;

// The 2026 tables: every known-space system and stargate link, and the list of what changed since
// the June 2024 package (diff.tsv), which the run checks its own findings against.
export function readTq2026(dir) {
  const files = {
    sysFile: path.join(dir, 'systems-2026.tsv'),
    linkFile: path.join(dir, 'links-2026.tsv'),
    diffFile: path.join(dir, 'diff.tsv'),
  };
  const { systems, links } = readUniverse(files.sysFile, files.linkFile, SYSTEM_COLUMNS);
  return {
    systems: systems.map((s) => ({ ...s, nameZh: hasHan(s.nameZh) ? s.nameZh : null })),
    links,
    diff: readTsv(files.diffFile, DIFF_COLUMNS),
    files,
  };
}

const linkKey = (a, b) => `${a}:${b}`;

// The package's systems (readSpace's records), English names, Chinese names (readNamesZh's table)
// and links (buildLinks'), brought to 2026: gives new arrays and maps, the inputs are left as they are.
export function applyTq2026(exportSystems, names, namesZh, links, tq2026) {
  const { sysFile, linkFile, diffFile } = tq2026.files;
  const byId = new Map(exportSystems.map((s) => [s.id, s]));
  const systems = exportSystems.map((s) => ({ ...s }));
  const current = new Map(systems.map((s) => [s.id, s]));
  const newNames = new Map(names);
  const newNamesZh = new Map(namesZh);
  const found = { system_added: new Map(), link_added: new Map(), security_changed: new Map() };

  const seen = new Set(tq2026.systems.map((t) => t.id));
  for (const t of tq2026.systems) {
    const old = byId.get(t.id);
    if (!old) {
      if (t.nameEn === '') throw new Error(`${sysFile}: system ${t.id} is new and has no English name`);
      systems.push({ id: t.id, regionId: t.regionId, security: t.security, center: t.position, gates: [], space: SPACE });
      newNames.set(t.id, t.nameEn);
      newNamesZh.set(t.id, { nameEn: t.nameEn, nameZh: t.nameZh });
      found.system_added.set(String(t.id), t.nameEn);
      continue;
    }
    const what = `system ${t.id} (${t.nameEn})`;
    if (old.space !== SPACE) throw new Error(`${sysFile}: ${what} is not in known space in the package`);
    if (t.nameEn !== (names.get(t.id) ?? '')) throw new Error(`${sysFile}: ${what} is "${names.get(t.id)}" in the package`);
    if (t.regionId !== old.regionId) throw new Error(`${sysFile}: ${what} is in region ${old.regionId} in the package`);
    if (t.nameZh !== (namesZh.get(t.id)?.nameZh ?? null)) {
      throw new Error(`${sysFile}: ${what}: Chinese name "${t.nameZh}", "${namesZh.get(t.id)?.nameZh}" in names-zh`);
    }
    // The 2026 tables give security to 6 decimals, the last one not always as the package's value
    // rounds: within one unit of it, the system keeps the package's full value.
    if (Math.abs(old.security - t.security) > SAME_SECURITY) {
      current.get(t.id).security = t.security;
      found.security_changed.set(String(t.id), `${sqlReal(old.security)}>${sqlReal(t.security)}`);
    }
  }
  for (const s of exportSystems) {
    if (s.space === SPACE && !seen.has(s.id)) throw new Error(`${sysFile}: system ${s.id} of the package is missing`);
  }

  const known = new Set(links.map(([a, b]) => linkKey(a, b)));
  const linkSet = new Set();
  const merged = links.map((l) => [...l]);
  for (const [a, b] of tq2026.links) {
    const key = linkKey(a, b);
    linkSet.add(key);
    if (known.has(key)) continue;
    merged.push([a, b]);
    found.link_added.set(key, `${newNames.get(a)} - ${newNames.get(b)}`);
  }
  for (const [a, b] of links) {
    if (!linkSet.has(linkKey(a, b))) throw new Error(`${linkFile}: link ${a}-${b} of the package is missing`);
  }

  checkDiff(tq2026.diff, found, diffFile);
  systems.sort((p, q) => p.id - q.id);
  merged.sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  return {
    systems,
    names: newNames,
    namesZh: newNamesZh,
    links: merged,
    added: { systems: found.system_added.size, links: found.link_added.size, security: found.security_changed.size },
  };
}

// What the run found must be what diff.tsv lists, row for row (its other kinds are notes).
function checkDiff(rows, found, file) {
  const listed = { system_added: new Map(), link_added: new Map(), security_changed: new Map() };
  for (const r of rows) {
    if (r.kind === 'system_added') listed.system_added.set(r.id, r.new);
    else if (r.kind === 'link_added') listed.link_added.set(linkKey(r.id, r.id2), r.new);
    else if (r.kind === 'security_changed') listed.security_changed.set(r.id, `${r.old}>${r.new}`);
  }
  for (const kind of Object.keys(listed)) {
    const want = listed[kind];
    const got = found[kind];
    for (const [key, value] of got) {
      if (want.get(key) !== value) throw new Error(`${file}: ${kind} ${key} (${value}) is not listed so`);
    }
    for (const [key, value] of want) {
      if (!got.has(key)) throw new Error(`${file}: ${kind} ${key} (${value}) is listed but not in the 2026 tables`);
    }
  }
}
