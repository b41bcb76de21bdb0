// The object picture: the N-Sphere's points moved by each sounding degree,
// the other objects as a cloud of points patterned by their modes, and a
// strike by a press on the picture.
import * as CORE from './core.js';
import * as SHP from './shapes.js';
import { SHAPES as OBJS } from './shapes.js';
import { $, P, clamp, live, setP } from './state.js';
import { Dd, NDEG, PAL, PAL2, SPH_N, TAU, UNIT, amp, dot, energies, gain, geoEff, patterns, phase, project, raster, rasterClear, rasterFlush, rasterSize, sizeCanvas, squash, table, topDeg, topN, view } from './picture.js';
import { noteOff, noteOn } from './keys.js';

// ---- the object -------------------------------------------------------------------------
const DL = new Float64Array(66);
const GA = new Float64Array(66), GB = new Float64Array(66);
const multCache = { n: NaN, m: new Float64Array(NDEG) };
const sq = [0, 0, 0], markAt = [0, 0, 0];
let objCtx = null;

export function drawObj(now) {
  const cv = $('obj');
  const { w, h, dpr, changed } = sizeCanvas(cv);
  // A canvas given a new size has lost its pixels.
  if (changed) raster.full = true;
  if (!w || !h || !table) return;
  if (!objCtx) objCtx = cv.getContext('2d');
  const ctx = objCtx;
  energies(now);
  const shape = clamp(Math.round(P.shape), 0, 7);
  view.cx = w / 2;
  view.cy = h / 2;
  view.R = Math.min(0.4 * w, 0.46 * h);
  view.css = view.R / dpr;
  view.ry = shape === 7 ? 0.25 * Math.sin(0.0002 * now) : 0.00013 * now;
  view.rx = shape === 5 || shape === 6 ? 0.95 : (shape === 7 ? 0.25 : 0.45);
  view.cosx = Math.cos(view.rx); view.sinx = Math.sin(view.rx);
  view.cosy = Math.cos(view.ry); view.siny = Math.sin(view.ry);
  rasterSize(ctx, w, h);
  rasterClear();
  if (shape <= 1) drawSphere(shape, now, dpr);
  else drawCloud(shape, dpr);
  rasterFlush(ctx);
  if (shape === 0) {
    const s = squash(live.S, clamp(9 * geoEff(), 0, 1), sq);
    const p = project(s, 1.03, markAt);
    ctx.globalAlpha = p[2] > 0 ? 1 : 0.3;
    ctx.strokeStyle = '#c99a4b';
    ctx.lineWidth = 2 * dpr;
    ctx.beginPath();
    ctx.arc(p[0], p[1], 6 * dpr, 0, TAU);
    ctx.stroke();
    ctx.globalAlpha = 1;
    const e = 8 * dpr + 2;
    const m = raster.markBox;
    m[0] = Math.max(0, Math.floor(p[0] - e)); m[1] = Math.max(0, Math.floor(p[1] - e));
    m[2] = Math.min(w, Math.ceil(p[0] + e)); m[3] = Math.min(h, Math.ceil(p[1] + e));
    raster.mark = m;
  }
}

