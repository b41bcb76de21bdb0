// The editor page's entry module: it imports the page's modules, wires them
// together and starts the page through the bridge.
//
// Everything that arrives from outside (the plug-in's messages, imported files,
// local storage) is untrusted: text reaches the page only through textContent
// and attribute setters, and numbers are checked to be finite before use.
import { PAGE_PARAMS as PLIST } from './params.js';
import * as HIST from './history.js';
import { $, AUDIO, IN_DAW, NATIVE, applyExternal, edits, el, live, send, wiring } from './state.js';
import { onLearn, showLearn } from './learn.js';
import { buildControls, buildSections } from './sections.js';
import { buildPresets, cleanList, drawPresets, importDone, importText } from './library.js';
import { rebuild, strikeFromPos } from './picture.js';
import { onTuning } from './partials.js';
import { onTick, onViz, pictureChanged, showChanged } from './frames.js';
import { buildKeys } from './keys.js';
import { applyScale, wirePage } from './settings.js';
import { buildEdits, isGlobal, setCompare, showEdits } from './edits.js';
import * as params from './params.js';
import * as core from './core.js';
import * as shapes from './shapes.js';
import * as stateModule from './state.js';
import * as textsModule from './texts.js';
import * as controlsModule from './controls.js';
import * as learnModule from './learn.js';
import * as sectionsModule from './sections.js';
import * as libraryModule from './library.js';
import * as pictureModule from './picture.js';
import * as objectModule from './object.js';
import * as partialsModule from './partials.js';
import * as meterModule from './meter.js';
import * as framesModule from './frames.js';
import * as keysModule from './keys.js';
import * as settingsModule from './settings.js';
import * as editsModule from './edits.js';

wiring.pictureChanged = pictureChanged;
wiring.drawPresets = drawPresets;
wiring.showEdits = showEdits;

// The page tests and the editor benchmark read and set the page's insides
// through this one object (the browser tests run their page-side functions
// with it in scope); nothing else of the page is put on the window.
const hook = { quorvaneCore: core, quorvaneShapes: shapes, OBJS: shapes.SHAPES };
for (const ns of [params, stateModule, textsModule, controlsModule, learnModule, sectionsModule, libraryModule, pictureModule,
  objectModule, partialsModule, meterModule, framesModule, keysModule, settingsModule, editsModule]) {
  for (const k of Object.keys(ns)) Object.defineProperty(hook, k, { get: () => ns[k], enumerable: true, configurable: true });
}
for (const k of Object.keys(live)) {
  Object.defineProperty(hook, k, { get: () => live[k], set: (v) => { live[k] = v; }, enumerable: true, configurable: true });
}
window.quorvanePage = hook;

// ---- start ------------------------------------------------------------------------------
// This module runs only after every module it imports has loaded and run, so
// the page says "ready" only when all of it is there: a module that fails to
// load leaves the plug-in without "ready" (the end-to-end editor tests wait for it).
function startNative() {
  $('start').hidden = true;
  $('pillMidi').classList.add('on');
  const mt = $('pillMidi').querySelector('.mtext');
  mt.textContent = '';
  mt.append('MIDI ', el('b', '', 'from the host'));
  AUDIO.onState((p, name, mpe) => applyExternal(p, name, mpe));
  AUDIO.onUser((list) => { live.userPresets = cleanList(list); drawPresets(); });
  AUDIO.onImported((text, error) => importDone(importText(text), error));
  AUDIO.onLearn((map, learning) => onLearn(map, learning));
  AUDIO.onTick((m) => onTick(m));
  AUDIO.onViz((v) => onViz(v));
  if (typeof AUDIO.onTuning === 'function') AUDIO.onTuning((m) => onTuning(m));
  AUDIO.onHistory((steps, redo) => { edits.load(steps, redo, PLIST, isGlobal); showEdits(); });
  AUDIO.onCompare((m) => { const c = HIST.cleanSlots(m, PLIST, isGlobal); if (c) setCompare(c, true); });
  $('manualLink').addEventListener('click', (e) => { e.preventDefault(); send({ t: 'manual' }); });
  live.started = true;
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
      live.started = true;
    });
  }
}

init();
