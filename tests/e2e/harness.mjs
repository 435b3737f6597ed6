// What every end-to-end test needs: a temporary home with a chat-log folder, the real host in
// browser mode on a free loopback port, Chromium, small stand-in HTTP services on 127.0.0.1, and
// the clean-up afterwards.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// The three arguments every test takes: the host binary, the source folder (the host's working
// folder, where it finds datas/) and where the screenshots go.
export function scriptArgs(script) {
  const args = process.argv.slice(2, 5);
  if (args.length < 3 || args.some((a) => !a)) {
    console.error(`usage: node ${script} <velkscanor binary> <source dir> <screenshot path>`);
    process.exit(2);
  }
  return args;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const utf16 = (text) => Buffer.from(text, 'utf16le');

// The header a game client writes at the top of a chat log; `listener` is the character's name.
export const chatHeader = (channel, listener = 'Pilot One') =>
  '\ufeff\r\n\r\n' +
  '        ---------------------------------------------------------------\r\n\r\n' +
  '          Channel ID:      -69999999\r\n' +
  `          Channel Name:    ${channel}\r\n` +
  `          Listener:        ${listener}\r\n` +
  '          Session started: 2026.12.15 20:00:00\r\n' +
  '        ---------------------------------------------------------------\r\n\r\n';

// Starts a chat log of `channel` in the machine's chat-log folder, header only, and gives its path.
// The watch reads a log from where it ends when first seen, so tests write it before the host starts.
// Another character's log: its name and the id that ends the file name.
export function startChatLog(machine, channel, { listener = 'Pilot One', id = 90000001 } = {}) {
  const path = join(machine.chatlogs, `${channel}_20261215_200000_${id}.txt`);
  writeFileSync(path, utf16(chatHeader(channel, listener)));
  return path;
}

// A message line stamped with the current UTC time, as the client writes it.
export const chatLine = (speaker, text) => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  const stamp = `${d.getUTCFullYear()}.${p(d.getUTCMonth() + 1)}.${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
  return utf16(`[ ${stamp} ] ${speaker} > ${text}\r\n`);
};

// A temporary machine: home with the game's chat-log folder, application data, XDG folders, and
// a bin folder first in PATH whose xdg-open only writes down the address it was asked to open.
export function makeMachine(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = join(root, 'home');
  const chatlogs = join(home, 'Documents', 'EVE', 'logs', 'Chatlogs');
  mkdirSync(chatlogs, { recursive: true });
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const opened = join(root, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const appdata = join(root, 'appdata');
  return {
    root,
    home,
    chatlogs,
    appdata,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      HOME: home,
      APPDATA: appdata,
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_DATA_HOME: join(root, 'data'),
      LANG: 'C.UTF-8',
    },
    options() {
      return JSON.parse(readFileSync(join(appdata, 'eve-scanor', 'options.json'), 'utf8'));
    },
    opened() {
      try {
        return readFileSync(opened, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Starts `velkscanor --browser` (on `port`, 0 for any free one) and resolves to { host, url } once
// it printed its address. `launcher`: a program that runs the host's binary, its first argument
// (Wine's); `ms`: how long the line may take.
export function startHost(bin, cwd, env, port = 0, { launcher, ms = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const args = ['--browser', '--no-open', '--port', String(port)];
    const host = launcher
      ? spawn(launcher, [bin, ...args], { cwd, env, stdio: ['ignore', 'pipe', 'inherit'] })
      : spawn(bin, args, { cwd, env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no url line; stdout so far: ${out}`)), ms);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^url: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/m);
      if (m) {
        clearTimeout(timer);
        resolve({ host, url: m[1] });
      }
    });
    host.on('exit', (code) => reject(new Error(`host ended early with ${code}`)));
  });
}

// Calls the host at `url` (its url line) as the page does: call(command, args) resolves to the
// reply's value and fails with its error.
export function hostCaller(url) {
  const address = new URL(url);
  const token = address.searchParams.get('token');
  return async (command, args = {}) => {
    const res = await fetch(`${address.origin}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Velk-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const reply = await res.json();
    if (!reply.ok) throw new Error(`${command}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// An HTTP server on 127.0.0.1 answering through `handle(req, url, body, res)`; resolves to
// { base, close, requests } where `requests` records every request with its body.
export async function standIn(handle) {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body });
      Promise.resolve(handle(req, url, body, res)).catch((e) => {
        res.writeHead(500);
        res.end(String(e));
      });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

export function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// Waits until `probe` returns a truthy value; fails with `what` after `ms`.
export async function until(what, probe, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Runs one test body with a machine, a host and a page (`context`: more browser-context options);
// ends the process with its verdict. `bin` is the host's path, or a function of the machine that
// gives it. The body also gets the host's process and environment, and `later` to register a
// clean-up of its own (a host it started itself). `beforeLoad({ page, context })` runs before the
// page is opened, for what must watch it from its first request.
export async function runE2e(name, { prefix, bin, cwd, prepare, beforeLoad, body, context: contextOptions = {} }) {
  const machine = makeMachine(prefix);
  const cleanups = [];
  let browser;
  let host;
  let failed = false;
  try {
    const extraEnv = prepare ? await prepare(machine, (fn) => cleanups.push(fn)) : {};
    const env = { ...machine.env, ...extraEnv };
    const started = await startHost(typeof bin === 'function' ? bin(machine) : bin, cwd, env);
    host = started.host;
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, ...contextOptions });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    if (beforeLoad) await beforeLoad({ page, context });
    await page.goto(started.url);
    await body({ page, context, machine, url: started.url, host, env, later: (fn) => cleanups.push(fn) });
    console.log(`ok: ${name}`);
  } catch (e) {
    failed = true;
    console.error(`FAILED ${name}:`, e.stack ?? e.message);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (host) host.kill('SIGTERM');
    for (const fn of cleanups.reverse()) await Promise.resolve(fn()).catch(() => {});
    machine.remove();
  }
  process.exit(failed ? 1 : 0);
}
