// What the map tests read from a page: canvas pixels, tooltips, the position box.
import { until } from './harness.mjs';

// Calls a host command the way the page at `url` does, for what a test must know of the map.
export async function ipc(url, cmd, args) {
  const u = new URL(url);
  const res = await fetch(`${u.origin}/ipc/${cmd}`, {
    method: 'POST',
    headers: { 'X-Velk-Token': u.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
  return reply.value;
}

export const check = (ok, what) => {
  if (!ok) throw new Error(what);
};

export const GONE = '与 Velkscanor 的连接已断开，正在重试…';

// What a page shows once it has lost its program: grey pill and dot, the message in the status row
// and no "监听中", with the feed row and threat card it had still there.
export async function checkDisconnectedView(page, row, card) {
  check(!(await page.locator('.status .pill').evaluate((e) => e.classList.contains('on'))), 'the pill is still lit');
  check(!(await page.locator('.title .dot').evaluate((e) => e.classList.contains('on'))), 'the dot is still lit');
  check((await page.locator('.status .msg').innerText()) === GONE, 'no disconnected message');
  check(!(await page.locator('.status').innerText()).includes('监听中'), 'the status row still says 监听中');
  check((await row.count()) === 1 && (await card.count()) === 1, 'the feed row or threat card is gone');
}

// Canvas pixels are examined in the page: the whole image is millions of values.
// Whether the pixel under the logical point (x, y) is near the colour rgb.
export function near(page, selector, x, y, rgb, tol = 40) {
  return page.evaluate(([sel, x, y, rgb, tol]) => {
    const c = document.querySelector(sel);
    const ratio = c.width / c.clientWidth;
    const d = c.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
    return [0, 1, 2].every((k) => Math.abs(d[k] - rgb[k]) <= tol);
  }, [selector, x, y, rgb, tol]);
}

// How many canvas pixels are near the colour rgb.
export function countNear(page, selector, rgb, tol = 30) {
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

export const CYAN = [55, 201, 232];

// Types `name` into the position box; the header then shows the system's label (its Chinese name
// where it has one).
export async function setPosition(page, name, label = name) {
  await page.getByPlaceholder('当前星系，如 3-D 或 吉他，回车确认').fill(name);
  await page.keyboard.press('Enter');
  await page.locator('.here b').filter({ hasText: label }).waitFor({ timeout: 10000 });
}

// Moves the pointer to (x, y) of the box until the tooltip names `name`.
export async function hoverFor(page, box, x, y, tipSelector, name) {
  let wiggle = 0;
  await until(`a tooltip naming ${name}`, async () => {
    await page.mouse.move(box.x + x + (wiggle++ % 2) * 0.5, box.y + y);
    const tip = page.locator(tipSelector);
    return (await tip.count()) > 0 && (await tip.innerText()).includes(name);
  });
}

export async function canvasBox(page, selector) {
  const box = await page.locator(selector).boundingBox();
  check(box && box.width > 100 && box.height > 100, `canvas ${selector} has no size`);
  return box;
}

// The position's id comes with the next poll; "回到我的位置" focuses on it once it is there.
export async function focusOn(page, name) {
  const uni = '.universe canvas';
  const box = await canvasBox(page, uni);
  const tip = page.locator('.universe .map-tip');
  await until(`the universe map centred on the player in ${name}`, async () => {
    await page.locator('.universe .legend').getByRole('button', { name: '回到我的位置' }).click();
    await page.waitForTimeout(100);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    return (await near(page, uni, box.width / 2, box.height / 2, CYAN)) &&
      (await tip.count()) > 0 && (await tip.innerText()).includes(name);
  });
  return box;
}
