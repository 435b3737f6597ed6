// Refreshing 曙光's map from a server's web API: make-datas reads a stand-in web API of a few
// systems on 127.0.0.1 (bounded requests at once, a retried failure, progress shown), writes the
// server's universe and map_dawn.sqlite, and the real host then loads that map and routes on it.
// A server that keeps failing leaves the old files as they were.
//
// usage: node map_refresh.e2e.mjs <velkscanor binary> <source dir> <output folder>
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostCaller, makeMachine, scriptArgs, sendJson, sleep, standIn, startHost } from './harness.mjs';

const [bin, sourceDir] = scriptArgs('map_refresh.e2e.mjs');
const tool = join(sourceDir, 'tools', 'make-datas', 'make-datas.mjs');

const check = (ok, what) => {
  if (!ok) throw new Error(what);
};

// Our universe as the Tranquility map gives it: five systems, Epsilon without a gate on the server.
const BASE_SQL = `
create table systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL,
  name_zh_word INTEGER NOT NULL DEFAULT 0);
create table jumps(from_id INTEGER, to_id INTEGER);
insert into systems values (30000001,'Alpha','阿尔法',10000001,0.9,0),(30000002,'Beta',NULL,10000001,0.5,0),
  (30000003,'Gamma','伽马',10000001,0.3,0),(30000004,'Delta','德尔塔',10000002,-0.2,0),
  (30000005,'Epsilon','出口',10000002,0.7,0);
insert into jumps values (30000001,30000005),(30000005,30000004);`;

// The server: Alpha - Beta - Gamma - Delta, and Alpha - Nova, a system only the server has.
// Each system: [constellation, security, position in metres, Chinese name, gates].
const SYSTEMS = {
  30000001: [20000001, 0.91, [1e17, 2e15, -3e17], '阿尔法', [50000001, 50000002]],
  30000002: [20000001, 0.45, [2e17, 1e15, -2e17], 'Beta', [50000003, 50000004]],
  30000003: [20000001, 0.25, [3e17, 0, -1e17], '伽马', [50000005, 50000006]],
  30000004: [20000002, -0.2, [4e17, 0, 0], '德尔塔', [50000007]],
  30000005: [20000002, 0.7, [9e17, 0, 9e17], '出口', undefined],
  30100001: [20000003, 1.0, [0, 0, -4e17], '新星', [50000008]],
};
const GATES = {
  50000001: [30000001, 50000003, 30000002],
  50000002: [30000001, 50000008, 30100001],
  50000003: [30000002, 50000001, 30000001],
  50000004: [30000002, 50000005, 30000003],
  50000005: [30000003, 50000004, 30000002],
  50000006: [30000003, 50000007, 30000004],
  50000007: [30000004, 50000006, 30000003],
  50000008: [30100001, 50000002, 30000001],
};
const REGIONS = { 20000001: 10000001, 20000002: 10000002, 20000003: 10001004 };

function esiStandIn({ failing }) {
  const state = { inFlight: 0, most: 0, bad: [], failedOnce: new Set() };
  const answer = async (req, url, res) => {
    if (url.searchParams.get('datasource') !== 'infinity') state.bad.push(`no datasource: ${req.url}`);
    let m;
    if (url.pathname === '/latest/universe/systems/') return sendJson(res, 200, Object.keys(SYSTEMS).map(Number));
    if ((m = url.pathname.match(/^\/latest\/universe\/systems\/(\d+)\/$/))) {
      const id = Number(m[1]);
      if (url.searchParams.get('language') !== 'zh') state.bad.push(`not in Chinese: ${req.url}`);
      // The server rate-limits the first call for Gamma, and with `failing` never answers for Delta.
      if ((id === 30000003 && !state.failedOnce.has(id)) || (failing && id === 30000004)) {
        state.failedOnce.add(id);
        return sendJson(res, id === 30000003 ? 420 : 503, { error: 'try later' });
      }
      const [constellation, security, [x, y, z], name, stargates] = SYSTEMS[id];
      return sendJson(res, 200, {
        constellation_id: constellation, name, position: { x, y, z }, security_class: 'B',
        security_status: security, star_id: 40000000 + (id % 1000), ...(stargates ? { stargates } : {}), system_id: id,
      });
    }
    if ((m = url.pathname.match(/^\/latest\/universe\/stargates\/(\d+)\/$/))) {
      const [system, destGate, destSystem] = GATES[m[1]];
      return sendJson(res, 200, {
        destination: { stargate_id: destGate, system_id: destSystem }, name: `Stargate (${destSystem})`,
        position: { x: 0, y: 0, z: 0 }, stargate_id: Number(m[1]), system_id: system, type_id: 16,
      });
    }
    if ((m = url.pathname.match(/^\/latest\/universe\/constellations\/(\d+)\/$/))) {
      const id = Number(m[1]);
      return sendJson(res, 200, { constellation_id: id, name: `C${id}`, position: { x: 0, y: 0, z: 0 }, region_id: REGIONS[id], systems: [] });
    }
    return sendJson(res, 404, { error: 'Not found' });
  };
  return standIn(async (req, url, body, res) => {
    state.inFlight++;
    state.most = Math.max(state.most, state.inFlight);
    await sleep(15); // slow enough that calls overlap
    try {
      await answer(req, url, res);
    } finally {
      state.inFlight--;
    }
  }).then((server) => ({ ...server, state }));
}

// Runs the tool as a maintainer would; the stand-in answers from this process meanwhile.
function refresh(base, dump, datas) {
  const args = [tool, '--esi', `${base}/latest`, '--datasource', 'infinity', '--requests', '2', '--retries', '1',
    '--dump', dump, '--out', datas];
  return new Promise((resolve) => {
    execFile(process.execPath, args, { encoding: 'utf8', timeout: 60000 }, (error, stdout, stderr) => {
      resolve({ status: error ? (error.code ?? 'killed') : 0, stdout, stderr });
    });
  });
}

