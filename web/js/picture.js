// What the live pictures share: the page's copy of the mode table, the latest
// tick's voices, the turning view and its projection, the degree energies, the
// additive point buffer and the canvases' sizes. Both pictures are drawn from
// the latest tick and the page's own copy of the mode table, in an animation
// frame whenever what they show has changed (frames.js). The object's points
// are drawn additively into a float buffer of our own (one write of the whole
// picture per frame), so thousands of points cost no canvas calls and
// overlapping points add up the same in every engine.
import * as SHP from './shapes.js';
import { P, clamp, live, send, wiring } from './state.js';
import { obj } from './texts.js';

// ---- the pictures: the object and its partials -------------------------------------------
// Both pictures are drawn from the latest tick and the page's own copy of the
// mode table, in an animation frame whenever what they show has changed (see
// `frame`). The object's points are drawn additively
// into a float buffer of our own (one write of the whole picture per frame), so
// thousands of points cost no canvas calls and overlapping points add up the
// same in every engine.
export const NDEG = 64;
export const NVOICES = 16;
export const VIZ_LEN = 6 + NVOICES * 66;
export const TAU = 2 * Math.PI;
const BG = [18, 19, 21];

export let table = null;
// The object picture's pattern of each degree, valid for the current table.
export const patterns = { valid: false, rows: new Array(NDEG).fill(null) };
export const amp = new Float64Array(NDEG);
export const phase = new Float64Array(NDEG);
export const Dd = new Float64Array(NDEG);
export const topDeg = new Int32Array(14);
export let topN = 0;
export let gain = 1;

export const SPH_N = 2200;
export const UNIT = new Float64Array(3 * SPH_N);
for (let i = 0; i < SPH_N; i++) {
  const y = 1 - 2 * (i + 0.5) / SPH_N;
  const r = Math.sqrt(1 - y * y);
  const a = i * 2.399963229728653;
  UNIT[3 * i] = r * Math.cos(a);
  UNIT[3 * i + 1] = y;
  UNIT[3 * i + 2] = r * Math.sin(a);
}
export const view = { cx: 0, cy: 0, R: 1, css: 0, rx: 0.45, ry: 0, cosx: 1, sinx: 0, cosy: 1, siny: 0 };

function palette(r0, g0, b0) {
  const out = new Float32Array(33 * 3);
  for (let j = 0; j <= 32; j++) {
    const t = j / 16 - 1, u = Math.abs(t);
    const c1 = t > 0 ? [240, 186, 96] : [111, 183, 201];
    out[3 * j] = Math.round(r0 + (c1[0] - r0) * u);
    out[3 * j + 1] = Math.round(g0 + (c1[1] - g0) * u);
    out[3 * j + 2] = Math.round(b0 + (c1[2] - b0) * u);
  }
  return out;
}
export const PAL = palette(150, 150, 144);
export const PAL2 = palette(120, 110, 150);

export const geoEff = () => clamp(P.geo + obj().mod * live.wheel, 0, 1);

// Flattens a point of the unit sphere toward the equator (f < 1), keeping its
// longitude; `out` receives the result.
export function squash(p, f, out) {
  out = out || [0, 0, 0];
  if (f >= 1) { out[0] = p[0]; out[1] = p[1]; out[2] = p[2]; return out; }
  const lat = Math.asin(clamp(p[1], -1, 1)) * f;
  const cl = Math.cos(lat);
  const h = Math.sqrt(p[0] * p[0] + p[2] * p[2]);
  if (h > 1e-12) { out[0] = p[0] / h * cl; out[2] = p[2] / h * cl; } else { out[0] = cl; out[2] = 0; }
  out[1] = Math.sin(lat);
  return out;
}

// Projects p (times radius) with the current view: out = [screen x, screen y, depth].
export function project(p, radius, out) {
  out = out || [0, 0, 0];
  const x1 = p[0] * view.cosy + p[2] * view.siny;
  const z1 = -p[0] * view.siny + p[2] * view.cosy;
  const y2 = p[1] * view.cosx - z1 * view.sinx;
  out[0] = view.cx + view.R * radius * x1;
  out[1] = view.cy - view.R * radius * y2;
  out[2] = p[1] * view.sinx + z1 * view.cosx;
  return out;
}

export function strikeFromPos() {
  const th = 0.06 + P.pos * (Math.PI - 0.12);
  live.S = [Math.cos(th), 0.25 * Math.sin(th), 0.968 * Math.sin(th)];
}

