// The character-link section against the real host and stand-in sign-on, ESI and NetEase
// device-registration services on 127.0.0.1: a quick login finished by pasting the address the
// stand-in sign-on redirects to, "重新授权", "清除网易登录" and "解绑" on dawn; then on tq, which
// has no quick login, the code login with the player's own client first (saved to esi.json with
// its secret protected, PKCE checked by the stand-in), and nothing of NetEase's login shown. A
// pasted text that is no authorization address is refused without reaching the sign-on.
//
// usage: node account_link.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runE2e, scriptArgs, sendJson, standIn, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('account_link.e2e.mjs');

const QUICK_CLIENT = '0123456789abcdef0123456789abcdef';
const GAME_ID = 'test-game-id-0000000001';
const b64url = (buf) => Buffer.from(buf).toString('base64url');
const jwt = (id, name) =>
  [b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT' })), b64url(JSON.stringify({ sub: `CHARACTER:EVE:${id}`, name })), 'c2ln'].join('.');

// Who logs in next at the stand-in sign-on, and the characters ESI knows.
let nextPilot = { id: 90000001, name: 'Pilot One' };
const characters = {
  90000001: { name: 'Pilot One', corporation_id: 98000001 },
  90000002: { name: 'Pilot Two', corporation_id: 98000001 },
  90000003: { name: 'Pilot Three', corporation_id: 98000003 },
};
const codes = new Map(); // authorization code → { challenge, pilot }
const ADVANCED_CLIENT = 'my-own-client';
const ADVANCED_SECRET = 'my-own-secret';

function services(req, url, body, res) {
  const q = url.searchParams;
  switch (url.pathname) {
    case '/device/init':
      if (q.get('game_id') !== GAME_ID || q.get('device_type') !== 'PC') return sendJson(res, 400, { error: 'bad query' });
      return sendJson(res, 200, { device: { id: 'device-42' } });
    case '/v2/oauth/authorize': {
      // The user signs in; the sign-on sends the browser on to the redirect address.
      const redirect = q.get('redirect_uri');
      const pilot = nextPilot;
      let location;
      if (q.get('response_type') === 'token') {
        if (q.get('client_id') !== QUICK_CLIENT || q.get('device_id') !== 'device-42') return sendJson(res, 400, { error: 'invalid_request' });
        location = `${redirect}#access_token=${jwt(pilot.id, pilot.name)}&token_type=Bearer&expires_in=1199&state=${q.get('state')}`;
      } else {
        if (q.get('client_id') !== ADVANCED_CLIENT || q.get('code_challenge_method') !== 'S256') return sendJson(res, 400, { error: 'invalid_request' });
        const code = `code-${codes.size + 1}`;
        codes.set(code, { challenge: q.get('code_challenge'), pilot, redirect });
        location = `${redirect}?code=${code}&state=${q.get('state')}`;
      }
      res.writeHead(302, { Location: location });
      return res.end();
    }
    case '/v2/oauth/token': {
      const form = new URLSearchParams(body);
      const entry = codes.get(form.get('code'));
      const basic = 'Basic ' + Buffer.from(`${ADVANCED_CLIENT}:${ADVANCED_SECRET}`).toString('base64');
      if (!entry || form.get('grant_type') !== 'authorization_code') return sendJson(res, 400, { error: 'invalid_grant' });
      if (req.headers.authorization !== basic || form.get('client_id') !== ADVANCED_CLIENT) return sendJson(res, 401, { error: 'invalid_client' });
      if (form.get('redirect_uri') !== entry.redirect) return sendJson(res, 400, { error: 'invalid_request' });
      if (b64url(createHash('sha256').update(form.get('code_verifier') ?? '').digest()) !== entry.challenge) {
        return sendJson(res, 400, { error: 'invalid_grant' });
      }
      codes.delete(form.get('code'));
      return sendJson(res, 200, { access_token: jwt(entry.pilot.id, entry.pilot.name), refresh_token: 'refresh-1', expires_in: 1199 });
    }
    case '/account/logoff':
      return sendJson(res, 200, {});
    default: {
      const m = url.pathname.match(/^\/latest\/characters\/(\d+)\/$/);
      if (m && characters[m[1]] && req.headers.authorization?.startsWith('Bearer ')) return sendJson(res, 200, characters[m[1]]);
      return sendJson(res, 404, { error: 'not found' });
    }
  }
}

let stand;

// The page's login link, fetched as a browser would; the redirect address is what the user copies.
async function signIn(page) {
  const link = await page.locator('.account input.link').inputValue();
  const reply = await fetch(link, { redirect: 'manual' });
  const location = reply.headers.get('location');
  if (reply.status !== 302 || !location) throw new Error(`sign-on answered ${reply.status}: ${await reply.text()}`);
  return { link, location };
}

const text = (loc) => loc.innerText();

await runE2e('account link', {
  prefix: 'velk-e2e-account-',
  bin,
  cwd: sourceDir,
  async prepare(_machine, cleanup) {
    stand = await standIn(services);
    cleanup(() => stand.close());
    return {
      VELKSCANOR_SSO_SERENITY: stand.base,
      VELKSCANOR_SSO_DAWN: stand.base,
      VELKSCANOR_SSO_TQ: stand.base,
      VELKSCANOR_ESI_NETEASE: stand.base,
      VELKSCANOR_ESI_TQ: stand.base,
      VELKSCANOR_DEVICE_REGISTRATION: stand.base,
      VELKSCANOR_ESI_WEB_ORIGIN: stand.base,
      VELKSCANOR_QUICK_CLIENT_ID: QUICK_CLIENT,
      VELKSCANOR_NETEASE_GAME_ID: GAME_ID,
    };
  },
  async body({ page, context, machine }) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const account = page.locator('.account');
    const message = account.locator('.link-message');
    const statusLine = account.locator('.status-line');
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    await until('the unbound status of dawn', async () => (await text(statusLine)) === '未绑定 · 当前 曙光');
    const footer = await text(account.locator('.footer'));
    if (!footer.startsWith('SSO：127.0.0.1') || !footer.endsWith(' · 每个服单独绑定')) throw new Error(`footer: ${footer}`);

    // Quick login: the link the host opened in the browser is the one the page shows.
    await account.getByRole('button', { name: '一键授权（免配置）' }).click();
    await until('the paste box', () => account.getByPlaceholder('粘贴授权后地址栏整段（含 #access_token=）').isVisible());
    const { link, location } = await signIn(page);
    // The host stops waiting for xdg-open after a while, so on a loaded machine it may write later.
    await until(`the browser sent to ${link}`, () => machine.opened().includes(link));
    if (!link.includes('device_id=device-42') || !link.endsWith('&relogin=1')) throw new Error(`quick link: ${link}`);
    if (!(await text(message)).startsWith('授权链接已生成。')) throw new Error(`message: ${await text(message)}`);

    await account.getByRole('button', { name: '复制链接' }).click();
    await until('the copy message', async () => (await text(message)).startsWith('链接已复制。'));
    if ((await page.evaluate(() => navigator.clipboard.readText())) !== link) throw new Error('the clipboard lacks the link');

    const paste = account.getByPlaceholder('粘贴授权后地址栏整段（含 #access_token=）');
    const done = account.getByRole('button', { name: '完成绑定' });
    const red = async () => (await message.getAttribute('class')).includes('error');
    if (await red()) throw new Error('an information line is shown in red');
    // 曙光 speaks of NetEase's login, and offers to clear it.
    for (const words of ['登录网易账号', 'Missing Netease token', '清除网易登录']) {
      if (!(await text(account)).includes(words)) throw new Error(`dawn's section lacks ${words}`);
    }
    await paste.fill('Pilot One');
    await done.click();
    await until('the refusal of a text that is no address', async () => (await text(message)).startsWith('这不是授权后的地址'));
    if (!(await red())) throw new Error('the refusal is not red');
    if (stand.requests.some((r) => r.path.includes('/characters/'))) throw new Error('the pasted name was sent on');
    await account.screenshot({ path: join(shots, 'e2e-account-dawn.png') });
    await paste.fill('   ');
    if (!(await done.isDisabled())) throw new Error('完成绑定 enabled with only spaces');
    await paste.press('Enter');
    await until('the empty-paste message', async () => (await text(message)) === '请先粘贴授权后地址栏的整段地址');
    await paste.fill(location.replace(/#.*/, '#error=access_denied&state=x'));
    await done.click();
    await until('the access_denied message', async () => (await text(message)).startsWith('你取消了授权（access_denied）'));
    await account.screenshot({ path: join(shots, 'e2e-account-quick-paste.png') });

    await paste.fill(location);
    await done.click();
    await until('Pilot One bound', async () => (await text(statusLine)) === '已绑定：Pilot One');
    if ((await text(message)) !== '已绑定 Pilot One（零配置授权约 20 分钟有效，过期点「重新授权」）') throw new Error(`message: ${await text(message)}`);
    if (!(await account.getByText('授权有效。零配置授权约 20 分钟有效，过期后点「重新授权」。').isVisible())) throw new Error('no valid-token hint');
    if (await paste.isVisible()) throw new Error('the paste box stayed open');
    const stored = machine.options().esiBindings?.dawn;
    if (stored?.character_id !== 90000001 || stored.client_id !== QUICK_CLIENT) throw new Error(`binding: ${JSON.stringify(stored)}`);
    if (JSON.stringify(machine.options()).includes(jwt(90000001, 'Pilot One'))) throw new Error('the access token is stored in the clear');
    await account.screenshot({ path: join(shots, 'e2e-account-bound.png') });

    // "重新授权" runs the quick login again; another character replaces the first.
    nextPilot = { id: 90000002, name: 'Pilot Two' };
    await account.getByRole('button', { name: '重新授权' }).click();
    await until('a new paste box', () => paste.isVisible());
    await paste.fill((await signIn(page)).location);
    await done.click();
    await until('Pilot Two bound', async () => (await text(statusLine)) === '已绑定：Pilot Two');

    await account.getByRole('button', { name: '清除网易登录' }).click();
    await until('the logoff message', async () => (await text(message)) === `已打开登出页（${stand.base}/account/logoff）。无视页面报错，关掉它，再点「一键授权」即可。`);
    await until('the logoff page opened', () => machine.opened().includes(`${stand.base}/account/logoff`));

    await account.getByRole('button', { name: '解绑' }).click();
    await until('unbound', async () => (await text(statusLine)) === '未绑定 · 当前 曙光' && (await text(message)) === '已解绑');
    if (machine.options().esiBindings?.dawn) throw new Error('the dawn binding is still in options.json');
    await account.screenshot({ path: join(shots, 'e2e-account-unbound.png') });

    // tq: no quick login, the code login with the player's own application first, and the steps
    // to register one; nothing of NetEase's login.
    await page.locator('.header .server').filter({ hasText: '宁静' }).click();
    await until('the tq status', async () => (await text(statusLine)) === '未绑定 · 当前 宁静');
    const tqText = await text(account);
    for (const absent of ['网易', '一键授权（免配置）', '清除网易登录', '作者']) {
      if (tqText.includes(absent)) throw new Error(`tq's section shows ${absent}: ${tqText}`);
    }
    for (const present of ['developers.eveonline.com', 'http://127.0.0.1:17890/callback', 'esi-corporations.read_structures.v1', 'esi.json']) {
      if (!tqText.includes(present)) throw new Error(`tq's steps lack ${present}: ${tqText}`);
    }
    const callback = account.getByPlaceholder('回调地址（留空自动）');
    if ((await callback.inputValue()) !== 'http://127.0.0.1:17890/callback') throw new Error(`tq callback: ${await callback.inputValue()}`);
    const clientBox = account.getByPlaceholder('ESI Client ID');
    await clientBox.fill(ADVANCED_CLIENT);
    await account.getByPlaceholder('Secret Key（应用有才填）').fill(ADVANCED_SECRET);
    await account.getByRole('button', { name: '保存', exact: true }).click();
    await until('saved', async () => (await text(message)) === '已保存到应用数据目录的 esi.json');
    if (await red()) throw new Error('the saved line is red');
    const esiJson = readFileSync(join(machine.appdata, 'eve-scanor', 'esi.json'), 'utf8');
    const savedTq = JSON.parse(esiJson).tq;
    if (savedTq?.client_id !== ADVANCED_CLIENT || !savedTq.client_secret.startsWith('enc1:') || esiJson.includes(ADVANCED_SECRET)) {
      throw new Error(`esi.json: ${esiJson}`);
    }
    await account.screenshot({ path: join(shots, 'e2e-account-tq.png') });

    nextPilot = { id: 90000003, name: 'Pilot Three' };
    await account.getByRole('button', { name: '生成授权链接' }).click();
    await until('the advanced link', async () => (await text(message)) === '已打开浏览器；没弹出来就复制下面的地址手动打开');
    const codePaste = account.getByPlaceholder('粘贴授权后地址栏整段（含 ?code=）');
    const tokenAsks = () => stand.requests.filter((r) => r.path === '/v2/oauth/token').length;
    const asked = tokenAsks();
    await codePaste.fill('Pilot Three');
    await done.click();
    await until('the refusal on tq', async () => (await text(message)).startsWith('这不是授权后的地址'));
    if (tokenAsks() !== asked) throw new Error('the pasted name was sent to the sign-on');
    const advanced = await signIn(page);
    if (!advanced.location.startsWith('http://127.0.0.1:17890/callback?code=')) throw new Error(`redirect: ${advanced.location}`);
    await codePaste.fill(advanced.location);
    await done.click();
    await until('Pilot Three bound', async () => (await text(statusLine)) === '已绑定：Pilot Three');
    if ((await text(message)) !== '已绑定 Pilot Three（长期有效）') throw new Error(`message: ${await text(message)}`);
    const tq = machine.options().esiBindings?.tq;
    if (tq?.character_id !== 90000003 || tq.client_id !== ADVANCED_CLIENT || tq.refresh_token === 'refresh-1') {
      throw new Error(`tq binding: ${JSON.stringify(tq)}`);
    }
    await account.screenshot({ path: join(shots, 'e2e-account-tq-bound.png') });

    // "保存" stores the client of the current server and refreshes the status.
    await clientBox.fill('saved-client');
    await account.getByRole('button', { name: '保存', exact: true }).click();
    await until('saved', async () => (await text(message)) === '已保存到应用数据目录的 esi.json');
    if (machine.options().esiClients?.tq?.id !== 'saved-client') throw new Error(`clients: ${JSON.stringify(machine.options().esiClients)}`);
    if ((await clientBox.inputValue()) !== 'saved-client') throw new Error('client id input not refreshed');

    // Back on dawn the proposal is the Chinese ESI site's redirect page.
    await page.locator('.header .server').filter({ hasText: '曙光' }).click();
    await until('the dawn status', async () => (await text(statusLine)) === '未绑定 · 当前 曙光');
    await account.getByRole('button', { name: '高级：用我自己的 ESI 应用（仅宁静 / 已注册应用）' }).click();
    const dawnCallback = await callback.inputValue();
    if (!/^https:\/\/[^/]+\/ui\/oauth2-redirect\.html$/.test(dawnCallback)) throw new Error(`dawn callback: ${dawnCallback}`);
  },
});
