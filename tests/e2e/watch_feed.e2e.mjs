// The whole road in a real browser: the host in browser mode over a temporary home with a chat-log
// folder, the page bootstrapping and watching, then a Local line and an intel line written by a
// "game client" in UTF-16LE, and the feed row, threat card and banner that must follow; then the
// feed at rest, after a reload and after 清空.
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
    await page.screenshot({ path: screenshot });
    console.log(`feed row "${rowText.replace(/\s+/g, ' ')}", threat card and banner shown; screenshot ${screenshot}`);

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
    if (first?.rows !== 1) throw new Error(`the reloaded page's first snapshot: ${JSON.stringify(first)}`);

    await page.getByRole('button', { name: '清空' }).click();
    const beforeClear = replies.length;
    await until('two snapshots after the clear', () => replies.length >= beforeClear + 2, 15000);
    const shown = await page.locator('.feed-row').count();
    if (shown !== 0) throw new Error(`${shown} feed rows shown after the clear`);
    console.log(`at rest ${replies.at(-1).size} bytes a snapshot; the row came back after a reload and went with 清空`);
  },
});