export function rebuild() {
  table = SHP.build(SHP.optionsFrom(P, live.wheel));
  send({ t: 'tab', ratio: table.ratio, gi: table.gi, pitch: table.pitch });
  live.tableDirty = false;
  patterns.valid = false;
}

// ---- degree energies --------------------------------------------------------------------
export function energies(now) {
  const dt = live.prevNow < 0 ? 0 : clamp((now - live.prevNow) / 1000, 0, 0.05);
  live.prevNow = now;
  amp.fill(0);
  if (live.viz) {
    for (let v = 0; v < NVOICES; v++) {
      const o = 6 + 66 * v;
      if (!(live.viz[o] > 0)) continue;
      for (let d = 0; d < NDEG; d++) { const a = live.viz[o + 2 + d]; amp[d] += a * a; }
    }
  }
  let tot = 0;
  const pitch = table.pitch > 0 ? table.pitch : 1;
  for (let d = 0; d < NDEG; d++) {
    amp[d] = Math.sqrt(amp[d]);
    tot += amp[d];
    const r = table.ratio[4 * d];
    phase[d] = (phase[d] + dt * Math.PI * Math.sqrt(r > 0 ? r / pitch : 0)) % TAU;
    Dd[d] = amp[d] * Math.cos(phase[d]);
  }
  topN = 0;
  for (let d = 0; d < NDEG; d++) {
    if (!(amp[d] > 3e-4)) continue;
    if (topN < 14) { topDeg[topN++] = d; continue; }
    let lo = 0;
    for (let i = 1; i < 14; i++) if (amp[topDeg[i]] < amp[topDeg[lo]]) lo = i;
    if (amp[d] > amp[topDeg[lo]]) topDeg[lo] = d;
  }
  gain = 1.6 / (0.2 + tot);
}

