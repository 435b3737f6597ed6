// What the map tests serve the host: a stand-in ESI for the universe map's layers, and a machine
// whose dawn character is linked, so that the structures layer asks for its corporation's list.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sendJson, standIn } from './harness.mjs';

export const TOKEN = 'stand-in-token';

// Starts the stand-in and writes the machine's settings; resolves to { service, env }. The stand-in
// answers from `esi` ({ sov, kills, structures }, which the test may fill in later) and names the
// alliances that `allianceName(id)` knows. `manual` are the user's own structures; `before` the
// kill counts of a snapshot an hour old, against which the heat trend is measured.
export async function layerMachine(machine, cleanup, { esi, allianceName, corp, manual, before }) {
  const service = await standIn((req, url, body, res) => {
    if (url.pathname.endsWith('/sovereignty/map/')) return sendJson(res, 200, esi.sov);
    if (url.pathname.endsWith('/universe/names/')) {
      const named = JSON.parse(body).map((id) => ({ id, name: allianceName(id), category: 'alliance' }));
      return sendJson(res, 200, named.filter((n) => n.name));
    }
    if (url.pathname.endsWith('/universe/system_kills/')) return sendJson(res, 200, esi.kills);
    if (url.pathname.endsWith(`/corporations/${corp}/structures/`)) {
      if (req.headers.authorization !== `Bearer ${TOKEN}`) return sendJson(res, 401, { error: 'token' });
      return sendJson(res, 200, esi.structures);
    }
    return sendJson(res, 404, { error: 'not here' });
  });
  cleanup(service.close);

  const now = Math.floor(Date.now() / 1000);
  const dir = join(machine.appdata, 'eve-scanor');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'options.json'), JSON.stringify({
    sound: false, toast: false, criticalJumps: 2, warnJumps: 6, onlyHostile: true, cooldownSecs: 120,
    server: 'dawn', autostart: false,
    // A linked character whose stored token is still valid: no refresh needed.
    esiBindings: {
      dawn: { access_token: TOKEN, access_exp: now + 3600, character_id: 90000001, character_name: 'Pilot One', corporation_id: corp },
    },
    manualStructures: manual,
  }));
  writeFileSync(join(dir, 'heat_hist_dawn.json'), JSON.stringify([{ t: now - 3700, s: before }]));
  return { service, env: { VELKSCANOR_ESI_TQ: service.base, VELKSCANOR_ESI_NETEASE: service.base } };
}
