// The page outlives its program: the host killed with SIGKILL under a page that shows intel. After
// three polls that could not reach it, the status row says the connection is gone (grey pill,
// grey dot, red message) while the feed row and the threat card stay and the page keeps polling.
// A new run on the same port refuses the old page's token, and the page says its address is no
// longer valid.
//
// usage: node host_gone.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, sleep, startChatLog, startHost } from './harness.mjs';
import { check, checkDisconnectedView, GONE } from './mapprobe.mjs';

const [bin, sourceDir, shots] = scriptArgs('host_gone.e2e.mjs');

// The third missed poll comes two poll periods after the first: earlier means fewer counted.
const THIRD_MISS_MS = 3500;

let intelLog;

await runE2e('page whose program is gone', {
  prefix: 'velk-e2e-gone-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    intelLog = startChatLog(machine, 'Intel.Alpha');
    return {};
  },
  async body({ page, url, host, env, later }) {
    const pill = page.locator('.status .pill');
    const dot = page.locator('.title .dot');
    await pill.filter({ hasText: '监听中' }).waitFor({ timeout: 20000 });
    check(await dot.evaluate((e) => e.classList.contains('on')), 'the dot is not lit while listening');

    // Threats are measured from the player's system.
    await page.locator('.position .input').fill('EI-O0O');
    await page.locator('.position .input').press('Enter');
    await page.locator('.position .here').filter({ hasText: 'EI-O0O' }).waitFor({ timeout: 10000 });
    appendFileSync(intelLog, chatLine('Scout Two', 'J5A-IX 30红堵门'));
    const row = page.locator('.feed-row').filter({ hasText: 'J5A-IX' }).filter({ hasText: '30 人' });
    const card = page.locator('.threats .card').filter({ hasText: 'J5A-IX' });
    await row.first().waitFor({ timeout: 20000 });
    await card.first().waitFor({ timeout: 10000 });

    const snapshots = [];
    page.on('request', (req) => {
      if (new URL(req.url()).pathname === '/ipc/snapshot') snapshots.push(Date.now());
    });
    host.kill('SIGKILL');
    const killed = Date.now();
    await new Promise((r) => host.once('exit', r));

    await pill.filter({ hasText: '已断开' }).waitFor({ timeout: 15000 });
    const after = Date.now() - killed;
    check(after >= THIRD_MISS_MS, `disconnected ${after} ms after the kill, before three polls missed`);
    await checkDisconnectedView(page, row, card);

    // Still polling at its pace, and still saying so.
    const asked = snapshots.length;
    await sleep(4500);
    check(snapshots.length - asked >= 2, `only ${snapshots.length - asked} polls in 4.5 s after the outage`);
    check((await pill.innerText()) === '已断开', 'the pill changed without the host');
    await page.screenshot({ path: join(shots, 'e2e-host-gone.png') });
    console.log(`ok: disconnected ${after} ms after the kill, ${snapshots.length} polls since`);

    // A new run on the same address: its token is another, so the page is refused, not reconnected.
    const port = new URL(url).port;
    const again = await startHost(bin, sourceDir, env, Number(port));
    later(() => again.host.kill('SIGTERM'));
    await page.locator('.refused').getByText('此页面地址已失效').waitFor({ timeout: 10000 });
    const shown = await page.locator('body').innerText();
    for (const stale of [GONE, '已断开', 'J5A-IX']) check(!shown.includes(stale), `the refused page still shows ${stale}`);
    console.log('ok: a new run refuses the old page');
  },
});
