// When the pictures draw (only when what they show has changed) and the
// plug-in's tick and its picture of the voices.
import * as CORE from './core.js';
import { $, AUDIO, P, clamp, fin, isObj, live } from './state.js';
import { NVOICES, VIZ_LEN, geoEff, rebuild, table, view } from './picture.js';
import { drawObj } from './object.js';
import { drawSpec } from './partials.js';
import { drawMeter } from './meter.js';
import { lightKey, markVoices } from './keys.js';

// ---- when to draw ---------------------------------------------------------------------------
// The pictures are drawn only when what they show has changed: a tick that
// changed them, a change of the page's own (values, table, pointer, size), or
// the turning view having moved about a pixel at its rim (`quorvaneCore.pace`
// decides). Animation frames are asked for only when one is due: in silence a
// timer waits for the next step of the turn, and nothing runs while the page
// is not shown (hidden, or its window taken away, which the web view helper
// tells the page with a "quorvane-window" event).
export const drawn = { at: -Infinity, tick: 0, change: -1 };
export const latest = { tick: 0, change: 0, hidden: false, sounding: false, step: Infinity };
export const drawCount = { frames: 0, pictures: 0 }; // read by the tests and the benchmark
export const METER_STEP = 33; // the meter's frames while it falls: the tick's rate
const FRAME_SLACK = 8; // half a frame: a step due this soon is drawn in this frame
let frameId = 0;
let frameTimer = 0;
let frameTimerAt = Infinity;
let windowShown = true;

export function pictureChanged() { latest.change++; schedule(0); }

function schedule(wait) {
  if (latest.hidden || !(wait < Infinity) || frameId) return;
  if (wait <= 0) {
    if (frameTimer) { clearTimeout(frameTimer); frameTimer = 0; frameTimerAt = Infinity; }
    frameId = requestAnimationFrame(frame);
    return;
  }
  const at = performance.now() + wait;
  if (frameTimer && frameTimerAt <= at) return;
  clearTimeout(frameTimer);
  frameTimerAt = at;
  // The frame itself comes at the display's next refresh after the timer.
  frameTimer = setTimeout(() => {
    frameTimer = 0;
    frameTimerAt = Infinity;
    if (!frameId && !latest.hidden) frameId = requestAnimationFrame(frame);
  }, Math.max(0, wait - FRAME_SLACK));
}

export function showChanged() {
  const hidden = !!document.hidden || !windowShown;
  if (hidden === latest.hidden) return;
  latest.hidden = hidden;
  if (hidden) {
    if (frameId) cancelAnimationFrame(frameId);
    clearTimeout(frameTimer);
    frameId = frameTimer = 0;
    frameTimerAt = Infinity;
  } else {
    pictureChanged();
  }
}
document.addEventListener('visibilitychange', showChanged);
window.addEventListener('quorvane-window', (e) => {
  windowShown = !(e && e.detail && e.detail.shown === false);
  showChanged();
});

// How long (ms) the turning view takes to move about one pixel at its rim.
export function turnStep(now) {
  if (!(view.css > 0) || !table) return Infinity;
  const shape = clamp(Math.round(P.shape), 0, 7);
  let rate; // radians per millisecond, at the rim
  if (shape === 7) rate = 0.00005 * Math.abs(Math.cos(0.0002 * now));
  else {
    rate = 0.00013;
    if (shape === 0) {
      // The N-Sphere's inner shells turn too, faster the deeper they lie.
      const nS = 1 + 9 * geoEff();
      const shells = Math.min(8, Math.ceil(Math.max(0, nS - 2)));
      let inner = 0;
      for (let n = 1; n <= shells; n++) if (nS - 2 - (n - 1) > 0) inner = Math.max(inner, 0.00007 * n * (1 - 0.105 * n));
      rate += inner;
    }
  }
  return clamp(1 / (view.css * rate), 0, 250);
}

