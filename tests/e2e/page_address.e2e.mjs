// The program's own page at an address the host does not serve it under: without a token (the
// address cut short), and with a token of an earlier run (an old tab after a restart). Both say in
// Chinese that the address is no longer valid and how to open the window again, call the host no
// more, and show no data: no demo rows, which would pass for real intel.
//
// usage: node page_address.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { join } from 'node:path';
import { runE2e, scriptArgs, sleep } from './harness.mjs';
import { check } from './mapprobe.mjs';

const [bin, sourceDir, shots] = scriptArgs('page_address.e2e.mjs');

// Longer than the preview's demo generator and the poll take to show a row.
const WATCH_MS = 3500;

await runE2e('page at a refused address', {
  prefix: 'velk-e2e-address-',
  bin,
  cwd: sourceDir,
  async body({ page, url }) {
    // The address the program gave works.
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });

    const hostCalls = [];
    page.on('request', (req) => {
      const path = new URL(req.url()).pathname;
      if (path.startsWith('/ipc/') || path === '/events') hostCalls.push(path);
    });
    const origin = new URL(url).origin;
    const oldToken = [...new URL(url).searchParams.get('token')].reverse().join('');
    for (const [what, address, calls] of [
      ['no token', `${origin}/`, 0],
      // The version call is refused; nothing follows it.
      ['a token of an earlier run', `${origin}/?token=${oldToken}`, 1],
    ]) {
      // The page left behind polls the host until it is gone: a blank page in between ends it
      // before the count starts.
      await page.goto('about:blank');
      hostCalls.length = 0;
      await page.goto(address);
      await page.locator('.refused').getByText('此页面地址已失效').waitFor({ timeout: 10000 });
      await sleep(WATCH_MS);
      const shown = await page.locator('body').innerText();
      check(shown.includes('重新打开窗口') && shown.includes('显示主窗口'), `${what}: no way back named in ${shown}`);
      for (const gone of ['正在加载…', '浏览器预览模式', '演示数据', '3-DMQT', '监听中']) {
        check(!shown.includes(gone), `${what}: the page still shows ${gone}`);
      }
      check((await page.locator('.feed-row, .threats, .settings, .universe, .tactical').count()) === 0, `${what}: data panels shown`);
      check((await page.locator('.header input, .header button').count()) === 0, `${what}: dead controls shown`);
      check(hostCalls.length === calls, `${what}: the page called ${hostCalls.join(', ') || 'nothing'}`);
      await page.screenshot({ path: join(shots, `e2e-address-${calls ? 'old-token' : 'no-token'}.png`) });
      console.log(`ok: ${what}`);
    }
  },
});
