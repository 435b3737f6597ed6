// What the program costs while a page is open and nothing happens: the real program in browser
// mode, its page in headless Chromium on each tab in turn, and the host process's CPU time
// (utime + stime of /proc/<pid>/stat, in clock ticks; "run": the threads' schedstat run time,
// to the nanosecond) and wake-ups (voluntary and involuntary context switches summed over its
// threads) over a stretch at rest. Run by hand after a build:
//
//   node bench/page_at_rest.mjs build/app/velkscanor [seconds at rest per case, default 30]
//   node bench/page_at_rest.mjs --wine scripts/wine-run build-windows/app/velkscanor.exe [seconds]
//
// Before the page opens, a Local and an intel chat log are started; once it listens, 320 intel
// lines fill the feed to its 300 rows (--rows N: N lines), and the position is set through the
// page's input so that the tactical map has a neighbourhood. Then, each after a few seconds to settle: the feed tab,
// the tactical map, the universe map, the feed again after two settings changes (the settings
// panel is beside every tab), and the page closed with the watch still running.
//
// --poller replaces Chromium by a client at the page's rhythm (the event stream open; every 2 s
// `snapshot` then `channels`, with `neighborhood` on the tactical tab), on kept-alive connections
// as a browser's: for a host the browser cannot reach. --wine runs the Windows program under Wine
// with its chat logs in the Wine prefix's Documents folder; the host process is the Windows
// program's own, not Wine's server.
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { chatHeader, chatLine, hostCaller, launchBrowser, makeMachine, sleep, startHost, until, utf16 } from '../tests/e2e/harness.mjs';

const argv = process.argv.slice(2);
const take = (flag) => {
  const at = argv.indexOf(flag);
  if (at < 0) return false;
  argv.splice(at, 1);
  return true;
};
const poller = take('--poller');
const rowsAt = argv.indexOf('--rows');
const feedRows = rowsAt < 0 ? 300 : Number.parseInt(argv.splice(rowsAt, 2)[1], 10);
const wine = take('--wine');
const wineRun = wine ? argv.shift() : null;
const [bin, secondsArg] = argv;
if (!bin || (wine && !wineRun)) {
  console.error('usage: node bench/page_at_rest.mjs [--poller] [--rows N] [--wine <wine-run>] <velkscanor> [seconds]');
  process.exit(2);
}
const seconds = Number.parseInt(secondsArg ?? '30', 10);
const settle = 5000;
const sourceDir = resolve(import.meta.dirname, '..');
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// CPU ticks of the whole process (its ended threads included), and the context switches and
// run time in nanoseconds (schedstat: finer than the ticks, but of the living threads only) of
// its threads.
function usage(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);
  let switches = 0;
  let ran = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    let status;
    let sched;
    try {
      status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      sched = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8');
    } catch {
      continue;  // the thread ended meanwhile
    }
    for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) switches += Number(m[1]);
    ran += Number(sched.split(' ')[0]);
  }
  return { ticks, switches, ran, at: performance.now() };
}

async function atRest(pid) {
  const a = usage(pid);
  await sleep(seconds * 1000);
  const b = usage(pid);
  const span = (b.at - a.at) / 1000;
  return {
    cpu: ((b.ticks - a.ticks) * 1000) / ticksPerSecond / span,
    ran: (b.ran - a.ran) / 1e6 / span,
    wakeups: (b.switches - a.switches) / span,
  };
}

// Where the chat logs go and how the host starts: a temporary Linux home, or the Wine prefix's user.
function makePlace() {
  if (!wine) {
    const machine = makeMachine('velk-bench-rest-');
    return {
      chatlogs: machine.chatlogs,
      start: () => startHost(bin, sourceDir, machine.env),
      hostPid: (host) => host.pid,
      remove: () => machine.remove(),
    };
  }
  const prefix = process.env.WINEPREFIX ?? join(sourceDir, 'build-windows', 'wine');
  const users = join(prefix, 'drive_c', 'users');
  const user = readdirSync(users).find((name) => name !== 'Public');
  const game = join(users, user, 'Documents', 'EVE');
  const settings = join(users, user, 'AppData', 'Roaming', 'eve-scanor');
  rmSync(game, { recursive: true, force: true });
  rmSync(settings, { recursive: true, force: true });
  const chatlogs = join(game, 'logs', 'Chatlogs');
  mkdirSync(chatlogs, { recursive: true });
  const exe = resolve(bin);
  return {
    chatlogs,
    start: () => startHost(exe, sourceDir, process.env, 0, { launcher: wineRun, ms: 60000 }),
    // Under Wine the Windows program's process has the executable as its first argument.
    hostPid: () => {
      for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        try {
          if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith(basename(exe))) return Number(pid);
        } catch {}
      }
      throw new Error(`no ${basename(exe)} process`);
    },
    remove: () => {
      rmSync(game, { recursive: true, force: true });
      rmSync(settings, { recursive: true, force: true });
    },
  };
}

