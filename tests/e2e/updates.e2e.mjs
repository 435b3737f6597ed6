// The update row against the real host and a stand-in update server on 127.0.0.1: the silent
// check at start-up shows nothing when it fails, the button's check reports "no update", a failure
// and an offer, and an install shows the download's progress and then the refusal of a package
// whose signature does not verify. Then a package that verifies is installed and started in the
// program's place, which ends the install call without an answer: the row says the restart is
// coming. The host runs from a copy, so nothing real can be replaced.
//
// usage: node updates.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runE2e, scriptArgs, sendJson, sleep, standIn, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('updates.e2e.mjs');

// A minisign key pair of the test's own.
const { publicKey, privateKey } = generateKeyPairSync('ed25519');
const keyId = randomBytes(8);
const rawPublic = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
const keyIdHex = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
const publicFile =
  `untrusted comment: minisign public key ${keyIdHex}\n` +
  `${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`;

const PACKAGE = randomBytes(512 * 1024);
// A "new version" that only waits to be ended: the program starts it in its own place with its
// own arguments. The padding makes its download take a few pieces.
const GOOD_PACKAGE = Buffer.from(`#!/bin/sh\nexec sleep 120\n# ${'x'.repeat(200 * 1024)}\n`);
const PIECE = 64 * 1024;
// Signed over `signed`; the bad package's signature is over other bytes, so that its download
// completes and must then be refused.
function signatureFile(signed = Buffer.from('not the package')) {
  const signature = sign(null, signed, privateKey);
  const trusted = 'timestamp:1765843200\tfile:velkscanor';
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  return (
    'untrusted comment: signature from minisign secret key\n' +
    `${Buffer.concat([Buffer.from('Ed'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`
  );
}

let mode = 'fail'; // what the manifest says: 'fail', 'same', 'new' or 'good' (9.9.9, signed right)
let stand;

// A gate the stand-in waits at until the test has seen what it wants; then `open()` lets it go on.
function gate() {
  let open;
  const closed = new Promise((r) => (open = r));
  return { closed, open };
}
let manifestGate = null;
let packageGate = null;

async function updates(req, url, _body, res) {
  if (url.pathname === '/updates/scanor/latest.json') {
    if (manifestGate) await manifestGate.closed;
    if (mode === 'fail') return sendJson(res, 500, { error: 'down for maintenance' });
    const version = mode === 'same' ? '1.0.25' : '9.9.9';
    const platform = {
      url: `${stand.base}/packages/velkscanor-${version}`,
      signature: mode === 'good' ? signatureFile(GOOD_PACKAGE) : signatureFile(),
    };
    return sendJson(res, 200, {
      version,
      notes: 'Faster intel.',
      pub_date: '2026-12-15T20:00:00Z',
      platforms: { 'linux-x86_64': platform, 'windows-x86_64': platform },
    });
  }
  if (url.pathname.startsWith('/packages/')) {
    const bytes = mode === 'good' ? GOOD_PACKAGE : PACKAGE;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
    for (let at = 0; at < bytes.length; at += PIECE) {
      if (at === bytes.length / 2 && packageGate) await packageGate.closed;
      res.write(bytes.subarray(at, at + PIECE));
      await sleep(100);
    }
    return res.end();
  }
  return sendJson(res, 404, { error: 'not found' });
}

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
let hostCopy;

