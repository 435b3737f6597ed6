// A program that stops answering: the host stopped with SIGSTOP under a page that shows intel. The
// kernel still takes the page's connections, so only the polls' own 5 s bound tells: after three
// polls without an answer the status row says the connection is gone, no "监听中", one poll waiting
// at a time. Continued with SIGCONT, the page shows "监听中" again within a poll, and a chat line
// written after that comes as an "intel" event on the event stream, not only with a poll.
//
// usage: node host_stopped.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, sleep, startChatLog, until } from './harness.mjs';
import { check, checkDisconnectedView } from './mapprobe.mjs';

const [bin, sourceDir, shots] = scriptArgs('host_stopped.e2e.mjs');

// Three polls given up after 5 s each, one after the other: fewer than that cannot have counted
// (less a little for a poll already on its way when the host stopped).
const EARLIEST_GONE_MS = 14500;
const LATEST_GONE_MS = 20000;
// One poll: the waiting one is answered at once, or the next tick comes within 2 s.
const LATEST_BACK_MS = 7000;

let intelLog;
// Every `/events` stream the page opened and the "intel" events that came on them.
const streams = [];
const intelEvents = [];

// The host stays stopped only while the test holds it: whatever happens, it is continued before
// it is ended, so nothing is left stopped behind.
let stoppedPid = null;
function resume() {
  if (stoppedPid === null) return;
  try {
    process.kill(stoppedPid, 'SIGCONT');
  } catch {
    // Already gone.
  }
  stoppedPid = null;
}
process.once('exit', resume);

await runE2e('page whose program stopped answering', {
  prefix: 'velk-e2e-stopped-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    intelLog = startChatLog(machine, 'Intel.Alpha');
    return {};
  },
  async beforeLoad({ page, context }) {
    // The event stream's messages as the browser received them, from the page's first request.
    const cdp = await context.newCDPSession(page);
    cdp.on('Network.requestWillBeSent', ({ requestId, request }) => {
      if (new URL(request.url).pathname === '/events') streams.push({ requestId, at: Date.now() });
    });
    cdp.on('Network.eventSourceMessageReceived', ({ requestId, eventName, data }) => {
      if (eventName === 'intel') intelEvents.push({ requestId, data, at: Date.now() });
    });
    await cdp.send('Network.enable');
  },
  async body({ page, host, later }) {
    later(async () => {
      // Continued and then ended, even when the test failed while it was stopped.
      resume();
      if (host.exitCode === null && host.signalCode === null) {
        const ended = new Promise((r) => host.once('exit', r));
        host.kill('SIGTERM');
        await Promise.race([ended, sleep(5000)]);
        if (host.exitCode === null && host.signalCode === null) host.kill('SIGKILL');
      }
    });

    const pill = page.locator('.status .pill');
    const dot = page.locator('.title .dot');
    await pill.filter({ hasText: '监听中' }).waitFor({ timeout: 20000 });
    await page.locator('.position .input').fill('EI-O0O');
    await page.locator('.position .input').press('Enter');
    await page.locator('.position .here').filter({ hasText: 'EI-O0O' }).waitFor({ timeout: 10000 });
    appendFileSync(intelLog, chatLine('Scout Two', 'J5A-IX 30红堵门'));
    const row = page.locator('.feed-row').filter({ hasText: 'J5A-IX' }).filter({ hasText: '30 人' });
    const card = page.locator('.threats .card').filter({ hasText: 'J5A-IX' });
    await row.first().waitFor({ timeout: 20000 });
    await card.first().waitFor({ timeout: 10000 });
    check(streams.length >= 1, 'no event stream seen');
    check(intelEvents.some((e) => e.data.includes('30红')), 'the first line came without an "intel" event');

    // Snapshot calls waiting at each moment: never more than one. The page starts the next poll as
    // it gives one up, and the browser reports that abort a moment after the new request, so the
    // count is taken a little after each start.
    let waiting = 0;
    let mostWaiting = 0;
    const snapshots = [];
    const isSnapshot = (req) => new URL(req.url()).pathname === '/ipc/snapshot';
    page.on('request', (req) => {
      if (!isSnapshot(req)) return;
      snapshots.push(Date.now());
      waiting += 1;
      setTimeout(() => {
        mostWaiting = Math.max(mostWaiting, waiting);
      }, 250);
    });
    const settled = (req) => {
      if (isSnapshot(req)) waiting -= 1;
    };
    page.on('requestfinished', settled);
    page.on('requestfailed', settled);

    stoppedPid = host.pid;
    process.kill(host.pid, 'SIGSTOP');
    const stopped = Date.now();

    // Nothing but the bound can tell: until then the page shows what it had, lit.
    await pill.filter({ hasText: '已断开' }).waitFor({ timeout: LATEST_GONE_MS + 2000 });
    const gone = Date.now() - stopped;
    check(gone >= EARLIEST_GONE_MS, `disconnected ${gone} ms after the stop, before three polls could be given up`);
    check(gone <= LATEST_GONE_MS, `disconnected no sooner than ${gone} ms after the stop`);
    await checkDisconnectedView(page, row, card);

    // Still trying, one poll at a time, and still saying so.
    const asked = snapshots.length;
    await sleep(6500);
    check(snapshots.length - asked >= 1, 'no poll in 6.5 s while stopped');
    check((await pill.innerText()) === '已断开', 'the pill changed while the program is stopped');
    check(mostWaiting === 1, `${mostWaiting} snapshot calls waited at once`);
    await page.screenshot({ path: join(shots, 'e2e-host-stopped.png') });
    const pollsWhileStopped = snapshots.length;

    resume();
    const continued = Date.now();
    await pill.filter({ hasText: '监听中' }).waitFor({ timeout: LATEST_BACK_MS + 5000 });
    const back = Date.now() - continued;
    check(back <= LATEST_BACK_MS, `监听中 only ${back} ms after the program went on`);
    check(await dot.evaluate((e) => e.classList.contains('on')), 'the dot is not lit again');
    check((await page.locator('.status .msg').count()) === 0, 'the disconnected message stays');

    // A line written now comes on the event stream, which the page opened anew.
    const seen = intelEvents.length;
    const written = Date.now();
    appendFileSync(intelLog, chatLine('Scout Three', 'J5A-IX 12红 移动'));
    const event = await until('an "intel" event for the line written after SIGCONT', () =>
      intelEvents.slice(seen).find((e) => e.data.includes('12红')), 15000);
    await page.locator('.feed-row').filter({ hasText: 'J5A-IX' }).filter({ hasText: '12 人' }).first().waitFor({ timeout: 5000 });
    const newest = streams.at(-1);
    check(streams.length >= 2 && newest.at >= continued, `the event stream was not opened again (${streams.length} opened)`);
    await page.screenshot({ path: join(shots, 'e2e-host-stopped-back.png') });
    console.log(
      `ok: 已断开 ${gone} ms after SIGSTOP (${pollsWhileStopped} polls, at most ${mostWaiting} waiting), ` +
        `监听中 ${back} ms after SIGCONT, the new line's event ${event.at - written} ms after it was written ` +
        `on stream ${streams.findIndex((s) => s.requestId === event.requestId) + 1} of ${streams.length}`,
    );
  },
});
