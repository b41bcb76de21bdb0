// The page's copy of the mode-table builder. build(options)
// turns an object description into the same 256-slot table the plug-in plays
// (ratio, gi, gl, gr as Float32Array, pitch, strange), every step in the same
// order as the plug-in's C++ so the numbers agree to the bit. Also the object
// records the controls and views use, and the wave-number lists TPAIRS/MPAIRS.
//
// Unlike the plug-in, the page keeps finished N-Ball Bessel tables (the most
// recent 401, keyed by the order to 4 decimals) because it rebuilds often while
// a knob moves. An ES module.
import { clamp, sphereEigen, sphereMult, gegenbauerNorm, mulberry, lgamma, MATERIALS, dmath } from './core.js';
import { OBJECTS } from './params.js';
import { QUORVANE_TABLES } from './tables.js';

const { exp, log, sin, cos, pow } = dmath;
const PI = Math.PI;
const L = 64, K = 4, M = 256;

// ---- object records --------------------------------------------------------
const fix2 = (v) => v.toFixed(2);
const SHAPES = Object.freeze([
  { id: 'sphere', name: OBJECTS[0], pname: 'Dimensions', sname: 'Strike angle', def: 1 / 9, mod: 4 / 9, steps: 0,
    geoText: (g) => fix2(1 + 9 * g), geoParse: (x) => (x - 1) / 9,
    desc: 'The hollow surface of a ball in N dimensions. Partials are sqrt(l(l+N-1)).' },
  { id: 'ball', name: OBJECTS[1], pname: 'Dimensions', sname: 'Strike depth', def: 2 / 7, mod: 3 / 7, steps: 0,
    geoText: (g) => fix2(1 + 7 * g), geoParse: (x) => (x - 1) / 7,
    desc: 'A solid ball in N dimensions, vibrating through its interior. Partials are zeros of Bessel J of order l + N/2 - 1.' },
  { id: 'torus', name: OBJECTS[2], pname: 'Aspect', sname: 'Strike point', def: 0.25, mod: 0.5, steps: 0,
    geoText: (g) => fix2(1 + 2 * g), geoParse: (x) => (x - 1) / 2,
    desc: 'A rectangle whose opposite edges are glued. Partials are sqrt(m^2 + (n * aspect)^2), each one a 4-fold or 2-fold family.' },
  { id: 'klein', name: OBJECTS[3], pname: 'Aspect', sname: 'Seam distance', def: 0.25, mod: 0.5, steps: 0,
    geoText: (g) => fix2(1 + 2 * g), geoParse: (x) => (x - 1) / 2,
    desc: 'The same rectangle as the torus, but one pair of edges is glued with a flip. Only some torus modes survive the twist.' },
  { id: 'mobius', name: OBJECTS[4], pname: 'Length', sname: 'Edge to middle', def: 0.4, mod: 0.4, steps: 0,
    geoText: (g) => fix2(2 + 10 * g), geoParse: (x) => (x - 2) / 10,
    desc: 'A band with a half twist, held along its single edge. A mode survives only if its two wave numbers add to an odd number.' },
  { id: 'koch', name: OBJECTS[5], pname: 'Iterations', sname: 'Centre to tip', def: 1, mod: 0, steps: 3,
    geoText: (g) => String(Math.round(3 * g)), geoParse: (x) => x / 3,
    desc: 'A drum skin shaped like a Koch snowflake. 0 is a triangle, 1 a six-pointed star, then the edge crinkles. Solved numerically.' },
  { id: 'bolza', name: OBJECTS[6], pname: 'Curvature term', sname: 'Centre to edge', def: 0, mod: 1, steps: 0,
    geoText: (g) => fix2(g), geoParse: (x) => x,
    desc: 'The Bolza surface: a closed two-holed universe of constant negative curvature. The knob moves from the plain wave equation (0) to the curvature-corrected one (1). Solved numerically.' },
  { id: 'cantor', name: OBJECTS[7], pname: 'Dimension', sname: 'End to middle', def: 0.6, mod: -0.4, steps: 0,
    geoText: (g) => fix2(0.5 + 0.5 * g), geoParse: (x) => (x - 0.5) / 0.5,
    desc: 'A string whose mass sits on a Cantor set of the chosen dimension. At 1 it is an ordinary string; below 1 the harmonics stretch and bunch into clusters. Solved numerically.' },
].map(Object.freeze));

