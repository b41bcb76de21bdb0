// The editor page's interface script: the page's copy of the parameter values
// (P) and the one way they change (setP), every control with its value text and
// parser, MIDI learn by right-click, the presets panel and preset files, and the
// start-up through the bridge. Runs after core.js, tables.js, shapes.js,
// presets.js and bridge.js as a plain script; its top-level names are the
// page's globals.
//
// Everything that arrives from outside (the plug-in's messages, imported files,
// local storage) is untrusted: text reaches the page only through textContent
// and attribute setters, and numbers are checked to be finite before use.
'use strict';
performance.mark('quorvane-ui-start');

const CORE = window.quorvaneCore;
const OBJS = window.quorvaneShapes.SHAPES;
const MATS = CORE.MATERIALS;
const PDEF = CORE.PARAM;
const PLIST = CORE.PARAMS;
const AUDIO = window.QuorvaneAudio || null;
const NATIVE = !!(AUDIO && AUDIO.native && window.__JUCE__ && window.__JUCE__.backend);
const IN_DAW = (function () {
  try {
    const d = window.__JUCE__ && window.__JUCE__.initialisationData;
    return !!(d && d.inDaw && d.inDaw[0]);
  } catch (e) { return false; }
})();
const GLOBALS = new Set(['vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange']);
const TKEYS = new Set(['shape', 'geo', 'pos', 'tune', 'imperf', 'hard', 'exciter', 'material']);
const EXC_NAMES = ['Mallet', 'Pluck', 'Bow'];
const HARD_LABELS = ['Mallet hardness', 'Pick hardness', 'Bow pressure'];
const BODIES = (AUDIO && Array.isArray(AUDIO.BODIES) && AUDIO.BODIES.length === 7) ? AUDIO.BODIES
  : ['None', 'Wood Frame', 'Box', 'Guitar Body', 'Soundboard', 'Metal Tank', 'Cave'];
const FACTORY = Array.isArray(window.QUORVANE_PRESETS) ? window.QUORVANE_PRESETS : [];
const FORMAT = 'quorvane-instruments';

const $ = (id) => document.getElementById(id);
const fin = (x) => typeof x === 'number' && isFinite(x);
const clamp = (x, a, b) => (x < a ? a : (x > b ? b : x));
const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Local storage; a full or missing store is ignored.
const store = {
  get(key) {
    try { const t = localStorage.getItem(key); return t === null ? null : JSON.parse(t); } catch (e) { return null; }
  },
  set(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* ignored */ }
  },
};

function send(m) {
  if (AUDIO && typeof AUDIO.send === 'function') AUDIO.send(m);
}

// ---- values ---------------------------------------------------------------
const P = {};
for (const d of PLIST) P[d.id] = d.def;
(function () {
  const saved = store.get('quorvane-v6');
  if (!isObj(saved)) return;
  for (const d of PLIST) if (fin(saved[d.id])) P[d.id] = clamp(saved[d.id], d.min, d.max);
})();

let started = false;
let tableDirty = true;
// The edit history (undo and redo; the section near the end of this script).
const HIST = window.quorvaneHistory;
const edits = HIST.createHistory();
let replaying = false;
const recorder = HIST.createRecorder((step) => {
  edits.push(step);
  if (NATIVE) send({ t: 'histPush', step });
  showEdits();
});
const ctl = {};   // id -> display function
const META = {};  // id -> slider or fader record
let saveTimer = 0;

function scheduleSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => store.set('quorvane-v6', P), 400);
}

// The page's own sound module (outside the plug-in) would be told here; inside
// the plug-in every value reaches the sound as a parameter.
function soundSet(id, v) { /* no page-side sound in this build */ }

function setP(id, value, quiet) {
  const d = PDEF[id];
  if (!d) return;
  let v = Number(value);
  if (!isFinite(v)) return;
  v = clamp(v, d.min, d.max);
  // The user's own changes become steps of the edit history; the plug-in's
  // state and the history's own replays do not.
  if (started && !replaying) recorder.note(id, P[id], v);
  P[id] = v;
  if (started) send({ t: 'p', k: id, v });
  if (TKEYS.has(id)) { tableDirty = true; pictureChanged(); }
  soundSet(id, v);
  if (ctl[id]) ctl[id](v);
  if (!quiet) scheduleSave();
}

// Whether the plug-in plays an MPE zone: its switch, which it reports with its state.
let mpeOn = false;
function showMpe(on) {
  mpeOn = on === true;
  ctl.mpe(mpeOn ? 1 : 0);
}

function applyExternal(values, name, mpe) {
  if (typeof mpe === 'boolean' && mpe !== mpeOn) showMpe(mpe);
  const was = started;
  started = false;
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
    started = was;
  }
  if (typeof name === 'string' && name !== curPreset) {
    curPreset = name;
    drawPresets();
  }
}

function setNorm(id, t) {
  const d = PDEF[id];
  if (!d) return;
  t = clamp(Number(t), 0, 1);
  if (!isFinite(t)) return;
  let v = d.min + (d.max - d.min) * t;
  const m = META[id];
  if (m && m.map) v = m.map(v);
  setP(id, v);
}

// ---- value texts and parsers ------------------------------------------------
function num(text) {
  const m = String(text).match(/[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?/i);
  return m ? parseFloat(m[0]) : NaN;
}
const pct = (v) => Math.round(v * 100) + '%';
const parsePct = (t) => num(t) / 100;
const obj = () => OBJS[clamp(Math.round(P.shape), 0, 7)];
const matDecay = () => MATS[clamp(Math.round(P.material), 0, 12)].decay;

function micDb(v) {
  if (v < 0.02) return 'off';
  const s = (20 * Math.log10(2 * v * v) + 1e-9).toFixed(1);
  return s === '-0.0' ? '0.0' : s;
}
function micParse(text) {
  if (/off/i.test(text)) return 0;
  const x = num(text);
  return Math.sqrt(Math.pow(10, x / 20) / 2);
}
function geoMap(v) {
  const s = obj().steps;
  return s ? Math.round(v * s) / s : v;
}
const decayText = (v) => (matDecay() * Math.pow(4, 2 * v - 1)).toFixed(1) + ' s';
const decayParse = (t) => (Math.log(num(t) / matDecay()) / Math.log(4) + 1) / 2;
const hallText = (v) => (0.3 * Math.pow(40, v)).toFixed(2) + ' s';
const hallParse = (t) => Math.log(num(t) / 0.3) / Math.log(40);
const darkText = (v) => v.toFixed(2);
const widthText = (v) => (v < 0.01 ? 'mono' : Math.round(v * 200) + '%');
const widthParse = (t) => (/mono/i.test(t) ? 0 : num(t) / 200);
function panText(v) {
  const q = Math.round((v - 0.5) * 200);
  return q === 0 ? 'C' : (q < 0 ? 'L ' + (-q) : 'R ' + q);
}
function panParse(text) {
  const t = String(text);
  const digits = t.replace(/[^0-9.\-]/g, '');
  let q = digits ? parseFloat(digits) : 0;
  if (digits && !isFinite(q)) return NaN;
  if (/^\s*c/i.test(t)) q = 0;
  else if (/l/i.test(t)) q = -Math.abs(q);
  return 0.5 + q / 200;
}
const geoText = (v) => obj().geoText(v);
const geoParse = (t) => obj().geoParse(num(t));
function hardText(v) {
  const e = clamp(Math.round(P.exciter), 0, 2);
  if (e === 2) return pct(v);
  const w = e === 0 ? ['soft', 'medium', 'hard'] : ['finger', 'nail', 'pick'];
  return v < 0.33 ? w[0] : (v < 0.66 ? w[1] : w[2]);
}
const incText = (v) => String(Math.round(v * 100));
const glideText = (v) => (2 * v * v).toFixed(2) + ' s';
const glideParse = (t) => Math.sqrt(Math.max(0, num(t)) / 2);
function velText(v) {
  if (v < 0.4) return 'soft ' + pct(v);
  if (v > 0.6) return 'hard ' + pct(v);
  return 'linear';
}
const bendText = (v) => Math.round(v) + ' st';

// ---- tooltip -----------------------------------------------------------------
function showTip(e, text) {
  const tip = $('tip');
  tip.textContent = text;
  tip.removeAttribute('aria-hidden');
  tip.style.opacity = '1';
  const w = tip.offsetWidth;
  tip.style.left = Math.min(e.clientX + 14, window.innerWidth - w - 6) + 'px';
  tip.style.top = Math.max(4, e.clientY - 34) + 'px';
}
function hideTip() {
  const tip = $('tip');
  tip.style.opacity = '0';
  tip.setAttribute('aria-hidden', 'true');
}
function tipOn(element, textFn) {
  element.addEventListener('mouseenter', (e) => showTip(e, textFn()));
  element.addEventListener('mousemove', (e) => showTip(e, textFn()));
  element.addEventListener('mouseleave', hideTip);
}

// ---- sliders and faders ------------------------------------------------------
function labelBlock(text) {
  const lab = el('div', 'lab');
  const name = el('span', 'name', text);
  const cc = el('span', 'cc');
  lab.append(name, cc);
  return { lab, name, cc };
}

function hslider(container, id, label, formatter, map, reset, parser, step) {
  const row = el('div', 'ctl');
  row.dataset.id = id;
  const { lab, name, cc } = labelBlock(label);
  const track = el('div', 'hs');
  const rail = el('div', 'rail');
  const fill = el('div', 'fill');
  const thumb = el('div', 'thumb');
  rail.append(el('div', 'track'), fill, thumb);
  track.append(rail);
  const val = el('div', 'val');
  row.append(lab, track, val);
  container.append(row);
  const m = { id, kind: 'slider', row, label, nameEl: name, cc, track, rail, fill, thumb, val,
    fmt: formatter, parse: parser, map, reset, step, editing: false };
  META[id] = m;
  wire(m);
  ctl[id] = (v) => showValue(m, v);
  return m;
}

function fader(container, id, label, cls, formatter, parser) {
  const row = el('div', 'mic' + (cls ? ' ' + cls : ''));
  row.dataset.id = id;
  const val = el('div', 'val');
  const track = el('div', 'vf');
  const rail = el('div', 'rail');
  const fill = el('div', 'fill');
  const thumb = el('div', 'thumb');
  rail.append(el('div', 'track'), fill, thumb);
  track.append(rail);
  const { lab, name, cc } = labelBlock(label);
  row.append(val, track, lab);
  container.append(row);
  const m = { id, kind: 'fader', row, label, nameEl: name, cc, track, rail, fill, thumb, val,
    fmt: formatter, parse: parser, map: null, reset: null, step: null, editing: false };
  META[id] = m;
  wire(m);
  ctl[id] = (v) => showValue(m, v);
  return m;
}

function setLabel(id, text) {
  const m = META[id];
  if (!m) return;
  m.label = text;
  m.nameEl.textContent = text;
  m.track.setAttribute('aria-label', text);
}

function showValue(m, v) {
  const d = PDEF[m.id];
  const t = (v - d.min) / (d.max - d.min);
  const p = (t * 100) + '%';
  if (m.kind === 'slider') {
    m.fill.style.width = p;
    m.thumb.style.left = p;
  } else {
    m.fill.style.height = p;
    m.thumb.style.bottom = p;
  }
  const text = m.fmt(v);
  if (!m.editing) m.val.textContent = text;
  m.track.setAttribute('aria-valuenow', String(Math.round(v * 1000) / 1000));
  m.track.setAttribute('aria-valuetext', text);
}

function keyStep(m) {
  const d = PDEF[m.id];
  if (typeof m.step === 'function') return m.step();
  if (fin(m.step)) return m.step;
  return (d.max - d.min) / 100;
}

function wire(m) {
  const d = PDEF[m.id];
  const tr = m.track;
  tr.tabIndex = 0;
  tr.setAttribute('role', 'slider');
  tr.setAttribute('aria-label', m.label);
  tr.setAttribute('aria-valuemin', String(d.min));
  tr.setAttribute('aria-valuemax', String(d.max));
  if (m.kind === 'fader') tr.setAttribute('aria-orientation', 'vertical');

  tr.addEventListener('keydown', (e) => {
    let step = keyStep(m);
    if (e.shiftKey) step /= 10;
    const span = d.max - d.min;
    const v = P[m.id];
    let target = null;
    switch (e.key) {
      case 'ArrowRight': case 'ArrowUp': target = v + step; break;
      case 'ArrowLeft': case 'ArrowDown': target = v - step; break;
      case 'PageUp': target = v + 10 * step; break;
      case 'PageDown': target = v - 10 * step; break;
      case 'Home': target = d.min; break;
      case 'End': target = d.max; break;
      case 'Enter': e.preventDefault(); e.stopPropagation(); startEdit(m); return;
      default: return;
    }
    e.preventDefault();
    e.stopPropagation();
    setNorm(m.id, (target - d.min) / span);
  });

  dragger(m);

  m.thumb.addEventListener('dblclick', (e) => {
    e.preventDefault();
    const v = m.reset ? m.reset() : d.def;
    setNorm(m.id, (v - d.min) / (d.max - d.min));
  });

  m.val.addEventListener('click', (e) => { if (e.button === 0) startEdit(m); });

  m.row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    learnToggle(m.id);
  });

  tipOn(m.val, () => 'Click to type a value');
  tipOn(m.nameEl.parentNode, () => {
    const c = ccOf(m.id);
    return c !== null ? 'MIDI CC ' + c + ' - right-click to clear' : 'Right-click for MIDI learn';
  });
  m.row.addEventListener('mouseleave', hideTip);
}