export function frame(now) {
  frameId = 0;
  if (latest.hidden) return;
  drawCount.frames++;
  if (live.tableDirty) rebuild();
  // The frame's time can lie before the timer that asked for it fired: the
  // pacing goes by the clock.
  const t = Math.max(now, performance.now());
  if (CORE.pace(drawn, t + FRAME_SLACK, latest) === 0) {
    drawn.at = t; drawn.tick = latest.tick; drawn.change = latest.change;
    drawCount.pictures++;
    drawObj(now);
    drawSpec();
  }
  const meterWait = drawMeter(now);
  latest.sounding = live.viz !== null && vizSounding;
  latest.step = turnStep(now);
  schedule(Math.min(CORE.pace(drawn, t, latest), meterWait));
}

// ---- tick and visualisation from the plug-in ----------------------------------------------------
const vizBufs = [new Float64Array(VIZ_LEN), new Float64Array(VIZ_LEN)];
let vizFlip = 0;
export let vizSeq = 0;
let vizSounding = true;
const pillShown = [NaN, NaN, NaN];
export function onViz(v) {
  if (!Array.isArray(v) || v.length < VIZ_LEN) return;
  const out = vizBufs[vizFlip ^= 1];
  for (let i = 0; i < VIZ_LEN; i++) { const x = v[i]; out[i] = typeof x === 'number' && isFinite(x) ? x : 0; }
  live.viz = out;
  markVoices(out);
  // Silence after silence leaves the partials picture as it was.
  let sounding = false;
  for (let i = 0; i < NVOICES && !sounding; i++) sounding = out[6 + 66 * i] > 0;
  if (sounding || vizSounding) vizSeq++;
  vizSounding = sounding;
  if (out[4] > live.peakLoad) live.peakLoad = out[4];
  const voices = Math.round(out[1]), modes = Math.round(out[2]), load = Math.round(100 * out[4]);
  if (voices !== pillShown[0] || modes !== pillShown[1]) {
    pillShown[0] = voices; pillShown[1] = modes;
    pillNumber('pillVoices', 0, String(voices));
    pillNumber('pillVoices', 1, String(modes));
  }
  if (load !== pillShown[2]) {
    pillShown[2] = load;
    pillNumber('pillLoad', 0, load + '%');
  }
}
// The pills keep their elements; only the numbers' text changes, tick after tick.
function pillNumber(id, i, text) {
  const b = $(id).getElementsByTagName('b')[i];
  if (b.firstChild && b.firstChild.nodeType === 3) b.firstChild.data = text;
  else b.textContent = text;
}

export let tickHeld = new Set();
let tickHeldSpare = new Set();
export function onTick(m) {
  if (!isObj(m)) return;
  if (fin(m.mod)) {
    const w = clamp(m.mod, 0, 1);
    if (Math.abs(w - live.wheel) > 1e-4) { live.wheel = w; live.tableDirty = true; }
  }
  if (fin(m.bend)) live.bendSemis = clamp(m.bend, -96, 96);
  if (Number.isInteger(m.note) && m.note >= 0 && m.note <= 127) live.lastNote = m.note;
  const now = tickHeldSpare;
  now.clear();
  if (Array.isArray(m.held)) for (const n of m.held) if (Number.isInteger(n) && n >= 24 && n <= 96) now.add(n);
  const was = tickHeld;
  tickHeld = now;
  tickHeldSpare = was;
  for (const n of was) if (!now.has(n)) lightKey(n);
  for (const n of now) if (!was.has(n)) lightKey(n);
  // A tick that changes what the pictures show draws them; the level alone
  // moves only the meter.
  const t = tickShown;
  if (t.viz !== vizSeq || t.note !== live.lastNote || t.bend !== live.bendSemis || live.tableDirty) {
    t.viz = vizSeq; t.note = live.lastNote; t.bend = live.bendSemis;
    latest.tick++;
    schedule(0);
  } else if (AUDIO && typeof AUDIO.level === 'function' && AUDIO.level() > 0) {
    schedule(0);
  }
}
const tickShown = { viz: 0, note: NaN, bend: NaN };
