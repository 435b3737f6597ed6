// Two game clients at once in a real browser: a ratter in EI-O0O and a trader in 吉他, each with
// its own Local log and its own copy of one intel channel. The header shows both with their
// systems, the page follows the one that moved last, and intel one jump from each in turn is
// counted from that one ("距 … 1 跳") in the feed, the threat card and the banner, as one row
// although both clients wrote it. A click on the ratter then follows the ratter. At rest the
// tactical map draws nothing, however many polls bring the two characters again.
//
// usage: node characters.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, startChatLog, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('characters.e2e.mjs');

const clients = {};

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// Writes a Local line until the header shows what it should: a line written while `start` still
// takes the logs' lengths counts as old (a repeat changes nothing).
async function moveUntilShown(page, log, line, shown) {
  for (let tries = 0; ; ++tries) {
    appendFileSync(log, line);
    try {
      await shown.waitFor({ timeout: 2000 });
      return;
    } catch (e) {
      if (tries === 9) throw e;
    }
  }
}

// The intel line as both clients write it, and the one feed row it must make.
async function intelNear(page, text, system, from) {
  const line = chatLine('Scout Two', text);
  appendFileSync(clients.ratter.intel, line);
  appendFileSync(clients.trader.intel, line);
  const rows = page.locator('.feed-row').filter({ hasText: system });
  await rows.first().waitFor({ timeout: 20000 });
  const rowText = await rows.first().innerText();
  check(rowText.includes(`距 ${from} 1 跳`), `the ${system} row does not say from ${from}: ${rowText}`);
  const card = page.locator('.threats .card').filter({ hasText: system }).first();
  await card.waitFor({ timeout: 10000 });
  const cardText = await card.innerText();
  check(cardText.includes(`距 ${from} 1 跳`), `the ${system} threat does not say from ${from}: ${cardText}`);
  const banner = page.locator('.banner').filter({ hasText: system }).first();
  await banner.waitFor({ timeout: 10000 });
  const bannerText = await banner.innerText();
  check(bannerText.includes(`距 ${from} 1 跳`), `the banner does not say from ${from}: ${bannerText}`);
  // Two polls later still one row: the second client's copy is the same message.
  await page.waitForTimeout(4500);
  check((await rows.count()) === 1, `${await rows.count()} rows for one message about ${system}`);
  console.log(`row "${rowText.replace(/\s+/g, ' ')}", threat "${cardText.replace(/\s+/g, ' ')}", banner "${bannerText.replace(/\s+/g, ' ')}"`);
}

await runE2e('two characters', {
  prefix: 'velk-e2e-chars-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    const start = (listener, id) => ({
      local: startChatLog(machine, 'Local', { listener, id }),
      intel: startChatLog(machine, 'Intel.Delve', { listener, id }),
    });
    clients.ratter = start('Ratter', 90000011);
    clients.trader = start('Trader', 90000012);
    return {};
  },
  // Counts the tactical map's frames: each one starts by clearing its canvas.
  async beforeLoad({ page }) {
    await page.addInitScript(() => {
      window.tacticalFrames = 0;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        if (this.canvas.closest('.tactical')) window.tacticalFrames += 1;
        return clear.apply(this, args);
      };
    });
  },
  async body({ page }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    const header = page.locator('.header .characters');
    const ratterButton = header.locator('.character').filter({ hasText: 'Ratter' });
    const traderButton = header.locator('.character').filter({ hasText: 'Trader' });

    await moveUntilShown(page, clients.ratter.local, chatLine('EVE System', 'Channel changed to Local : EI-O0O*'),
      ratterButton.filter({ hasText: 'EI-O0O' }));
    await moveUntilShown(page, clients.trader.local, chatLine('EVE系统', '频道更换为本地：吉他*'),
      traderButton.filter({ hasText: '吉他' }));
    // The trader moved last: the page follows him, and he comes first.
    await page.locator('.position .here').filter({ hasText: '吉他' }).waitFor({ timeout: 10000 });
    await until('the trader focused first', async () =>
      (await header.locator('.character').first().innerText()).includes('Trader') &&
      (await traderButton.evaluate((e) => e.classList.contains('focused'))), 10000);
    check((await ratterButton.innerText()).includes('EI-O0O'), 'the trader\'s line moved the ratter');

    await intelNear(page, 'J5A-IX 30红堵门', 'J5A-IX', 'Ratter');
    await intelNear(page, '皮尔米特 5红', '皮尔米特', 'Trader');
    await page.screenshot({ path: join(shots, 'e2e-characters.png') });

    await ratterButton.click();
    await page.locator('.position .here').filter({ hasText: 'EI-O0O' }).waitFor({ timeout: 10000 });
    await until('the ratter focused first', async () =>
      (await header.locator('.character').first().innerText()).includes('Ratter'), 10000);
    console.log(`header "${(await header.innerText()).replace(/\s+/g, ' ')}" after a click on the ratter`);

    // The tactical map of the ratter's neighbourhood, with the trader elsewhere: drawn once it has
    // its data, then nothing more while three polls bring the same two characters.
    const snapshots = [];
    page.on('response', async (res) => {
      if (new URL(res.url()).pathname !== '/ipc/snapshot') return;
      const body = await res.json().catch(() => null);
      snapshots.push(body?.value?.characters?.length ?? 0);
    });
    await page.getByRole('button', { name: '战术地图' }).click();
    // The banner's going gives the map more room, which is drawn anew: it goes first.
    await page.locator('.banner').waitFor({ state: 'detached', timeout: 15000 });
    const frames = () => page.evaluate(() => window.tacticalFrames);
    await until('the tactical map drawn', async () => (await frames()) > 0, 10000);
    // Settled: no frame for one poll's time.
    let settled = await frames();
    await until('the tactical map to draw nothing for a poll\'s time', async () => {
      const before = settled;
      await page.waitForTimeout(2200);
      settled = await frames();
      return settled === before;
    }, 20000);
    const from = snapshots.length;
    await until('three more polls', () => snapshots.length >= from + 3, 15000);
    check(snapshots.slice(from).every((n) => n === 2), `polls without both characters: ${snapshots.slice(from)}`);
    const drawn = (await frames()) - settled;
    check(drawn === 0, `the tactical map drew ${drawn} frames at rest over ${snapshots.length - from} polls`);
    console.log(`tactical map at rest: no frame over ${snapshots.length - from} polls with two characters`);
  },
});