// Some pointer sources report no modifiers; the keyboard's own word counts too.
let shiftHeld = false;
window.addEventListener('keydown', (e) => { if (e.key === 'Shift') shiftHeld = true; }, true);
window.addEventListener('keyup', (e) => { if (e.key === 'Shift') shiftHeld = false; }, true);
window.addEventListener('blur', () => { shiftHeld = false; });

function dragger(m) {
  const d = PDEF[m.id];
  let drag = null;
  m.thumb.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    m.track.focus({ preventScroll: true });
    if (!drag) recorder.begin();
    drag = { x: e.clientX, y: e.clientY, s: P[m.id], pid: e.pointerId };
    try { m.thumb.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    m.thumb.classList.add('grab');
  });
  m.thumb.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.pid) return;
    const dpx = m.kind === 'slider' ? e.clientX - drag.x : drag.y - e.clientY;
    const r = m.rail.getBoundingClientRect();
    const len = m.kind === 'slider' ? r.width : r.height;
    if (!(len > 0)) return;
    const k = e.shiftKey || shiftHeld ? 4 : 1;
    const span = d.max - d.min;
    setNorm(m.id, (drag.s + dpx / (len * k) * span - d.min) / span);
  });
  const end = () => {
    if (!drag) return;
    drag = null;
    m.thumb.classList.remove('grab');
    recorder.end();
  };
  m.thumb.addEventListener('pointerup', end);
  m.thumb.addEventListener('pointercancel', end);
  m.thumb.addEventListener('lostpointercapture', end);
}

function startEdit(m) {
  if (m.editing) return;
  m.editing = true;
  const old = m.val.textContent;
  const input = document.createElement('input');
  input.type = 'text';
  input.value = old;
  input.spellcheck = false;
  input.setAttribute('aria-label', m.label + ' value');
  m.val.textContent = '';
  m.val.append(input);
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    const text = input.value;
    m.editing = false;
    input.remove();
    const d = PDEF[m.id];
    const v = commit && text !== old ? (m.parse ? m.parse(text) : num(text) / 100) : NaN;
    if (fin(v)) setNorm(m.id, (v - d.min) / (d.max - d.min));
    else showValue(m, P[m.id]);
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') { e.preventDefault(); finish(true); m.track.focus(); }
    else if (e.key === 'Escape') { e.preventDefault(); finish(false); m.track.focus(); }
  });
  input.addEventListener('keyup', (e) => e.stopPropagation());
  input.addEventListener('blur', () => finish(true));
  input.addEventListener('click', (e) => e.stopPropagation());
  input.focus();
  input.select();
}

// ---- select boxes and switches -------------------------------------------------
function selectRow(container, id, label, names) {
  const row = el('div', 'ctl');
  row.dataset.id = id;
  const { lab } = labelBlock(label);
  const sel = document.createElement('select');
  sel.setAttribute('aria-label', label);
  names.forEach((n, i) => { const o = document.createElement('option'); o.value = String(i); o.textContent = n; sel.append(o); });
  row.append(lab, sel);
  container.append(row);
  let byPointer = false;
  sel.addEventListener('pointerdown', () => { byPointer = true; });
  sel.addEventListener('change', () => {
    setP(id, sel.selectedIndex);
    // After a choice by mouse the note keys work again at once; a keyboard
    // user keeps the focus where it is.
    if (byPointer) sel.blur();
    byPointer = false;
  });
  sel.addEventListener('keydown', (e) => e.stopPropagation());
  sel.addEventListener('keyup', (e) => e.stopPropagation());
  ctl[id] = (v) => { sel.selectedIndex = clamp(Math.round(v), 0, names.length - 1); };
  return sel;
}

function toggleRow(container, id, label, onText, offText, flip) {
  const row = el('div', 'ctl');
  row.dataset.id = id;
  const { lab } = labelBlock(label);
  const sw = el('button', 'sw');
  sw.type = 'button';
  sw.setAttribute('role', 'switch');
  sw.setAttribute('aria-label', label);
  const trk = el('span', 'trk');
  const txt = el('span', 'swt');
  sw.append(trk, txt);
  row.append(lab, sw);
  container.append(row);
  sw.addEventListener('click', flip || (() => setP(id, P[id] >= 0.5 ? 0 : 1)));
  ctl[id] = (v) => {
    const on = v >= 0.5;
    sw.setAttribute('aria-checked', on ? 'true' : 'false');
    txt.textContent = on ? onText : offText;
  };
  return sw;
}

// ---- icons and swatches (drawings of our own) ------------------------------------
const SVGNS = 'http://www.w3.org/2000/svg';
function starPath(cx, cy, n, ro, ri) {
  let d = '';
  for (let k = 0; k < n; k++) {
    const a = (k / n) * 2 * Math.PI - Math.PI / 2;
    const b = a + Math.PI / n;
    const px = (cx + ro * Math.cos(a)).toFixed(2), py = (cy + ro * Math.sin(a)).toFixed(2);
    const qx = (cx + ri * Math.cos(b)).toFixed(2), qy = (cy + ri * Math.sin(b)).toFixed(2);
    const a2 = a + 2 * Math.PI / n;
    const nx = (cx + ro * Math.cos(a2)).toFixed(2), ny = (cy + ro * Math.sin(a2)).toFixed(2);
    d += (k === 0 ? 'M' + px + ' ' + py : '') + ' Q' + qx + ' ' + qy + ' ' + nx + ' ' + ny;
  }
  return d + 'Z';
}
const ICONS = {
  obj: [
    [['circle', { cx: 20, cy: 20, r: 14 }], ['ellipse', { cx: 20, cy: 20, rx: 14, ry: 4.5 }]],
    [['circle', { cx: 20, cy: 20, r: 14 }], ['ellipse', { cx: 20, cy: 20, rx: 5, ry: 14 }],
      ['ellipse', { cx: 20, cy: 20, rx: 10.5, ry: 14 }], ['circle', { cx: 20, cy: 20, r: 1.7, fill: 'currentColor' }]],
    [['ellipse', { cx: 20, cy: 20, rx: 16, ry: 10 }], ['path', { d: 'M10.5 19 Q20 26.5 29.5 19' }],
      ['path', { d: 'M13.5 21.6 Q20 16.2 26.5 21.6' }]],
    [['path', { d: 'M23 34 C9 34 7 21 11 13 C14 7 23 6.5 24.5 12.5 C26 18.5 19.5 20 19.5 26 C19.5 31.5 30 31.5 31.5 24.5 C33 17.5 28 15 24.5 17' }],
      ['path', { d: 'M24.5 12.5 C25.5 8 30 6 33 8' }]],
    [['path', { d: 'M5 20 C5 11 15 11 20 20 C25 29 35 29 35 20 C35 11 25 11 20 20 C15 29 5 29 5 20 Z' }],
      ['path', { d: 'M9.5 20 C9.5 15.5 14 15 17 18.5' }], ['path', { d: 'M30.5 20 C30.5 24.5 26 25 23 21.5' }]],
    [['polygon', { points: '20,5.5 32.5,27 7.5,27' }], ['polygon', { points: '20,34.5 7.5,13 32.5,13' }]],
    [['circle', { cx: 20, cy: 20, r: 15.5 }], ['path', { d: starPath(20, 20, 8, 13, 5.2) }]],
    [['path', { d: 'M6 12 H34 M6 20 H15 M25 20 H34 M6 28 H9 M12 28 H15 M25 28 H28 M31 28 H34', 'stroke-width': 3 }]],
  ],
  exc: [
    [['path', { d: 'M9 33 L24.5 15.5' }], ['circle', { cx: 28, cy: 11.5, r: 6 }]],
    [['path', { d: 'M20 34 C13 27 8.5 18.5 9.5 12.5 C10.5 7 29.5 7 30.5 12.5 C31.5 18.5 27 27 20 34 Z' }],
      ['path', { d: 'M20 13 v6' }]],
    [['path', { d: 'M20 4 V36' }], ['path', { d: 'M5 29 Q19 14 35 8' }], ['path', { d: 'M6.5 31.5 L35 11', 'stroke-width': 1 }]],
  ],
};
const iconCache = {};
function icon(kind, i) {
  const key = kind + i;
  if (!iconCache[key]) {
    const svg = document.createElementNS(SVGNS, 'svg');
    svg.setAttribute('viewBox', '0 0 40 40');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.6');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    for (const [tag, attrs] of ICONS[kind][i]) {
      const c = document.createElementNS(SVGNS, tag);
      for (const a of Object.keys(attrs)) c.setAttribute(a, String(attrs[a]));
      svg.append(c);
    }
    iconCache[key] = svg;
  }
  return iconCache[key].cloneNode(true);
}

