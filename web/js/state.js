// The page's state and its messages: the page's copy of the parameter values
// (P) and the one way they change (setP), the plug-in's state applied without
// echo, local storage, and what the page sends. Other modules read and set the
// few values they share through `live`; what this module must tell the others
// (a picture to draw, the presets to show, the history to show) goes through
// `wiring`, which the entry module fills, so this module imports no view.
import { GLOBAL_IDS, PAGE_PARAMS as PLIST, PARAM as PDEF } from './params.js';
import * as HIST from './history.js';
import { QuorvaneAudio } from '../bridge.js';

performance.mark('quorvane-ui-start');

/** The values the modules share and set: */
export const live = {
  started: false, // the page has started: the user's changes reach the plug-in and become steps
  replaying: false, // an undo or redo is putting values back (they are no new step)
  tableDirty: true, // the page's copy of the mode table must be built again
  curPreset: '', // the current sound's name
  userPresets: [], // the user's presets: records of a name and values
  S: [1, 0, 0], // the strike point on the unit sphere
  wheel: 0, // the mod wheel, 0..1
  bendSemis: 0, // the pitch bend in semitones
  lastNote: 57, // the last note played
  viz: null, // the latest tick's picture of the voices, or null
  peakLoad: 0, // the engine's highest load the latest tick reported
  learnId: null, // the parameter waiting for a controller to learn, or null
  favs: null, // the favourite presets' names, built-in and user apart
  prevNow: -1, // the time (ms) of the last frame the degree energies moved to, or -1
};

/** What this module tells the views, filled by the entry module. */
export const wiring = { pictureChanged() {}, drawPresets() {}, showEdits() {} };

export const AUDIO = QuorvaneAudio;
export const NATIVE = !!(AUDIO && AUDIO.native && window.__JUCE__ && window.__JUCE__.backend);
export const IN_DAW = (function () {
  try {
    const d = window.__JUCE__ && window.__JUCE__.initialisationData;
    return !!(d && d.inDaw && d.inDaw[0]);
  } catch (e) { return false; }
})();
export const GLOBALS = new Set(GLOBAL_IDS);
const TKEYS = new Set(['shape', 'geo', 'pos', 'tune', 'imperf', 'hard', 'exciter', 'material']);
export const FORMAT = 'quorvane-instruments';

export const $ = (id) => document.getElementById(id);
export const fin = (x) => typeof x === 'number' && isFinite(x);
export const clamp = (x, a, b) => (x < a ? a : (x > b ? b : x));
export const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Local storage; a full or missing store is ignored.
export const store = {
  get(key) {
    try { const t = localStorage.getItem(key); return t === null ? null : JSON.parse(t); } catch (e) { return null; }
  },
  set(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* ignored */ }
  },
};

/** Sends m to the plug-in; false when it was too large to pass. */
export function send(m) {
  return AUDIO && typeof AUDIO.send === 'function' ? AUDIO.send(m) !== false : true;
}

// ---- values ---------------------------------------------------------------
export const P = {};
for (const d of PLIST) P[d.id] = d.def;
(function () {
  const saved = store.get('quorvane-v6');
  if (!isObj(saved)) return;
  for (const d of PLIST) if (fin(saved[d.id])) P[d.id] = clamp(saved[d.id], d.min, d.max);
})();

// The edit history (undo and redo: edits.js).
export const edits = HIST.createHistory();
export const recorder = HIST.createRecorder((step) => {
  edits.push(step);
  if (NATIVE) send({ t: 'histPush', step });
  wiring.showEdits();
});
export const ctl = {};   // id -> display function
export const META = {};  // id -> slider or fader record
let saveTimer = 0;

function scheduleSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => store.set('quorvane-v6', P), 400);
}

export function setP(id, value, quiet) {
  const d = PDEF[id];
  if (!d) return;
  let v = Number(value);
  if (!isFinite(v)) return;
  v = clamp(v, d.min, d.max);
  // The user's own changes become steps of the edit history; the plug-in's
  // state and the history's own replays do not.
  if (live.started && !live.replaying) recorder.note(id, P[id], v);
  P[id] = v;
  if (live.started) send({ t: 'p', k: id, v });
  if (TKEYS.has(id)) { live.tableDirty = true; wiring.pictureChanged(); }
  if (ctl[id]) ctl[id](v);
  if (!quiet) scheduleSave();
}

// Whether the plug-in plays an MPE zone: its switch, which it reports with its state.
export let mpeOn = false;
export function showMpe(on) {
  mpeOn = on === true;
  ctl.mpe(mpeOn ? 1 : 0);
}

export function applyExternal(values, name, mpe) {
  if (typeof mpe === 'boolean' && mpe !== mpeOn) showMpe(mpe);
  const was = live.started;
  live.started = false;
  try {
    if (isObj(values)) {
      for (const id of Object.keys(values)) {
        const d = PDEF[id];
        if (!d || id === 'strange') continue;
        const raw = Number(values[id]);
        if (!isFinite(raw)) continue;
        const v = clamp(raw, d.min, d.max);
        if (Math.abs(v - P[id]) > 1e-6) setP(id, v, true);
      }
    }
  } finally {
    live.started = was;
  }
  if (typeof name === 'string' && name !== live.curPreset) {
    live.curPreset = name;
    wiring.drawPresets();
  }
}

export function setNorm(id, t) {
  const d = PDEF[id];
  if (!d) return;
  t = clamp(Number(t), 0, 1);
  if (!isFinite(t)) return;
  let v = d.min + (d.max - d.min) * t;
  const m = META[id];
  if (m && m.map) v = m.map(v);
  setP(id, v);
}
