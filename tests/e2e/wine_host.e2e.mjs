// The Windows program under Wine, driven from Linux over the loopback protocol: its url line,
// `bootstrap` with the shipped map, then a chat log in Wine's own Documents folder (found through
// Wine's registry) whose intel line must give a feed row. Wine names that folder twice (its profile's
// C:\users\<name> and the drive root's C:\Users\<name>): it is one folder, each line read once.
//
// usage: node wine_host.e2e.mjs <wine-run script> <velkscanor.exe> <wine prefix>
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatHeader, chatLine, hostCaller, scriptArgs, sleep, until, utf16 } from './harness.mjs';

const [wineRun, exe, prefix] = scriptArgs('wine_host.e2e.mjs');

const users = join(prefix, 'drive_c', 'users');
const user = readdirSync(users).find((name) => name !== 'Public');
if (!user) throw new Error(`no user folder in ${users}`);
const documents = join(users, user, 'Documents');
const game = join(documents, 'EVE');
const chatlogs = join(game, 'logs', 'Chatlogs');
rmSync(game, { recursive: true, force: true });
rmSync(join(users, user, 'AppData', 'Roaming', 'eve-scanor'), { recursive: true, force: true });
mkdirSync(chatlogs, { recursive: true });
const stamp = new Date().toISOString().replace(/[-:T]/g, '').slice(0, 8);
const localLog = join(chatlogs, `Local_${stamp}_200000_90000001.txt`);
const intelLog = join(chatlogs, `Intel.Alpha_${stamp}_200000_90000001.txt`);
writeFileSync(localLog, utf16(chatHeader('Local')));
writeFileSync(intelLog, utf16(chatHeader('Intel.Alpha')));

const host = spawn(wineRun, [exe, '--browser', '--no-open', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
let verdict = 1;
try {
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no url line; stdout so far: ${JSON.stringify(out)}`)), 60000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      // Exactly the Linux line: a carriage return before the line feed would not match.
      const m = out.match(/^url: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})\n/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.on('exit', (code) => reject(new Error(`host ended early with ${code}`)));
  });
  const address = new URL(url);
  const call = hostCaller(url);

  const forbidden = await fetch(`${address.origin}/ipc/bootstrap`, { method: 'POST', body: '{}' });
  if (forbidden.status !== 403) throw new Error(`a call without the token got ${forbidden.status}`);

  const boot = await call('bootstrap');
  if (!/\d+ 星系/.test(boot.desc)) throw new Error(`bootstrap loaded no map: ${boot.desc}`);
  const found = boot.dirs.filter((d) => /\\Documents\\EVE\\logs\\Chatlogs$/i.test(d));
  if (found.length !== 1) {
    throw new Error(`the chat-log folder in Wine's Documents was found ${found.length} times: ${JSON.stringify(boot.dirs)}`);
  }

  await call('start');
  await sleep(1500);
  appendFileSync(localLog, chatLine('EVE System', 'Channel changed to Local : EI-O0O*'));
  await sleep(2500);
  appendFileSync(intelLog, chatLine('Scout Two', 'J5A-IX 30红堵门'));
  const row = await until(
    'a feed row for J5A-IX',
    async () => (await call('snapshot')).feed.find((r) => JSON.stringify(r).includes('J5A-IX')),
    40000,
  );
  // Two more passes, in which a second reading of either line would come in.
  await sleep(2000);
  const lines = Object.fromEntries((await call('channels')).map((c) => [c.name, c.lines]));
  const snap = await call('snapshot');
  const rows = snap.feed.filter((r) => JSON.stringify(r).includes('J5A-IX')).length;
  if (lines.Local !== 1 || lines['Intel.Alpha'] !== 1 || snap.stats.linesSeen !== 2 || rows !== 1) {
    throw new Error(`a line was read more than once: channels ${JSON.stringify(lines)}, stats ${JSON.stringify(snap.stats)}, ${rows} rows`);
  }
  console.log(`bootstrap: ${boot.desc}; feed row ${JSON.stringify(row).slice(0, 200)}`);
  verdict = 0;
} catch (e) {
  console.error(`wine host: ${e.message}`);
} finally {
  host.kill();
  rmSync(game, { recursive: true, force: true });
}
process.exit(verdict);