const SWATCH = [
  'repeating-linear-gradient(100deg, rgba(40,14,0,.28) 0 2px, transparent 2px 7px)',
  'linear-gradient(160deg, rgba(255,255,255,.4), transparent 40%, rgba(0,0,0,.3) 75%)',
  'radial-gradient(circle at 32% 30%, rgba(255,240,200,.45), transparent 60%)',
  'linear-gradient(135deg, rgba(255,255,230,.35), transparent 45%, rgba(60,30,0,.3))',
  'repeating-linear-gradient(90deg, rgba(255,255,255,.14) 0 1px, transparent 1px 4px)',
  'linear-gradient(135deg, rgba(255,255,255,.55) 0 14%, transparent 26% 58%, rgba(255,255,255,.2) 64%, transparent 72%)',
  'radial-gradient(circle at 70% 28%, rgba(255,255,255,.55), transparent 50%)',
  'repeating-linear-gradient(170deg, rgba(0,0,0,.22) 0 2px, transparent 2px 6px)',
  'linear-gradient(120deg, rgba(255,255,255,.6), transparent 38%), linear-gradient(300deg, rgba(255,255,255,.3), transparent 35%)',
  'repeating-linear-gradient(0deg, rgba(70,50,0,.2) 0 1px, transparent 1px 5px)',
  'radial-gradient(rgba(60,20,0,.3) 1px, transparent 1.6px) 0 0 / 6px 6px',
  'radial-gradient(circle at 50% 50%, rgba(255,255,255,.6), transparent 42%), radial-gradient(circle at 20% 80%, rgba(255,255,255,.35), transparent 25%)',
  'linear-gradient(135deg, rgba(0,0,0,.45), transparent 50%, rgba(255,255,255,.35))',
];

function tiles(container, id, names, makeIcon, tipFn) {
  const btns = names.map((n, i) => {
    const b = el('button', 'tile');
    b.type = 'button';
    b.setAttribute('aria-pressed', 'false');
    b.append(makeIcon(i), el('span', 'tn', n));
    container.append(b);
    if (tipFn) tipOn(b, () => tipFn(i));
    return b;
  });
  return btns;
}
function markTiles(btns, v) {
  const i = Math.round(v);
  btns.forEach((b, k) => b.setAttribute('aria-pressed', k === i ? 'true' : 'false'));
}

// ---- MIDI learn on the page --------------------------------------------------------
let ccMap = {};
let learnId = null;
(function () {
  const saved = store.get('quorvane-cc');
  if (isObj(saved)) ccMap = cleanMap(saved);
})();

function cleanMap(map) {
  const out = {};
  if (!isObj(map)) return out;
  for (const k of Object.keys(map)) if (/^\d{1,3}$/.test(k) && typeof map[k] === 'string' && PDEF[map[k]]) out[k] = map[k];
  return out;
}
function ccOf(id) {
  for (const k of Object.keys(ccMap)) if (ccMap[k] === id) return k;
  return null;
}
function learnToggle(id) {
  const c = ccOf(id);
  const cancel = learnId === id;
  const clear = !cancel && c !== null ? 1 : 0;
  if (NATIVE) {
    send({ t: 'learn', id: cancel ? '' : id, clear });
    return;
  }
  if (clear) {
    for (const k of Object.keys(ccMap)) if (ccMap[k] === id) delete ccMap[k];
    learnId = null;
    store.set('quorvane-cc', ccMap);
  } else {
    learnId = cancel ? null : id;
  }
  showLearn();
}
function onLearn(map, learning) {
  ccMap = cleanMap(map);
  learnId = typeof learning === 'string' && learning !== '' ? learning : null;
  showLearn();
}
function showLearn() {
  for (const id of Object.keys(META)) {
    const m = META[id];
    const waiting = id === learnId;
    const c = ccOf(id);
    m.row.classList.toggle('learn', waiting);
    m.cc.textContent = waiting ? 'move a MIDI knob' : (c !== null ? 'CC ' + c : '');
  }
}

// ---- building the controls ---------------------------------------------------------
const OBJ_TILES = [], EXC_TILES = [], MAT_TILES = [];

function buildControls() {
  // material swatches
  MATS.forEach((m, i) => {
    const b = el('button', 'mat');
    b.type = 'button';
    b.setAttribute('aria-pressed', 'false');
    const sw = el('span', 'sw8');
    sw.style.background = SWATCH[i] + ', linear-gradient(160deg, rgba(255,255,255,.12), rgba(0,0,0,.28)), ' + m.colour;
    b.append(sw, el('span', 'tn', m.name));
    b.addEventListener('click', () => setP('material', i));
    $('mats').append(b);
    MAT_TILES.push(b);
  });
  ctl.material = (v) => {
    markTiles(MAT_TILES, v);
    $('mname').textContent = MATS[clamp(Math.round(v), 0, 12)].name;
    if (ctl.decay) ctl.decay(P.decay);
  };
  hslider($('gMat'), 'decay', 'Decay', decayText, null, null, decayParse);

  const mics = [['micClose', 'Close'], ['mic2m', '2 Meter'], ['micAud', 'Audience'], ['micAmb', 'Ambience']];
  for (const [id, label] of mics) fader($('gMics'), id, label, '', micDb, micParse);
  hslider($('gRoom'), 'hall', 'Hall decay', hallText, null, null, hallParse);
  hslider($('gRoom'), 'dark', 'Darkness', darkText, null, null, num);

  hslider($('gOut'), 'vol', 'Volume', pct, null, null, parsePct);
  hslider($('gOut'), 'width', 'Width', widthText, null, null, widthParse);
  hslider($('gOut'), 'pan', 'Pan', panText, null, null, panParse);

  tiles($('shapes'), 'shape', OBJS.map((o) => o.name), (i) => icon('obj', i), (i) => OBJS[i].desc)
    .forEach((b, i) => {
      OBJ_TILES.push(b);
      b.addEventListener('click', () => {
        if (i === Math.round(P.shape)) return;
        setP('shape', i);
        setP('geo', OBJS[i].def);
      });
    });
  ctl.shape = (v) => {
    markTiles(OBJ_TILES, v);
    const o = OBJS[clamp(Math.round(v), 0, 7)];
    setLabel('geo', o.pname);
    setLabel('pos', o.sname);
    $('title').textContent = o.name;
    $('info').textContent = o.desc;
    if (ctl.geo) ctl.geo(P.geo);
  };
  hslider($('gObj'), 'geo', 'Dimensions', geoText, geoMap, () => obj().def, geoParse,
    () => (obj().steps ? 1 / obj().steps : 0.01));
  hslider($('gObj'), 'pos', 'Strike point', pct, null, null, parsePct);
  hslider($('gObj'), 'imperf', 'Imperfection', pct, null, null, parsePct);
  toggleRow($('gObj'), 'tune', 'Tune to note', 'lowest partial on the note', 'free: pitch follows the geometry');

  tiles($('excs'), 'exciter', EXC_NAMES, (i) => icon('exc', i)).forEach((b, i) => {
    EXC_TILES.push(b);
    b.addEventListener('click', () => setP('exciter', i));
  });
  ctl.exciter = (v) => {
    markTiles(EXC_TILES, v);
    setLabel('hard', HARD_LABELS[clamp(Math.round(v), 0, 2)]);
    if (ctl.hard) ctl.hard(P.hard);
  };
  hslider($('gExc'), 'hard', 'Mallet hardness', hardText, null, null, parsePct);

  const all = fader($('gInc'), 'inc', 'All', 'all', incText, parsePct);
  tipOn(all.track, () => 'Scales the incidental sounds to the right');
  const incs = [
    ['iContact', 'Contact', 'Approach hiss, pick slip and click, rosin noise'],
    ['iBuzz', 'Buzz', 'A rattle that only wakes on hard hits'],
    ['iMount', 'Mount', 'The stand the object hangs on'],
    ['iGlide', 'Glide', 'Hard hits go sharp and settle'],
    ['iCouple', 'Coupling', 'Energy moves between partials in loud notes'],
    ['iSymp', 'Sympathy', 'Ringing notes feed each other'],
    ['iSlice', 'Rift', 'A rough, breathy noise that follows the vibration. It grows the stranger the object is, and is silent on ordinary objects.'],
  ];
  for (const [id, label, text] of incs) {
    const m = fader($('gInc'), id, label, '', incText, parsePct);
    tipOn(m.track, () => text);
  }

  selectRow($('gBody'), 'body', 'Body', BODIES);
  hslider($('gBody'), 'bodyMix', 'Body mix', pct, null, null, parsePct);

  selectRow($('gPlay'), 'mono', 'Voices', ['Polyphonic', 'Mono (retrigger)', 'Legato']);
  hslider($('gPlay'), 'glide', 'Glide (mono)', glideText, null, null, glideParse);
  toggleRow($('gPlay'), 'ring', 'Ring out', 'rings to the end, no pedal needed', 'key release damps the note');
  hslider($('gPlay'), 'vary', 'Variation', pct, null, null, parsePct);

  hslider($('gPlayer'), 'velCurve', 'Velocity', velText, null, null, parsePct);
  hslider($('gPlayer'), 'bendRange', 'Bend range', bendText, (v) => Math.round(v), null, num, 1);
  // Not a parameter: the plug-in keeps the zones with its state, away from presets.
  toggleRow($('gPlayer'), 'mpe', 'MPE', 'each channel its own finger', 'channels ignored', () => {
    showMpe(!mpeOn);
    send({ t: 'mpe', v: mpeOn ? 1 : 0 });
  });
  showMpe(false);

  for (const d of PLIST) if (ctl[d.id]) ctl[d.id](P[d.id]);

  $('about').addEventListener('click', () => {
    const info = $('info');
    info.hidden = !info.hidden;
    $('about').classList.toggle('on', !info.hidden);
    $('about').setAttribute('aria-pressed', info.hidden ? 'false' : 'true');
  });
}