const machine = makeMachine('velk-e2e-refresh-');
let host;
let failed = false;
try {
  // The program reads the maps in datas/ beside its executable.
  const app = join(machine.root, 'app');
  const datas = join(app, 'datas');
  mkdirSync(datas, { recursive: true });
  const exe = join(app, 'velkscanor');
  try {
    linkSync(bin, exe);
  } catch {
    copyFileSync(bin, exe);
  }
  execFileSync('sqlite3', ['-bail', join(datas, 'map_tq.sqlite')], { input: BASE_SQL });
  const dump = join(machine.root, 'dump');

  // A server that keeps failing: a clear error, and no map written.
  const broken = await esiStandIn({ failing: true });
  const bad = await refresh(broken.base, dump, datas);
  await broken.close();
  check(bad.status !== 0, `a failing server should fail the refresh:\n${bad.stdout}`);
  check(/make-datas: GET .*universe\/systems\/30000004\/.*HTTP 503/.test(bad.stderr), `error: ${bad.stderr}`);
  check(!existsSync(join(datas, 'map_dawn.sqlite')) && !existsSync(join(dump, 'systems.tsv')), 'files written by a failed refresh');
  console.log(`ok: a server that keeps failing: ${bad.stderr.trim()}`);

  const esi = await esiStandIn({ failing: false });
  const run = await refresh(esi.base, dump, datas);
  await esi.close();
  process.stdout.write(run.stdout);
  check(run.status === 0, `refresh failed (${run.status}):\n${run.stderr}`);
  check(esi.state.bad.length === 0, esi.state.bad.join('\n'));
  check(esi.state.most === 2, `at most 2 requests at once, and 2 reached: ${esi.state.most}`);
  check(esi.state.failedOnce.has(30000003), 'the rate-limited call was not made');
  for (const line of ['systems: 6/6', 'stargates: 8/8', 'constellations: 3/3', '5 systems with stargates, 4 links']) {
    check(run.stdout.includes(line), `no "${line}" in the output`);
  }

  const systems = readFileSync(join(dump, 'systems.tsv'), 'utf8');
  check(
    systems ===
      'system_id\tname_en\tname_zh\tsecurity\tregion_id\tconstellation_id\tx\ty\tz\n' +
        '30000001\tAlpha\t阿尔法\t0.91\t10000001\t20000001\t100.00\t2.00\t-300.00\n' +
        '30000002\tBeta\tBeta\t0.45\t10000001\t20000001\t200.00\t1.00\t-200.00\n' +
        '30000003\tGamma\t伽马\t0.25\t10000001\t20000001\t300.00\t0.00\t-100.00\n' +
        '30000004\tDelta\t德尔塔\t-0.2\t10000002\t20000002\t400.00\t0.00\t0.00\n' +
        '30100001\t\t新星\t1\t10001004\t20000003\t0.00\t0.00\t-400.00\n',
    `systems.tsv:\n${systems}`,
  );
  const links = readFileSync(join(dump, 'links.tsv'), 'utf8');
  check(
    links === 'from_id\tto_id\n30000001\t30000002\n30000001\t30100001\n30000002\t30000003\n30000003\t30000004\n',
    `links.tsv:\n${links}`,
  );
  const rows = execFileSync('sqlite3', [join(datas, 'map_dawn.sqlite'), 'select * from systems order by id'], { encoding: 'utf8' });
  check(
    rows ===
      '30000001|Alpha|阿尔法|10000001|0.91|0\n30000002|Beta||10000001|0.45|0\n30000003|Gamma|伽马|10000001|0.25|0\n' +
        '30000004|Delta|德尔塔|10000002|-0.2|0\n30000005|Epsilon|出口|10000002|0.7|1\n30100001||新星|10001004|1.0|0\n',
    `map_dawn.sqlite systems:\n${rows}`,
  );

  // The real program on the refreshed map.
  const started = await startHost(exe, machine.root, machine.env);
  host = started.host;
  {
    const call = hostCaller(started.url);
    const boot = await call('bootstrap', { sde: 'dawn' });
    check(JSON.stringify(boot).includes('曙光 · 6 星系 / 4 星门'), `bootstrap: ${JSON.stringify(boot).slice(0, 300)}`);
    const route = await call('route', { from: 'Alpha', to: 'Delta' });
    check(route.jumps === 3, `route: ${JSON.stringify(route)}`);
    check(route.path.map((s) => s.name).join(' ') === '阿尔法 Beta 伽马 德尔塔', `route path: ${JSON.stringify(route.path)}`);
    const toNova = await call('route', { from: 'Delta', to: '新星' });
    check(toNova.jumps === 4, `route to the server's own system: ${JSON.stringify(toNova)}`);
    let noRoute = '';
    await call('route', { from: 'Alpha', to: 'Epsilon' }).catch((e) => {
      noRoute = e.message;
    });
    check(noRoute.includes('这两个星系之间没有可用星门路径'), `a system without gates: ${noRoute}`);
    const layout = JSON.parse(await call('universe_map'));
    check(layout.systems.length === 5 && layout.edges.length === 4, `layout: ${JSON.stringify(layout)}`);
    console.log(`ok: the host loaded the refreshed map and routed Alpha -> Delta in ${route.jumps} jumps`);
  }
} catch (e) {
  failed = true;
  console.error(`FAILED: ${e.stack ?? e}`);
} finally {
  host?.kill();
  machine.remove();
}
process.exit(failed ? 1 : 0);
