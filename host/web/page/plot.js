// The profile panel: the (x, y) points a module handed the host, drawn as a line plot
// with its axes, their names and ranges, and the lowest point marked. Hidden while the
// host keeps no profile.

const SVG = 'http://www.w3.org/2000/svg';
const W = 320;
const H = 170;
const PAD = { left: 46, right: 10, top: 22, bottom: 34 };

const $ = (id) => document.getElementById(id);

function el(name, attrs, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// A short form of a number for an axis end: no more digits than the span needs.
function tick(v, span) {
  const digits = span >= 100 ? 0 : span >= 1 ? 1 : 3;
  return v.toFixed(digits);
}

export function showProfile(state) {
  const panel = $('profile-panel');
  const p = state.profile;
  const key = p ? JSON.stringify(p) : '';
  if (panel.dataset.key === key) return;
  panel.dataset.key = key;
  panel.hidden = !p;
  const svg = $('profile-plot');
  svg.replaceChildren();
  if (!p) return;
  $('profile-title').textContent = p.title;
  const xs = p.points.map((q) => q[0]);
  const ys = p.points.map((q) => q[1]);
  const x0 = Math.min(...xs);
  const x1 = Math.max(...xs);
  const y0 = Math.min(...ys);
  const y1 = Math.max(...ys);
  const xspan = x1 - x0 || 1;
  const yspan = y1 - y0 || 1;
  const px = (x) => PAD.left + ((x - x0) / xspan) * (W - PAD.left - PAD.right);
  const py = (y) => H - PAD.bottom - ((y - y0) / yspan) * (H - PAD.top - PAD.bottom);
  svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
  const left = PAD.left;
  const bottom = H - PAD.bottom;
  svg.append(
    el('line', { class: 'axis', x1: left, y1: PAD.top, x2: left, y2: bottom }),
    el('line', { class: 'axis', x1: left, y1: bottom, x2: W - PAD.right, y2: bottom }),
    el('text', { class: 'tick', x: left, y: bottom + 12, 'text-anchor': 'middle' }, tick(x0, xspan)),
    el('text', { class: 'tick', x: W - PAD.right, y: bottom + 12, 'text-anchor': 'end' }, tick(x1, xspan)),
    el('text', { class: 'tick', x: left - 4, y: bottom, 'text-anchor': 'end' }, tick(y0, yspan)),
    el('text', { class: 'tick', x: left - 4, y: PAD.top + 8, 'text-anchor': 'end' }, tick(y1, yspan)),
    el('text', { class: 'label', x: (left + W - PAD.right) / 2, y: H - 4, 'text-anchor': 'middle' }, p.x_label),
    el('text', {
      class: 'label',
      x: 10,
      y: (PAD.top + bottom) / 2,
      'text-anchor': 'middle',
      transform: `rotate(-90 10 ${(PAD.top + bottom) / 2})`,
    }, p.y_label),
  );
  if (!p.points.length) return;
  svg.append(el('polyline', {
    class: 'curve',
    points: p.points.map(([x, y]) => `${px(x).toFixed(1)},${py(y).toFixed(1)}`).join(' '),
  }));
  const low = p.points.reduce((best, q) => (q[1] < best[1] ? q : best));
  const mark = el('g', { class: 'minimum' });
  mark.append(
    el('circle', { cx: px(low[0]), cy: py(low[1]), r: 4 }),
    // Above the plot, where no curve runs through it.
    el('text', { x: W - PAD.right, y: PAD.top - 9, 'text-anchor': 'end' }, `min ${+low[1].toFixed(3)} at ${+low[0].toFixed(2)}`),
  );
  mark.dataset.x = low[0];
  mark.dataset.y = low[1];
  svg.append(mark);
}
