// The partials picture on a log-frequency axis with the pitch readout, and
// the plug-in's tuning (its key frequencies and the scale's degrees).
import { $, clamp, fin, live } from './state.js';
import { NDEG, NVOICES, sizeCanvas, table } from './picture.js';
import { vizSeq } from './frames.js';
import { keyEls } from './keys.js';

// ---- the partials -------------------------------------------------------------------------
const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const F_LO = 30, F_HI = 21000, LOG_SPAN = Math.log(F_HI / F_LO);
let specCtx = null;
let specCols = new Float32Array(0);
let pitchText = '';
export const specDrawn = { table: null, viz: -1, note: NaN, bend: NaN, dpr: NaN, fp: NaN };
const AXIS_F = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
const AXIS_TEXT = AXIS_F.map((f) => (f >= 1000 ? (f / 1000) + 'k' : String(f)));
// The axis strip below the baseline never changes while the canvas keeps its
// size, so it is drawn once and later frames repaint only above it (unless a
// label's glyphs would reach up to the bars).
const specAxis = { w: 0, h: 0, dpr: 0, keep: false };

export function pitchReadout(fp) {
  const exact = 69 + 12 * Math.log2(fp / 440);
  const near = Math.round(exact);
  const c = Math.round(100 * (exact - near));
  const name = NOTE_NAMES[((near % 12) + 12) % 12] + (Math.floor(near / 12) - 1);
  return 'pitch ' + name + (c !== 0 ? (c > 0 ? ' +' : ' ') + c + 'c' : '') + '  ' + fp.toFixed(1) + ' Hz';
}

// ---- the tuning ----------------------------------------------------------------------------
// The plug-in's key frequencies (0: a key that plays nothing), or null while
// the keys are 12-TET.
let tuneKeys = null;
const MAX_SHOWN_DEGREES = 128;

function keyHz(n) {
  if (!tuneKeys) return 440 * Math.pow(2, (n - 69) / 12);
  const f = Number(tuneKeys[n]);
  return f > 0 && isFinite(f) ? f : 0;
}

function centsText(c) {
  return String(Number(Number(c).toFixed(2)));
}

export function onTuning(m) {
  if (!m || typeof m !== 'object') return;
  const keys = Array.isArray(m.keys) && m.keys.length === 128 ? m.keys.map(Number) : null;
  tuneKeys = keys;
  const cents = Array.isArray(m.cents) ? m.cents.filter((c) => fin(Number(c))).map(Number) : [];
  const scl = typeof m.scl === 'string' ? m.scl : '';
  const kbm = typeof m.kbm === 'string' ? m.kbm : '';
  const name = typeof m.name === 'string' && m.name.trim() ? m.name.trim() : (scl || '12-TET');
  $('tuneName').textContent = name + (m.midi === true ? ' (retuned by MIDI)' : '');
  $('tuneName').title = name;
  $('tuneFiles').textContent = [scl, kbm].filter((x) => x).join(' + ');
  $('tuneFiles').title = $('tuneFiles').textContent;
  showDegrees(cents.length ? cents : null);
  $('tuneErr').textContent = typeof m.error === 'string' ? m.error : '';
  for (const [n, k] of keyEls) k.classList.toggle('off', !(keyHz(n) > 0));
  specDrawn.table = null;
}

export function showDegrees(cents) {
  const list = cents || [100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200];
  const shown = list.slice(0, MAX_SHOWN_DEGREES).map(centsText);
  const more = list.length > MAX_SHOWN_DEGREES ? ' and ' + (list.length - MAX_SHOWN_DEGREES) + ' more' : '';
  $('tuneCents').textContent = 'Degrees in cents: 0, ' + shown.join(', ') + more;
}

