// The page's ways to the host: the state, long-polled, the user's actions, and the
// files that come in (uploads) and go out (SAVE downloads). Every request carries the
// session token of the page's own address.

const token = new URLSearchParams(location.search).get('token') || '';

async function call(path, options = {}) {
  const headers = { 'X-Molwb-Token': token, ...(options.headers || {}) };
  const res = await fetch(path, { ...options, headers, cache: 'no-store' });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res;
}

// The host's own words for a refusal ({"ok": false, "error": why}), else the status.
async function refusal(res) {
  try {
    const body = await res.json();
    if (body && body.error) return body.error;
  } catch {}
  return `the host answered ${res.status}`;
}

export async function getJSON(path) {
  return (await call(path)).json();
}

export async function getText(path) {
  return (await call(path)).text();
}

// The host's own places of a molecule's atoms ({id, atoms: [[x, y, z], ...]}, angstrom,
// in record order).
export async function coordinates(id) {
  return getJSON(`/api/coords?mol=${encodeURIComponent(id)}`);
}

// One user action; the reply says whether the host took it ({ok, error}).
export async function act(action) {
  const res = await call('/api/act', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(action),
  });
  return res.json();
}

// A file from the user's disk kept in the session's upload folder: the host's reply
// ({ok, file, crystal, crystal_error, ...}), or {ok: false, error} when it refused.
export async function upload(file) {
  let res;
  try {
    res = await fetch(`/api/upload?name=${encodeURIComponent(file.name)}`, {
      method: 'POST',
      headers: { 'X-Molwb-Token': token, 'Content-Type': 'application/octet-stream' },
      body: file,
      cache: 'no-store',
    });
  } catch (e) {
    return { ok: false, error: `the host does not answer (${e.message})` };
  }
  if (!res.ok) return { ok: false, error: await refusal(res) };
  return res.json();
}

// Molecule id written by SAVE in a format: {ok, blob, name} or {ok: false, error}.
export async function save(id, format) {
  let res;
  try {
    res = await fetch(`/api/save?mol=${id}&format=${encodeURIComponent(format)}`, { headers: { 'X-Molwb-Token': token }, cache: 'no-store' });
  } catch (e) {
    return { ok: false, error: `the host does not answer (${e.message})` };
  }
  if (!res.ok) return { ok: false, error: await refusal(res) };
  const named = (res.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/);
  return { ok: true, blob: await res.blob(), name: named ? named[1] : `molecule${id}.${format}` };
}

// Calls onState with every new state and when it came (answered: its headers, parsed:
// its body read; performance.now()), for as long as the page lives. The segments and
// molecules are asked for only when they changed since those the page holds (known=).
export async function watchState(onState, onLost) {
  let version = 0;
  let held = null; // {version, segments, mols}: the segments_version the page holds
  for (;;) {
    try {
      const known = held ? `&known=${held.version}` : '';
      const res = await call(`/api/state?since=${version}${known}`);
      const answered = performance.now();
      const s = await res.json();
      const timing = { answered, parsed: performance.now() };
      if (s.segments_unchanged && held && s.segments_version === held.version) {
        s.segments = held.segments;
        s.mols = held.mols;
        delete s.segments_unchanged;
      } else {
        held = { version: s.segments_version, segments: s.segments, mols: s.mols };
      }
      if (s.version !== version) {
        version = s.version;
        onState(s, timing);
      }
    } catch (e) {
      // Perhaps a new host (a restart): its versions start again, so ask for all.
      version = 0;
      held = null;
      onLost(e);
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}