// A client at the page's rhythm in place of a browser.
function startPoller(url, call) {
  const address = new URL(url);
  const stream = new AbortController();
  fetch(`${address.origin}/events?token=${address.searchParams.get('token')}`, { signal: stream.signal })
    .then(async (res) => {
      for await (const _ of res.body);
    })
    .catch(() => {});
  const poller = { tab: 'feed' };
  const poll = async () => {
    try {
      await call('snapshot');
      if (poller.tab === 'tactical') await call('neighborhood', { radius: 6 });
      await call('channels');
    } catch {}
  };
  const timer = setInterval(poll, 2000);
  void poll();
  poller.stop = () => {
    clearInterval(timer);
    stream.abort();
  };
  return poller;
}

const place = makePlace();
const localLog = join(place.chatlogs, 'Local_20261215_200000_90000001.txt');
const intelLog = join(place.chatlogs, 'Intel.Alpha_20261215_200000_90000001.txt');
writeFileSync(localLog, utf16(chatHeader('Local')));
writeFileSync(intelLog, utf16(chatHeader('Intel.Alpha')));

let host;
let browser;
let client;
const report = (what, r) => {
  console.log(
    `${what.padEnd(30)} ${r.cpu.toFixed(2).padStart(6)} ms CPU/s (run ${r.ran.toFixed(2).padStart(6)} ms/s) ` +
      `${r.wakeups.toFixed(1).padStart(6)} wake-ups/s`,
  );
};
try {
  const started = await place.start();
  host = started.host;
  const pid = place.hostPid(host);
  const call = hostCaller(started.url);
  console.log(`${wine ? 'Windows program under Wine' : 'Linux program'}, ${poller ? 'poller at the page rhythm' : 'headless Chromium'}, ${seconds} s at rest per case`);
  await sleep(settle);
  report('no page, not listening', await atRest(pid));

  let page;
  if (poller) {
    await call('bootstrap');
    await call('start');
    client = startPoller(started.url, call);
  } else {
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
    await page.goto(started.url);
    await page.getByText('监听中').first().waitFor({ timeout: 60000 });
  }
  // Lines written while listening; each text differs, so none is taken for a repeat. Past 300
  // the feed keeps the newest.
  const lines = feedRows >= 300 ? 320 : feedRows;
  for (let i = 0; i < lines; i += 40) {
    const batch = Array.from({ length: Math.min(40, lines - i) }, (_, k) => chatLine('Scout Two', `J5A-IX ${i + k + 1}红`));
    appendFileSync(intelLog, Buffer.concat(batch));
    await sleep(200);
  }
  const rows = Math.min(lines, 300);
  await until(`${rows} rows in the feed`, async () => (await call('snapshot')).feed.length === rows, 60000);
  if (page) {
    const input = page.locator('.position input');
    await input.fill('EI-O0O');
    await input.press('Enter');
    await page.locator('.position .here').filter({ hasText: 'EI-O0O' }).waitFor({ timeout: 30000 });
  } else {
    await call('set_position', { name: 'EI-O0O' });
  }

  const tab = async (label, key) => {
    if (page) await page.getByRole('button', { name: label, exact: true }).click();
    else client.tab = key;
  };
  await tab('情报流', 'feed');
  await sleep(settle);
  report(`feed (${rows} rows)`, await atRest(pid));

  await tab('战术地图', 'tactical');
  await sleep(settle);
  report('tactical map', await atRest(pid));

  await tab('宇宙图', 'universe');
  if (page) await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 60000 });
  await sleep(settle);
  report('universe map', await atRest(pid));

  await tab('情报流', 'feed');
  if (page) {
    const sound = page.locator('.settings label.check').filter({ hasText: '响铃' }).locator('input');
    await sound.click();
    await sleep(500);
    await sound.click();
  } else {
    const options = await call('get_options');
    await call('set_options', { options: { ...options, sound: !options.sound } });
    await call('set_options', { options });
  }
  await sleep(settle);
  report('settings changed, feed tab', await atRest(pid));

  if (page) await page.close();
  else client.stop();
  client = null;
  await sleep(settle);
  report('page closed, listening', await atRest(pid));
} finally {
  if (client) client.stop();
  if (browser) await browser.close().catch(() => {});
  if (host) host.kill('SIGTERM');
  await sleep(wine ? 3000 : 200);
  place.remove();
}
