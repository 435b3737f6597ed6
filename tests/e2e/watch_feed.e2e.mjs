// The whole road in a real browser: the host in browser mode over a temporary home with a chat-log
// folder, the page bootstrapping and watching, then a Local line and an intel line written by a
// "game client" in UTF-16LE, and the feed row, threat card and banner that must follow.
//
// usage: node watch_feed.e2e.mjs <velkscanor binary> <source dir> <screenshot path>
import { spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [bin, sourceDir, screenshot] = process.argv.slice(2);
if (!bin || !sourceDir || !screenshot) {
  console.error('usage: node watch_feed.e2e.mjs <velkscanor> <source dir> <screenshot>');
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), 'velk-e2e-'));
const home = join(root, 'home');
const chatlogs = join(home, 'Documents', 'EVE', 'logs', 'Chatlogs');
mkdirSync(chatlogs, { recursive: true });

const utf16 = (text) => Buffer.from(text, 'utf16le');
const header = (channel) =>
  '\ufeff\r\n\r\n' +
  '        ---------------------------------------------------------------\r\n\r\n' +
  '          Channel ID:      -69999999\r\n' +
  `          Channel Name:    ${channel}\r\n` +
  '          Listener:        Pilot One\r\n' +
  '          Session started: 2026.12.15 20:00:00\r\n' +
  '        ---------------------------------------------------------------\r\n\r\n';
const stamp = () => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}.${p(d.getUTCMonth() + 1)}.${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
};
const localLog = join(chatlogs, 'Local_20261215_200000_90000001.txt');
const intelLog = join(chatlogs, 'Intel.Alpha_20261215_200000_90000001.txt');
// Both logs exist before the watch starts: new files are read from their end.
writeFileSync(localLog, utf16(header('Local')));
writeFileSync(intelLog, utf16(header('Intel.Alpha')));

const env = {
  PATH: process.env.PATH,
  HOME: home,
  APPDATA: join(root, 'appdata'),
  XDG_CONFIG_HOME: join(root, 'config'),
  XDG_DATA_HOME: join(root, 'data'),
  LANG: 'C.UTF-8',
};

let host;
let browser;
let failed = false;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function startHost() {
  return new Promise((resolve, reject) => {
    host = spawn(bin, ['--browser', '--no-open', '--port', '0'], { cwd: sourceDir, env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no url line; stdout so far: ${out}`)), 20000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^url: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.on('exit', (code) => reject(new Error(`host ended early with ${code}`)));
  });
}

try {
  const url = await startHost();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.getByText('监听中').first().waitFor({ timeout: 20000 });

  // The player jumps into EI-O0O, one jump from J5A-IX; then the intel arrives.
  appendFileSync(localLog, utf16(`[ ${stamp()} ] EVE System > Channel changed to Local : EI-O0O*\r\n`));
  await sleep(2500);
  appendFileSync(intelLog, utf16(`[ ${stamp()} ] Scout Two > J5A-IX 30红堵门\r\n`));

  const row = page.locator('.feed-row').filter({ hasText: 'J5A-IX' }).filter({ hasText: '30 人' }).first();
  await row.waitFor({ timeout: 20000 });
  const rowText = await row.innerText();
  for (const want of ['J5A-IX', '30 人', '堵门', '敌对', '1 跳']) {
    if (!rowText.includes(want)) throw new Error(`feed row lacks "${want}": ${rowText}`);
  }
  await page.getByText('紧急').first().waitFor({ timeout: 10000 });
  const threat = page.locator('.threats .card').filter({ hasText: 'J5A-IX' }).first();
  await threat.waitFor({ timeout: 10000 });
  await page.screenshot({ path: screenshot });
  console.log(`ok: feed row "${rowText.replace(/\s+/g, ' ')}", threat card and banner shown; screenshot ${screenshot}`);
} catch (e) {
  failed = true;
  console.error('FAILED:', e.message);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (host) host.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
