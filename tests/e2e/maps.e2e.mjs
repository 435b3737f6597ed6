// The two maps in a real browser against the real host and the shipped star map: the tactical map
// around a typed position and a click on a neighbour that moves it; the universe map focused on the
// position, a planned route with its three variants, the canvas following the window, and at the
// smallest window every panel open and full without one covering another.
//
// usage: node maps.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { canvasBox, check, countNear, CYAN, focusOn, hoverFor, ipc, near, setPosition } from './mapprobe.mjs';
import { runE2e, scriptArgs, until } from './harness.mjs';
import { layerMachine } from './mapesi.mjs';

const [bin, sourceDir, shots] = scriptArgs('maps.e2e.mjs');

const JITA = 30000142;
const CORP = 98000001;
// Enough of everything to fill the layers' panels to their limits; filled in once the systems
// around the player are known.
const esi = { sov: [], kills: [], structures: [] };
const ALLIANCES = 8;
const allianceName = (i) => `Alliance Number ${i} With A Long Name`;

await runE2e('tactical and universe maps', {
  prefix: 'velk-e2e-maps-',
  bin,
  cwd: sourceDir,
  // Twice the pixel density: the canvases must be sized by the device pixel ratio.
  context: { deviceScaleFactor: 2 },
  async prepare(machine, cleanup) {
    const { env } = await layerMachine(machine, cleanup, {
      esi,
      allianceName: (id) => allianceName(id - 99000000),
      corp: CORP,
      manual: [1, 2, 3, 4, 5].map((i) => ({ id: String(i), name: `手动建筑 ${i}`, system_id: JITA, system_name: 'Jita' })),
      // Every system with kills now has risen.
      before: { [JITA]: 0 },
    });
    return env;
  },
  async body({ page, url }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });

    // Tactical map around Jita; its player node sits in the centre.
    await setPosition(page, 'Jita', '吉他');
    await page.getByRole('button', { name: '战术地图' }).click();
    const tac = '.tactical canvas';
    const tbox = await canvasBox(page, tac);
    const cx = tbox.width / 2;
    const cy = tbox.height / 2;
    await until('the player node in the middle of the tactical map', () => near(page, tac, cx, cy, CYAN));
    await hoverFor(page, tbox, cx, cy, '.tactical .map-tip', '吉他');
    const tip = page.locator('.tactical .map-tip');
    check((await tip.innerText()).includes('点击设为当前位置'), 'the tooltip lacks its hint');
    await page.screenshot({ path: join(shots, 'e2e-maps-tactical.png') });

    // One jump away the nodes lie on the innermost ring, 34 px out; find one by its tooltip, moving
    // the pointer around the ring inside the page (one round trip per point would take minutes).
    const found = await page.evaluate(async ([x0, y0]) => {
      const canvas = document.querySelector('.tactical canvas');
      const rect = canvas.getBoundingClientRect();
      for (let deg = 0; deg < 360; deg += 1) {
        const a = (deg * Math.PI) / 180;
        const x = rect.left + x0 + Math.cos(a) * 34;
        const y = rect.top + y0 + Math.sin(a) * 34;
        canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
        await new Promise((r) => setTimeout(r, 0));
        const name = document.querySelector('.tactical .map-tip .tip-name')?.textContent?.trim();
        if (name && name !== '吉他') return { name, x: x - rect.left, y: y - rect.top };
      }
      return null;
    }, [cx, cy]);
    const neighbour = found?.name;
    check(neighbour, 'no neighbour of Jita found on the first ring');
    await page.mouse.click(tbox.x + found.x, tbox.y + found.y);
    await page.locator('.here b').filter({ hasText: neighbour }).waitFor({ timeout: 10000 });
    await hoverFor(page, tbox, cx, cy, '.tactical .map-tip', neighbour);
    console.log(`ok: tactical map around Jita, click moved the position to ${neighbour}`);

    // Universe map: the shipped layout, focused on the position.
    await setPosition(page, 'Jita', '吉他');
    await page.getByRole('button', { name: '宇宙图' }).click();
    const uni = '.universe canvas';
    await page.locator('.universe .legend .count').filter({ hasText: /^\d{4,} 星系$/ }).waitFor({ timeout: 20000 });
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    const count = await page.locator('.universe .legend .count').innerText();
    // The program opens on dawn (曙光): its layout holds the systems with stargates there.
    const shipped = JSON.parse(readFileSync(join(sourceDir, 'datas', 'layout_dawn.json'), 'utf8')).systems.length;
    check(Number.parseInt(count, 10) === shipped, `universe holds ${count}, the shipped layout ${shipped}`);
    const ubox = await canvasBox(page, uni);
    await focusOn(page, '吉他');

    // A route with its three variants; the drawn one adds a cyan line.
    await page.mouse.move(ubox.x + 5, ubox.y + 5);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 100);
    await page.waitForTimeout(200);
    const before = await countNear(page, uni, CYAN);
    // The box offers the systems a beginning may mean, and a click on one plans the route to it.
    const target = page.getByPlaceholder('目标星系，如 3-D');
    await target.pressSequentially('amar');
    const offer = page.locator('.u-route .offer').filter({ hasText: 'Amarr' }).first();
    await offer.waitFor({ timeout: 10000 });
    const label = await offer.locator('.zh').innerText();
    await offer.click();
    if ((await target.inputValue()) !== label) throw new Error(`picked "${label}", the box holds "${await target.inputValue()}"`);
    const rows = page.locator('.universe .variant');
    await rows.nth(2).waitFor({ timeout: 15000 });
    const texts = await rows.allInnerTexts();
    check(texts.length === 3, `expected three route rows, got ${texts.length}`);
    ['最短', '避开低安', '避开 00'].forEach((label, i) => {
      check(texts[i].includes(label) && /\d+ 跳 · 低安 \d+ · 00 \d+/.test(texts[i]), `route row ${i}: ${texts[i]}`);
    });
    check((await page.locator('.universe .variant.drawn').innerText()).includes('最短'), 'the shortest variant is not drawn');
    const after = await until('the route line', async () => {
      const n = await countNear(page, uni, CYAN);
      return n > before + 40 && n;
    });
    await page.screenshot({ path: join(shots, 'e2e-maps-route.png') });
    await page.locator('.universe .u-route').getByRole('button', { name: '清除', exact: true }).click();
    await until('the route line gone', async () => (await countNear(page, uni, CYAN)) < after - 40);
    check((await rows.count()) === 3, 'clearing dropped the variant rows');

    // A smaller window: the canvas follows at twice the pixels and is drawn again.
    const backing = () => page.evaluate(() => {
      const c = document.querySelector('.universe canvas');
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, alpha: c.getContext('2d').getImageData(1, 1, 1, 1).data[3] };
    });
    const large = await backing();
    check(large.w === 2 * large.cw && large.h === 2 * large.ch, `canvas ${large.w}×${large.h} for ${large.cw}×${large.ch}`);
    // The smallest window the program allows: the legend keeps clear of the route panel.
    await page.setViewportSize({ width: 960, height: 620 });
    await until('the canvas resized and redrawn', async () => {
      const b = await backing();
      return b.cw < large.cw && b.w === 2 * b.cw && b.h === 2 * b.ch && b.alpha === 255;
    });

    // Every layer on with its panel as full as it gets: six alliances of eight, five rising
    // systems of eight, four manual structures of five and eight corporation ones of nine.
    const hood = await ipc(url, 'neighborhood', { radius: 3 });
    const around = hood.nodes.map((n) => n.id).sort((a, b) => a - b);
    check(around.length > 20, `only ${around.length} systems around Jita`);
    esi.sov = around.map((id, i) => ({ system_id: id, alliance_id: 99000001 + (i % ALLIANCES) }));
    esi.kills = around.slice(0, 8).map((id, i) => ({ system_id: id, ship_kills: 10 + i, pod_kills: 1, npc_kills: 0 }));
    const fuel = new Date(Date.now() + 3 * 86400000).toISOString();
    esi.structures = around.slice(0, 9).map((id, i) => ({
      structure_id: 1021 + i, name: `Keepstar Number ${i} Of The Corporation`, solar_system_id: id, type_id: 35834, state: 'online', fuel_expires: fuel,
    }));
    const legend = page.locator('.universe .legend');
    for (const name of ['主权', '热度', '建筑']) await legend.getByRole('button', { name, exact: true }).click();
    const lines = (panel) => page.locator(`.universe ${panel} .line`).count();
    await until('full layer panels', async () =>
      (await lines('.u-sov')) === 6 && (await lines('.u-heat')) === 5 && (await lines('.u-structures')) === 12);
    // A null-security target: both avoiding variants fail to avoid, and their rows grow.
    await page.getByPlaceholder('目标星系，如 3-D').fill('3-DMQT');
    await page.keyboard.press('Enter');
    await until('two routes that cannot avoid', async () => (await page.locator('.universe .variant .loose').count()) === 2);

    const panels = ['.u-structures', '.u-sov', '.u-heat', '.u-route', '.legend'];
    const boxes = [];
    for (const panel of panels) boxes.push([panel, await page.locator(`.universe ${panel}`).boundingBox()]);
    const wrap = await page.locator('.universe').boundingBox();
    const show = (b) => `${Math.round(b.x)},${Math.round(b.y)} ${Math.round(b.width)}×${Math.round(b.height)}`;
    for (const [panel, b] of boxes) {
      check(b.x >= wrap.x && b.y >= wrap.y && b.x + b.width <= wrap.x + wrap.width && b.y + b.height <= wrap.y + wrap.height,
        `${panel} ${show(b)} leaves the map ${show(wrap)}`);
    }
    // Apart by at least the gap the panels of one column keep: touching panels read as one, and a
    // layout that only just fits here overlaps with other fonts.
    const GAP = 8 - 0.5;
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [pa, a] = boxes[i];
        const [pb, b] = boxes[j];
        const apart = a.x + a.width + GAP <= b.x || b.x + b.width + GAP <= a.x ||
          a.y + a.height + GAP <= b.y || b.y + b.height + GAP <= a.y;
        check(apart, `${pa} ${show(a)} overlaps or touches ${pb} ${show(b)} at 960 × 620`);
      }
    }
    await page.screenshot({ path: join(shots, 'e2e-maps-small.png') });
    console.log(`ok: universe map of ${count}, route rows ${texts.map((t) => t.replace(/\s+/g, ' ')).join(' | ')}`);
  },
});
