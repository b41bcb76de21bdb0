// The settings popover, the help, the interface size and the report of the
// page's settings.
import { BODIES, EXCITERS as EXC_NAMES, MATERIALS as MATS } from './params.js';
import { $, AUDIO, META, NATIVE, P, clamp, fin, live, send, store } from './state.js';
import { geoText, micDb, obj, pct } from './texts.js';
import { tipOn } from './controls.js';
import { copyText } from './library.js';
import { VIZ_LEN, canvasBox } from './picture.js';
import { strikeAt, strikeEnd } from './object.js';
import { showDegrees } from './partials.js';
import { VERSION, onKeyDown, onKeyUp } from './keys.js';

// ---- settings, help, size -----------------------------------------------------------------------
let uiScale = (function () {
  const s = store.get('quorvane-scale');
  return fin(s) ? clamp(s, 0.7, 1.6) : 1;
})();

export function setSettings(on) {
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
export function setHelp(on) {
  $('help').hidden = !on;
  if (on) $('helpClose').focus();
  else $('helpBtn').focus();
}

export function applyScale() {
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

export function report() {
  const o = obj();
  const vz = live.viz || new Float64Array(VIZ_LEN);
  const inc = ['iContact', 'iBuzz', 'iMount', 'iGlide', 'iCouple', 'iSymp', 'iSlice']
    .map((id) => META[id].label.toLowerCase() + ' ' + pct(P[id])).join(' | ');
  const rate = AUDIO && typeof AUDIO.rate === 'function' ? Number(AUDIO.rate()) : 48000;
  return [
    'Quorvane Dazurovuvaz One ' + VERSION + (NATIVE ? ' (plugin)' : '') + (live.curPreset ? ' | preset: ' + live.curPreset : ''),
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
    'State: last note ' + live.lastNote + ' | voices ' + Math.round(vz[1]) + ' | modes ' + Math.round(vz[2]) + ' | engine load '
      + Math.round(100 * vz[4]) + '% (peak ' + Math.round(100 * live.peakLoad) + '%) | ' + (fin(rate) ? rate : 48000) + ' Hz | MIDI none',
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

export function wirePage() {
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
