// The instrument's controls, built into their sections, and the sections
// that fold (kept folded in local storage).
import { BODIES, EXCITERS as EXC_NAMES, HARDNESS_LABELS as HARD_LABELS, MATERIALS as MATS, PAGE_PARAMS as PLIST, VOICE_MODES } from './params.js';
import { SHAPES as OBJS } from './shapes.js';
import { $, P, clamp, ctl, el, isObj, mpeOn, send, setP, showMpe, store } from './state.js';
import { bendText, darkText, decayParse, decayText, geoMap, geoParse, geoText, glideParse, glideText, hallParse, hallText, hardText, incText, micDb, micParse, num, obj, panParse, panText, parsePct, pct, velText, widthParse, widthText } from './texts.js';
import { SWATCH, fader, hslider, icon, markTiles, selectRow, setLabel, tiles, tipOn, toggleRow } from './controls.js';

// ---- building the controls ---------------------------------------------------------
const OBJ_TILES = [], EXC_TILES = [], MAT_TILES = [];

export function buildControls() {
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

  selectRow($('gPlay'), 'mono', 'Voices', VOICE_MODES);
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
export function buildSections() {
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