// ---- fixed random arrays and wave-number lists -------------------------------
const ra = new Float64Array(M), rc = new Float64Array(M), rc2 = new Float64Array(M);
const det = new Float64Array(M), gdet = new Float64Array(M);
{
  const rnd = mulberry(20261110);
  for (let i = 0; i < M; i++) {
    const r1 = rnd(), r2 = rnd(), r3 = rnd(), r4 = rnd(), r5 = rnd(), r6 = rnd();
    ra[i] = (0.35 + 0.65 * r1) * (r2 < 0.5 ? -1 : 1);
    rc[i] = 2 * r3 - 1; rc2[i] = 2 * r4 - 1; det[i] = 2 * r5 - 1; gdet[i] = 2 * r6 - 1;
  }
  ra[0] = Math.abs(ra[0]);
}
function firstPairs(list) {
  list.sort((a, b) => a.key - b.key); // stable
  return Object.freeze(list.slice(0, L).map((q) => Object.freeze([q.m, q.n])));
}
const tp = [], mp = [];
for (let m = 0; m <= 12; m++) for (let n = 0; n <= 12; n++) if (m || n) tp.push({ m, n, key: (m * m + n * n) + 0.001 * m });
for (let m = 0; m <= 60; m++) for (let n = 1; n <= 9; n++) if ((m + n) % 2 === 1) mp.push({ m, n, key: (n * n) + (m * m) / 36 });
const TPAIRS = firstPairs(tp);
const MPAIRS = firstPairs(mp);

// ---- workspace and degree ----------------------------------------------------
const W = {
  nat: new Float64Array(M), lam: new Float64Array(M), gi: new Float64Array(M),
  gl: new Float64Array(M), gr: new Float64Array(M), ok: new Uint8Array(M),
};
const RG = new Float64Array(L + 2), RG2 = new Float64Array(L + 2);
const a = new Float64Array(4), c = new Float64Array(4), c2 = new Float64Array(4);

function clearWorkspace() {
  W.nat.fill(1); W.lam.fill(0); W.gi.fill(0); W.gl.fill(0); W.gr.fill(0); W.ok.fill(0);
}

function degree(d, nat, lam, mult, Kpp, KqqL, KpqL, KqqR, KpqR) {
  const base = 4 * d;
  const inUse = mult > 1e-9;
  for (let j = 0; j < 4; j++) { W.nat[base + j] = nat; W.lam[base + j] = lam; W.ok[base + j] = inUse ? 1 : 0; }
  if (!inUse || !(Kpp > 1e-14)) return;
  for (let j = 0; j < 4; j++) {
    const w = Math.sqrt(clamp(mult - j, 0, 1));
    a[j] = w * ra[base + j]; c[j] = w * rc[base + j]; c2[j] = w * rc2[base + j];
  }
  const na = Math.sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
  for (let j = 0; j < 4; j++) a[j] = a[j] / na;
  const dot = c[0] * a[0] + c[1] * a[1] + c[2] * a[2] + c[3] * a[3];
  const dot2 = c2[0] * a[0] + c2[1] * a[1] + c2[2] * a[2] + c2[3] * a[3];
  for (let j = 0; j < 4; j++) { c[j] = c[j] - dot * a[j]; c2[j] = c2[j] - dot2 * a[j]; }
  const cs = Math.sqrt(clamp(mult - 1, 0, 1));
  const cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3];
  const cc2 = c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2] + c2[3] * c2[3];
  const nc = cc > 1e-12 ? cs / Math.sqrt(cc) : 0;
  const nc2 = cc2 > 1e-12 ? cs / Math.sqrt(cc2) : 0;
  const Ain = Math.sqrt(Kpp);
  const AL = Math.sqrt(Math.max(KqqL, 0));
  const AR = Math.sqrt(Math.max(KqqR, 0));
  const RL = AL > 1e-9 ? clamp(KpqL / (Ain * AL), -1, 1) : 0;
  const RR = AR > 1e-9 ? clamp(KpqR / (Ain * AR), -1, 1) : 0;
  const SL = Math.sqrt(1 - RL * RL);
  const SR = Math.sqrt(1 - RR * RR);
  for (let j = 0; j < 4; j++) {
    W.gi[base + j] = Ain * a[j];
    W.gl[base + j] = AL * (RL * a[j] + SL * nc * c[j]);
    W.gr[base + j] = AR * (RR * a[j] + SR * nc2 * c2[j]);
  }
}

