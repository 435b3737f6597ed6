// Jump bridges against the real host and the shipped tq map: a list copied out of a chat channel
// pasted into the settings panel, the pairs and the lines not read shown, kept; a report 17
// stargates but one bridge away alerting at one jump; the tactical map reaching through the bridge,
// the universe map's bridges layer and a route over it with and without 使用跳桥; and the list
// still there after the program starts again.
//
// usage: node jump_bridges.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, startChatLog, startHost, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('jump_bridges.e2e.mjs');

const PASTE = [
  "[ 10:15:02 ] Scout One > 1DQ1-A » 8QT-H4 - Imperial Palace Express",
  "[ 10:15:02 ] Scout One > 8QT-H4 » 1DQ1-A - Imperial Palace Express",
  "[ 10:15:03 ] Scout One > Q0OH-V » WX-6UX - Sheriff's Star",
  '',
  '1022734985679 T5ZI-S --> 49-U6U',
  '吉他 <-> 艾玛',
  'FOO-BAR » 1DQ1-A - x',
  'ZZZZ-Z » 1DQ1-A - Gone Bridge',
  'these are our bridges o7',
].join('\n');
const PAIRS = ['1DQ1-A ⇄ 8QT-H4', 'Q0OH-V ⇄ WX-6UX', 'T5ZI-S ⇄ 49-U6U'];

const check = (ok, what) => {
  if (!ok) throw new Error(what);
};

let intelLog;
let listFile;

