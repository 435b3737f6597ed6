// Frame times of the universe map in headless Chromium while it pans and zooms the whole shipped
// universe. Run by hand after a build:
//
//   node bench/universe_frames.mjs build/app/velkscanor [frames per phase, default 100]
//
// Each frame gets one input (a wheel step or a drag move) dispatched on the canvas; the map draws
// on the next animation frame. A callback queued after the map's own measures, in that frame, the
// time from the frame's start until the drawing is rasterised (a 1-pixel read-back forces that).
// The phases run three times: with no layer, with the sovereignty layer (every null-security system
// held, 300 alliances, from a stand-in ESI on 127.0.0.1) and with the heat layer (1,000 systems with
// kills). Printed: median and 95th percentile of that work time and of the frame intervals, per
// phase and over all frames of each run.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, makeMachine, sendJson, standIn, startHost } from '../tests/e2e/harness.mjs';

const [bin, perPhaseArg] = process.argv.slice(2);
if (!bin) {
  console.error('usage: node bench/universe_frames.mjs <velkscanor> [frames per phase]');
  process.exit(2);
}
const perPhase = Number.parseInt(perPhaseArg ?? '100', 10);
const sourceDir = resolve(import.meta.dirname, '..');

// The layers' data, made up over the shipped layout of the default server.
const layout = JSON.parse(readFileSync(join(sourceDir, 'datas', 'layout_dawn.json'), 'utf8'));
const nullSec = layout.systems.filter((s) => s[3] <= 0).map((s) => s[0]);
const sov = nullSec.map((id, i) => ({ system_id: id, alliance_id: 99000000 + (i % 300) }));
const kills = layout.systems.filter((_, i) => i % 5 === 0).slice(0, 1000).map((s, i) => ({ system_id: s[0], ship_kills: (i * 37) % 90 + 1, pod_kills: i % 3 }));

const machine = makeMachine('velk-bench-frames-');
let host;
let browser;
let esi;
try {
  esi = await standIn((_req, url, body, res) => {
    if (url.pathname.endsWith('/sovereignty/map/')) return sendJson(res, 200, sov);
    if (url.pathname.endsWith('/universe/names/')) return sendJson(res, 200, JSON.parse(body).map((id) => ({ id, name: `Alliance ${id}` })));
    if (url.pathname.endsWith('/universe/system_kills/')) return sendJson(res, 200, kills);
    return sendJson(res, 404, {});
  });
  const started = await startHost(bin, sourceDir, { ...machine.env, VELKSCANOR_ESI_TQ: esi.base, VELKSCANOR_ESI_NETEASE: esi.base });
  host = started.host;
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  await page.goto(started.url);
  await page.getByText('监听中').first().waitFor({ timeout: 20000 });
  await page.getByRole('button', { name: '宇宙图' }).click();
  await page.locator('.universe .veil').waitFor({ state: 'detached', timeout: 30000 });

  const measure = () => page.evaluate(async (perPhase) => {
    const canvas = document.querySelector('.universe canvas');
    const rect = canvas.getBoundingClientRect();
    const cx = rect.left + rect.width / 2;
    const cy = rect.top + rect.height / 2;
    const fire = (type, init) =>
      canvas.dispatchEvent(new (type === 'wheel' ? WheelEvent : MouseEvent)(type, { bubbles: true, cancelable: true, ...init }));
    // No position is set: a double click fits the whole universe.
    fire('dblclick', { clientX: cx, clientY: cy });

    let dragAt = null;
    const drag = (x, y) => {
      if (!dragAt) fire('mousedown', { clientX: x, clientY: y, button: 0 });
      else fire('mousemove', { clientX: x, clientY: y });
      dragAt = [x, y];
    };
    const release = () => {
      if (dragAt) fire('mouseup', { clientX: dragAt[0], clientY: dragAt[1] });
      dragAt = null;
    };
    const wheel = (deltaY, x, y) => {
      release();
      fire('wheel', { deltaY, clientX: x, clientY: y });
    };
    const circle = (k, r) => [cx + Math.cos(k / 8) * r, cy + Math.sin(k / 8) * r];
    const phases = [
      // Zoom in and out around wandering points over the whole map.
      ['zoom whole map', (k) => wheel(Math.floor(k / 12) % 2 ? 100 : -100, ...circle(k, 200))],
      // Pan the fitted map in circles.
      ['pan whole map', (k) => drag(...circle(k, 150))],
      // Zoomed in past the labels' threshold, pan among links and names.
      ['pan zoomed in', (k) => (k < 12 ? wheel(-100, cx, cy) : drag(...circle(k, 220)))],
      // Back out to the smallest scale and pan there.
      ['pan zoomed out', (k) => (k < 30 ? wheel(100, cx, cy) : drag(...circle(k, 150)))],
    ];

    const frames = [];
    await new Promise((done) => {
      let phase = 0;
      let k = 0;
      let last = null;
      function step(ts) {
        // Queued after the map's draw of this frame: force the raster, then read the clock.
        canvas.getContext('2d').getImageData(0, 0, 1, 1);
        if (last !== null) frames.push({ phase, work: performance.now() - ts, interval: ts - last });
        last = ts;
        if (k === perPhase) {
          release();
          phase += 1;
          k = 0;
        }
        if (phase === phases.length) return done();
        phases[phase][1](k++);
        requestAnimationFrame(step);
      }
      requestAnimationFrame(step);
    });
    release();
    return { names: phases.map((p) => p[0]), frames };
  }, perPhase);

  const stats = (values) => {
    const v = [...values].sort((a, b) => a - b);
    const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${v[v.length - 1].toFixed(2)} ms (${v.length} frames)`;
  };
  const report = (title, result) => {
    console.log(title);
    // The frame that carries a phase's first input belongs to the previous phase's count.
    for (let p = 0; p < result.names.length; p++) {
      const f = result.frames.filter((x) => x.phase === p);
      console.log(`  ${result.names[p].padEnd(16)} work ${stats(f.map((x) => x.work))}`);
    }
    console.log(`  ${'all'.padEnd(16)} work ${stats(result.frames.map((x) => x.work))}`);
    console.log(`  ${'all'.padEnd(16)} interval ${stats(result.frames.map((x) => x.interval))}`);
  };

  const legend = page.locator('.universe .legend');
  report('no layer', await measure());
  await legend.getByRole('button', { name: '主权', exact: true }).click();
  await page.locator('.universe .u-sov').getByText(`· ${nullSec.length} 星系`).waitFor({ timeout: 30000 });
  report(`sovereignty (${nullSec.length} systems, 300 alliances)`, await measure());
  await legend.getByRole('button', { name: '热度', exact: true }).click();
  await page.locator('.universe .u-heat').getByText('颜色越红').waitFor({ timeout: 30000 });
  report(`heat (${kills.length} systems with kills)`, await measure());
} finally {
  if (browser) await browser.close().catch(() => {});
  if (host) host.kill('SIGTERM');
  if (esi) await esi.close();
  machine.remove();
}