// ---- analytic shapes -----------------------------------------------------------
function buildSphere(g, p) {
  const n = 1 + 9 * g;
  const theta = 0.06 + p * (PI - 0.12);
  gegenbauerNorm(n, cos(theta), RG);
  gegenbauerNorm(n, cos(Math.min(PI - 0.02, theta + 0.25)), RG2);
  for (let l = 1; l <= L; l++) {
    const lam = sphereEigen(l, n);
    const m = sphereMult(l, n);
    degree(l - 1, Math.sqrt(lam), lam, m, m, m, m * RG[l], m, m * RG2[l]);
  }
  return Math.sqrt(2);
}

function buildTorus(g, p) {
  const aa = 1 + 2 * g;
  const es = p * PI;
  for (let d = 0; d < L; d++) {
    const m = TPAIRS[d][0], n = TPAIRS[d][1];
    const mu = (m > 0 && n > 0) ? 4 : 2;
    const lam = m * m + n * n * (aa * aa);
    degree(d, Math.sqrt(lam), lam, mu, mu, mu,
      mu * cos(1.1 * m) * cos(n * (es - 0.7)), mu,
      mu * cos(1.9 * m) * cos(n * (es - 2.1)));
  }
  return 1;
}

function buildKlein(g, p) {
  const aa = 1 + 2 * g;
  const es = p * PI;
  for (let d = 0; d < L; d++) {
    const m = TPAIRS[d][0], n = TPAIRS[d][1];
    const lam = m * m + n * n * (aa * aa);
    const odd = (m % 2) === 1;
    let mu, w, fp, fL, fR;
    if (n === 0) {
      mu = odd ? 0 : 2; w = 4; fp = fL = fR = 1;
    } else {
      mu = m === 0 ? 1 : 2;
      w = m === 0 ? 4 : 8;
      if (odd) { fp = sin(n * es); fL = sin(0.7 * n); fR = sin(2.1 * n); }
      else { fp = cos(n * es); fL = cos(0.7 * n); fR = cos(2.1 * n); }
    }
    degree(d, Math.sqrt(lam), lam, mu, w * fp * fp, w * fL * fL,
      w * fp * fL * cos(1.1 * m), w * fR * fR, w * fp * fR * cos(1.9 * m));
  }
  return 1;
}

function buildMobius(g, p) {
  const aa = 2 + 10 * g;
  const ys = PI * (0.08 + 0.42 * p);
  for (let d = 0; d < L; d++) {
    const m = MPAIRS[d][0], n = MPAIRS[d][1];
    const lam = n * n + (m * m) / (aa * aa);
    const mu = m > 0 ? 2 : 1;
    const fp = sin(n * ys);
    const fL = sin(0.3 * PI * n);
    const fR = sin(0.62 * PI * n);
    degree(d, Math.sqrt(lam), 2 * lam, mu, mu * fp * fp, mu * fL * fL,
      mu * fp * fL * cos(0.9 * m), mu * fR * fR,
      mu * fp * fR * cos(2.3 * m));
  }
  return 1;
}

// ---- N-Ball --------------------------------------------------------------------
const XMAX = 44, HB = 0.01, MAXZ = 8, CACHE_MAX = 401;
const besselCache = new Map(); // order rounded to 4 decimals -> table

function besselSeries(nu, x) {
  if (x <= 0) return nu === 0 ? 1 : 0;
  let t = exp(nu * log(x / 2) - lgamma(nu + 1));
  let sum = t;
  const q = x * x / 4;
  for (let k = 1; k < 200; k++) {
    t = t * -q / (k * (k + nu));
    sum = sum + t;
    if (k > x && Math.abs(t) < 1e-17 * Math.abs(sum)) break;
  }
  return sum;
}

