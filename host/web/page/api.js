// The page's two ways to the host: the state, long-polled, and the user's actions.
// Every request carries the session token of the page's own address.

const token = new URLSearchParams(location.search).get('token') || '';

async function call(path, options = {}) {
  const headers = { 'X-Molwb-Token': token, ...(options.headers || {}) };
  const res = await fetch(path, { ...options, headers, cache: 'no-store' });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res;
}

export async function getJSON(path) {
  return (await call(path)).json();
}

export async function getText(path) {
  return (await call(path)).text();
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

// Calls onState with every new state, for as long as the page lives.
export async function watchState(onState, onLost) {
  let version = 0;
  for (;;) {
    try {
      const s = await getJSON(`/api/state?since=${version}`);
      if (s.version !== version) {
        version = s.version;
        onState(s);
      }
    } catch (e) {
      onLost(e);
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}