const specX = (f, w) => w * Math.log(f / F_LO) / LOG_SPAN;
export function drawSpec() {
  const cv = $('spec');
  const { w, h, dpr, changed } = sizeCanvas(cv);
  if (!w || !h || !table) return;
  // The picture changes only with a tick, the table, the note or the size.
  const was = specDrawn;
  if (!changed && was.table === table && was.viz === vizSeq && was.note === live.lastNote
    && was.bend === live.bendSemis && was.dpr === dpr) return;
  was.table = table; was.viz = vizSeq; was.note = live.lastNote; was.bend = live.bendSemis; was.dpr = dpr;
  if (!specCtx) specCtx = cv.getContext('2d');
  const ctx = specCtx;
  const base = h - 14 * dpr;
  const ax = specAxis;
  if (changed || !ax.keep || ax.w !== w || ax.h !== h || ax.dpr !== dpr) {
    ctx.fillStyle = '#121315';
    ctx.fillRect(0, 0, w, h);
    ctx.font = (10 * dpr) + 'px system-ui, sans-serif';
    ctx.fillStyle = '#5c5f5d';
    ctx.textBaseline = 'bottom';
    let top = h;
    for (let i = 0; i < AXIS_F.length; i++) {
      const x = specX(AXIS_F[i], w);
      ctx.fillRect(x, h - 3 * dpr, dpr, 3 * dpr);
      ctx.fillText(AXIS_TEXT[i], x + 3 * dpr, h);
      const m = ctx.measureText(AXIS_TEXT[i]);
      top = Math.min(top, h - (fin(m.actualBoundingBoxAscent) ? m.actualBoundingBoxAscent : 10 * dpr) - 1);
    }
    ax.w = w; ax.h = h; ax.dpr = dpr;
    ax.keep = base >= 6 * dpr && top >= Math.ceil(base);
  } else {
    ctx.fillStyle = '#121315';
    ctx.fillRect(0, 0, w, Math.ceil(base));
  }
  const f0 = tuneKeys ? keyHz(live.lastNote) * Math.pow(2, live.bendSemis / 12) : 440 * Math.pow(2, (live.lastNote - 69 + live.bendSemis) / 12);
  const { ratio, gi } = table;
  ctx.fillStyle = 'rgba(111, 183, 201, 0.45)';
  ctx.beginPath();
  for (let k = 0; k < 256; k++) {
    if (gi[k] === 0) continue;
    const f = f0 * ratio[k];
    if (!(f >= F_LO && f <= F_HI)) continue;
    const bh = clamp((20 * Math.log10(Math.abs(gi[k])) + 70) / 70, 0.04, 1) * 0.3 * base;
    ctx.rect(specX(f, w), base - bh, dpr, bh);
  }
  ctx.fill();
  if (live.viz) {
    // Up to 4096 bars: merged into the tallest bar per pixel column first.
    if (specCols.length !== w) specCols = new Float32Array(w);
    specCols.fill(0);
    for (let v = 0; v < NVOICES; v++) {
      const o = 6 + 66 * v;
      const fv = live.viz[o];
      if (!(fv > 0)) continue;
      for (let d = 0; d < NDEG; d++) {
        const a = live.viz[o + 2 + d];
        if (!(a >= 1e-4)) continue;
        const bh = clamp((20 * Math.log10(a) + 80) / 74, 0, 1) * (base - 4 * dpr);
        for (let q = 4 * d; q < 4 * d + 4; q++) {
          if (gi[q] === 0) continue;
          const f = fv * ratio[q];
          if (!(f >= F_LO && f <= F_HI)) continue;
          const c0 = Math.max(0, Math.round(specX(f, w) - dpr)), c1 = Math.min(w, c0 + Math.round(2 * dpr));
          for (let c = c0; c < c1; c++) if (bh > specCols[c]) specCols[c] = bh;
        }
      }
    }
    ctx.fillStyle = 'rgba(201, 154, 75, 0.9)';
    ctx.beginPath();
    for (let c = 0; c < w;) {
      const hc = specCols[c];
      let e = c + 1;
      while (e < w && specCols[e] === hc) e++;
      if (hc > 0) ctx.rect(c, base - hc, e - c, hc);
      c = e;
    }
    ctx.fill();
  }
  const fp = f0 * table.pitch;
  ctx.fillStyle = '#c99a4b';
  ctx.fillRect(specX(fp, w) - dpr, 0, 2 * dpr, 6 * dpr);
  if (!(fp === was.fp)) {
    was.fp = fp;
    const text = fp > 0 && isFinite(fp) ? pitchReadout(fp) : '';
    if (text !== pitchText) { pitchText = text; $('pitch').textContent = text; }
  }
}