function makeBesselTable(nu) {
  const x0 = clamp(0.5 * nu, 0.5, 8);
  const S = Math.trunc((XMAX - x0) / HB);
  const out = new Float64Array(S + 1);
  const zeros = new Float64Array(MAXZ), dz = new Float64Array(MAXZ);
  let count = 0;
  const h = HB;
  const nu2 = nu * nu;
  let y = besselSeries(nu, x0);
  let yp = (nu / x0) * y - besselSeries(nu + 1, x0);
  out[0] = y;
  // Stage positions x0 + s h and the midpoints; per-position 1/x and
  // 1 - nu^2/x^2 off the y chain, the step end's reused by the next step.
  let xe = x0;
  let ie = 1 / xe;
  let ce = 1 - nu2 / (xe * xe);
  for (let s = 0; s < S; s++) {
    const ix = ie, cx = ce;
    const xm = xe + h / 2;
    const im = 1 / xm;
    const cm = 1 - nu2 / (xm * xm);
    xe = x0 + (s + 1) * h;
    ie = 1 / xe;
    ce = 1 - nu2 / (xe * xe);
    const k1y = yp;
    const k1p = -yp * ix - cx * y;
    const y2 = y + h / 2 * k1y, p2 = yp + h / 2 * k1p;
    const k2y = p2;
    const k2p = -p2 * im - cm * y2;
    const y3 = y + h / 2 * k2y, p3 = yp + h / 2 * k2p;
    const k3y = p3;
    const k3p = -p3 * im - cm * y3;
    const y4 = y + h * k3y, p4 = yp + h * k3p;
    const k4y = p4;
    const k4p = -p4 * ie - ce * y4;
    const yOld = y;
    y = y + h / 6 * (k1y + 2 * k2y + 2 * k3y + k4y);
    yp = yp + h / 6 * (k1p + 2 * k2p + 2 * k3p + k4p);
    out[s + 1] = y;
    if (((yOld < 0 && y >= 0) || (yOld >= 0 && y < 0)) && count < MAXZ) {
      zeros[count] = xe - h + h * yOld / (yOld - y);
      dz[count] = yp;
      count++;
    }
  }
  return { nu, x0, zeros, dz, count, y: out };
}

// The key is rounded, but a hit must be for exactly this order: the page's
// tables then stay identical to the plug-in's, which recomputes every time.
function besselTable(nu) {
  const key = Math.round(nu * 1e4) / 1e4;
  const hit = besselCache.get(key);
  if (hit && hit.nu === nu) {
    besselCache.delete(key);
    besselCache.set(key, hit);
    return hit;
  }
  const tab = makeBesselTable(nu);
  besselCache.delete(key);
  besselCache.set(key, tab);
  if (besselCache.size > CACHE_MAX) besselCache.delete(besselCache.keys().next().value);
  return tab;
}

function besselAt(b, x) {
  if (x < b.x0) return besselSeries(b.nu, x);
  const u = (x - b.x0) / HB;
  const i = Math.floor(u);
  const n = b.y.length;
  if (i < n - 1) return b.y[i] + (u - i) * (b.y[i + 1] - b.y[i]);
  return b.y[n - 1];
}

function buildBall(g, p) {
  const D = 1 + 7 * g;
  const e = 1 - D / 2;
  const rs = 0.05 + 0.9 * p;
  const rsE = pow(rs, e);
  const rLE = pow(0.62, e);
  const rRE = pow(0.74, e);
  const nG = Math.max(0.02, D - 1);
  gegenbauerNorm(nG, cos(0.9), RG);
  gegenbauerNorm(nG, cos(1.4), RG2);
  for (let l = 0; l < 16; l++) {
    const nu = l + D / 2 - 1;
    const b = besselTable(nu);
    let m = l === 0 ? 1 : (l === 1 ? D : sphereMult(l, D - 1));
    if (!Number.isFinite(m)) m = 0;
    for (let k = 0; k < 4; k++) {
      const d = 4 * l + k;
      if (k >= b.count) { degree(d, 1, 1, 0, 0, 0, 0, 0, 0); continue; }
      const z = b.zeros[k];
      const norm = Math.SQRT2 / Math.abs(b.dz[k]);
      const fs = rsE * besselAt(b, z * rs) * norm;
      const fL = rLE * besselAt(b, 0.62 * z) * norm;
      const fR = rRE * besselAt(b, 0.74 * z) * norm;
      degree(d, z, z * z, m, m * fs * fs, m * fL * fL, m * RG[l] * fs * fL, m * fR * fR,
        m * RG2[l] * fs * fR);
    }
  }
  return PI;
}

