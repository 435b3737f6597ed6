// The settings panel against the real host: the usage line, every control reaching options.json,
// the host's own keys surviving a settings change, and the intel-channel list following
// "所有频道都报警".
//
// usage: node settings_panel.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, startChatLog, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('settings_panel.e2e.mjs');

const logs = {};

await runE2e('settings panel', {
  prefix: 'velk-e2e-settings-',
  bin,
  cwd: sourceDir,
  prepare(machine) {
    for (const channel of ['Intel.Alpha', 'Corp', 'Fleet']) logs[channel] = startChatLog(machine, channel);
    // Usage counters from earlier runs.
    mkdirSync(join(machine.appdata, 'eve-scanor'), { recursive: true });
    writeFileSync(join(machine.appdata, 'eve-scanor', 'options.json'), JSON.stringify({
      sound: true, toast: true, criticalJumps: 2, warnJumps: 6, onlyHostile: true, cooldownSecs: 120,
      server: 'dawn', autostart: false, activeDays: 5, totalIntel: 42, totalAlerts: 7,
    }));
    return {};
  },
  async body({ page, machine }) {
    const settings = page.locator('.settings');
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    // Five earlier days, and today: the watch runs today, so today counts once it is running.
    await until('the usage line with today counted', async () =>
      (await settings.locator('.usage').innerText()) === '已使用 6 天 · 情报 42 条 · 提醒 7 次');
    for (const channel of Object.keys(logs)) appendFileSync(logs[channel], chatLine('Pilot Two', 'o7'));

    // Wait for a save: options.json holds what `probe` wants.
    const saved = (what, probe) => until(`options.json ${what}`, () => existsSync(join(machine.appdata, 'eve-scanor', 'options.json')) && probe(machine.options()));

    // A host-owned key written before the edits must not be undone by them.
    await page.getByPlaceholder('当前星系，如 3-D 或 吉他，回车确认').fill('J5A-IX');
    await page.keyboard.press('Enter');
    await saved('position', (o) => o.positions?.dawn === 'J5A-IX');

    for (const [label, key] of [
      ['响铃', 'sound'],
      ['系统通知', 'toast'],
      ['只报敌对', 'onlyHostile'],
      ['建筑燃料到期提醒', 'fuelAlerts'],
    ]) {
      const box = settings.getByLabel(label, { exact: true });
      const before = machine.options()[key];
      if ((await box.isChecked()) !== before) throw new Error(`${label} shows ${!before}, options.json has ${before}`);
      await box.click();
      await saved(`${key} = ${!before}`, (o) => o[key] === !before);
      await box.click();
      await saved(`${key} = ${before}`, (o) => o[key] === before);
    }

    // Only what a box allows reaches the host: an emptied, fractional or out-of-range box sends
    // nothing and shows the last accepted value again once it loses focus.
    const critical = settings.locator('input[data-key="criticalJumps"]');
    const warn = settings.locator('input[data-key="warnJumps"]');
    const commit = async (box, text) => {
      await box.fill(text);
      await box.press('Tab');
    };
    await commit(critical, '3');
    await saved('criticalJumps 3', (o) => o.criticalJumps === 3);
    await commit(warn, '9');
    await saved('warnJumps 9', (o) => o.warnJumps === 9);
    for (const [box, key, text, shown] of [
      [critical, 'criticalJumps', '', '3'],
      [critical, 'criticalJumps', '2.5', '3'],
      [critical, 'criticalJumps', '7', '3'],
      [warn, 'warnJumps', '12', '9'],
      [warn, 'warnJumps', '0', '9'],
    ]) {
      await commit(box, text);
      await until(`${key} box back at ${shown} after ${JSON.stringify(text)}`, async () => (await box.inputValue()) === shown);
      const kept = machine.options();
      if (kept.criticalJumps !== 3 || kept.warnJumps !== 9) throw new Error(`${JSON.stringify(text)} reached options.json`);
    }
    // After an emptied box every later change still goes through, and no host refusal in English
    // is left in the status row.
    await commit(critical, '');
    const sound = settings.getByLabel('响铃', { exact: true });
    const ringing = machine.options().sound;
    await sound.click();
    await saved(`sound = ${!ringing} after an emptied box`, (o) => o.sound === !ringing && o.criticalJumps === 3);
    const statusRow = await page.locator('.status').innerText();
    if (/[A-Za-z]/.test(statusRow)) throw new Error(`status row: ${statusRow}`);
    await sound.click();
    await saved(`sound = ${ringing}`, (o) => o.sound === ringing);
    await commit(warn, '6');
    await saved('warnJumps 6', (o) => o.warnJumps === 6);

    const autostart = settings.getByLabel('开机自启（缩到托盘）');
    const desktopFile = join(machine.env.XDG_CONFIG_HOME, 'autostart', 'velkscanor.desktop');
    await autostart.click();
    await saved('autostart on', (o) => o.autostart === true);
    if (!existsSync(desktopFile)) throw new Error('autostart on left no autostart entry');
    await settings.screenshot({ path: join(shots, 'e2e-settings-controls.png') });
    await autostart.click();
    await saved('autostart off', (o) => o.autostart === false);
    if (await autostart.isChecked()) throw new Error('autostart still checked');

    const kept = machine.options();
    if (kept.positions?.dawn !== 'J5A-IX' || kept.totalIntel !== 42 || kept.totalAlerts !== 7) {
      throw new Error(`a settings change undid host-owned keys: ${JSON.stringify(kept)}`);
    }

    // Channels: the intel channel is automatic and locked; the others follow the user's picks.
    const channelRow = (name) => settings.locator('.channels .channel').filter({ hasText: name });
    const rowState = async (name) => {
      const box = channelRow(name).locator('input');
      const opacity = await channelRow(name).evaluate((el) => getComputedStyle(el).opacity);
      return [await box.isChecked(), await box.isDisabled(), opacity];
    };
    await until('three channel rows', async () => (await settings.locator('.channels .channel').count()) === 3);
    const expectRows = async (what, want) => {
      const got = {};
      for (const name of Object.keys(want)) got[name] = await rowState(name);
      if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${what}: ${JSON.stringify(got)}`);
    };
    await expectRows('before any pick', {
      'Intel.Alpha': [true, true, '1'],
      Corp: [false, false, '0.45'],
      Fleet: [false, false, '0.45'],
    });
    if (!(await channelRow('Intel.Alpha').innerText()).includes('自动')) throw new Error('no 自动 tag on the intel channel');

    await channelRow('Corp').locator('input').click();
    await saved('Corp picked', (o) => JSON.stringify(o.intelChannels) === '["Corp"]');
    await expectRows('Corp picked', { Corp: [true, false, '1'], Fleet: [false, false, '0.45'] });

    const all = settings.getByLabel('所有频道都报警');
    await all.click();
    await saved('all channels on', (o) => o.alertAllChannels === true);
    await expectRows('all channels on', {
      'Intel.Alpha': [true, true, '1'],
      Corp: [true, true, '1'],
      Fleet: [true, true, '1'],
    });
    await settings.locator('.channels').screenshot({ path: join(shots, 'e2e-settings-channels-all.png') });
    await all.click();
    await saved('all channels off', (o) => o.alertAllChannels === false);
    await expectRows('all channels off', {
      'Intel.Alpha': [true, true, '1'],
      Corp: [true, false, '1'],
      Fleet: [false, false, '0.45'],
    });
    await channelRow('Corp').locator('input').click();
    await saved('Corp unpicked', (o) => Array.isArray(o.intelChannels) && o.intelChannels.length === 0);
    await settings.locator('.channels').screenshot({ path: join(shots, 'e2e-settings-channels.png') });

    const about = page.locator('.about');
    const aboutText = await about.innerText();
    for (const line of ['只读本机聊天日志，不上传任何内容。', '设置星系后按星门跳数判断远近。']) {
      if (!aboutText.includes(line)) throw new Error(`about panel lacks ${line}`);
    }
    await about.screenshot({ path: join(shots, 'e2e-about.png') });
  },
});
