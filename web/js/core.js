// The page's copy of the mode-table kernels (log-gamma, sphere
// eigenvalues and multiplicities, normalised Gegenbauer values, Mulberry32), the
// parameter table and the material table; and `pace`, which decides when the
// live pictures draw.
//
// The plug-in computes the same numbers in C++ and both copies must agree to the
// last bit, so the transcendental functions here are not Math.exp/log/sin/cos/pow
// (whose last bit differs between engines and C libraries) but `dmath`, built
// from + - * / sqrt and floor only, operation for operation as in the plug-in.
// An ES module; the parameter and material tables come from params.js.
import { PAGE_PARAMS, PARAM, MATERIALS } from './params.js';

/** The values the page holds (params.js), kept here for the table builders and tools. */
export const PARAMS = PAGE_PARAMS;
export { PARAM, MATERIALS };

// The first use of local storage waits for the browser to load it; asking
// here, in the first module the page evaluates, overlaps that wait with the
// evaluation of the others instead of holding up the interface, which reads
// the stored values.
try { void globalThis.localStorage.length; } catch (e) { /* no storage (or Node): the interface copes */ }


// ---- dmath -------------------------------------------------------------
const F64 = new Float64Array(1);
const U32 = new Uint32Array(F64.buffer);
const HI = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 1 : 0; // little-endian: word 1
const LO = 1 - HI;
const POW2 = new Float64Array(2046); // 2^k for k = -1022..1023, made exactly by doubling
(function () {
  let v = 1;
  for (let k = 0; k <= 1023; k++) { POW2[k + 1022] = v; v *= 2; }
  v = 1;
  for (let k = 0; k >= -1022; k--) { POW2[k + 1022] = v; v /= 2; }
})();
const pow2 = (k) => POW2[k + 1022];
function scale(y, k) {
  if (k > 1023) return y * pow2(1023) * pow2(k - 1023);
  if (k < -1021) return y * pow2(k + 1000) * pow2(-1000);
  return y * pow2(k);
}
const ln2Hi = 6.93147180369123816490e-01;
const ln2Lo = 1.90821492927058770002e-10;

function exp(x) {
  if (x !== x) return x;
  if (x > 709.782712893384) return Infinity;
  if (x < -745.1332191019412) return 0;
  const invln2 = 1.44269504088896338700e+00;
  const P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
    P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
    P5 = 4.13813679705723846039e-08;
  const fk = Math.floor(x * invln2 + 0.5);
  const hi = x - fk * ln2Hi;
  const lo = fk * ln2Lo;
  const r = hi - lo;
  const t = r * r;
  const c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  const y = 1 - ((lo - (r * c) / (2 - c)) - hi);
  return scale(y, fk);
}

function log(x) {
  const Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
    Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
    Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
    Lg7 = 1.479819860511658591e-01;
  if (x !== x) return x;
  if (x < 0) return NaN;
  if (x === 0) return -Infinity;
  if (x === Infinity) return Infinity;
  let k = 0;
  if (x < 2.2250738585072014e-308) { k = -54; x *= 18014398509481984; }
  F64[0] = x;
  let hx = U32[HI] | 0;
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  const i = (hx + 0x95f64) & 0x100000;
  U32[HI] = hx | (i ^ 0x3ff00000);
  x = F64[0];
  k += i >> 20;
  const f = x - 1;
  const dk = k;
  if (f === 0) return k === 0 ? 0 : dk * ln2Hi + dk * ln2Lo;
  const s = f / (2 + f);
  const z = s * s;
  const w = z * z;
  const t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  const R = t2 + t1;
  if (((hx - 0x6147a) | (0x6b851 - hx)) > 0) {
    const hfsq = 0.5 * f * f;
    return dk * ln2Hi - ((hfsq - (s * (hfsq + R) + dk * ln2Lo)) - f);
  }
  return dk * ln2Hi - ((s * (f - R) - dk * ln2Lo) - f);
}

// Reduction by pi/2 (Cody-Waite, 33 + 33 + 33 + 53 bits); later stages only on
// heavy cancellation, judged from the exponents. Sets RED[0], RED[1]; returns the quadrant.
const RED = new Float64Array(2);
const expo = (v) => { F64[0] = v; return (U32[HI] >>> 20) & 0x7ff; };
function reduce(x) {
  const invpio2 = 6.36619772367581382433e-01;
  const pio2_1 = 1.57079632673412561417e+00;
  const pio2_1t = 6.07710050650619224932e-11;
  const pio2_2 = 6.07710050630396597660e-11;
  const pio2_2t = 2.02226624879595063154e-21;
  const pio2_3 = 2.02226624871116645580e-21;
  const pio2_3t = 8.47842766036889956997e-32;
  const ax = Math.abs(x);
  const j = expo(ax);
  const fn = Math.floor(ax * invpio2 + 0.5);
  let r = ax - fn * pio2_1;
  let w = fn * pio2_1t;
  let y0 = r - w;
  if (j - expo(y0) > 16) {
    let t = r;
    w = fn * pio2_2;
    r = t - w;
    w = fn * pio2_2t - ((t - r) - w);
    y0 = r - w;
    if (j - expo(y0) > 49) {
      t = r;
      w = fn * pio2_3;
      r = t - w;
      w = fn * pio2_3t - ((t - r) - w);
      y0 = r - w;
    }
  }
  let y1 = (r - y0) - w;
  let n = fn - 4 * Math.floor(fn * 0.25);
  if (x < 0) { y0 = -y0; y1 = -y1; n = (4 - n) & 3; }
  RED[0] = y0;
  RED[1] = y1;
  return n;
}
const S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
  S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
  S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
