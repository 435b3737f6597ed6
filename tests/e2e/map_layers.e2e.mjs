// The universe map's three layers against the real host, with a stand-in ESI on 127.0.0.1: the
// sovereignty of the systems around the player (曙光's own, asked with its datasource), the kill
// heat with its one-hour trend, and the corporation's and the user's own structures; each layer's
// data fetched once per map, and a server switch starting a fresh map.
//
// usage: node map_layers.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { join } from 'node:path';
import { runE2e, scriptArgs, until } from './harness.mjs';
import { layerMachine } from './mapesi.mjs';
import { check, countNear, CYAN, focusOn, ipc, setPosition } from './mapprobe.mjs';

const [bin, sourceDir, shots] = scriptArgs('map_layers.e2e.mjs');

const JITA = 30000142;
const PERIMETER = 30000144; // one jump from Jita
const CORP = 98000001;
// What the stand-in serves; filled in once the systems around the player are known.
const esi = { sov: [], kills: [], structures: [] };
let service;

// hsl(256, 62%, 58%), the colour of alliance 99000001; heat at its maximum; a shield-vulnerable
// structure.
const ALPHA = [117, 81, 214];
const HOT = [255, 30, 70];
const SHIELD = [255, 171, 74];

const asked = (suffix) => service.requests.filter((r) => r.path.endsWith(suffix)).length;