function drawSphere(shape, now, dpr) {
  const ball = shape === 1;
  const g = geoEff();
  const nS = ball ? Math.max(0.05, 7 * g) : 1 + 9 * g;
  const alpha = 0.5 * (nS - 1);
  const f = ball ? clamp(nS, 0, 1) : clamp(nS - 1, 0, 1);
  DL.fill(0);
  let lmax = 0;
  if (ball) {
    for (let d = 0; d < NDEG; d++) {
      DL[d >> 2] += Dd[d];
      if (amp[d] > 2e-4) lmax = Math.max(lmax, d >> 2);
    }
  } else {
    if (multCache.n !== nS) {
      multCache.n = nS;
      for (let d = 0; d < NDEG; d++) multCache.m[d] = Math.sqrt(Math.min(400, CORE.sphereMult(d + 1, nS)));
    }
    for (let d = 0; d < NDEG; d++) {
      DL[d + 1] = Dd[d] * multCache.m[d];
      if (amp[d] > 2e-4) lmax = d + 1;
    }
  }
  const s = squash(live.S, f, sq);
  const U = f < 1 ? squashedUnit(f) : UNIT;
  // The field depends only on the point's place on the unit sphere, so it is
  // worked out once per point and shared by every shell that draws the point.
  const G = lmax > 0 ? gegenbauerAt(U, Math.min(f, 1), s, alpha, ball ? 16 : NDEG) : null;
  for (let i = 0; i < SPH_N; i++) {
    let field = DL[0];
    for (let j = 0, o = i * NDEG; j < lmax; j++) field += DL[j + 1] * G[o + j];
    FIELD[i] = field;
  }
  const shells = ball ? 5 : Math.min(8, Math.ceil(Math.max(0, nS - 2)));
  const { cx, cy, R, cosx, sinx, cosy, siny } = view;
  let gmDone = NaN;
  for (let n = 0; n <= shells; n++) {
    let op, rad, step, turn;
    if (n === 0) { op = 1; rad = 1; step = 1; turn = 0; }
    else if (ball) { op = 0.5; rad = 1 - 0.17 * n; step = 2 + n; turn = n; }
    else { op = 0.45 * clamp(nS - 2 - (n - 1), 0, 1); rad = 1 - 0.105 * n; step = 3; turn = 0.00007 * now * n + n; }
    if (op <= 0) continue;
    const m = ball ? 0.6 + 0.4 * Math.cos(6 * rad + phase[0]) : 1;
    const ct = Math.cos(turn), st = Math.sin(turn);
    const pal = n === 0 ? PAL : PAL2;
    const sizeK = dpr * (n === 0 ? 1 : 0.8);
    const gm = gain * m;
    const i0 = (7 * n) % step;
    // The surface draws every point, so its displacements serve the sphere's shells too.
    if (gm !== gmDone) {
      if (n === 0) for (let i = 0; i < SPH_N; i++) DISP[i] = Math.tanh(FIELD[i] * gm);
      else for (let i = i0; i < SPH_N; i += step) DISP[i] = Math.tanh(FIELD[i] * gm);
      gmDone = n === 0 ? gm : NaN;
    }
    for (let i = i0; i < SPH_N; i += step) {
      let x = U[3 * i], y = U[3 * i + 1];
      const z = U[3 * i + 2];
      const dl = DISP[i];
      if (n > 0) { const xr = x * ct - y * st; y = x * st + y * ct; x = xr; }
      const x1 = x * cosy + z * siny;
      const z1 = -x * siny + z * cosy;
      const y2 = y * cosx - z1 * sinx;
      const z2 = y * sinx + z1 * cosx;
      const e = 0.5 + 0.5 * z2;
      const qr = rad * (1 + 0.2 * dl);
      dot(cx + R * qr * x1, cy - R * qr * y2, sizeK * (1.4 + 1.7 * e),
        pal, Math.round(16 + 16 * dl), (0.3 + 0.7 * e) * op * (0.6 + 0.4 * Math.abs(dl)));
    }
  }
}

// The Gegenbauer polynomials of every degree at every point, in the cosine of
// the angle to the strike point: they change only with the strike point, the
// dimension or the flattening, not from frame to frame. Row i holds, for
// j = 0..count-1, the polynomial that multiplies DL[j + 1].
const gegen = { f: NaN, sx: NaN, sy: NaN, sz: NaN, alpha: NaN, count: 0, t: null };
function gegenbauerAt(U, f, s, alpha, count) {
  const g = gegen;
  if (g.f === f && g.sx === s[0] && g.sy === s[1] && g.sz === s[2] && g.alpha === alpha && g.count >= count) return g.t;
  if (!g.t) g.t = new Float64Array(SPH_N * NDEG);
  for (let k = 1; k < NDEG; k++) {
    const den = k + 2 * alpha;
    const inv = 1 / (den === 0 ? 1e-6 : den);
    GA[k] = 2 * (k + alpha) * inv;
    GB[k] = k * inv;
  }
  const sx = s[0], sy = s[1], sz = s[2], t = g.t;
  for (let i = 0; i < SPH_N; i++) {
    const c = U[3 * i] * sx + U[3 * i + 1] * sy + U[3 * i + 2] * sz;
    const o = i * NDEG;
    let r0 = 1, r1 = c;
    t[o] = r1;
    for (let k = 1; k < count; k++) {
      const r2 = GA[k] * c * r1 - GB[k] * r0;
      t[o + k] = r2;
      r0 = r1; r1 = r2;
    }
  }
  g.f = f; g.sx = sx; g.sy = sy; g.sz = sz; g.alpha = alpha; g.count = count;
  return t;
}

