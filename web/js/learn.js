// MIDI learn on the page: a right-click arms a control, the plug-in reports
// the controller it learned; the map of controllers to parameters.
import { PARAM as PDEF } from './params.js';
import { META, NATIVE, isObj, live, send, store } from './state.js';

// ---- MIDI learn on the page --------------------------------------------------------
let ccMap = {};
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
export function ccOf(id) {
  for (const k of Object.keys(ccMap)) if (ccMap[k] === id) return k;
  return null;
}
export function learnToggle(id) {
  const c = ccOf(id);
  const cancel = live.learnId === id;
  const clear = !cancel && c !== null ? 1 : 0;
  if (NATIVE) {
    send({ t: 'learn', id: cancel ? '' : id, clear });
    return;
  }
  if (clear) {
    for (const k of Object.keys(ccMap)) if (ccMap[k] === id) delete ccMap[k];
    live.learnId = null;
    store.set('quorvane-cc', ccMap);
  } else {
    live.learnId = cancel ? null : id;
  }
  showLearn();
}
export function onLearn(map, learning) {
  ccMap = cleanMap(map);
  live.learnId = typeof learning === 'string' && learning !== '' ? learning : null;
  showLearn();
}
export function showLearn() {
  for (const id of Object.keys(META)) {
    const m = META[id];
    const waiting = id === live.learnId;
    const c = ccOf(id);
    m.row.classList.toggle('learn', waiting);
    m.cc.textContent = waiting ? 'move a MIDI knob' : (c !== null ? 'CC ' + c : '');
  }
}