// ---- tabulated shapes ----------------------------------------------------------
// Koch Drum, Hyperbolic and Fractal String play stored eigen data
// (QUORVANE_TABLES from tables.js), one workspace slot per stored eigenvalue.
// The page tidies its own copy of the data (the global stays as loaded). If
// the data is missing these builders leave the workspace cleared: a silent
// table with no slot in use.
const NS = 9;
const tabulated = QUORVANE_TABLES;

function copySet(set) {
  return {
    lam: Float64Array.from(set.lam), s: Float64Array.from(set.s),
    l: Float64Array.from(set.l), r: Float64Array.from(set.r),
  };
}

// Sign: every eigenfunction positive at strike position 0, so that the Fractal
// String can interpolate neighbouring sets. Merge (tol > 0): eigenvalues the
// solver split by less than tol (relative) share their group's mean, at most
// 4 to a group.
function prep(set, n, tol) {
  for (let j = 0; j < n; j++) {
    if (!(set.s[NS * j] < 0)) continue;
    for (let i = 0; i < NS; i++) set.s[NS * j + i] = -set.s[NS * j + i];
    set.l[j] = -set.l[j];
    set.r[j] = -set.r[j];
  }
  if (!(tol > 0)) return set;
  let j = 0;
  while (j < n) {
    let k = j;
    while (k + 1 < n && set.lam[k + 1] - set.lam[k] < tol * set.lam[k] && k - j < 3) k++;
    let sum = 0;
    for (let m = j; m <= k; m++) sum = sum + set.lam[m];
    const mean = sum / (k - j + 1);
    for (let m = j; m <= k; m++) set.lam[m] = mean;
    j = k + 1;
  }
  return set;
}

// Tidied on first use: most sounds never play a tabulated shape, and the
// page starts sooner without copying every set.
let tidied = null;
function tidy() {
  if (tidied === null) {
    tidied = tabulated ? {
      koch: tabulated.koch.map(copySet),
      bolza: prep(copySet(tabulated.bolza), 256, 0.004),
      cantor: tabulated.cantor.sets.map((set) => prep(copySet(set), 128, 0)),
    } : { koch: null, bolza: null, cantor: null };
  }
  return tidied;
}

function strikeAt(set, j, p) {
  const u = clamp(p, 0, 1) * 8;
  const i0 = Math.min(7, Math.floor(u));
  const f = u - i0;
  const o = NS * j;
  return set.s[o + i0] * (1 - f) + set.s[o + i0 + 1] * f;
}

function numeric(set, n, scale, shift) {
  for (let j = 0; j < n; j++) {
    W.nat[j] = Math.sqrt(Math.max(1e-6, set.lam[j] - shift));
    W.lam[j] = set.lam[j] * scale;
    W.ok[j] = 1;
    W.gl[j] = set.l[j];
    W.gr[j] = set.r[j];
  }
}

function buildKoch(g, p) {
  const KOCH = tidy().koch;
  if (KOCH) {
    const set = KOCH[Math.min(3, Math.max(0, Math.floor(3 * g + 0.5)))];
    numeric(set, 256, 0.06, 0);
    for (let j = 0; j < 256; j++) W.gi[j] = strikeAt(set, j, p);
  }
  // The finest drum's lowest eigenvalue: in Free tuning iteration 3 sounds at the note.
  return Math.sqrt(39.57);
}

function buildBolza(g, p) {
  const BOLZA = tidy().bolza;
  if (BOLZA) {
    numeric(BOLZA, 256, 1, 0.25 * g);
    for (let j = 0; j < 256; j++) W.gi[j] = strikeAt(BOLZA, j, p);
  }
  return Math.sqrt(3.84);
}

function buildCantor(g, p) {
  const CANTOR = tidy().cantor;
  if (CANTOR) {
    // Interpolated in frequency, not in eigenvalue, as in the plug-in.
    const u = 10 * g;
    const i0 = Math.min(9, Math.floor(u));
    const f = u - i0;
    const A = CANTOR[i0], B = CANTOR[i0 + 1];
    for (let j = 0; j < 128; j++) {
      const nat = (1 - f) * Math.sqrt(A.lam[j]) + f * Math.sqrt(B.lam[j]);
      W.nat[j] = nat;
      W.lam[j] = 0.1 * nat * nat;
      W.ok[j] = 1;
      W.gi[j] = (1 - f) * strikeAt(A, j, p) + f * strikeAt(B, j, p);
      W.gl[j] = (1 - f) * A.l[j] + f * B.l[j];
      W.gr[j] = (1 - f) * A.r[j] + f * B.r[j];
    }
  }
  return PI;
}

