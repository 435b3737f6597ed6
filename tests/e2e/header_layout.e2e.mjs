// The header with three game clients, at the smallest window (960 × 620) and at the default one
// (1180 × 760): the characters take a line of their own, the position box keeps a usable width
// and nothing covers "当前位置". Then the tactical map around a system with many neighbours.
//
// usage: node header_layout.e2e.mjs <velkscanor binary> <source dir> <screenshot folder>
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatLine, runE2e, scriptArgs, startChatLog, until } from './harness.mjs';

const [bin, sourceDir, shots] = scriptArgs('header_layout.e2e.mjs');

const clients = [
  { name: 'Ratter Alpha One', id: 90000021, move: ['EVE System', 'Channel changed to Local : EI-O0O*'], shown: 'EI-O0O' },
  { name: 'Trader Bravo Two', id: 90000022, move: ['EVE系统', '频道更换为本地：吉他*'], shown: '吉他' },
  { name: 'Scout Charlie Three', id: 90000023, move: ['EVE System', 'Channel changed to Local : 1DQ1-A*'], shown: '1DQ1-A' },
];

function check(ok, what) {
  if (!ok) throw new Error(what);
}

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The position box's width, and what of the header covers the "当前位置" line.
async function measure(page, width, height) {
  await page.setViewportSize({ width, height });
  await page.waitForTimeout(300);
  const box = await page.locator('.header .position .system-input').boundingBox();
  const here = await page.locator('.header .position .here').boundingBox();
  check(box && here, 'no position box or no position line');
  const others = ['.brand', '.servers', '.characters', '.actions', '.position .system-input'];
  const covering = [];
  for (const selector of others) {
    const b = await page.locator(`.header ${selector}`).boundingBox();
    if (b && overlap(b, here)) covering.push(selector);
  }
  const header = await page.locator('.header').boundingBox();
  console.log(`${width}×${height}: position box ${box.width.toFixed(0)} px, 当前位置 at ${here.x.toFixed(0)}..${(here.x + here.width).toFixed(0)}, header ${header.height.toFixed(0)} px high`);
  check(box.width >= 140, `position box ${box.width} px wide at ${width}×${height}`);
  check(covering.length === 0, `当前位置 covered by ${covering.join(', ')} at ${width}×${height}`);
  check(here.x + here.width <= width, `当前位置 runs out of the window at ${width}×${height}`);
  return box.width;
}

await runE2e('header with three characters', {
  prefix: 'velk-e2e-header-',
  bin,
  cwd: sourceDir,
  context: { viewport: { width: 960, height: 620 } },
  prepare(machine) {
    for (const c of clients) c.local = startChatLog(machine, 'Local', { listener: c.name, id: c.id });
    return {};
  },
  async body({ page }) {
    await page.getByText('监听中').first().waitFor({ timeout: 20000 });
    const header = page.locator('.header .characters');
    // A line written while `start` still takes the logs' lengths counts as old: write until shown.
    for (const c of clients) {
      const chip = header.locator('.character').filter({ hasText: c.name }).filter({ hasText: c.shown });
      await until(`${c.name} in ${c.shown}`, async () => {
        if (await chip.count()) return true;
        appendFileSync(c.local, chatLine(...c.move));
        return false;
      }, 30000);
    }
    await page.locator('.position .here').filter({ hasText: '1DQ1-A' }).waitFor({ timeout: 10000 });

    await measure(page, 960, 620);
    await page.screenshot({ path: join(shots, 'e2e-header-960x620.png') });
    await measure(page, 1180, 760);
    await page.screenshot({ path: join(shots, 'e2e-header-1180x760.png') });

    // 1DQ1-A has a crowded first ring; its names are spread, not piled onto the centre.
    await page.setViewportSize({ width: 960, height: 620 });
    await page.getByRole('button', { name: '战术地图' }).click();
    await page.locator('.tactical canvas').waitFor();
    await page.waitForTimeout(1500);
    await page.locator('.panel.left').screenshot({ path: join(shots, 'e2e-tactical-labels.png') });
  },
});