// ---- collapsible sections ----------------------------------------------------------------
const SECTIONS_KEY = 'quorvane-sections-2';
function buildSections() {
  const stored = store.get(SECTIONS_KEY);
  const state = isObj(stored) ? stored : {};
  const secs = Array.from(document.querySelectorAll('[data-sec]'));
  const apply = (sec, folded) => {
    sec.classList.toggle('closed', folded);
    sec.querySelector('.sh').setAttribute('aria-expanded', folded ? 'false' : 'true');
  };
  for (const sec of secs) {
    const key = sec.dataset.sec;
    const folded = typeof state[key] === 'boolean' ? state[key] : sec.dataset.closed === '1';
    const h = sec.querySelector('.sh');
    h.setAttribute('role', 'button');
    h.tabIndex = 0;
    apply(sec, folded);
    const flip = () => {
      const now = !sec.classList.contains('closed');
      apply(sec, now);
      const all = {};
      for (const s of secs) all[s.dataset.sec] = s.classList.contains('closed');
      store.set(SECTIONS_KEY, all);
    };
    h.addEventListener('click', flip);
    h.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); e.stopPropagation(); flip(); }
    });
  }
}

// ---- presets ------------------------------------------------------------------------------
let userPresets = cleanList(store.get('quorvane-presets-v4'));
let curPreset = '';
let tuned = (function () {
  const t = store.get('quorvane-tuned-v7');
  const out = {};
  if (isObj(t)) for (const k of Object.keys(t)) if (isObj(t[k])) out[k] = t[k];
  return out;
})();

// Only records with a text name and an object of values are kept.
function cleanList(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((r) => isObj(r) && typeof r.name === 'string' && isObj(r.p));
}

function snapshot() {
  const out = {};
  for (const d of PLIST) if (!GLOBALS.has(d.id)) out[d.id] = Math.round(P[d.id] * 10000) / 10000;
  return out;
}

function applyPreset(name, values) {
  const vals = isObj(values) ? values : {};
  for (const d of PLIST) {
    if (GLOBALS.has(d.id)) continue;
    setP(d.id, fin(vals[d.id]) ? vals[d.id] : d.def, true);
  }
  if (started && !replaying) recorder.noteName(curPreset, name);
  curPreset = name;
  strikeFromPos();
  drawPresets();
  store.set('quorvane-v6', P);
  if (NATIVE) send({ t: 'presetName', name });
}

function fileName(n) {
  const s = String(n).replace(/[^A-Za-z0-9 _.()\-]/g, '').trim().replace(/ +/g, '-');
  return s || 'sound';
}

function storePresets() {
  if (NATIVE) send({ t: 'userSave', list: userPresets });
  else store.set('quorvane-presets-v4', userPresets);
}
function storeTuned() { store.set('quorvane-tuned-v7', tuned); }

function download(name, object) {
  const text = JSON.stringify(object, null, 1);
  if (NATIVE) { send({ t: 'export', name, text }); return; }
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function presetFile(records) { return { format: FORMAT, version: 1, presets: records }; }

function exportCurrent() {
  const name = curPreset || $('pname').value.trim() || 'Untitled';
  download(fileName(name) + '.quorvane.json', presetFile([{ name, p: snapshot() }]));
}
function exportBank() {
  const list = FACTORY.map((f) => ({ name: f.name, p: tuned[f.name] || f.p })).concat(userPresets);
  download('quorvane-bank.quorvane.json', presetFile(list));
}

function iconIndex(v, max) { return fin(v) ? clamp(Math.round(v), 0, max) : 0; }

// The list can hold hundreds of rows, so a row is a clone of one template, its
// icons are plain elements painted through a mask made once per drawing (so
// they still take the text colour), and one listener on the list serves every
// row through `rowActions`.
let rowActions = [];
let rowTemplate = null;
let rowTemplateDel = null;
function buildRowTemplate() {
  const sheet = Array.from(document.styleSheets).find((sh) => /style\.css$/.test(sh.href || ''));
  if (sheet) {
    const ser = new XMLSerializer();
    for (const kind of ['obj', 'exc']) {
      ICONS[kind].forEach((_, i) => {
        const svg = icon(kind, i);
        svg.setAttribute('xmlns', SVGNS);
        svg.setAttribute('stroke', '#000');
        for (const c of svg.querySelectorAll('[fill="currentColor"]')) c.setAttribute('fill', '#000');
        const url = 'url("data:image/svg+xml,' + encodeURIComponent(ser.serializeToString(svg)) + '")';
        try {
          sheet.insertRule('.ico.' + kind + i + ' { -webkit-mask-image: ' + url + '; mask-image: ' + url + '; }', sheet.cssRules.length);
        } catch (e) { /* the icon stays a plain square */ }
      });
    }
  }
  const row = el('div', 'prest');
  const pick = el('div', 'pick');
  pick.setAttribute('role', 'button');
  pick.tabIndex = 0;
  const i1 = el('span', 'ico');
  const i2 = el('span', 'ico');
  i1.setAttribute('aria-hidden', 'true');
  i2.setAttribute('aria-hidden', 'true');
  pick.append(i1, i2, el('span', 'pn'));
  const star = el('button', 'fav', '\u2605');
  star.type = 'button';
  row.append(pick, star);
  rowTemplate = row;
  rowTemplateDel = row.cloneNode(true);
  const del = el('button', 'del', 'x');
  del.type = 'button';
  rowTemplateDel.append(del);
}

function preRow(name, values, opts) {
  const vals = isObj(values) ? values : {};
  const s = iconIndex(vals.shape, 7), x = iconIndex(vals.exciter, 2);
  const plainDel = opts.del && !opts.tunedMark;
  const row = (plainDel ? rowTemplateDel : rowTemplate).cloneNode(true);
  row.setAttribute('data-i', String(rowActions.length));
  rowActions.push(opts);
  const pick = row.firstChild;
  pick.firstChild.className = 'ico obj' + s;
  pick.firstChild.nextSibling.className = 'ico exc' + x;
  pick.lastChild.textContent = name;
  pick.setAttribute('aria-label', 'Preset ' + name + ', ' + OBJS[s].name + ', ' + EXC_NAMES[x]);
  const star = pick.nextSibling;
  star.setAttribute('aria-label', 'Favourite: ' + name);
  markStar(star, isFav(opts.kind, name));
  if (name === curPreset) {
    row.classList.add('sel');
    pick.setAttribute('aria-current', 'true');
  }
  if (opts.tunedMark) {
    const dot = el('span', 'dot');
    dot.setAttribute('aria-hidden', 'true');
    row.append(dot);
  }
  if (plainDel) row.lastChild.setAttribute('aria-label', 'Delete ' + name);
  else if (opts.del) {
    const del = el('button', 'del', 'x');
    del.type = 'button';
    del.setAttribute('aria-label', 'Discard changes to ' + name);
    row.append(del);
  }
  return row;
}

function wirePresetList(list) {
  const actionOf = (e) => {
    const row = e.target instanceof Element ? e.target.closest('.prest') : null;
    return row ? rowActions[Number(row.dataset.i)] : null;
  };
  list.addEventListener('click', (e) => {
    const a = actionOf(e);
    if (!a) return;
    if (e.target.closest('.del')) { hideTip(); if (a.del) a.del(); }
    else if (e.target.closest('.fav')) toggleFav(a, e.target.closest('.fav'));
    else if (e.target.closest('.pick')) a.apply();
  });
  list.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target.classList && e.target.classList.contains('pick')) {
      e.preventDefault();
      e.stopPropagation();
      const a = actionOf(e);
      if (a) a.apply();
    }
  });
  list.addEventListener('mouseover', (e) => {
    const del = e.target instanceof Element ? e.target.closest('.del') : null;
    const a = del ? actionOf(e) : null;
    if (a && a.delTip) showTip(e, a.delTip);
  });
  list.addEventListener('mouseout', (e) => {
    if (e.target instanceof Element && e.target.closest('.del')) hideTip();
  });
}