await runE2e('universe map layers', {
  prefix: 'velk-e2e-layers-',
  bin,
  cwd: sourceDir,
  context: { deviceScaleFactor: 2 },
  async prepare(machine, cleanup) {
    const names = { 99000001: 'Alpha Alliance', 99000002: 'Beta Alliance' };
    let env;
    ({ service, env } = await layerMachine(machine, cleanup, {
      esi,
      allianceName: (id) => names[id],
      corp: CORP,
      manual: [
        { id: '1', name: '自家堡垒', system_id: PERIMETER, system_name: 'Perimeter' },
        { id: '2', name: '虫洞前哨', system_id: 31000005, system_name: 'J-Space' },
      ],
      // The fetch then gives a rising system.
      before: { [JITA]: 1 },
    }));
    return env;
  },
  async body({ page, url }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    await setPosition(page, 'Jita', '吉他');
    const hood = await ipc(url, 'neighborhood', { radius: 3 });
    const around = hood.nodes.filter((n) => !n.isMe).map((n) => n.id).sort((a, b) => a - b);
    check(around.length > 10, `only ${around.length} systems around Jita`);
    esi.sov = around.map((id, i) => (i % 3 === 2 ? { system_id: id, faction_id: 500001 } : { system_id: id, alliance_id: i % 3 ? 99000002 : 99000001 }));
    // The player's system is drawn in its own colour: a neighbour shares the top count.
    const near1 = hood.nodes.find((n) => n.jumps === 1).id;
    esi.kills = [JITA, near1].map((id) => ({ system_id: id, ship_kills: 10, pod_kills: 2, npc_kills: 3 }))
      .concat(around.filter((id) => id !== near1).slice(0, 6).map((id) => ({ system_id: id, ship_kills: 1 })));
    const fuel = new Date(Date.now() + 5 * 86400000 + 3600000).toISOString();
    esi.structures = [{ structure_id: 1021, name: 'Alpha Keepstar', solar_system_id: near1, type_id: 35834, state: 'shield_vulnerable', fuel_expires: fuel }];

    await page.getByRole('button', { name: '宇宙图' }).click();
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    await focusOn(page, '吉他');
    const uni = '.universe canvas';
    const legend = page.locator('.universe .legend');
    const layer = (name) => legend.getByRole('button', { name, exact: true });
    const alphaBefore = await countNear(page, uni, ALPHA);

    // Sovereignty: the panel counts the reply's systems and lists the alliances, largest first.
    await layer('主权').click();
    const sov = page.locator('.universe .u-sov');
    await until('the sovereignty panel', async () =>
      (await sov.locator('.box-title').innerText()).replace(/\s+/g, ' ').trim() === `曙光主权 · ${around.length} 星系`);
    const sources = service.requests.filter((r) => /\/(sovereignty\/map|universe\/names)\/$/.test(r.path)).map((r) => r.query.get('datasource'));
    check(sources.length === 2 && sources.every((d) => d === 'infinity'), `sovereignty asked with datasources ${sources.join(', ')}`);
    const rows = (await sov.locator('.line').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    const held = (pick) => String(around.filter((_, i) => pick(i)).length);
    const want = [['Alpha Alliance', held((i) => i % 3 === 0)], ['Beta Alliance', held((i) => i % 3 === 1)], ['NPC 势力', held((i) => i % 3 === 2)]]
      .sort((a, b) => b[1] - a[1]);
    check(rows.length === 3 && want.every(([name, n]) => rows.some((r) => r === `${name} ${n}`)), `sovereignty rows: ${rows.join(' | ')}`);
    const shown = rows.map((r) => Number(r.split(' ').pop()));
    check(shown.every((n, i) => i === 0 || shown[i - 1] >= n), `alliances not sorted by count: ${rows.join(' | ')}`);
    const alphaOn = await until('alliance colours', async () => {
      const n = await countNear(page, uni, ALPHA);
      return n > alphaBefore + 20 && n;
    });
    check(await legend.locator('.btn.on').filter({ hasText: '主权' }).count(), 'the sovereignty button is not highlighted');

    // Heat wins over sovereignty; Jita's 12 kills are the maximum and rose by 11 within the hour.
    await layer('热度').click();
    const heat = page.locator('.universe .u-heat');
    await until('the heat panel', async () => {
      const t = await heat.innerText();
      return t.includes('· 5 分钟内') && t.includes('颜色越红、点越大 = 击杀越多') && t.includes('1 小时升温') && t.includes('+11');
    });
    await until('heat colours over the alliance colours', async () =>
      (await countNear(page, uni, HOT)) > 10 && (await countNear(page, uni, ALPHA)) < alphaOn / 4);
    await page.screenshot({ path: join(shots, 'e2e-layers-heat.png') });
    await layer('热度').click();
    await until('alliance colours again', async () => (await countNear(page, uni, ALPHA)) > alphaOn / 2);

    // Structures: both manual ones listed, the one in a system the layout lacks not drawn; the
    // corporation's one with its state colour and days of fuel.
    const cyanBefore = await countNear(page, uni, CYAN);
    await layer('建筑').click();
    const structures = page.locator('.universe .u-structures');
    await until('the structures panel', async () => {
      const t = await structures.innerText();
      return t.includes('· 3') && t.includes('自家堡垒') && t.includes('Perimeter') && t.includes('虫洞前哨') &&
        t.includes('Alpha Keepstar') && t.includes('5天');
    });
    await until('the outline in Perimeter', async () => (await countNear(page, uni, CYAN)) > cyanBefore + 40);
    await until('the corporation structure', async () => (await countNear(page, uni, SHIELD, 20)) > 20);
    await page.screenshot({ path: join(shots, 'e2e-layers-sov-structures.png') });

    // Switching every layer off and on again asks the host for nothing more.
    for (const name of ['主权', '热度', '建筑']) {
      await layer(name).click();
      await layer(name).click();
    }
    await page.waitForTimeout(500);
    const counts = ['/sovereignty/map/', '/universe/names/', '/universe/system_kills/', `/corporations/${CORP}/structures/`].map(asked);
    check(counts.every((n) => n === 1), `ESI asked ${counts.join(', ')} times`);

    // Another server: a fresh map with every layer off.
    await page.getByRole('button', { name: '宁静', exact: true }).click();
    await until('a fresh map after the switch', async () =>
      (await page.locator('.universe .veil').count()) === 0 && (await legend.locator('.btn.on').count()) === 0 &&
      (await page.locator('.universe .u-sov').count()) === 0);
  },
});
