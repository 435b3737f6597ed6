// What a player reads when something is missing or down, against the real host: the
// sovereignty layer's failure names the cause and the host in Chinese and offers "重试", which
// fetches again once the service is back; the update row of a build without an update service
// says so instead of a failure; no text of the page names an environment variable.
//
// usage: node player_texts.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { createServer } from 'node:http';
import { join } from 'node:path';
import { runE2e, scriptArgs, sendJson, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('player_texts.e2e.mjs');

const NO_UPDATE_SERVICE = '这个版本没有内置更新服务，不能在程序里检查或安装更新';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// A loopback port that nothing listens on until the test starts its stand-in there.
async function freePort() {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

let port;
let server;

await runE2e('texts a player can read', {
  prefix: 'velk-e2e-texts-',
  bin,
  cwd: sourceDir,
  async prepare(_machine, cleanup) {
    port = await freePort();
    cleanup(() => server?.close());
    const base = `http://127.0.0.1:${port}`;
    return { VELKSCANOR_ESI_TQ: base, VELKSCANOR_ESI_NETEASE: base };
  },
  async body({ page }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });

    // Without an update service the row says what this build has, after the silent check and
    // after a manual one, and not in red.
    const row = page.locator('.settings .update');
    const message = row.locator('.message');
    await until('the no-service line', async () => (await message.count()) === 1 && (await message.innerText()) === NO_UPDATE_SERVICE, 20000);
    check((await message.getAttribute('class')).includes('muted'), 'the no-service line is not muted');
    await row.getByRole('button', { name: '检查更新' }).click();
    await until('the no-service line after a manual check', async () =>
      (await message.innerText()) === NO_UPDATE_SERVICE && (await row.getByRole('button', { name: '检查更新' }).isEnabled()));
    await row.screenshot({ path: join(shots, 'e2e-update-no-service.png') });

    // The sovereignty service refuses the connection: the panel says so, naming the host.
    await page.getByRole('button', { name: '宇宙图' }).click();
    await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 20000 });
    await page.locator('.universe .legend').getByRole('button', { name: '主权', exact: true }).click();
    const sov = page.locator('.universe .u-sov');
    const failure = sov.locator('.box-error');
    await failure.waitFor({ timeout: 20000 });
    const said = await failure.innerText();
    check(said.startsWith(`拉取主权数据失败：127.0.0.1:${port} 拒绝连接`), `failure text: ${said}`);
    check(!/Could not|Couldn't|connect to|resolve host/i.test(said), `the library's words shown: ${said}`);
    const retry = failure.getByRole('button', { name: '重试' });
    check(await retry.isVisible(), 'no 重试 under the failure');
    await sov.screenshot({ path: join(shots, 'e2e-overlay-failure.png') });

    // Back up: "重试" fetches again and the panel fills.
    server = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname.endsWith('/sovereignty/map/')) return sendJson(res, 200, [{ system_id: 30000142, faction_id: 500001 }]);
      if (url.pathname.endsWith('/universe/names/')) return sendJson(res, 200, []);
      return sendJson(res, 404, { error: 'not here' });
    });
    await new Promise((r) => server.listen(port, '127.0.0.1', r));
    await retry.click();
    await until('the panel filled after 重试', async () =>
      (await failure.count()) === 0 && (await sov.innerText()).includes('1 星系') && (await sov.innerText()).includes('NPC 势力'));
    await sov.screenshot({ path: join(shots, 'e2e-overlay-retried.png') });

    const whole = await page.locator('body').innerText();
    check(!/VELKSCANOR_|环境变量/.test(whole), 'the page names an environment variable');
  },
});