// The unit points flattened by f, kept while f stays the same.
const FIELD = new Float64Array(SPH_N), DISP = new Float64Array(SPH_N);
const squashed = { f: NaN, pts: new Float64Array(3 * SPH_N) };
function squashedUnit(f) {
  if (squashed.f !== f) {
    const p = [0, 0, 0], q = [0, 0, 0];
    for (let i = 0; i < SPH_N; i++) {
      p[0] = UNIT[3 * i]; p[1] = UNIT[3 * i + 1]; p[2] = UNIT[3 * i + 2];
      squash(p, f, q);
      squashed.pts[3 * i] = q[0]; squashed.pts[3 * i + 1] = q[1]; squashed.pts[3 * i + 2] = q[2];
    }
    squashed.f = f;
  }
  return squashed.pts;
}

// Koch snowflake outline after `level` iterations.
function kochPoly(level) {
  let pts = [[-0.5, -Math.sqrt(3) / 6], [0.5, -Math.sqrt(3) / 6], [0, Math.sqrt(3) / 3]];
  for (let it = 0; it < level; it++) {
    const out = [];
    for (let i = 0; i < pts.length; i++) {
      const a = pts[i], b = pts[(i + 1) % pts.length];
      const dx = (b[0] - a[0]) / 3, dy = (b[1] - a[1]) / 3;
      out.push(a, [a[0] + dx, a[1] + dy],
        [a[0] + 1.5 * dx + dy * Math.sqrt(3) / 2, a[1] + 1.5 * dy - dx * Math.sqrt(3) / 2],
        [a[0] + 2 * dx, a[1] + 2 * dy]);
    }
    pts = out;
  }
  return pts;
}
// Even-odd crossing test.
function inPoly(poly, x, y) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const xi = poly[i][0], yi = poly[i][1], xj = poly[j][0], yj = poly[j][1];
    if ((yi > y) !== (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

export let cloud = null;

function cloudKey() {
  const s = clamp(Math.round(P.shape), 0, 7);
  const g = geoEff();
  return OBJS[s].id + ':' + (s === 5 ? String(Math.round(3 * g)) : g.toFixed(2));
}

function makeCloud() {
  const shape = clamp(Math.round(P.shape), 0, 7);
  const g = geoEff();
  const pts = [];
  const add = (x, y, z, u, w) => pts.push(x, y, z, u, w);
  if (shape === 2) {
    const r = 0.4 / Math.sqrt(1 + 2 * g) + 0.06;
    for (let a = 0; a < 64; a++) for (let b = 0; b < 32; b++) {
      const u = TAU * a / 64, v = TAU * b / 32;
      add((0.72 + r * Math.cos(v)) * Math.cos(u), r * Math.sin(v), (0.72 + r * Math.cos(v)) * Math.sin(u), u, v);
    }
  } else if (shape === 3) {
    for (let a = 0; a < 70; a++) for (let b = 0; b < 30; b++) {
      const u = TAU * a / 70, v = TAU * b / 30;
      const rho = 2 + Math.cos(u / 2) * Math.sin(v) - Math.sin(u / 2) * Math.sin(2 * v);
      add(0.3 * rho * Math.cos(u), 0.3 * (Math.sin(u / 2) * Math.sin(v) + Math.cos(u / 2) * Math.sin(2 * v)), 0.3 * rho * Math.sin(u), u, v);
    }
  } else if (shape === 4) {
    const hw = clamp(0.9 / Math.sqrt(2 + 10 * g), 0.18, 0.5);
    for (let a = 0; a < 120; a++) for (let b = 0; b < 15; b++) {
      const u = TAU * a / 120, t = -1 + 2 * b / 14;
      const rr = 0.8 + hw * t * Math.cos(u / 2);
      add(rr * Math.cos(u), hw * t * Math.sin(u / 2), rr * Math.sin(u), u, Math.PI * (t + 1) / 2);
    }
  } else if (shape === 5) {
    const poly = kochPoly(Math.round(3 * g));
    // Lattice points outside the outline's bounding box cannot be inside it.
    let bx0 = Infinity, bx1 = -Infinity, by0 = Infinity, by1 = -Infinity;
    for (const [px, py] of poly) { bx0 = Math.min(bx0, px); bx1 = Math.max(bx1, px); by0 = Math.min(by0, py); by1 = Math.max(by1, py); }
    for (let a = -40; a <= 40; a++) for (let b = -40; b <= 40; b++) {
      const x = 0.027 * (a + b / 2), y = 0.027 * 0.866 * b;
      if (x < bx0 || x > bx1 || y < by0 || y > by1) continue;
      if (inPoly(poly, x, y)) add(1.55 * x, 0, 1.55 * y, x, y + 0.096);
    }
    for (let i = 0; i < poly.length; i++) {
      const A = poly[i], B = poly[(i + 1) % poly.length];
      const len = Math.hypot(B[0] - A[0], B[1] - A[1]);
      const n = Math.max(2, Math.round(len / 0.012));
      for (let j = 0; j < n; j++) {
        add(1.55 * (A[0] + (B[0] - A[0]) * j / n), 0, 1.55 * (A[1] + (B[1] - A[1]) * j / n), 9, 9);
      }
    }
  } else if (shape === 6) {
    const rv = Math.pow(2, -0.25);
    const c = (rv * rv + 1) / (2 * rv * Math.cos(Math.PI / 8));
    for (let a = 0; a < 128; a++) {
      const u = TAU * a / 128;
      const dl = u - Math.round(u / (Math.PI / 4)) * Math.PI / 4;
      const r = c * Math.cos(dl) - Math.sqrt(Math.max(0, c * c * Math.cos(dl) ** 2 - 1));
      for (let b = 1; b <= 20; b++) {
        const t = Math.tanh(0.092 * b) / Math.tanh(1.84);
        add(1.15 * t * r * Math.cos(u), 0, 1.15 * t * r * Math.sin(u), t * r * Math.cos(u), t * r * Math.sin(u));
      }
      add(1.15 * Math.cos(u), 0, 1.15 * Math.sin(u), 9, 9);
    }
  } else {
    const r = Math.pow(2, -1 / (0.5 + 0.5 * g));
    let ends = [0];
    for (let i = 0; i < 7; i++) ends = ends.flatMap((x) => [x * r, 1 - r + x * r]);
    for (const e of ends) {
      const x = e + 0.5 * Math.pow(r, 7);
      for (let b = -2; b <= 2; b++) add(2 * (x - 0.5), 0.012 * b, 0, x, 0);
    }
    for (let a = 0; a <= 300; a++) add(2 * (a / 300 - 0.5), 0, 0, a / 300, 1);
  }
  return { key: cloudKey(), shape, n: pts.length / 5, pts: Float64Array.from(pts) };
}

// The pattern of degree d at every point of the cloud, made once per table.
function patternRow(d) {
  if (!patterns.valid) { patterns.rows.fill(null); patterns.valid = true; }
  let row = patterns.rows[d];
  if (row) return row;
  const { shape, n, pts } = cloud;
  row = new Float32Array(n);
  const es = P.pos * Math.PI;
  const pitch = table.pitch > 0 ? table.pitch : 1;
  const rt = table.ratio[4 * d];
  const k = 5 * Math.sqrt(rt > 0 ? rt / pitch : 0);
  const kc = Math.cos(2.4 * d), ks = Math.sin(2.4 * d);
  const pair = shape === 4 ? SHP.MPAIRS[d] : SHP.TPAIRS[d];
  for (let i = 0; i < n; i++) {
    const u = pts[5 * i + 3], w = pts[5 * i + 4];
    if (u === 9) continue;
    let v;
    if (shape === 2) v = Math.cos(pair[0] * u) * Math.cos(pair[1] * (w - es));
    else if (shape === 3) v = Math.cos(pair[0] * u / 2) * (pair[0] % 2 ? Math.sin(pair[1] * w) : Math.cos(pair[1] * w));
    else if (shape === 4) v = Math.cos(pair[0] * u / 2) * Math.sin(pair[1] * w);
    else if (shape === 7) v = Math.sin((4 * d + 1.5) * Math.PI * u);
    else v = Math.cos(k * (u * kc + w * ks));
    row[i] = v;
  }
  patterns.rows[d] = row;
  return row;
}

const fieldBuf = { a: new Float32Array(0) };
function drawCloud(shape, dpr) {
  const key = cloudKey();
  if (!cloud || cloud.key !== key) { cloud = makeCloud(); patterns.valid = false; }
  const { n, pts } = cloud;
  if (fieldBuf.a.length < n) fieldBuf.a = new Float32Array(n);
  const field = fieldBuf.a;
  field.fill(0, 0, n);
  for (let t = 0; t < topN; t++) {
    const d = topDeg[t], c = Dd[d];
    const row = patternRow(d);
    for (let i = 0; i < n; i++) field[i] += c * row[i];
  }
  const flat = shape >= 5;
  const { cx, cy, R, cosx, sinx, cosy, siny } = view;
  const k = 0.95 * R;
  const g14 = 1.4 * gain;
  for (let i = 0; i < n; i++) {
    const o = 5 * i;
    let x = pts[o], y = pts[o + 1], z = pts[o + 2];
    const rim = pts[o + 3] === 9;
    let dl = 0;
    if (!rim) {
      dl = Math.tanh(g14 * field[i]);
      if (flat) y += 0.3 * dl;
      else { const sc = 1 + 0.1 * dl; x *= sc; y *= sc; z *= sc; }
    }
    const x1 = x * cosy + z * siny;
    const z1 = -x * siny + z * cosy;
    const y2 = y * cosx - z1 * sinx;
    const z2 = y * sinx + z1 * cosx;
    const e = clamp(0.5 + 0.4 * z2, 0, 1);
    const small = rim || (shape === 7 && pts[o + 4] === 1);
    dot(cx + k * x1, cy - k * y2, dpr * (1.3 + 1.6 * e) * (small ? 0.7 : 1),
      rim ? PAL2 : PAL, Math.round(16 + 16 * dl), (0.3 + 0.7 * e) * (rim ? 0.5 : 0.6 + 0.4 * Math.abs(dl)));
  }
}

// Strike by a press on the object picture.
let strikeNote = null;
export function strikeAt(e) {
  const cv = $('obj');
  const r = cv.getBoundingClientRect();
  if (!(r.width > 0) || !table) return;
  const ratio = cv.width / r.width;
  const vx = ((e.clientX - r.left) * ratio - view.cx) / view.R;
  const vy = -((e.clientY - r.top) * ratio - view.cy) / view.R;
  const d2 = vx * vx + vy * vy;
  if (!(d2 <= 1.3)) return;
  if (clamp(Math.round(P.shape), 0, 7) === 0) {
    let x = vx, y = vy;
    if (d2 > 1) { const s = 1 / Math.sqrt(d2); x *= s; y *= s; }
    const vz = Math.sqrt(Math.max(0, 1 - x * x - y * y));
    const y1 = y * view.cosx + vz * view.sinx;
    const z1 = -y * view.sinx + vz * view.cosx;
    const sx = x * view.cosy - z1 * view.siny, sz = x * view.siny + z1 * view.cosy;
    const len = Math.hypot(sx, y1, sz) || 1;
    live.S = [sx / len, y1 / len, sz / len];
    const q = squash(live.S, clamp(9 * geoEff(), 0, 1), [0, 0, 0]);
    setP('pos', clamp((Math.acos(clamp(q[0], -1, 1)) - 0.06) / (Math.PI - 0.12), 0, 1));
  } else {
    setP('pos', clamp(Math.sqrt(d2), 0, 1));
  }
  try { cv.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
  if (strikeNote !== null) noteOff(strikeNote);
  strikeNote = live.lastNote;
  noteOn(strikeNote, clamp(0.45 + 0.5 * (1 - d2), 0.25, 1));
}
export function strikeEnd() {
  if (strikeNote === null) return;
  noteOff(strikeNote);
  strikeNote = null;
}