function kernelSin(x, y) {
  if (Math.abs(x) < 7.450580596923828e-9) return x;
  const z = x * x;
  const v = z * x;
  const r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}
function kernelSin0(x) {
  if (Math.abs(x) < 7.450580596923828e-9) return x;
  const z = x * x;
  const v = z * x;
  const r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x + v * (S1 + z * r);
}
function kernelCos(x, y) {
  const C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
    C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
    C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  F64[0] = x;
  const ix = U32[HI] & 0x7fffffff;
  if (ix < 0x3e400000) return 1;
  const z = x * x;
  const r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  if (ix < 0x3FD33333) return 1 - (0.5 * z - (z * r - x * y));
  let qx = 0.28125;
  if (ix <= 0x3fe90000) { U32[HI] = ix - 0x00200000; U32[LO] = 0; qx = F64[0]; }
  const hz = 0.5 * z - qx;
  const a = 1 - qx;
  return a - (hz - (z * r - x * y));
}
function sin(x) {
  if (!(Math.abs(x) < Infinity)) return x - x;
  if (Math.abs(x) <= 0.78539816339744827900) return kernelSin0(x);
  const q = reduce(x);
  const y0 = RED[0], y1 = RED[1];
  if (q === 0) return kernelSin(y0, y1);
  if (q === 1) return kernelCos(y0, y1);
  if (q === 2) return -kernelSin(y0, y1);
  return -kernelCos(y0, y1);
}
function cos(x) {
  if (!(Math.abs(x) < Infinity)) return x - x;
  if (Math.abs(x) <= 0.78539816339744827900) return kernelCos(x, 0);
  const q = reduce(x);
  const y0 = RED[0], y1 = RED[1];
  if (q === 0) return kernelCos(y0, y1);
  if (q === 1) return -kernelSin(y0, y1);
  if (q === 2) return -kernelCos(y0, y1);
  return kernelSin(y0, y1);
}
function pow(x, y) {
  if (y === 0 || x === 1) return 1;
  if (x !== x || y !== y) return x + y;
  if (x < 0) return NaN;
  if (x === 0) return y > 0 ? 0 : Infinity;
  return exp(y * log(x));
}
export const dmath = Object.freeze({ exp, log, sin, cos, pow });

// ---- kernels -----------------------------------------------------------
export const clamp = (x, a, b) => (x < a ? a : (x > b ? b : x));

const LANCZOS = [0.99999999999980993, 676.5203681218851, -1259.1392167224028,
  771.32342877765313, -176.61502916214059, 12.507343278686905,
  -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7];
export function lgamma(x) {
  if (x < 0.5) return log(Math.PI / Math.abs(sin(Math.PI * x))) - lgamma(1 - x);
  const y = x - 1;
  const t = y + 7.5;
  let A = LANCZOS[0];
  for (let i = 1; i <= 8; i++) A += LANCZOS[i] / (y + i);
  return 0.9189385332046727 + (y + 0.5) * log(t) - t + log(A);
}
export const sphereEigen = (l, n) => l * (l + n - 1);
export function sphereMult(l, n) {
  if (l === 0) return 1;
  return exp(log(2 * l + n - 1) + lgamma(l + n - 1) - lgamma(l + 1) - lgamma(n));
}
export const sphereRatio = (l, n, tune) => Math.sqrt(sphereEigen(l, n) / (tune ? n : 2));
export function gegenbauerNorm(n, x, out) {
  const N = out.length;
  const a = 0.5 * (n - 1);
  if (N > 0) out[0] = 1;
  if (N > 1) out[1] = x;
  for (let k = 1; k + 1 < N; k++) out[k + 1] = (2 * (k + a) * x * out[k] - k * out[k - 1]) / (k + 2 * a);
  return out;
}
export function mulberry(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t = (Math.imul(t ^ (t >>> 7), t | 61) + t ^ t) >>> 0;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---- when the live pictures draw ------------------------------------------
// An open editor that draws on every animation frame costs the machine more
// than the instrument it shows, so the pictures are drawn only when what
// they show has changed. `drawn` is what the last drawn frame showed: `at`,
// its time (ms); `tick`, the count of ticks that changed the pictures;
// `change`, the count of the page's own changes (values, table, pointer,
// size). `latest` holds the same counts now, `hidden` (the page is not
// shown), `sounding` (the pictures follow the ticks) and `step`, the time
// (ms) the turning view takes to move about a pixel at its rim (Infinity
// when it stands). Returns how long to wait before drawing: 0 draws now,
// Infinity waits for news.
const TICK_WAIT = 100; // while voices sound, the turn alone draws only when no tick came for this long
export function pace(drawn, now, latest) {
  if (latest.hidden) return Infinity;
  if (latest.change !== drawn.change || latest.tick !== drawn.tick) return 0;
  // While voices sound the ticks bring the frames (at most one each): the
  // turn moves the picture by itself only when they stop coming.
  const step = latest.sounding ? Math.max(latest.step, TICK_WAIT) : latest.step;
  if (!(step < Infinity)) return Infinity;
  return clamp(drawn.at + step - now, 0, step);
}