// Favourites are the user's own marks, kept in local storage by name apart
// for built-in and user presets; a mark whose preset is gone is only unused.
const FAV_KEY = 'quorvane-favourites';
let favs = loadFavs();
let favOnly = false;
function loadFavs() {
  const s = store.get(FAV_KEY);
  const names = (list) => new Set(Array.isArray(list) ? list.filter((n) => typeof n === 'string') : []);
  return { factory: names(isObj(s) ? s.factory : null), user: names(isObj(s) ? s.user : null) };
}
function storeFavs() { store.set(FAV_KEY, { factory: Array.from(favs.factory), user: Array.from(favs.user) }); }
const isFav = (kind, name) => !!favs[kind] && favs[kind].has(name);
function markStar(star, on) {
  star.setAttribute('aria-pressed', on ? 'true' : 'false');
  star.textContent = on ? '\u2605' : '\u2606';
}
function toggleFav(a, star) {
  const set = favs[a.kind];
  if (set.has(a.name)) set.delete(a.name);
  else set.add(a.name);
  storeFavs();
  if (!favOnly) { markStar(star, isFav(a.kind, a.name)); return; }
  // The row may leave the list: the focus stays at the same place in it.
  const stars = Array.from($('presets').querySelectorAll('.fav'));
  const at = stars.indexOf(star);
  const had = document.activeElement === star;
  drawPresets();
  const now = $('presets').querySelectorAll('.fav');
  if (had) (now[Math.min(at, now.length - 1)] || $('pfav')).focus();
}

function drawPresets() {
  const list = $('presets');
  const btn = $('psaveCur');
  if (curPreset) { btn.disabled = false; btn.textContent = 'Save changes to "' + curPreset + '"'; }
  else { btn.disabled = true; btn.textContent = 'Save changes (pick a preset)'; }
  const query = $('psearch').value.trim().toLowerCase();
  const shown = (kind, name) => (!query || name.toLowerCase().includes(query)) && (!favOnly || isFav(kind, name));
  const frag = document.createDocumentFragment();
  rowActions = [];
  const mine = userPresets.filter((r) => shown('user', r.name));
  if (mine.length) {
    frag.append(el('div', 'grouphead', 'Yours'));
    mine.forEach((r) => {
      frag.append(preRow(r.name, r.p, {
        kind: 'user',
        name: r.name,
        apply: () => applyPreset(r.name, r.p),
        del: () => {
          const i = userPresets.indexOf(r);
          if (i >= 0) userPresets.splice(i, 1);
          // A later preset of the same name starts unmarked.
          if (!userPresets.some((u) => u.name === r.name) && favs.user.delete(r.name)) storeFavs();
          storePresets();
          drawPresets();
        },
      }));
    });
  }
  const groups = [[], [], []];
  for (const f of FACTORY) {
    if (!shown('factory', f.name)) continue;
    const vals = tuned[f.name] || f.p;
    groups[iconIndex(vals.exciter, 2)].push(f);
  }
  ['Mallet', 'Pick', 'Bow'].forEach((title, g) => {
    if (!groups[g].length) return;
    frag.append(el('div', 'grouphead', title));
    groups[g].slice().sort((a, b) => {
      const x = a.name.toLowerCase(), y = b.name.toLowerCase();
      return x < y ? -1 : (x > y ? 1 : 0);
    }).forEach((f) => {
      const t = tuned[f.name];
      frag.append(preRow(f.name, t || f.p, {
        kind: 'factory',
        name: f.name,
        apply: () => applyPreset(f.name, tuned[f.name] || f.p),
        tunedMark: !!t,
        del: t ? () => { delete tuned[f.name]; storeTuned(); drawPresets(); } : null,
        delTip: t ? 'Discard your changes and go back to the built-in version' : null,
      }));
    });
  });
  list.textContent = '';
  list.append(frag);
  const none = $('pnone');
  const text = rowActions.length ? '' : 'No presets match';
  if (none.textContent !== text) none.textContent = text;
}

function savePreset() {
  const field = $('pname');
  const name = field.value.trim() || 'My sound ' + (userPresets.length + 1);
  const p = snapshot();
  const found = userPresets.find((r) => r.name === name);
  if (found) found.p = p;
  else userPresets.push({ name, p });
  storePresets();
  curPreset = name;
  field.value = '';
  field.blur();
  drawPresets();
  if (NATIVE) send({ t: 'presetName', name });
}

let savedTimer = 0;
function saveCurrent() {
  if (!curPreset) return;
  const p = snapshot();
  const user = userPresets.find((r) => r.name === curPreset);
  if (user) { user.p = p; storePresets(); }
  else if (FACTORY.some((f) => f.name === curPreset)) { tuned[curPreset] = p; storeTuned(); }
  else { userPresets.push({ name: curPreset, p }); storePresets(); }
  $('psaveCur').textContent = 'Saved';
  clearTimeout(savedTimer);
  savedTimer = setTimeout(drawPresets, 900);
}

function copyText(text) {
  const fallback = () => {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('aria-hidden', 'true');
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.append(ta);
    ta.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    ta.remove();
  };
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(fallback);
    else fallback();
  } catch (e) { fallback(); }
}

function copyAll() {
  copyText('QUORVANE PRESETS ' + JSON.stringify({ tuned, user: userPresets }));
  const b = $('pexport');
  b.textContent = 'Copied';
  setTimeout(() => { b.textContent = 'Copy all'; }, 1200);
}

const COPY_PREFIX = 'QUORVANE PRESETS ';
function importText(text) {
  let t = typeof text === 'string' ? text.replace(/^\uFEFF/, '').trim() : '';
  if (t.startsWith(COPY_PREFIX)) t = t.slice(COPY_PREFIX.length);
  let data;
  try { data = JSON.parse(t); } catch (e) { return 0; }
  let list = [];
  if (isObj(data)) {
    if ('presets' in data) list = data.presets;
    else if ('user' in data) list = data.user;
    else if ('p' in data) list = [data];
  }
  if (!Array.isArray(list)) return 0;
  let count = 0;
  try {
    for (const r of list) {
      if (!isObj(r) || typeof r.name !== 'string' || !isObj(r.p)) continue;
      const p = {};
      for (const d of PLIST) {
        if (GLOBALS.has(d.id)) continue;
        const v = r.p[d.id];
        if (fin(v)) p[d.id] = clamp(v, d.min, d.max);
      }
      const name = Array.from(r.name).slice(0, 40).join('');
      const found = userPresets.find((u) => u.name === name);
      if (started && !replaying) recorder.noteUser(name, found ? found.p : null, p);
      if (found) found.p = p;
      else userPresets.push({ name, p });
      count++;
    }
  } catch (e) { /* records taken so far stay */ }
  return count;
}

let importTimer = 0;
function importDone(count) {
  if (count > 0) storePresets();
  drawPresets();
  const b = $('pimport');
  b.textContent = count > 0 ? 'Imported ' + count : 'No presets found';
  clearTimeout(importTimer);
  importTimer = setTimeout(() => { b.textContent = 'Import'; }, 1600);
}

function buildPresets() {
  const field = $('pname');
  buildRowTemplate();
  wirePresetList($('presets'));
  $('psave').addEventListener('click', savePreset);
  field.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') { e.preventDefault(); savePreset(); }
  });
  field.addEventListener('keyup', (e) => e.stopPropagation());
  const search = $('psearch');
  search.addEventListener('input', drawPresets);
  search.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape' && search.value) { e.preventDefault(); search.value = ''; drawPresets(); }
  });
  search.addEventListener('keyup', (e) => e.stopPropagation());
  $('pfav').addEventListener('click', () => {
    favOnly = !favOnly;
    $('pfav').setAttribute('aria-pressed', favOnly ? 'true' : 'false');
    drawPresets();
  });
  // Another editor open at the same time marks its favourites here too.
  window.addEventListener('storage', (e) => {
    if (e.key !== FAV_KEY) return;
    favs = loadFavs();
    drawPresets();
  });
  $('psaveCur').addEventListener('click', saveCurrent);
  $('pexport').addEventListener('click', copyAll);
  $('pinit').addEventListener('click', () => applyPreset('', {}));
  $('pexportFile').addEventListener('click', exportCurrent);
  $('pexportBank').addEventListener('click', exportBank);
  $('pimport').addEventListener('click', () => {
    if (NATIVE) send({ t: 'import' });
    else $('pfile').click();
  });
  $('pfile').addEventListener('change', async () => {
    const files = Array.from($('pfile').files || []);
    let count = 0;
    for (const f of files) {
      try { count += importText(await f.text()); } catch (e) { /* unreadable: counts as empty */ }
    }
    $('pfile').value = '';
    importDone(count);
  });
  drawPresets();
}

// ---- the pictures: the object and its partials -------------------------------------------
// Both pictures are drawn from the latest tick and the page's own copy of the
// mode table, in an animation frame whenever what they show has changed (see
// `frame`). The object's points are drawn additively
// into a float buffer of our own (one write of the whole picture per frame), so
// thousands of points cost no canvas calls and overlapping points add up the
// same in every engine.
const SHP = window.quorvaneShapes;
const NDEG = 64;
const NVOICES = 16;
const VIZ_LEN = 6 + NVOICES * 66;
const TAU = 2 * Math.PI;
const BG = [18, 19, 21];

let table = null;
let wheel = 0;
let bendSemis = 0;
let lastNote = 57;
let viz = null;
let peakLoad = 0;
const amp = new Float64Array(NDEG);
const phase = new Float64Array(NDEG);
const Dd = new Float64Array(NDEG);
const topDeg = new Int32Array(14);
let topN = 0;
let gain = 1;
let prevNow = -1;

const SPH_N = 2200;
const UNIT = new Float64Array(3 * SPH_N);
for (let i = 0; i < SPH_N; i++) {
  const y = 1 - 2 * (i + 0.5) / SPH_N;
  const r = Math.sqrt(1 - y * y);
  const a = i * 2.399963229728653;
  UNIT[3 * i] = r * Math.cos(a);
  UNIT[3 * i + 1] = y;
  UNIT[3 * i + 2] = r * Math.sin(a);
}
let S = [1, 0, 0];
const view = { cx: 0, cy: 0, R: 1, css: 0, rx: 0.45, ry: 0, cosx: 1, sinx: 0, cosy: 1, siny: 0 };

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
const PAL = palette(150, 150, 144);
const PAL2 = palette(120, 110, 150);