await runE2e('updates', {
  prefix: 'velk-e2e-updates-',
  bin: (machine) => {
    mkdirSync(join(machine.root, 'app'));
    hostCopy = join(machine.root, 'app', 'velkscanor');
    copyFileSync(bin, hostCopy);
    return hostCopy;
  },
  cwd: sourceDir,
  async prepare(_machine, cleanup) {
    stand = await standIn(updates);
    cleanup(() => stand.close());
    return {
      VELKSCANOR_UPDATE_HOST: stand.base,
      VELKSCANOR_UPDATE_PUBKEY: Buffer.from(publicFile).toString('base64'),
    };
  },
  async body({ page }) {
    const row = page.locator('.update');
    const check = row.getByRole('button', { name: /检查更新|检查中…/ });
    const message = row.locator('.message');
    const manifestGets = () => stand.requests.filter((r) => r.path === '/updates/scanor/latest.json').length;
    const before = digest(hostCopy);
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    if ((await row.locator('.version').innerText()) !== 'v1.0.25') throw new Error('version text');

    // The silent check about 4 s after start-up fails and shows nothing once it has ended (while
    // it runs the row says 正在检查…, for as long as a loaded machine takes to answer).
    await until('the silent check', () => manifestGets() === 1, 20000);
    await until('the silent check to end', async () => (await check.innerText()) === '检查更新' && (await check.isEnabled()));
    if ((await message.count()) !== 0) throw new Error(`silent failure shown: ${await message.innerText()}`);

    mode = 'same';
    manifestGate = gate();
    await check.click();
    await until('检查中… while checking', async () => (await check.innerText()) === '检查中…' && (await check.isDisabled()));
    manifestGate.open();
    manifestGate = null;
    await until('no update', async () => (await message.count()) === 1 && (await message.innerText()) === '已经是最新版本');
    if (!(await message.getAttribute('class')).includes('muted')) throw new Error('no-update message not muted');

    mode = 'fail';
    await check.click();
    await until('the failure', async () => (await message.count()) === 1 && (await message.innerText()).startsWith('检查失败：'));
    if (!(await message.getAttribute('class')).includes('red')) throw new Error('failure not red');
    await row.screenshot({ path: join(shots, 'e2e-update-failed.png') });

    mode = 'new';
    await check.click();
    const install = row.getByRole('button', { name: '更新到 9.9.9' });
    await until('the offer', async () => (await message.innerText()) === '发现新版本 9.9.9' && (await install.isVisible()));
    if (!(await message.getAttribute('class')).includes('cyan')) throw new Error('offer not cyan');
    await row.screenshot({ path: join(shots, 'e2e-update-available.png') });

    // The download: the bar fills as pieces arrive (the stand-in holds at half way until the test
    // has seen it there), then the bad signature is refused.
    packageGate = gate();
    await install.click();
    await until('downloading', async () => (await message.innerText()) === '正在下载…');
    const fill = row.locator('.bar .fill');
    const width = async () => parseFloat(await fill.evaluate((el) => el.style.width));
    await until('the bar at half way', async () => (await width()) === 50);
    await row.screenshot({ path: join(shots, 'e2e-update-downloading.png') });
    packageGate.open();
    const widths = [50];
    await until('the install failure', async () => {
      // The bar goes when the download ends, so it is read without waiting for it to be there.
      const [w] = await fill.evaluateAll((els) => els.map((el) => parseFloat(el.style.width)));
      if (w !== undefined && widths.at(-1) !== w) widths.push(w);
      return (await message.innerText()).startsWith('更新失败：');
    }, 30000);
    if (widths.some((w, i) => i > 0 && w < widths[i - 1])) throw new Error(`progress went back: ${widths}`);
    await row.screenshot({ path: join(shots, 'e2e-update-refused.png') });
    const download = stand.requests.find((r) => r.path.startsWith('/packages/'));
    if (!download || !String(download.headers.accept).includes('application/octet-stream')) throw new Error('package not asked for as octet-stream');
    if (digest(hostCopy) !== before) throw new Error('a package that failed verification replaced the program');
    console.log(`progress seen: ${widths.join(' ')}; ${await message.innerText()}`);

    // A package that verifies: installed over the copy and started in its place, so the install
    // call ends without an answer, which is the restart asked for and not a failure.
    mode = 'good';
    packageGate = null;
    await check.click();
    await until('the offer again', async () => (await install.isVisible()) && (await message.innerText()) === '发现新版本 9.9.9');
    await install.click();
    await until('the restart', async () => (await message.innerText()) === '安装完成，准备重启', 30000);
    const shown = await message.innerText();
    if (!(await message.getAttribute('class')).includes('cyan')) throw new Error('restart message not cyan');
    if ((await fill.count()) !== 0) throw new Error('the progress bar stays after the install');
    await row.screenshot({ path: join(shots, 'e2e-update-restarting.png') });
    if (digest(hostCopy) !== createHash('sha256').update(GOOD_PACKAGE).digest('hex')) {
      throw new Error('the verified package was not installed');
    }
    // Nothing that says the install failed comes after it.
    await sleep(1500);
    if ((await message.innerText()) !== shown) throw new Error(`then: ${await message.innerText()}`);
    console.log(`installed: ${shown}`);
  },
});
