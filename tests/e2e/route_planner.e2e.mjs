// The route planner and the name boxes in the smallest window the program allows (960×620),
// against the real host and the shipped tq map with one jump bridge kept (1DQ1-A ⇄ 8QT-H4):
// - the name boxes' offers open inside the window: under the position box, above the route box at
//   the map's bottom edge; "FOO-BAR" offers nothing;
// - a 192 KB paste into the position box is refused with a short message and kept nowhere;
// - a route lists its systems in order, the bridge step marked, and is planned again at once when
//   "使用跳桥" is switched off and when the followed character jumps;
// - the jump boxes say why a value was not taken, and raise 警告 with 紧急.
//
// usage: node route_planner.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, startChatLog, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('route_planner.e2e.mjs');
mkdirSync(shots, { recursive: true });

const check = (ok, what) => {
  if (!ok) throw new Error(what);
};

// The offers' box lies wholly inside the window.
async function insideWindow(page, offers) {
  const box = await offers.boundingBox();
  const view = page.viewportSize();
  check(box && box.height > 10, 'no offers shown');
  check(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height,
    `offers outside the window: ${JSON.stringify(box)}`);
  return box;
}

let local;
let optionsFile;

await runE2e('route planner at 960×620', {
  prefix: 'velk-e2e-route-',
  bin,
  cwd: sourceDir,
  context: { viewport: { width: 960, height: 620 } },
  prepare(machine) {
    const folder = join(machine.appdata, 'eve-scanor');
    mkdirSync(folder, { recursive: true });
    optionsFile = join(folder, 'options.json');
    writeFileSync(optionsFile, JSON.stringify({
      sound: false, toast: false, criticalJumps: 2, warnJumps: 6, onlyHostile: true, cooldownSecs: 120,
      server: 'tq', positions: { tq: '1DQ1-A' }, autostart: false,
    }));
    writeFileSync(join(folder, 'jump_bridges_tq.json'), '{"bridges":[[30004759,30004012]]}');
    local = startChatLog(machine, 'Local');
    return {};
  },
  async body({ page, machine }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    const position = page.getByPlaceholder('当前星系，如 3-D 或 吉他，回车确认');
    const offers = page.locator('.offers');

    // A name inside a longer text is no name: nothing offered. A code's beginning is.
    await position.fill('FOO-BAR');
    await page.waitForTimeout(800);
    check((await offers.count()) === 0, 'offers shown for FOO-BAR');
    await position.fill('1DQ');
    await offers.locator('.offer').first().waitFor();
    const under = await insideWindow(page, offers);
    const posBox = await position.boundingBox();
    check(under.y >= posBox.y + posBox.height - 1, 'the position box offers do not open under it');
    await page.screenshot({ path: join(shots, 'position-offers-960.png') });

    // A whole log pasted: refused at once under the box and on Enter; nothing of it is kept.
    const sizeBefore = statSync(optionsFile).size;
    await position.fill(`1DQ1-A ${'x'.repeat(192 * 1024)}`);
    await offers.locator('.refusal').filter({ hasText: '太长了：星系名最多 17 个字' }).waitFor();
    await page.screenshot({ path: join(shots, 'position-paste-refused.png') });
    await position.press('Enter');
    await page.locator('.status .msg').filter({ hasText: '太长了：星系名最多 17 个字' }).waitFor();
    check(machine.options().positions.tq === '1DQ1-A', `position kept: ${machine.options().positions.tq.slice(0, 40)}`);
    check(statSync(optionsFile).size < sizeBefore + 1024, 'options.json grew with the paste');
    await position.fill('');
    console.log('ok: FOO-BAR offers nothing; 192 KB paste refused and kept nowhere');

    // The route box sits at the map's bottom edge: a full list of offers opens above it, inside the
    // window, over the map and not under anything.
    await page.getByRole('button', { name: '宇宙图' }).click();
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    const target = page.getByPlaceholder('目标星系，如 3-D');
    await target.fill('8');
    await until('eight offers', async () => (await offers.locator('.offer').count()) === 8);
    const above = await insideWindow(page, offers);
    const targetBox = await target.boundingBox();
    check(above.y + above.height <= targetBox.y + 1, `the route offers do not open above the box: ${JSON.stringify(above)}`);
    const last = await offers.locator('.offer').last().boundingBox();
    const onTop = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.offers') !== null,
      [last.x + last.width / 2, last.y + last.height / 2]);
    check(onTop, 'the last offer is covered');
    await page.screenshot({ path: join(shots, 'route-offers-above.png') });
    await target.press('Escape');

    // Planned over the bridge: two systems, the second reached by the bridge.
    const variants = page.locator('.universe .variant');
    const steps = page.locator('.universe .steps .step');
    await target.fill('8QT-H4');
    await page.locator('.u-route').getByRole('button', { name: '规划' }).click();
    await until('the route over the bridge', async () => (await steps.count()) === 2);
    const first = (await variants.first().innerText()).replace(/\s+/g, ' ');
    check(first.includes('1 跳') && first.includes('跳桥 1'), `route: ${first}`);
    const listed = (await steps.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    check(listed[0].includes('1DQ1-A') && listed[1].includes('8QT-H4') && listed[1].includes('跳桥'), `steps: ${JSON.stringify(listed)}`);
    check(await steps.nth(1).evaluate((el) => el.classList.contains('bridge')), 'the bridge step is not marked');
    await page.screenshot({ path: join(shots, 'route-over-bridge.png') });

    // "使用跳桥" off: planned again at once over the stargates, no click on 规划.
    await page.locator('.universe .use-bridges input').uncheck();
    await until('the route over the stargates', async () => (await variants.first().innerText()).includes('17 跳'));
    await until('its 18 systems listed', async () => (await steps.count()) === 18);
    check(!(await variants.first().innerText()).includes('跳桥'), 'a bridge step without bridges');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, 'route-without-bridges.png') });
    console.log(`ok: "${first}" with bridges, then re-planned at once: "${(await variants.first().innerText()).replace(/\s+/g, ' ')}"`);

    // The followed character jumps to T5ZI-S: the route is planned again from there.
    for (let tries = 0; ; ++tries) {
      appendFileSync(local, chatLine('EVE System', 'Channel changed to Local : T5ZI-S*'));
      try {
        await page.locator('.here').filter({ hasText: 'T5ZI-S' }).waitFor({ timeout: 2000 });
        break;
      } catch (e) {
        if (tries === 9) throw e;
      }
    }
    await until('the route from T5ZI-S', async () => (await steps.first().innerText()).includes('T5ZI-S'));
    const moved = (await variants.first().innerText()).replace(/\s+/g, ' ');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, 'route-follows-move.png') });
    console.log(`ok: after the jump to T5ZI-S the route starts there: "${moved}"`);

    // The jump boxes: a value out of range says why; 紧急 above 警告 raises 警告.
    const critical = page.locator('input[data-key="criticalJumps"]');
    const warn = page.locator('input[data-key="warnJumps"]');
    const note = page.locator('.jump-note');
    await critical.fill('7');
    await critical.press('Tab');
    await note.filter({ hasText: '紧急跳数要填 0 到 6 的整数，「7」没有保存' }).waitFor();
    check((await critical.inputValue()) === '2', 'the refused value stays in the box');
    await warn.fill('3');
    await warn.press('Tab');
    await critical.fill('5');
    await critical.press('Tab');
    await note.filter({ hasText: '警告不能小于紧急，已调为 5 跳' }).waitFor();
    await until('警告 raised to 5', async () => (await warn.inputValue()) === '5');
    await until('the file holds 5 and 5', () => machine.options().criticalJumps === 5 && machine.options().warnJumps === 5);
    await note.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'jump-boxes-raised.png') });
    console.log('ok: 7 refused with why; 紧急 5 raised 警告 from 3 to 5');
  },
});
