// Undo, redo and the A/B comparison on the page (the steps themselves are
// history.js's).
import { PAGE_PARAMS as PLIST } from './params.js';
import * as HIST from './history.js';
import { $, GLOBALS, NATIVE, P, edits, live, recorder, send, setP, store } from './state.js';
import { drawPresets, storePresets } from './library.js';
import { strikeFromPos } from './picture.js';
import { typingNow } from './keys.js';

// ---- undo, redo and the A/B comparison ---------------------------------------------------------
// Undoing or redoing sends "set" only for the values that change, as an edit
// does; the plug-in keeps a copy of the steps (and of the other slot), so
// both outlive the editor.
let compare = HIST.slots('A', null, '');
export const isGlobal = (id) => GLOBALS.has(id);

export function showEdits() {
  const u = $('undoBtn'), r = $('redoBtn');
  const had = document.activeElement;
  u.disabled = !edits.canUndo();
  r.disabled = !edits.canRedo();
  // A button that has just run out hands the focus to the other one.
  if (had === u && u.disabled && !r.disabled) r.focus();
  else if (had === r && r.disabled && !u.disabled) u.focus();
}

function setCurPreset(name) {
  if (name === live.curPreset) return;
  live.curPreset = name;
  drawPresets();
  if (NATIVE) send({ t: 'presetName', name });
}

export function setCompare(s, fromPlugin) {
  compare = s;
  $('slotA').setAttribute('aria-pressed', s.slot === 'A' ? 'true' : 'false');
  $('slotB').setAttribute('aria-pressed', s.slot === 'B' ? 'true' : 'false');
  if (!fromPlugin && NATIVE) send({ t: 'ab', slot: s.slot, other: s.other, name: s.name });
}

// Step k = 0 undoes (the values before), k = 1 redoes (the values after).
function replay(step, k) {
  const changes = step.c ? (k === 0 ? step.c.slice().reverse() : step.c) : [];
  live.replaying = true;
  try {
    for (const e of changes) if (Math.abs(P[e[0]] - e[1 + k]) > HIST.SAME) setP(e[0], e[1 + k]);
  } finally {
    live.replaying = false;
  }
  if (changes.some((e) => e[0] === 'pos')) strikeFromPos();
  if (step.n) setCurPreset(step.n[k]);
  if (step.ab) setCompare(step.ab[k]);
  if (step.u) {
    // An import undone takes out the presets it added and gives the ones it
    // replaced their values back; redone, it does it again.
    for (const [name, before, after] of k === 0 ? step.u.slice().reverse() : step.u) {
      const want = k === 0 ? before : after;
      const i = live.userPresets.findIndex((r) => r.name === name);
      if (want === null) { if (i >= 0) live.userPresets.splice(i, 1); }
      else if (i >= 0) live.userPresets[i].p = want;
      else live.userPresets.push({ name, p: want });
    }
    storePresets();
    drawPresets();
  }
}

export function undoRedo(redo) {
  if (recorder.busy) return;
  recorder.flush();
  const step = redo ? edits.redoStep() : edits.undo();
  if (!step) return;
  replay(step, redo ? 1 : 0);
  if (NATIVE) send({ t: 'histRedo', n: edits.redo });
  showEdits();
}

export function sound() {
  const out = {};
  for (const d of PLIST) if (!isGlobal(d.id)) out[d.id] = P[d.id];
  return out;
}

// Switching sets the values that differ; the first switch to a slot starts
// it as a copy of the one being left.
function switchSlot(slot) {
  if (compare.slot === slot) return;
  const target = compare.other || sound();
  const name = compare.other ? compare.name : live.curPreset;
  const next = HIST.slots(slot, sound(), live.curPreset);
  recorder.noteSlots(compare, next);
  for (const d of PLIST) {
    if (!isGlobal(d.id) && Math.abs(P[d.id] - target[d.id]) > HIST.SAME) setP(d.id, target[d.id], true);
  }
  recorder.noteName(live.curPreset, name);
  strikeFromPos();
  setCurPreset(name);
  setCompare(next);
  store.set('quorvane-v6', P);
}

function copySlot() {
  const next = HIST.slots(compare.slot, sound(), live.curPreset);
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

export function buildEdits() {
  $('undoBtn').addEventListener('click', () => undoRedo(false));
  $('redoBtn').addEventListener('click', () => undoRedo(true));
  $('slotA').addEventListener('click', () => switchSlot('A'));
  $('slotB').addEventListener('click', () => switchSlot('B'));
  $('abCopy').addEventListener('click', copySlot);
  // Before any control sees the keys: a focused select box keeps its own.
  window.addEventListener('keydown', onEditKeys, true);
  showEdits();
}