await runE2e('jump bridges', {
  prefix: 'velk-e2e-bridges-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    // On tq, in 1DQ1-A, with no sound: the intel below is to alert on the page.
    const folder = join(machine.appdata, 'eve-scanor');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'options.json'), JSON.stringify({
      sound: false, toast: false, criticalJumps: 2, warnJumps: 6, onlyHostile: true, cooldownSecs: 120,
      server: 'tq', positions: { tq: '1DQ1-A' }, autostart: false,
    }));
    listFile = join(folder, 'jump_bridges_tq.json');
    intelLog = startChatLog(machine, 'Intel.Alpha');
    return {};
  },
  async body({ page, env, host, later }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    const section = page.locator('.bridges');
    await section.getByText('还没有跳桥').waitFor();

    // Read first: the pairs and the lines not read, nothing kept yet.
    await section.locator('textarea').fill(PASTE);
    await section.getByRole('button', { name: '读取' }).click();
    await until('the pairs read', async () => (await section.locator('.found').count()) === 3);
    const found = await section.locator('.found').allInnerTexts();
    check(JSON.stringify(found) === JSON.stringify(PAIRS), `pairs shown: ${JSON.stringify(found)}`);
    // Refused: a pair in high-security space, an end that only holds a system's name, an unknown
    // system, a line that is no bridge. Each reason is shown whole, on its own line under the line.
    const rejected = (await section.locator('.rejected').allInnerTexts()).map((t) => t.replace(/\s+/g, ' '));
    const reasons = ['吉他 是高安星系，跳桥只能架在 00 星系之间', '不认识的星系：FOO-BAR', '不认识的星系：ZZZZ-Z', '看不出跳桥'];
    check(rejected.length === 4 && reasons.every((r, i) => rejected[i].includes(r)), `lines not read: ${JSON.stringify(rejected)}`);
    for (const why of await section.locator('.rejected .why').all()) {
      const cut = await why.evaluate((el) => el.scrollWidth > el.clientWidth + 1 || getComputedStyle(el).textOverflow === 'ellipsis');
      check(!cut, `a reason is cut off: ${await why.innerText()}`);
    }
    // The other end's line of 1DQ1-A's bridge is that bridge, not a line not read.
    check((await section.locator('.message').innerText()) === '读到 3 条跳桥（另有 1 行是同一跳桥的另一端或重复），4 行未读出',
      `read message: ${await section.locator('.message').innerText()}`);
    check(!existsSync(listFile), 'reading kept the list');
    await section.screenshot({ path: join(shots, 'e2e-bridges-read.png') });

    await section.getByRole('button', { name: '保存' }).click();
    await until('the kept list', async () => (await section.locator('.row').count()) === 3);
    check((await section.locator('.message').innerText()) === '已保存，共 3 条跳桥', 'kept message');
    const stored = JSON.parse(readFileSync(listFile, 'utf8')).bridges;
    check(stored.length === 3 && stored[0].join() === '30004759,30004012', `file: ${JSON.stringify(stored)}`);
    console.log(`ok: pasted ${PASTE.split('\n').length} lines, kept ${JSON.stringify(stored)}`);

    // 8QT-H4 is 17 stargates away and one bridge: a report there is critical at one jump.
    appendFileSync(intelLog, chatLine('Scout Two', '8QT-H4 12 reds'));
    const row = page.locator('.feed-row').filter({ hasText: '8QT-H4' }).first();
    await row.waitFor({ timeout: 20000 });
    const rowText = (await row.innerText()).replace(/\s+/g, ' ');
    check(rowText.includes('1 跳'), `feed row: ${rowText}`);
    await page.locator('.banner.critical').filter({ hasText: '8QT-H4' }).waitFor({ timeout: 10000 });
    const card = page.locator('.threats .card').filter({ hasText: '8QT-H4' }).first();
    await card.waitFor({ timeout: 10000 });
    check((await card.innerText()).includes('1 跳'), 'threat card jumps');
    await page.screenshot({ path: join(shots, 'e2e-bridges-alert.png') });
    console.log(`ok: feed row "${rowText}", critical alert and threat card at one jump`);

    // The tactical map reaches 8QT-H4 through the bridge, and 49-U6U through T5ZI-S's.
    await page.getByRole('button', { name: '战术地图' }).click();
    await until('8QT-H4 on the tactical map', async () => {
      const hood = await page.evaluate(async () => {
        const token = new URL(location.href).searchParams.get('token');
        const res = await fetch('/ipc/neighborhood', { method: 'POST', headers: { 'X-Velk-Token': token }, body: '{"radius":6}' });
        return (await res.json()).value;
      });
      // T5ZI-S is one stargate away, so its bridge to 49-U6U is in range too.
      const pairs = hood.bridges.map((b) => b.join()).sort().join(' ')
      return hood.nodes.some((n) => n.name === '8QT-H4' && n.jumps === 1) && pairs === '30004009,30004735 30004012,30004759';
    });
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(shots, 'e2e-bridges-tactical.png') });

    // The universe map: the bridges layer, and the route over the bridge unless 使用跳桥 is off.
    await page.getByRole('button', { name: '宇宙图' }).click();
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    await page.locator('.universe .legend').getByRole('button', { name: '跳桥' }).click();
    const useBridges = page.locator('.universe .use-bridges input');
    check(await useBridges.isChecked(), '使用跳桥 is not on with bridges kept');
    const target = page.getByPlaceholder('目标星系，如 3-D');
    const variants = page.locator('.universe .variant');
    const plan = async () => {
      await target.fill('8QT-H4');
      await page.locator('.u-route').getByRole('button', { name: '规划' }).click();
      await until('three route rows', async () => (await variants.count()) === 3 && !(await page.locator('.u-route .btn:disabled').count()));
      return (await variants.first().innerText()).replace(/\s+/g, ' ');
    };
    const bridged = await plan();
    check(bridged.includes('1 跳') && bridged.includes('跳桥 1'), `route with bridges: ${bridged}`);
    await page.screenshot({ path: join(shots, 'e2e-bridges-universe.png') });
    await useBridges.uncheck();
    const gates = await plan();
    check(gates.includes('17 跳') && !gates.includes('跳桥'), `route without bridges: ${gates}`);
    console.log(`ok: route "${bridged}" with bridges, "${gates}" without`);

    // A restart reads the list back.
    host.kill('SIGTERM');
    await new Promise((r) => host.once('exit', r));
    const again = await startHost(bin, sourceDir, env);
    later(() => again.host.kill('SIGTERM'));
    await page.goto(again.url);
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    await until('the list after the restart', async () => (await section.locator('.row').count()) === 3);
    const kept = (await section.locator('.row .pair').allInnerTexts()).map((t) => t.trim());
    check(JSON.stringify(kept) === JSON.stringify(PAIRS), `after the restart: ${JSON.stringify(kept)}`);

    // One removed, then the whole list emptied.
    await section.locator('.row').filter({ hasText: 'Q0OH-V' }).getByTitle('删除').click();
    await until('two left', async () => (await section.locator('.row').count()) === 2);
    await section.getByRole('button', { name: /^清空/ }).click();
    await section.getByText('还没有跳桥').waitFor();
    check(readFileSync(listFile, 'utf8') === '{"bridges":[]}', 'the emptied file');
    console.log('ok: the list came back after the restart; one removed, then emptied');
  },
});