const geoEff = () => clamp(P.geo + obj().mod * wheel, 0, 1);

// Flattens a point of the unit sphere toward the equator (f < 1), keeping its
// longitude; `out` receives the result.
function squash(p, f, out) {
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
function project(p, radius, out) {
  out = out || [0, 0, 0];
  const x1 = p[0] * view.cosy + p[2] * view.siny;
  const z1 = -p[0] * view.siny + p[2] * view.cosy;
  const y2 = p[1] * view.cosx - z1 * view.sinx;
  out[0] = view.cx + view.R * radius * x1;
  out[1] = view.cy - view.R * radius * y2;
  out[2] = p[1] * view.sinx + z1 * view.cosx;
  return out;
}

function strikeFromPos() {
  const th = 0.06 + P.pos * (Math.PI - 0.12);
  S = [Math.cos(th), 0.25 * Math.sin(th), 0.968 * Math.sin(th)];
}

function rebuild() {
  table = SHP.build(SHP.optionsFrom(P, wheel));
  send({ t: 'tab', ratio: table.ratio, gi: table.gi, pitch: table.pitch });
  tableDirty = false;
  patterns.valid = false;
}

// ---- degree energies --------------------------------------------------------------------
function energies(now) {
  const dt = prevNow < 0 ? 0 : clamp((now - prevNow) / 1000, 0, 0.05);
  prevNow = now;
  amp.fill(0);
  if (viz) {
    for (let v = 0; v < NVOICES; v++) {
      const o = 6 + 66 * v;
      if (!(viz[o] > 0)) continue;
      for (let d = 0; d < NDEG; d++) { const a = viz[o + 2 + d]; amp[d] += a * a; }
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
const raster = {
  w: 0, h: 0, buf: null, img: null, row: null, full: true,
  x0: 0, y0: 0, x1: 0, y1: 0, // what this frame's points cover
  px0: 0, py0: 0, px1: 0, py1: 0, // what the last frame's points covered
  mark: null, // the last strike mark's rectangle, drawn over the pixels
  markBox: new Int32Array(4),
};
function rasterSize(ctx, w, h) {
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
function rasterClear() {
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
function dot(x, y, s, pal, j, a) {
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
function rasterFlush(ctx) {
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
const canvasBox = new Map();
const canvasWatched = new Set();
const canvasWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(() => { canvasBox.clear(); pictureChanged(); }) : null;
window.addEventListener('resize', () => { canvasBox.clear(); pictureChanged(); });
// One result object, reused: a frame allocates nothing it does not keep.
const sized = { w: 0, h: 0, dpr: 1, changed: false };
function sizeCanvas(cv) {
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

// ---- the object -------------------------------------------------------------------------
const DL = new Float64Array(66);
const GA = new Float64Array(66), GB = new Float64Array(66);
const multCache = { n: NaN, m: new Float64Array(NDEG) };
const sq = [0, 0, 0], markAt = [0, 0, 0];
let objCtx = null;

function drawObj(now) {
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
    const s = squash(S, clamp(9 * geoEff(), 0, 1), sq);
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
  const s = squash(S, f, sq);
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

let cloud = null;
const patterns = { valid: false, rows: new Array(NDEG).fill(null) };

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
function strikeAt(e) {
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
    S = [sx / len, y1 / len, sz / len];
    const q = squash(S, clamp(9 * geoEff(), 0, 1), [0, 0, 0]);
    setP('pos', clamp((Math.acos(clamp(q[0], -1, 1)) - 0.06) / (Math.PI - 0.12), 0, 1));
  } else {
    setP('pos', clamp(Math.sqrt(d2), 0, 1));
  }
  try { cv.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
  if (strikeNote !== null) noteOff(strikeNote);
  strikeNote = lastNote;
  noteOn(strikeNote, clamp(0.45 + 0.5 * (1 - d2), 0.25, 1));
}
function strikeEnd() {
  if (strikeNote === null) return;
  noteOff(strikeNote);
  strikeNote = null;
}

// ---- the partials -------------------------------------------------------------------------
const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const F_LO = 30, F_HI = 21000, LOG_SPAN = Math.log(F_HI / F_LO);
let specCtx = null;
let specCols = new Float32Array(0);
let pitchText = '';
const specDrawn = { table: null, viz: -1, note: NaN, bend: NaN, dpr: NaN, fp: NaN };
const AXIS_F = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
const AXIS_TEXT = AXIS_F.map((f) => (f >= 1000 ? (f / 1000) + 'k' : String(f)));
// The axis strip below the baseline never changes while the canvas keeps its
// size, so it is drawn once and later frames repaint only above it (unless a
// label's glyphs would reach up to the bars).
const specAxis = { w: 0, h: 0, dpr: 0, keep: false };

function pitchReadout(fp) {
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

function onTuning(m) {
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

function showDegrees(cents) {
  const list = cents || [100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200];
  const shown = list.slice(0, MAX_SHOWN_DEGREES).map(centsText);
  const more = list.length > MAX_SHOWN_DEGREES ? ' and ' + (list.length - MAX_SHOWN_DEGREES) + ' more' : '';
  $('tuneCents').textContent = 'Degrees in cents: 0, ' + shown.join(', ') + more;
}

const specX = (f, w) => w * Math.log(f / F_LO) / LOG_SPAN;
function drawSpec() {
  const cv = $('spec');
  const { w, h, dpr, changed } = sizeCanvas(cv);
  if (!w || !h || !table) return;
  // The picture changes only with a tick, the table, the note or the size.
  const was = specDrawn;
  if (!changed && was.table === table && was.viz === vizSeq && was.note === lastNote
    && was.bend === bendSemis && was.dpr === dpr) return;
  was.table = table; was.viz = vizSeq; was.note = lastNote; was.bend = bendSemis; was.dpr = dpr;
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
  const f0 = tuneKeys ? keyHz(lastNote) * Math.pow(2, bendSemis / 12) : 440 * Math.pow(2, (lastNote - 69 + bendSemis) / 12);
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
  if (viz) {
    // Up to 4096 bars: merged into the tallest bar per pixel column first.
    if (specCols.length !== w) specCols = new Float32Array(w);
    specCols.fill(0);
    for (let v = 0; v < NVOICES; v++) {
      const o = 6 + 66 * v;
      const fv = viz[o];
      if (!(fv > 0)) continue;
      for (let d = 0; d < NDEG; d++) {
        const a = viz[o + 2 + d];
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

// ---- the level meter ------------------------------------------------------------------------
// The bar falls by the factor 0.9 per frame of a 60 Hz display, however many
// frames are drawn. Returns how long (ms) until it next changes by itself.
let meterShown = 0;
let clipUntil = -1;
let meterWidth = -1;
let meterClip = false;
let meterAt = -1;
function drawMeter(now) {
  let pk = AUDIO && typeof AUDIO.level === 'function' ? Number(AUDIO.level()) : 0;
  if (!(pk >= 0) || !isFinite(pk)) pk = 0;
  const frames = meterAt < 0 ? 1 : clamp((now - meterAt) * 0.06, 0, 600);
  meterAt = now;
  meterShown = Math.max(pk, meterShown * Math.pow(0.9, frames));
  if (pk > 0.98) clipUntil = now + 800;
  const wpc = Math.round(100 * clamp((20 * Math.log10(meterShown + 1e-6) + 48) / 48, 0, 1));
  const m = $('meter');
  if (wpc !== meterWidth) { meterWidth = wpc; m.style.width = wpc + '%'; }
  const clip = now < clipUntil;
  if (clip !== meterClip) { meterClip = clip; m.classList.toggle('clip', clip); }
  const falls = wpc > 0 && meterShown > pk ? METER_STEP : Infinity;
  return clip ? Math.min(falls, clipUntil - now) : falls;
}

// ---- when to draw ---------------------------------------------------------------------------
// The pictures are drawn only when what they show has changed: a tick that
// changed them, a change of the page's own (values, table, pointer, size), or
// the turning view having moved about a pixel at its rim (`quorvaneCore.pace`
// decides). Animation frames are asked for only when one is due: in silence a
// timer waits for the next step of the turn, and nothing runs while the page
// is not shown (hidden, or its window taken away, which the web view helper
// tells the page with a "quorvane-window" event).
const drawn = { at: -Infinity, tick: 0, change: -1 };
const latest = { tick: 0, change: 0, hidden: false, sounding: false, step: Infinity };
const drawCount = { frames: 0, pictures: 0 }; // read by the tests and the benchmark
const METER_STEP = 33; // the meter's frames while it falls: the tick's rate
const FRAME_SLACK = 8; // half a frame: a step due this soon is drawn in this frame
let frameId = 0;
let frameTimer = 0;
let frameTimerAt = Infinity;
let windowShown = true;

function pictureChanged() { latest.change++; schedule(0); }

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

function showChanged() {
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
function turnStep(now) {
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

function frame(now) {
  frameId = 0;
  if (latest.hidden) return;
  drawCount.frames++;
  if (tableDirty) rebuild();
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
  latest.sounding = viz !== null && vizSounding;
  latest.step = turnStep(now);
  schedule(Math.min(CORE.pace(drawn, t, latest), meterWait));
}

// ---- tick and visualisation from the plug-in ----------------------------------------------------
const vizBufs = [new Float64Array(VIZ_LEN), new Float64Array(VIZ_LEN)];
let vizFlip = 0;
let vizSeq = 0;
let vizSounding = true;
const pillShown = [NaN, NaN, NaN];
function onViz(v) {
  if (!Array.isArray(v) || v.length < VIZ_LEN) return;
  const out = vizBufs[vizFlip ^= 1];
  for (let i = 0; i < VIZ_LEN; i++) { const x = v[i]; out[i] = typeof x === 'number' && isFinite(x) ? x : 0; }
  viz = out;
  markVoices(out);
  // Silence after silence leaves the partials picture as it was.
  let sounding = false;
  for (let i = 0; i < NVOICES && !sounding; i++) sounding = out[6 + 66 * i] > 0;
  if (sounding || vizSounding) vizSeq++;
  vizSounding = sounding;
  if (out[4] > peakLoad) peakLoad = out[4];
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

let tickHeld = new Set();
let tickHeldSpare = new Set();
function onTick(m) {
  if (!isObj(m)) return;
  if (fin(m.mod)) {
    const w = clamp(m.mod, 0, 1);
    if (Math.abs(w - wheel) > 1e-4) { wheel = w; tableDirty = true; }
  }
  if (fin(m.bend)) bendSemis = clamp(m.bend, -96, 96);
  if (Number.isInteger(m.note) && m.note >= 0 && m.note <= 127) lastNote = m.note;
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
  if (t.viz !== vizSeq || t.note !== lastNote || t.bend !== bendSemis || tableDirty) {
    t.viz = vizSeq; t.note = lastNote; t.bend = bendSemis;
    latest.tick++;
    schedule(0);
  } else if (AUDIO && typeof AUDIO.level === 'function' && AUDIO.level() > 0) {
    schedule(0);
  }
}
const tickShown = { viz: 0, note: NaN, bend: NaN };

// ---- playing from the page ------------------------------------------------------------------
const VERSION = '1.0';
const held = new Set();
const keyEls = new Map();
let oct = 0;
const QWERTY = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ';': 16 };

function lightKey(n) {
  const k = keyEls.get(n);
  if (k) k.classList.toggle('on', held.has(n) || tickHeld.has(n));
}
function noteOn(n, v) {
  const vv = clamp(Math.pow(clamp(Number(v) || 0, 0, 1), Math.pow(4, P.velCurve - 0.5)), 0.01, 1);
  held.add(n);
  lastNote = n;
  send({ t: 'on', n, v: vv });
  lightKey(n);
}
function noteOff(n, v) {
  if (!held.has(n)) return;
  held.delete(n);
  send({ t: 'off', n, v: fin(v) ? v : 0.5 });
  lightKey(n);
}

// A mark on the keys for every sounding voice, at its pitch: a bent note sits
// between the keys. Marks move only when their place changes.
const voiceMarks = [];
const voiceMarkAt = new Float64Array(NVOICES).fill(NaN);
function keyCentre(n) {
  let w = 0;
  for (let k = 24; k < n; k++) if (![1, 3, 6, 8, 10].includes(k % 12)) w++;
  return [1, 3, 6, 8, 10].includes(n % 12) ? w : w + 0.5;
}
const keyCentres = new Float64Array(74);
function markVoices(frame) {
  for (let i = 0; i < NVOICES && i < voiceMarks.length; i++) {
    const f = frame[6 + 66 * i];
    const p = f > 0 ? 69 + 12 * Math.log2(f / 440) : NaN;
    let x = NaN;
    if (p >= 24 && p <= 96) {
      const n = Math.min(Math.floor(p), 95);
      const t = p - n;
      x = Math.round(10 * 100 * (keyCentres[n - 24] + t * (keyCentres[n - 23] - keyCentres[n - 24])) / 43) / 10;
    }
    if (x === voiceMarkAt[i] || (isNaN(x) && isNaN(voiceMarkAt[i]))) continue;
    voiceMarkAt[i] = x;
    const m = voiceMarks[i];
    m.hidden = isNaN(x);
    if (!isNaN(x)) m.style.left = x + '%';
  }
}

function buildKeys() {
  const keys = $('keys');
  const black = [1, 3, 6, 8, 10];
  let w = 0;
  for (let n = 24; n <= 96; n++) {
    const isBlack = black.includes(n % 12);
    const k = el('div', isBlack ? 'bk' : 'wk');
    k.dataset.note = String(n);
    if (isBlack) {
      k.style.left = (100 * (w - 0.3) / 43) + '%';
      k.style.width = (60 / 43) + '%';
    } else w++;
    keys.append(k);
    keyEls.set(n, k);
    keyCentres[n - 24] = keyCentre(n);
  }
  for (let i = 0; i < NVOICES; i++) {
    const m = el('span', 'vmark');
    m.hidden = true;
    m.setAttribute('aria-hidden', 'true');
    keys.append(m);
    voiceMarks.push(m);
  }
  let ptr = null;
  const keyAt = (e) => {
    const t = document.elementFromPoint(e.clientX, e.clientY);
    const k = t instanceof Element ? t.closest('[data-note]') : null;
    return k && keys.contains(k) ? k : null;
  };
  const vel = (k, e) => {
    const r = k.getBoundingClientRect();
    return clamp(0.15 + 0.85 * (e.clientY - r.top) / (r.height || 1), 0.1, 1);
  };
  keys.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const k = keyAt(e);
    if (!k) return;
    e.preventDefault();
    try { keys.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    if (ptr) noteOff(ptr.note);
    ptr = { id: e.pointerId, note: Number(k.dataset.note) };
    noteOn(ptr.note, vel(k, e));
  });
  keys.addEventListener('pointermove', (e) => {
    if (!ptr || e.pointerId !== ptr.id) return;
    const k = keyAt(e);
    if (!k || Number(k.dataset.note) === ptr.note) return;
    noteOff(ptr.note);
    ptr.note = Number(k.dataset.note);
    noteOn(ptr.note, vel(k, e));
  });
  const end = (e) => {
    if (!ptr || e.pointerId !== ptr.id) return;
    noteOff(ptr.note);
    ptr = null;
  };
  keys.addEventListener('pointerup', end);
  keys.addEventListener('pointercancel', end);
  keys.addEventListener('lostpointercapture', end);
}

// What has the focus decides whether space is the pedal.
function spaceTaken() {
  const a = document.activeElement;
  if (!a || a === document.body) return false;
  return a.tagName === 'BUTTON' || a.tagName === 'SELECT' || a.getAttribute('role') === 'slider'
    || a.getAttribute('role') === 'button' || a.classList.contains('pick');
}
function typingNow() {
  const a = document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable);
}

function onKeyDown(e) {
  if (e.key === 'Escape') {
    if (!$('help').hidden) { setHelp(false); return; }
    if (learnId !== null && !typingNow()) { learnId = null; showLearn(); return; }
    if (!$('settings').hidden) setSettings(false);
    return;
  }
  if (e.repeat || e.metaKey || e.ctrlKey || e.altKey || typingNow() || !$('help').hidden) return;
  if (IN_DAW) return;
  if (e.key === ' ' || e.code === 'Space') {
    if (spaceTaken()) return;
    e.preventDefault();
    send({ t: 'sus', v: 1 });
    return;
  }
  const k = e.key.length === 1 ? e.key.toLowerCase() : '';
  if (k === 'z') { oct = Math.max(-2, oct - 1); return; }
  if (k === 'x') { oct = Math.min(2, oct + 1); return; }
  if (k in QWERTY) noteOn(48 + 12 * oct + QWERTY[k], 0.75);
}
function onKeyUp(e) {
  if (IN_DAW) return;
  if (e.key === ' ' || e.code === 'Space') { send({ t: 'sus', v: 0 }); return; }
  const k = e.key.length === 1 ? e.key.toLowerCase() : '';
  if (!(k in QWERTY)) return;
  for (let o = -2; o <= 2; o++) noteOff(48 + 12 * o + QWERTY[k]);
}

// ---- settings, help, size -----------------------------------------------------------------------
let uiScale = (function () {
  const s = store.get('quorvane-scale');
  return fin(s) ? clamp(s, 0.7, 1.6) : 1;
})();

function setSettings(on) {
  $('settings').hidden = !on;
  $('setBtn').setAttribute('aria-expanded', on ? 'true' : 'false');
  $('setBtn').classList.toggle('on', on);
  if (on) placeSettings();
}
function placeSettings() {
  const s = $('settings');
  s.style.top = (($('header').getBoundingClientRect().bottom + 6) / uiScale) + 'px';
  s.style.right = (12 / uiScale) + 'px';
}
function setHelp(on) {
  $('help').hidden = !on;
  if (on) $('helpClose').focus();
  else $('helpBtn').focus();
}

function applyScale() {
  const z = String(uiScale);
  for (const e of [$('header'), $('main'), $('footer'), $('settings'), document.querySelector('#help .card'), document.querySelector('#start .card')]) {
    if (e) e.style.zoom = z;
  }
  $('header').style.paddingRight = (124 / uiScale) + 'px';
  canvasBox.clear();
  $('sizeVal').textContent = Math.round(100 * uiScale) + '%';
  // Placed when shown: reading the header's box here would force a layout of
  // the whole page while it is still being built.
  if (!$('settings').hidden) placeSettings();
  store.set('quorvane-scale', uiScale);
}
function stepScale(d) {
  uiScale = clamp(Math.round((uiScale + d) * 10) / 10, 0.7, 1.6);
  applyScale();
}

function report() {
  const o = obj();
  const vz = viz || new Float64Array(VIZ_LEN);
  const inc = ['iContact', 'iBuzz', 'iMount', 'iGlide', 'iCouple', 'iSymp', 'iSlice']
    .map((id) => META[id].label.toLowerCase() + ' ' + pct(P[id])).join(' | ');
  const rate = AUDIO && typeof AUDIO.rate === 'function' ? Number(AUDIO.rate()) : 48000;
  return [
    'Quorvane Dazurovuvaz One ' + VERSION + (NATIVE ? ' (plugin)' : '') + (curPreset ? ' | preset: ' + curPreset : ''),
    'Object: ' + o.name + ' | ' + o.pname.toLowerCase() + ' ' + geoText(P.geo) + ' | ' + o.sname.toLowerCase() + ' ' + pct(P.pos)
      + ' | imperfection ' + pct(P.imperf) + ' | tune ' + (P.tune >= 0.5 ? 'on' : 'off'),
    'Material: ' + MATS[clamp(Math.round(P.material), 0, 12)].name + ' | decay ' + pct(P.decay),
    'Exciter: ' + EXC_NAMES[clamp(Math.round(P.exciter), 0, 2)] + ' | hardness ' + pct(P.hard),
    'Incidentals: all ' + pct(P.inc) + ' | ' + inc,
    'Room: close ' + micDb(P.micClose) + ' | 2 meter ' + micDb(P.mic2m) + ' | audience ' + micDb(P.micAud)
      + ' | ambience ' + micDb(P.micAmb) + ' (dB) | hall decay ' + (0.3 * Math.pow(40, P.hall)).toFixed(2)
      + ' s | darkness ' + P.dark.toFixed(2),
    'Body: ' + BODIES[clamp(Math.round(P.body), 0, 6)] + ' | mix ' + pct(P.bodyMix),
    'Play: ' + ['polyphonic', 'mono', 'legato'][clamp(Math.round(P.mono), 0, 2)] + ' | glide ' + (2 * P.glide * P.glide).toFixed(2)
      + ' s | ring out ' + (P.ring >= 0.5 ? 'on' : 'off') + ' | variation ' + pct(P.vary),
    'Output: volume ' + pct(P.vol) + ' | width ' + Math.round(200 * P.width) + '% | pan ' + Math.round((P.pan - 0.5) * 200)
      + ' | velocity curve ' + pct(P.velCurve) + ' | bend range ' + Math.round(P.bendRange) + ' st',
    'State: last note ' + lastNote + ' | voices ' + Math.round(vz[1]) + ' | modes ' + Math.round(vz[2]) + ' | engine load '
      + Math.round(100 * vz[4]) + '% (peak ' + Math.round(100 * peakLoad) + '%) | ' + (fin(rate) ? rate : 48000) + ' Hz | MIDI none',
    'Notes: ',
  ].join('\n');
}

let copiedTimer = 0;
function copySettings() {
  const text = report();
  if (NATIVE) send({ t: 'copy', text });
  else copyText(text);
  const b = $('copy');
  b.textContent = 'Copied';
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => { b.textContent = 'Copy settings'; }, 1200);
}

function wirePage() {
  for (const b of document.querySelectorAll('[data-tip]')) tipOn(b, () => b.dataset.tip);
  $('setBtn').addEventListener('click', () => setSettings($('settings').hidden));
  $('setClose').addEventListener('click', () => { setSettings(false); $('setBtn').focus(); });
  $('helpBtn').addEventListener('click', () => setHelp(true));
  $('helpClose').addEventListener('click', () => setHelp(false));
  $('help').addEventListener('click', (e) => { if (e.target === $('help')) setHelp(false); });
  $('panic').addEventListener('click', () => send({ t: 'panic' }));
  $('copy').addEventListener('click', copySettings);
  $('tuneScl').addEventListener('click', () => send({ t: 'tuningLoad', map: 0 }));
  $('tuneKbm').addEventListener('click', () => send({ t: 'tuningLoad', map: 1 }));
  $('tuneReset').addEventListener('click', () => send({ t: 'tuningReset' }));
  showDegrees(null);
  $('sizeDown').addEventListener('click', () => stepScale(-0.1));
  $('sizeUp').addEventListener('click', () => stepScale(0.1));
  window.addEventListener('resize', () => { if (!$('settings').hidden) placeSettings(); });
  // A press anywhere outside the popover (the on-screen keys too) closes it.
  document.addEventListener('pointerdown', (e) => {
    if ($('settings').hidden || !(e.target instanceof Node)) return;
    if ($('settings').contains(e.target) || $('setBtn').contains(e.target)) return;
    setSettings(false);
  }, true);
  const cv = $('obj');
  cv.addEventListener('pointerdown', (e) => { if (e.button === 0) strikeAt(e); });
  cv.addEventListener('pointerup', strikeEnd);
  cv.addEventListener('pointercancel', strikeEnd);
  cv.addEventListener('lostpointercapture', strikeEnd);
  tipOn($('spec'), () => 'Blue: where this object\'s partials lie. Gold: what is sounding. The pitch is the lowest partial.');
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', onKeyUp);
  document.addEventListener('pointerup', (e) => {
    const t = e.target instanceof Element ? e.target.closest('button, .pick') : null;
    if (t && t !== document.body) t.blur();
  });
}

// ---- undo, redo and the A/B comparison ---------------------------------------------------------
// Undoing or redoing sends "set" only for the values that change, as an edit
// does; the plug-in keeps a copy of the steps (and of the other slot), so
// both outlive the editor.
let compare = HIST.slots('A', null, '');
const isGlobal = (id) => GLOBALS.has(id);

function showEdits() {
  const u = $('undoBtn'), r = $('redoBtn');
  const had = document.activeElement;
  u.disabled = !edits.canUndo();
  r.disabled = !edits.canRedo();
  // A button that has just run out hands the focus to the other one.
  if (had === u && u.disabled && !r.disabled) r.focus();
  else if (had === r && r.disabled && !u.disabled) u.focus();
}

function setCurPreset(name) {
  if (name === curPreset) return;
  curPreset = name;
  drawPresets();
  if (NATIVE) send({ t: 'presetName', name });
}

function setCompare(s, fromPlugin) {
  compare = s;
  $('slotA').setAttribute('aria-pressed', s.slot === 'A' ? 'true' : 'false');
  $('slotB').setAttribute('aria-pressed', s.slot === 'B' ? 'true' : 'false');
  if (!fromPlugin && NATIVE) send({ t: 'ab', slot: s.slot, other: s.other, name: s.name });
}

// Step k = 0 undoes (the values before), k = 1 redoes (the values after).
function replay(step, k) {
  const changes = step.c ? (k === 0 ? step.c.slice().reverse() : step.c) : [];
  replaying = true;
  try {
    for (const e of changes) if (Math.abs(P[e[0]] - e[1 + k]) > HIST.SAME) setP(e[0], e[1 + k]);
  } finally {
    replaying = false;
  }
  if (changes.some((e) => e[0] === 'pos')) strikeFromPos();
  if (step.n) setCurPreset(step.n[k]);
  if (step.ab) setCompare(step.ab[k]);
  if (step.u) {
    // An import undone takes out the presets it added and gives the ones it
    // replaced their values back; redone, it does it again.
    for (const [name, before, after] of k === 0 ? step.u.slice().reverse() : step.u) {
      const want = k === 0 ? before : after;
      const i = userPresets.findIndex((r) => r.name === name);
      if (want === null) { if (i >= 0) userPresets.splice(i, 1); }
      else if (i >= 0) userPresets[i].p = want;
      else userPresets.push({ name, p: want });
    }
    storePresets();
    drawPresets();
  }
}

function undoRedo(redo) {
  if (recorder.busy) return;
  recorder.flush();
  const step = redo ? edits.redoStep() : edits.undo();
  if (!step) return;
  replay(step, redo ? 1 : 0);
  if (NATIVE) send({ t: 'histRedo', n: edits.redo });
  showEdits();
}

function sound() {
  const out = {};
  for (const d of PLIST) if (!isGlobal(d.id)) out[d.id] = P[d.id];
  return out;
}

// Switching sets the values that differ; the first switch to a slot starts
// it as a copy of the one being left.
function switchSlot(slot) {
  if (compare.slot === slot) return;
  const target = compare.other || sound();
  const name = compare.other ? compare.name : curPreset;
  const next = HIST.slots(slot, sound(), curPreset);
  recorder.noteSlots(compare, next);
  for (const d of PLIST) {
    if (!isGlobal(d.id) && Math.abs(P[d.id] - target[d.id]) > HIST.SAME) setP(d.id, target[d.id], true);
  }
  recorder.noteName(curPreset, name);
  strikeFromPos();
  setCurPreset(name);
  setCompare(next);
  store.set('quorvane-v6', P);
}

function copySlot() {
  const next = HIST.slots(compare.slot, sound(), curPreset);
  recorder.noteSlots(compare, next);
  setCompare(next);
}

function onEditKeys(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || typingNow()) return;
  const k = e.key.length === 1 ? e.key.toLowerCase() : '';
  if (k !== 'z' && k !== 'y') return;
  if (k === 'y' && e.shiftKey) return;
  e.preventDefault();
  e.stopPropagation();
  undoRedo(k === 'y' || e.shiftKey);
}

function buildEdits() {
  $('undoBtn').addEventListener('click', () => undoRedo(false));
  $('redoBtn').addEventListener('click', () => undoRedo(true));
  $('slotA').addEventListener('click', () => switchSlot('A'));
  $('slotB').addEventListener('click', () => switchSlot('B'));
  $('abCopy').addEventListener('click', copySlot);
  // Before any control sees the keys: a focused select box keeps its own.
  window.addEventListener('keydown', onEditKeys, true);
  showEdits();
}

// ---- start ------------------------------------------------------------------------------
function startNative() {
  $('start').hidden = true;
  $('pillMidi').classList.add('on');
  const mt = $('pillMidi').querySelector('.mtext');
  mt.textContent = '';
  mt.append('MIDI ', el('b', '', 'from the host'));
  AUDIO.onState((p, name, mpe) => applyExternal(p, name, mpe));
  AUDIO.onUser((list) => { userPresets = cleanList(list); drawPresets(); });
  AUDIO.onImported((text) => importDone(importText(text)));
  AUDIO.onLearn((map, learning) => onLearn(map, learning));
  AUDIO.onTick((m) => onTick(m));
  AUDIO.onViz((v) => onViz(v));
  if (typeof AUDIO.onTuning === 'function') AUDIO.onTuning((m) => onTuning(m));
  AUDIO.onHistory((steps, redo) => { edits.load(steps, redo, PLIST, isGlobal); showEdits(); });
  AUDIO.onCompare((m) => { const c = HIST.cleanSlots(m, PLIST, isGlobal); if (c) setCompare(c, true); });
  $('manualLink').addEventListener('click', (e) => { e.preventDefault(); send({ t: 'manual' }); });
  started = true;
  performance.mark('quorvane-ready');
  AUDIO.start();
}

function init() {
  if (IN_DAW) for (const q of document.querySelectorAll('.qwerty')) q.hidden = true;
  buildControls();
  showLearn();
  buildSections();
  buildPresets();
  buildEdits();
  buildKeys();
  wirePage();
  applyScale();
  strikeFromPos();
  rebuild();
  showChanged();
  pictureChanged();
  if (NATIVE) startNative();
  else {
    $('go').addEventListener('click', () => {
      $('start').hidden = true;
      started = true;
    });
  }
}

init();
