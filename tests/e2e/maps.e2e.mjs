// The two maps in a real browser against the real host and the shipped star map: the tactical map
// around a typed position and a click on a neighbour that moves it; the universe map focused on the
// position, a planned route with its three variants, and the three layers fed by a stand-in ESI.
//
// usage: node maps.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { join } from 'node:path';
import { runE2e, until } from './harness.mjs';

const [bin, sourceDir, shots] = process.argv.slice(2);
if (!bin || !sourceDir || !shots) {
  console.error('usage: node maps.e2e.mjs <velkscanor> <source dir> <screenshot folder>');
  process.exit(2);
}

const check = (ok, what) => {
  if (!ok) throw new Error(what);
};

// Canvas pixels are examined in the page: the whole image is millions of values.
// Whether the pixel under the logical point (x, y) is near the colour rgb.
function near(page, selector, x, y, rgb, tol = 40) {
  return page.evaluate(([sel, x, y, rgb, tol]) => {
    const c = document.querySelector(sel);
    const ratio = c.width / c.clientWidth;
    const d = c.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
    return [0, 1, 2].every((k) => Math.abs(d[k] - rgb[k]) <= tol);
  }, [selector, x, y, rgb, tol]);
}

// How many canvas pixels are near the colour rgb.
function countNear(page, selector, rgb, tol = 30) {
  return page.evaluate(([sel, rgb, tol]) => {
    const c = document.querySelector(sel);
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - rgb[0]) <= tol && Math.abs(d[i + 1] - rgb[1]) <= tol && Math.abs(d[i + 2] - rgb[2]) <= tol) n++;
    }
    return n;
  }, [selector, rgb, tol]);
}

const CYAN = [55, 201, 232];

async function setPosition(page, name) {
  await page.getByPlaceholder('当前星系，如 3-D 或 吉他，回车确认').fill(name);
  await page.keyboard.press('Enter');
  await page.locator('.here b').filter({ hasText: name }).waitFor({ timeout: 10000 });
}

// Moves the pointer to (x, y) of the box until the tooltip names `name`.
async function hoverFor(page, box, x, y, tipSelector, name) {
  let wiggle = 0;
  await until(`a tooltip naming ${name}`, async () => {
    await page.mouse.move(box.x + x + (wiggle++ % 2) * 0.5, box.y + y);
    const tip = page.locator(tipSelector);
    return (await tip.count()) > 0 && (await tip.innerText()).includes(name);
  });
}

async function canvasBox(page, selector) {
  const box = await page.locator(selector).boundingBox();
  check(box && box.width > 100 && box.height > 100, `canvas ${selector} has no size`);
  return box;
}

await runE2e('tactical and universe maps', {
  prefix: 'velk-e2e-maps-',
  bin,
  cwd: sourceDir,
  // Twice the pixel density: the canvases must be sized by the device pixel ratio.
  context: { deviceScaleFactor: 2 },
  async body({ page }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });

    // Tactical map around Jita; its player node sits in the centre.
    await setPosition(page, 'Jita');
    await page.getByRole('button', { name: '战术地图' }).click();
    const tac = '.tactical canvas';
    const tbox = await canvasBox(page, tac);
    const cx = tbox.width / 2;
    const cy = tbox.height / 2;
    await until('the player node in the middle of the tactical map', () => near(page, tac, cx, cy, CYAN));
    await hoverFor(page, tbox, cx, cy, '.tactical .map-tip', 'Jita');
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
        if (name && name !== 'Jita') return { name, x: x - rect.left, y: y - rect.top };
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
    await setPosition(page, 'Jita');
    await page.getByRole('button', { name: '宇宙图' }).click();
    const uni = '.universe canvas';
    await page.locator('.universe .legend .count').filter({ hasText: /^\d{4,} 星系$/ }).waitFor({ timeout: 20000 });
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    const count = await page.locator('.universe .legend .count').innerText();
    check(Number.parseInt(count, 10) > 5000, `universe holds only ${count}`);
    const ubox = await canvasBox(page, uni);
    // The position's id comes with the next poll; "回到我的位置" focuses on it once it is there.
    const utip = page.locator('.universe .map-tip');
    await until('the universe map centred on the player in Jita', async () => {
      await page.locator('.universe .legend').getByRole('button', { name: '回到我的位置' }).click();
      await page.waitForTimeout(100);
      await page.mouse.move(ubox.x + ubox.width / 2, ubox.y + ubox.height / 2);
      return (await near(page, uni, ubox.width / 2, ubox.height / 2, CYAN)) &&
        (await utip.count()) > 0 && (await utip.innerText()).includes('Jita');
    });

    // A route with its three variants; the drawn one adds a cyan line.
    await page.mouse.move(ubox.x + 5, ubox.y + 5);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 100);
    await page.waitForTimeout(200);
    const before = await countNear(page, uni, CYAN);
    await page.getByPlaceholder('目标星系，如 3-D').fill('Amarr');
    await page.keyboard.press('Enter');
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
    await page.locator('.universe .route').getByRole('button', { name: '清除', exact: true }).click();
    await until('the route line gone', async () => (await countNear(page, uni, CYAN)) < after - 40);
    check((await rows.count()) === 3, 'clearing dropped the variant rows');

    // A smaller window: the canvas follows at twice the pixels and is drawn again.
    const backing = () => page.evaluate(() => {
      const c = document.querySelector('.universe canvas');
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, alpha: c.getContext('2d').getImageData(1, 1, 1, 1).data[3] };
    });
    const large = await backing();
    check(large.w === 2 * large.cw && large.h === 2 * large.ch, `canvas ${large.w}×${large.h} for ${large.cw}×${large.ch}`);
    await page.setViewportSize({ width: 1000, height: 680 });
    await until('the canvas resized and redrawn', async () => {
      const b = await backing();
      return b.cw < large.cw && b.w === 2 * b.cw && b.h === 2 * b.ch && b.alpha === 255;
    });
    console.log(`ok: universe map of ${count}, route rows ${texts.map((t) => t.replace(/\s+/g, ' ')).join(' | ')}`);
  },
});
