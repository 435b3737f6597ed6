// Reads a server's universe from its web API: every system (/universe/systems/ and
// /universe/systems/{id}/ in Chinese), the stargates of those that have some
// (/universe/stargates/{id}/) and the region of each constellation (/universe/constellations/{id}/).
// At most `requests` calls are in flight; a failed call is tried again a bounded number of times.

const RETRY_STATUS = new Set([420, 429, 500, 502, 503, 504]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Client {
  constructor({ base, datasource, retries, timeoutMs, retryDelayMs }) {
    this.base = base.endsWith('/') ? base : `${base}/`;
    this.datasource = datasource;
    this.retries = retries;
    this.timeoutMs = timeoutMs;
    this.retryDelayMs = retryDelayMs;
    this.calls = 0;
    this.retried = 0;
  }

  async get(route, query = {}) {
    const url = new URL(route.replace(/^\//, ''), this.base);
    url.searchParams.set('datasource', this.datasource);
    for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
    let last = '';
    for (let attempt = 0; attempt <= this.retries; attempt++) {
      if (attempt > 0) {
        this.retried++;
        await sleep(Math.min(this.retryDelayMs * 2 ** (attempt - 1), 30000));
      }
      this.calls++;
      let res;
      try {
        res = await fetch(url, { signal: AbortSignal.timeout(this.timeoutMs), headers: { Accept: 'application/json' } });
      } catch (e) {
        last = e.cause?.message ?? e.message;
        continue;
      }
      let text;
      try {
        text = await res.text();
      } catch (e) {
        last = e.message;
        continue;
      }
      if (res.status === 200) {
        try {
          return JSON.parse(text);
        } catch {
          last = 'the answer is not JSON';
          continue;
        }
      }
      last = `HTTP ${res.status}`;
      if (!RETRY_STATUS.has(res.status)) break;
    }
    throw new Error(`GET ${url}: ${last}`);
  }
}

// Runs `work` on every item with at most `limit` at once; logs progress about every 5%.
async function pool(items, limit, work, label, log) {
  const results = new Array(items.length);
  const step = Math.max(1, Math.floor(items.length / 20));
  let next = 0;
  let done = 0;
  let failure = null;
  const worker = async () => {
    while (failure === null && next < items.length) {
      const i = next++;
      try {
        results[i] = await work(items[i]);
      } catch (e) {
        failure ??= e;
        return;
      }
      done++;
      if (done % step === 0 || done === items.length) log(`${label}: ${done}/${items.length}`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  if (failure) throw failure;
  return results;
}

const isId = (v) => Number.isSafeInteger(v) && v >= 0 && v <= 0xffffffff;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

function bad(what, value) {
  return new Error(`${what}: unexpected answer ${JSON.stringify(value).slice(0, 200)}`);
}

// Gives {systems, links} in the dump's form (positions in units of 10^15 m, as the dump holds them);
// `names` gives the English name of an id of our universe.
export async function fetchUniverse({ base, datasource, requests, retries, names, log, timeoutMs = 30000, retryDelayMs = 1000 }) {
  const client = new Client({ base, datasource, retries, timeoutMs, retryDelayMs });
  const ids = await client.get('universe/systems/');
  if (!Array.isArray(ids) || !ids.every(isId)) throw bad('/universe/systems/', ids);
  const unique = [...new Set(ids)].sort((a, b) => a - b);
  log(`${unique.length} systems listed`);

  const details = await pool(
    unique,
    requests,
    async (id) => {
      const s = await client.get(`universe/systems/${id}/`, { language: 'zh' });
      const p = s?.position;
      const gatesOk = s?.stargates === undefined || (Array.isArray(s.stargates) && s.stargates.every(isId));
      const fieldsOk = s?.system_id === id && typeof s.name === 'string' && isNum(s.security_status) &&
        isId(s.constellation_id) && isNum(p?.x) && isNum(p?.y) && isNum(p?.z);
      if (!fieldsOk || !gatesOk || /[\t\r\n]/.test(s.name)) {
        throw bad(`/universe/systems/${id}/`, s);
      }
      return s;
    },
    'systems',
    log,
  );
  const gated = details.filter((s) => s.stargates?.length);
  if (gated.length === 0) throw new Error(`${base}: the server lists no system with stargates`);
  const kept = new Set(gated.map((s) => s.system_id));

  // Both gates of a pair name the same link: a gate already known as another's destination is skipped.
  const known = new Set();
  const links = new Map();
  let outside = 0;
  const gates = gated.flatMap((s) => s.stargates).sort((a, b) => a - b);
  await pool(
    gates,
    requests,
    async (gateId) => {
      if (known.has(gateId)) return;
      const g = await client.get(`universe/stargates/${gateId}/`);
      if (g?.stargate_id !== gateId || !isId(g.system_id) || !isId(g.destination?.stargate_id) || !isId(g.destination?.system_id)) {
        throw bad(`/universe/stargates/${gateId}/`, g);
      }
      known.add(g.destination.stargate_id);
      const a = Math.min(g.system_id, g.destination.system_id);
      const b = Math.max(g.system_id, g.destination.system_id);
      if (a === b) return;
      if (!kept.has(a) || !kept.has(b)) {
        outside++;
        return;
      }
      links.set(`${a}:${b}`, [a, b]);
    },
    'stargates',
    log,
  );

  const constellations = [...new Set(gated.map((s) => s.constellation_id))].sort((a, b) => a - b);
  const regions = new Map();
  await pool(
    constellations,
    requests,
    async (id) => {
      const c = await client.get(`universe/constellations/${id}/`);
      if (c?.constellation_id !== id || !isId(c.region_id)) throw bad(`/universe/constellations/${id}/`, c);
      regions.set(id, c.region_id);
    },
    'constellations',
    log,
  );

  const unit = (v) => {
    const t = (v / 1e15).toFixed(2);
    return t === '-0.00' ? '0.00' : t;
  };
  const systems = gated.map((s) => ({
    system_id: s.system_id,
    name_en: names.get(s.system_id) ?? '',
    name_zh: s.name,
    security: String(s.security_status),
    region_id: regions.get(s.constellation_id),
    constellation_id: s.constellation_id,
    x: unit(s.position.x),
    y: unit(s.position.y),
    z: unit(s.position.z),
  }));
  const linkRows = [...links.values()].sort((p, q) => p[0] - q[0] || p[1] - q[1]).map(([a, b]) => ({ from_id: a, to_id: b }));
  log(`${systems.length} systems with stargates, ${linkRows.length} links; ${client.calls} calls, ${client.retried} retried`);
  if (outside) log(`warning: ${outside} stargates lead to a system without stargates in the list, skipped`);
  return { systems, links: linkRows };
}
