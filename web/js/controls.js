// The control builders: sliders, faders, select boxes, switches and tiles,
// each with its value text, parser, typing, dragging and keys; the tooltip;
// the icons and swatches (drawings of our own).
import { PARAM as PDEF } from './params.js';
import { $, META, P, clamp, ctl, el, fin, recorder, setNorm, setP } from './state.js';
import { num } from './texts.js';
import { ccOf, learnToggle } from './learn.js';

// ---- tooltip -----------------------------------------------------------------
export function showTip(e, text) {
  const tip = $('tip');
  tip.textContent = text;
  tip.removeAttribute('aria-hidden');
  tip.style.opacity = '1';
  const w = tip.offsetWidth;
  tip.style.left = Math.min(e.clientX + 14, window.innerWidth - w - 6) + 'px';
  tip.style.top = Math.max(4, e.clientY - 34) + 'px';
}
export function hideTip() {
  const tip = $('tip');
  tip.style.opacity = '0';
  tip.setAttribute('aria-hidden', 'true');
}
export function tipOn(element, textFn) {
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

export function hslider(container, id, label, formatter, map, reset, parser, step) {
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

export function fader(container, id, label, cls, formatter, parser) {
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

export function setLabel(id, text) {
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
export function selectRow(container, id, label, names) {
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

export function toggleRow(container, id, label, onText, offText, flip) {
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
export const SVGNS = 'http://www.w3.org/2000/svg';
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
export const ICONS = {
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
export function icon(kind, i) {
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

export const SWATCH = [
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

export function tiles(container, id, names, makeIcon, tipFn) {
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
export function markTiles(btns, v) {
  const i = Math.round(v);
  btns.forEach((b, k) => b.setAttribute('aria-pressed', k === i ? 'true' : 'false'));
}
