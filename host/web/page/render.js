// Draws a window from its display segments: each point through its segment's view
// transform (seen at R^T p + t, display units of 1/400 angstrom) and the window's own
// zoom; bonds as two half-lines in the colours of their code bytes with 1, 2 or 3
// strokes; labels beside their points; markers as their character.

// The 16 colours of the classic PC palette.
export const PALETTE = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];

export const FIRST_HALF = 0x40;
export const SECOND_HALF = 0x80;
const DISPLAY_UNITS = 400; // per angstrom

export function colour(c) {
  return PALETTE[c & 15];
}

// The window's own view: pixels per angstrom and the centre in canvas pixels.
export function makeZoom(canvas, pxPerAngstrom) {
  return { scale: pxPerAngstrom, cx: canvas.width / 2, cy: canvas.height / 2 };
}

// Canvas position of point i of a segment.
export function project(seg, i, zoom) {
  const p = seg.points[i];
  const r = seg.rotation;
  const t = seg.translation;
  const seen = [0, 1, 2].map((k) => r[k] * p[0] + r[3 + k] * p[1] + r[6 + k] * p[2] + t[k]);
  return [
    zoom.cx + (seen[0] / DISPLAY_UNITS) * zoom.scale,
    zoom.cy - (seen[1] / DISPLAY_UNITS) * zoom.scale,
  ];
}

// Canvas positions of every point of a segment.
export function projectAll(seg, zoom) {
  return seg.points.map((_, i) => project(seg, i, zoom));
}

// The nearest point within radius pixels of (x, y): {seg, point} or null.
export function hitTest(segments, zoom, x, y, radius = 6) {
  let best = null;
  let bestD = radius * radius;
  for (const seg of segments) {
    projectAll(seg, zoom).forEach(([px, py], i) => {
      const d = (px - x) ** 2 + (py - y) ** 2;
      if (d <= bestD) {
        bestD = d;
        best = { seg: seg.seg, point: i };
      }
    });
  }
  return best;
}

// A line drawn with 1, 2 or 3 parallel strokes.
function strokes(ctx, ax, ay, bx, by, style, css) {
  const n = style === 2 || style === 3 ? style : 1;
  const len = Math.hypot(bx - ax, by - ay) || 1;
  const ox = (-(by - ay) / len) * 3;
  const oy = ((bx - ax) / len) * 3;
  ctx.strokeStyle = css;
  for (let k = 0; k < n; k++) {
    const f = k - (n - 1) / 2;
    ctx.beginPath();
    ctx.moveTo(ax + f * ox, ay + f * oy);
    ctx.lineTo(bx + f * ox, by + f * oy);
    ctx.stroke();
  }
}

export function drawWindow(canvas, segments, zoom) {
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = PALETTE[0];
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.lineWidth = 1.5;
  ctx.lineCap = 'round';
  for (const seg of segments) {
    const pts = projectAll(seg, zoom);
    const pointColour = new Array(pts.length).fill(null);
    const v = seg.vectors;
    for (let i = 0; i + 1 < v.length; i++) {
      const [c1, p1] = v[i];
      const [c2, p2] = v[i + 1];
      if (!(c1 & FIRST_HALF) || !(c2 & SECOND_HALF) || !pts[p1] || !pts[p2]) continue;
      const [ax, ay] = pts[p1];
      const [bx, by] = pts[p2];
      const mx = (ax + bx) / 2;
      const my = (ay + by) / 2;
      strokes(ctx, ax, ay, mx, my, c1 & 3, colour(c1 >> 2));
      strokes(ctx, mx, my, bx, by, c2 & 3, colour(c2 >> 2));
      pointColour[p1] ??= (c1 >> 2) & 15;
      pointColour[p2] ??= (c2 >> 2) & 15;
      i++;
    }
    const labelColour = new Map(seg.labels.map(([p, , c]) => [p, c]));
    pts.forEach(([x, y], i) => {
      ctx.fillStyle = colour(pointColour[i] ?? labelColour.get(i) ?? 7);
      ctx.beginPath();
      ctx.arc(x, y, 2.5, 0, 2 * Math.PI);
      ctx.fill();
    });
    ctx.font = '12px monospace';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'bottom';
    for (const [p, text, c] of seg.labels) {
      if (!pts[p]) continue;
      ctx.fillStyle = colour(c);
      ctx.fillText(text, pts[p][0] + 4, pts[p][1] - 3);
    }
    ctx.font = 'bold 15px monospace';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const [p, ch, c] of seg.markers) {
      if (!pts[p]) continue;
      ctx.fillStyle = colour(c);
      ctx.fillText(ch, pts[p][0], pts[p][1]);
    }
  }
}