// ---- the additive point buffer ------------------------------------------------------------
// Points add into a float buffer that is written to the canvas as whole pixels.
// Only the rectangle the points covered (this frame's and the last one's, and
// the last strike mark) is cleared, converted and written: the rest of the
// canvas already holds the background.
export const raster = {
  w: 0, h: 0, buf: null, img: null, row: null, full: true,
  x0: 0, y0: 0, x1: 0, y1: 0, // what this frame's points cover
  px0: 0, py0: 0, px1: 0, py1: 0, // what the last frame's points covered
  mark: null, // the last strike mark's rectangle, drawn over the pixels
  markBox: new Int32Array(4),
};
export function rasterSize(ctx, w, h) {
  if (raster.w === w && raster.h === h && raster.img) return;
  raster.w = w;
  raster.h = h;
  raster.buf = new Float32Array(w * h * 3);
  raster.row = new Float32Array(w * 3);
  for (let i = 0; i < w; i++) { raster.row[3 * i] = BG[0]; raster.row[3 * i + 1] = BG[1]; raster.row[3 * i + 2] = BG[2]; }
  for (let y = 0; y < h; y++) raster.buf.set(raster.row, 3 * w * y);
  raster.img = ctx.createImageData(w, h);
  raster.img.data.fill(255);
  raster.full = true;
  raster.x0 = raster.y0 = raster.x1 = raster.y1 = 0;
  raster.px0 = raster.py0 = raster.px1 = raster.py1 = 0;
  raster.mark = null;
}
// Clears what the last frame drew and starts an empty covered rectangle.
export function rasterClear() {
  const { buf, row, w } = raster;
  const n = 3 * (raster.x1 - raster.x0);
  if (n > 0) {
    const line = row.subarray(0, n);
    for (let y = raster.y0; y < raster.y1; y++) buf.set(line, 3 * (y * w + raster.x0));
  }
  raster.px0 = raster.x0; raster.py0 = raster.y0; raster.px1 = raster.x1; raster.py1 = raster.y1;
  raster.x0 = raster.w; raster.y0 = raster.h; raster.x1 = 0; raster.y1 = 0;
}
// A filled square of side s centred on (x, y), edges covered in proportion.
const dotCols = new Float64Array(64);
export function dot(x, y, s, pal, j, a) {
  const h = 0.5 * s;
  const x0 = x - h, x1 = x + h, y0 = y - h, y1 = y + h;
  const W = raster.w;
  const ix0 = Math.max(0, Math.floor(x0)), ix1 = Math.min(W, Math.ceil(x1));
  const iy0 = Math.max(0, Math.floor(y0)), iy1 = Math.min(raster.h, Math.ceil(y1));
  if (ix0 >= ix1 || iy0 >= iy1) return;
  if (ix0 < raster.x0) raster.x0 = ix0;
  if (ix1 > raster.x1) raster.x1 = ix1;
  if (iy0 < raster.y0) raster.y0 = iy0;
  if (iy1 > raster.y1) raster.y1 = iy1;
  const r = pal[3 * j] * a, g = pal[3 * j + 1] * a, b = pal[3 * j + 2] * a;
  const buf = raster.buf;
  const nc = ix1 - ix0;
  if (nc > dotCols.length) return dotWide(x0, x1, y0, y1, ix0, ix1, iy0, iy1, r, g, b);
  for (let ix = ix0; ix < ix1; ix++) dotCols[ix - ix0] = Math.min(ix + 1, x1) - Math.max(ix, x0);
  for (let iy = iy0; iy < iy1; iy++) {
    const cy = Math.min(iy + 1, y1) - Math.max(iy, y0);
    let k = 3 * (iy * W + ix0);
    for (let i = 0; i < nc; i++, k += 3) {
      const c = cy * dotCols[i];
      buf[k] += r * c;
      buf[k + 1] += g * c;
      buf[k + 2] += b * c;
    }
  }
}
function dotWide(x0, x1, y0, y1, ix0, ix1, iy0, iy1, r, g, b) {
  const buf = raster.buf, W = raster.w;
  for (let iy = iy0; iy < iy1; iy++) {
    const cy = Math.min(iy + 1, y1) - Math.max(iy, y0);
    let k = 3 * (iy * W + ix0);
    for (let ix = ix0; ix < ix1; ix++, k += 3) {
      const c = cy * (Math.min(ix + 1, x1) - Math.max(ix, x0));
      buf[k] += r * c;
      buf[k + 1] += g * c;
      buf[k + 2] += b * c;
    }
  }
}
export function rasterFlush(ctx) {
  let x0, y0, x1, y1;
  if (raster.full) { x0 = 0; y0 = 0; x1 = raster.w; y1 = raster.h; raster.full = false; }
  else {
    x0 = Math.min(raster.x0, raster.px0); y0 = Math.min(raster.y0, raster.py0);
    x1 = Math.max(raster.x1, raster.px1); y1 = Math.max(raster.y1, raster.py1);
    const m = raster.mark;
    if (m) {
      if (x1 <= x0 || y1 <= y0) { x0 = m[0]; y0 = m[1]; x1 = m[2]; y1 = m[3]; }
      else { x0 = Math.min(x0, m[0]); y0 = Math.min(y0, m[1]); x1 = Math.max(x1, m[2]); y1 = Math.max(y1, m[3]); }
    }
  }
  raster.mark = null;
  if (x1 <= x0 || y1 <= y0) return;
  const buf = raster.buf, data = raster.img.data, W = raster.w;
  for (let y = y0; y < y1; y++) {
    let k = 3 * (y * W + x0), j = 4 * (y * W + x0);
    for (let x = x0; x < x1; x++, k += 3, j += 4) {
      data[j] = buf[k];
      data[j + 1] = buf[k + 1];
      data[j + 2] = buf[k + 2];
    }
  }
  ctx.putImageData(raster.img, 0, 0, x0, y0, x1 - x0, y1 - y0);
}

// The canvases' sizes on the page, read again only after a layout change
// moved them, so that drawing a frame forces no layout.
export const canvasBox = new Map();
const canvasWatched = new Set();
const canvasWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(() => { canvasBox.clear(); wiring.pictureChanged(); }) : null;
window.addEventListener('resize', () => { canvasBox.clear(); wiring.pictureChanged(); });
// One result object, reused: a frame allocates nothing it does not keep.
export const sized = { w: 0, h: 0, dpr: 1, changed: false };
export function sizeCanvas(cv) {
  const dpr = window.devicePixelRatio || 1;
  let r = canvasBox.get(cv);
  if (!r || !canvasWatch) {
    const b = cv.getBoundingClientRect();
    r = { width: b.width, height: b.height };
    if (canvasWatch) {
      if (!canvasWatched.has(cv)) { canvasWatched.add(cv); canvasWatch.observe(cv); }
      canvasBox.set(cv, r);
    }
  }
  const w = Math.round(r.width * dpr), h = Math.round(r.height * dpr);
  let changed = false;
  if (cv.width !== w) { cv.width = w; changed = true; }
  if (cv.height !== h) { cv.height = h; changed = true; }
  sized.w = w; sized.h = h; sized.dpr = dpr; sized.changed = changed;
  return sized;
}
