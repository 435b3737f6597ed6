// The whole road in a real browser: the host in browser mode over a temporary home with a chat-log
// folder, the page bootstrapping and watching, then a Local line and an intel line written by a
// "game client" in UTF-16LE, and the feed row, threat card, banner and usage line that must follow;
// a second report that raises no alert, whose count the banner and the threat show; then the feed
// at rest, after a reload, and 清空 taking the feed, the threats and the banner down.
//
// usage: node watch_feed.e2e.mjs <velkscanor binary> <source dir> <screenshot path>
import { appendFileSync } from 'node:fs';
import { chatLine, runE2e, scriptArgs, startChatLog, until } from './harness.mjs';

const [bin, sourceDir, screenshot] = scriptArgs('watch_feed.e2e.mjs');

let localLog;
let intelLog;

await runE2e('watch feed', {
  prefix: 'velk-e2e-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    // Both logs exist before the watch starts: new files are read from their end.
    localLog = startChatLog(machine, 'Local');
    intelLog = startChatLog(machine, 'Intel.Alpha');
    return {};
  },
  async body({ page }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });

    // The player jumps into EI-O0O, one jump from J5A-IX; then the intel arrives. "监听中" can show
    // while `start` is still taking the logs' lengths, and a line written before that counts as
    // old, so the jump line is written again until the host has taken it (a repeat changes nothing).
    const here = page.locator('.position .here').filter({ hasText: 'EI-O0O' });
    for (let tries = 0; ; ++tries) {
      appendFileSync(localLog, chatLine('EVE System', 'Channel changed to Local : EI-O0O*'));
      try {
        await here.waitFor({ timeout: 2000 });
        break;
      } catch (e) {
        if (tries === 9) throw e;
      }
    }
    // The intel is written once the host has taken the jump in, so the distance counts from there.
    appendFileSync(intelLog, chatLine('Scout Two', 'J5A-IX 30红堵门'));

    const row = page.locator('.feed-row').filter({ hasText: 'J5A-IX' }).filter({ hasText: '30 人' }).first();
    await row.waitFor({ timeout: 20000 });
    const rowText = await row.innerText();
    for (const want of ['J5A-IX', '30 人', '堵门', '敌对', '1 跳']) {
      if (!rowText.includes(want)) throw new Error(`feed row lacks "${want}": ${rowText}`);
    }
    await page.getByText('紧急').first().waitFor({ timeout: 10000 });
    const threat = page.locator('.threats .card').filter({ hasText: 'J5A-IX' }).first();
    await threat.waitFor({ timeout: 10000 });

    // More of them seen within the cooldown: no new alert, and the banner (still up from the first
    // report) shows the threat's count now, as the threat card does.
    appendFileSync(intelLog, chatLine('Scout Three', 'J5A-IX 45红'));
    const banner = page.locator('.banner');
    await until('the banner and the threat with the new count', async () =>
      (await banner.innerText()).includes('45 人') && !(await banner.innerText()).includes('30 人') &&
      (await threat.innerText()).includes('45 人'), 8000);
    // The usage line counts both reports and the one alert of this run, the page started on nothing.
    const usage = page.locator('.usage');
    await until('the usage line counting what came', async () =>
      (await usage.innerText()).includes('情报 2 条 · 提醒 1 次'), 10000);
    await page.screenshot({ path: screenshot });
    console.log(`feed row "${rowText.replace(/\s+/g, ' ')}", threat card, banner "${(await banner.innerText()).replace(/\s+/g, ' ')}" and usage "${await usage.innerText()}" shown; screenshot ${screenshot}`);

    // At rest the page's snapshots bring no rows; a reloaded page gets the whole feed back, and
    // 清空 empties it for good.
    const replies = [];
    page.on('response', async (res) => {
      if (new URL(res.url()).pathname !== '/ipc/snapshot') return;
      const body = await res.text().catch(() => '');
      let rows = null;
      try {
        rows = JSON.parse(body).value?.feed?.length ?? null;
      } catch {
        return;
      }
      replies.push({ size: Buffer.byteLength(body), rows });
    });
    await until('three snapshots after the row', () => replies.length >= 3, 15000);
    for (const reply of replies.slice(-2)) {
      if (reply.rows !== null || reply.size > 2048) throw new Error(`a snapshot at rest: ${JSON.stringify(reply)}`);
    }
    const beforeReload = replies.length;
    await page.reload();
    await row.waitFor({ timeout: 20000 });
    // The row may show before the reply's body has been read here.
    await until('the reloaded page\'s first snapshot', () => replies.length > beforeReload, 15000);
    const first = replies[beforeReload];
    if (first?.rows !== 2) throw new Error(`the reloaded page's first snapshot: ${JSON.stringify(first)}`);

    // A fresh alert puts the banner up (its own timer would take it down only 9 s later); 清空 takes
    // it down at once with the feed and the threats, and the snapshots after it bring none back.
    appendFileSync(intelLog, chatLine('Scout Two', 'EI-O0O 8红'));
    await banner.filter({ hasText: 'EI-O0O' }).waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: '清空' }).click();
    await banner.waitFor({ state: 'detached', timeout: 2000 });
    const beforeClear = replies.length;
    await until('two snapshots after the clear', () => replies.length >= beforeClear + 2, 15000);
    const shown = await page.locator('.feed-row').count();
    if (shown !== 0) throw new Error(`${shown} feed rows shown after the clear`);
    const cards = await page.locator('.threats .card').count();
    if (cards !== 0 || (await banner.count()) !== 0) throw new Error(`${cards} threats and the banner shown after the clear`);
    console.log(`at rest ${replies.at(-1).size} bytes a snapshot; the rows came back after a reload and went with 清空, the banner with them`);
  },
});
