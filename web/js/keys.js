// Playing from the page: the on-screen keys, the voices' marks on them, and
// (outside a host) the computer keys.
import { $, IN_DAW, P, clamp, el, fin, live, send } from './state.js';
import { showLearn } from './learn.js';
import { NVOICES } from './picture.js';
import { frame, tickHeld } from './frames.js';
import { setHelp, setSettings } from './settings.js';

// ---- playing from the page ------------------------------------------------------------------
export const VERSION = '1.0';
export const held = new Set();
export const keyEls = new Map();
export let oct = 0;
const QWERTY = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ';': 16 };

export function lightKey(n) {
  const k = keyEls.get(n);
  if (k) k.classList.toggle('on', held.has(n) || tickHeld.has(n));
}
export function noteOn(n, v) {
  const vv = clamp(Math.pow(clamp(Number(v) || 0, 0, 1), Math.pow(4, P.velCurve - 0.5)), 0.01, 1);
  held.add(n);
  live.lastNote = n;
  send({ t: 'on', n, v: vv });
  lightKey(n);
}
export function noteOff(n, v) {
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
export function markVoices(frame) {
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

export function buildKeys() {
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
export function typingNow() {
  const a = document.activeElement;
  return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable);
}

export function onKeyDown(e) {
  if (e.key === 'Escape') {
    if (!$('help').hidden) { setHelp(false); return; }
    if (live.learnId !== null && !typingNow()) { live.learnId = null; showLearn(); return; }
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
export function onKeyUp(e) {
  if (IN_DAW) return;
  if (e.key === ' ' || e.code === 'Space') { send({ t: 'sus', v: 0 }); return; }
  const k = e.key.length === 1 ? e.key.toLowerCase() : '';
  if (!(k in QWERTY)) return;
  for (let o = -2; o <= 2; o++) noteOff(48 + 12 * o + QWERTY[k]);
}