// ---- assembly ------------------------------------------------------------------
const BUILDERS = [buildSphere, buildBall, buildTorus, buildKlein, buildMobius, buildKoch, buildBolza, buildCantor];

function strangeness(shape, g) {
  switch (shape) {
    case 0: return clamp((1 + 9 * g - 3) / 3, 0, 1);
    case 1: return clamp((1 + 7 * g - 3) / 3, 0, 1);
    case 2: return 0;
    case 3: return 1;
    case 4: return 0.6;
    case 5: return 0.25 * Math.floor(3 * g + 0.5);
    case 6: return 1;
    default: return clamp(1 - g, 0, 1);
  }
}

// options: { shape, geo, pos, tune, imperf, rho, bright, grain }
function build(o) {
  clearWorkspace();
  const shape = clamp(Math.trunc(Number(o.shape)) || 0, 0, 7);
  const g = clamp(o.geo, 0, 1);
  const p = clamp(o.pos, 0, 1);
  const freeRef = BUILDERS[shape](g, p);

  let lo = Infinity;
  for (let k = 0; k < M; k++) if (W.ok[k] && W.nat[k] < lo) lo = W.nat[k];
  if (!Number.isFinite(lo)) lo = 1;
  const ref = o.tune ? lo : freeRef;

  const q = 0.25 * o.rho * o.rho;
  const dI = 0.02 * o.imperf;
  const dG = (o.grain / 1200) * 0.6931;
  const ratio = new Float32Array(M), gi = new Float32Array(M), gl = new Float32Array(M), gr = new Float32Array(M);
  let e = 0;
  for (let k = 0; k < M; k++) {
    if (!W.ok[k]) { ratio[k] = 1; continue; }
    W.gi[k] = W.gi[k] * exp(-W.lam[k] * q) * pow(W.nat[k] / lo, -o.bright);
    ratio[k] = (W.nat[k] / ref) * (1 + dI * det[k]) * (1 + dG * gdet[k]);
    e = e + W.gi[k] * W.gi[k];
  }
  const gsc = e > 0 ? 1 / Math.sqrt(e) : 0;
  let eo = 0;
  for (let k = 0; k < M; k++) eo = eo + 0.5 * W.gi[k] * W.gi[k] * gsc * gsc * (W.gl[k] * W.gl[k] + W.gr[k] * W.gr[k]);
  const osc = eo > 0 ? 0.16 / Math.sqrt(eo) : 0;
  for (let k = 0; k < M; k++) {
    gi[k] = W.gi[k] * gsc;
    gl[k] = W.gl[k] * osc;
    gr[k] = W.gr[k] * osc;
  }
  return { ratio, gi, gl, gr, pitch: lo / ref, strange: strangeness(shape, g) };
}

// Build options from parameter values (identifier -> number) and the mod wheel (0..1).
function optionsFrom(P, wheel) {
  const shape = clamp(Math.trunc(P.shape) || 0, 0, 7);
  const hard = P.hard;
  const ex = Math.trunc(P.exciter) || 0;
  const mat = MATERIALS[clamp(Math.trunc(P.material) || 0, 0, 12)];
  return {
    shape,
    geo: clamp(P.geo + SHAPES[shape].mod * (wheel || 0), 0, 1),
    pos: P.pos,
    tune: P.tune >= 0.5,
    imperf: P.imperf,
    rho: ex === 0 ? 0.45 - 0.37 * hard : (ex === 1 ? 0.22 - 0.16 * hard : 0.25),
    bright: mat.bright,
    grain: mat.grain,
  };
}

export { L, K, M, SHAPES, TPAIRS, MPAIRS, build, optionsFrom, strangeness, besselTable, besselSeries, besselAt, prep, strikeAt };
export const random = Object.freeze({ ra, rc, rc2, det, gdet });
export const clearBesselCache = () => besselCache.clear();
export const besselCacheSize = () => besselCache.size;
export const hasTables = () => tabulated !== null;
// The tidied eigen data the tabulated builders read, and its helpers.
export const sets = Object.freeze({
  get koch() { return tidy().koch; },
  get bolza() { return tidy().bolza; },
  get cantor() { return tidy().cantor; },
});
