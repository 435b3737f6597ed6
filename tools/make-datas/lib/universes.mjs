// The rows of the two maps: Tranquility's universe from the export, and 曙光's, which NetEase
// rebuilt with the same ids and names but its own stargates, positions and security.

import { hasHan } from './tables.mjs';

// Tranquility: the export's systems with their English names and the game's Chinese names.
// `names`: English names by id (the export's); `namesZh`: readNamesZh's table; `words`: readWords'.
export function tqSystems(exportSystems, names, namesZh, words) {
  const rows = [];
  for (const s of exportSystems) {
    const nameEn = names.get(s.id) ?? null;
    const zh = namesZh.get(s.id);
    if (!zh) throw new Error(`system ${s.id} (${nameEn}) has no row in names-zh/systems.tsv`);
    if (zh.nameEn !== (nameEn ?? '')) {
      throw new Error(`system ${s.id}: English name "${nameEn}" in the export, "${zh.nameEn}" in names-zh/systems.tsv`);
    }
    rows.push({ id: s.id, nameEn, nameZh: zh.nameZh, regionId: s.regionId, security: s.security });
  }
  if (namesZh.size !== rows.length) {
    throw new Error(`names-zh/systems.tsv holds ${namesZh.size} systems, the export ${rows.length}`);
  }
  return flagWords(rows, words);
}

// 曙光: every system of `base` (Tranquility's rows, our universe, which intel may name) and every
// system of the server's dump. A system the dump holds takes the server's name, security and region
// and its links; the others stay as in `base`, without links.
export function dawnSystems(base, dump, words) {
  const byId = new Map(base.map((s) => [s.id, s]));
  const rows = new Map(base.map((s) => [s.id, { ...s }]));
  let added = 0;
  for (const d of dump.systems) {
    const b = byId.get(d.id);
    if (b && d.nameEn !== '' && d.nameEn !== (b.nameEn ?? '')) {
      throw new Error(`system ${d.id}: English name "${d.nameEn}" in the dump, "${b.nameEn}" in the base map`);
    }
    if (!b) added++;
    rows.set(d.id, {
      id: d.id,
      nameEn: b?.nameEn ?? (d.nameEn || null),
      nameZh: hasHan(d.nameZh) ? d.nameZh : null,
      regionId: d.regionId,
      security: d.security,
    });
  }
  const systems = flagWords([...rows.values()].sort((p, q) => p.id - q.id), words);
  const layoutSystems = dump.systems.map((d) => ({ id: d.id, security: d.security, top: topDown(d.position) }));
  return { systems, links: dump.links, layoutSystems, added };
}

// Seen from above: the web API's y is the thin axis of the galaxy (up), as in the export, so the
// top-down view is (x, -z) in both.
export const topDown = (p) => [p[0], -p[2]];

// The Chinese name is an ordinary word when the whole name is an entry of the word list.
function flagWords(rows, words) {
  for (const r of rows) r.nameZhWord = r.nameZh !== null && words.has(r.nameZh);
  return rows;
}
