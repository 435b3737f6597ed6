// Manual structures against the real host: adding by a system name (the host's label is listed),
// the error texts of the page and of the host, and removing; options.json follows each change.
//
// usage: node manual_structures.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { join } from 'node:path';
import { runE2e, scriptArgs, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('manual_structures.e2e.mjs');

await runE2e('manual structures', {
  prefix: 'velk-e2e-structures-',
  bin,
  cwd: sourceDir,
  async body({ page, machine }) {
    const section = page.locator('.structures');
    const name = section.getByPlaceholder('建筑名');
    const system = section.getByPlaceholder('星系，如 3-D');
    const add = section.getByRole('button', { name: '添加' });
    const message = section.locator('.message');
    const rows = section.locator('.row');
    const stored = () => machine.options().manualStructures ?? [];
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    await section.getByText('还没有手动建筑').waitFor();

    await name.fill('铁壁');
    await add.click();
    await until('the empty-field message', async () => (await message.innerText()) === '请填写建筑名和星系');

    // The host's text for a system it cannot find.
    await system.fill('nowhere');
    await add.click();
    await until('the unknown-system message', async () => (await message.innerText()) === '找不到星系：nowhere');
    if ((await name.inputValue()) !== '铁壁') throw new Error('a failed add emptied the inputs');

    await system.fill('3-D');
    await system.press('Enter');
    await until('the added row', async () => (await rows.count()) === 1 && (await message.innerText()) === '已添加');
    const first = await rows.first().innerText();
    if (!first.includes('铁壁') || !first.includes('3-DMQT')) throw new Error(`row: ${first}`);
    if ((await name.inputValue()) !== '' || (await system.inputValue()) !== '') throw new Error('inputs not emptied');

    await name.fill('  前哨  ');
    await system.fill(' J5A-IX ');
    await add.click();
    await until('two rows', async () => (await rows.count()) === 2);
    const list = stored();
    if (list.map((s) => `${s.name}@${s.system_name}`).join(',') !== '铁壁@3-DMQT,前哨@J5A-IX') {
      throw new Error(`options.json: ${JSON.stringify(list)}`);
    }
    await section.screenshot({ path: join(shots, 'e2e-structures-list.png') });

    const removeButton = rows.filter({ hasText: '铁壁' }).getByTitle('删除');
    await removeButton.click();
    await until('one row left', async () => (await rows.count()) === 1);
    if (stored().length !== 1 || stored()[0].name !== '前哨') throw new Error(`options.json: ${JSON.stringify(stored())}`);
    await rows.first().getByTitle('删除').click();
    await section.getByText('还没有手动建筑').waitFor();
    if (stored().length !== 0) throw new Error('options.json still lists a structure');
    await section.screenshot({ path: join(shots, 'e2e-structures-empty.png') });
  },
});
