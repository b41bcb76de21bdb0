// The page's one home for the instrument's names and laws: the parameter
// table in the plug-in's row order, every choice list, and the value laws with
// their texts and parsers. Every other page module and the bridge take them
// from here; the plug-in keeps the same table in C++, and a test holds the two
// equal, so a name or a law changed on one side only fails there.

const f32 = Math.fround;
const freezeAll = (list) => Object.freeze(list.map((x) => Object.freeze(x)));

/** The objects' names, in the order of the "shape" choice. */
export const OBJECTS = Object.freeze(['N-Sphere', 'N-Ball', 'Flat Torus', 'Klein Bottle', 'Mobius Strip', 'Koch Drum', 'Hyperbolic', 'Fractal String']);

/** The materials in the order of the "material" choice: name, ring time (s), high damping, brightness, grain and swatch colour. */
export const MATERIALS = freezeAll([
  ['Rosewood', 0.9, 1.1, 0.35, 12, '#b8643a'], ['Steel', 5, 0.55, 0.15, 3, '#8fa3b3'],
  ['Bronze', 8, 0.45, 0.2, 4, '#c99a4b'], ['Brass', 4, 0.7, 0.25, 5, '#d8b04a'],
  ['Aluminum', 9, 0.4, 0.3, 2, '#b9c4cc'], ['Glass', 3.5, 0.6, 0.2, 2, '#7fd0d8'],
  ['Porcelain', 1.8, 0.75, 0.3, 6, '#e6dccb'], ['Slate', 1.2, 0.9, 0.35, 15, '#6f7a86'],
  ['Ice', 1.5, 0.5, 0.1, 20, '#a9d9f5'], ['Gut & Nylon', 3, 1.3, 0.5, 1, '#d7c48f'],
  ['Hide', 0.6, 1.0, 0.6, 8, '#c48e6a'], ['Aether', 40, 0.05, 0.15, 0, '#b48cf0'],
  ['Inverse', 6, -0.9, 0, 3, '#ff4fb0'],
].map(([name, decay, hf, bright, grain, colour]) => ({ name, decay, hf, bright, grain, colour })));

/** The materials' names, in the order of the "material" choice. */
export const MATERIAL_NAMES = Object.freeze(MATERIALS.map((m) => m.name));

/** The exciters' names, in the order of the "exciter" choice. */
export const EXCITERS = Object.freeze(['Mallet', 'Pluck', 'Bow']);

/** The label the "hard" control takes with each exciter. */
export const HARDNESS_LABELS = Object.freeze(['Mallet hardness', 'Pick hardness', 'Bow pressure']);

/** The voice modes, in the order of the "mono" choice. */
export const VOICE_MODES = Object.freeze(['Polyphonic', 'Mono (retrigger)', 'Legato']);

/** The body resonators, in the order of the "body" choice. */
export const BODIES = Object.freeze(['None', 'Wood Frame', 'Box', 'Guitar Body', 'Soundboard', 'Metal Tank', 'Cave']);

/** The plug-in's parameters in its row order: id, name, kind ("float", "choice", "bool", "int"), min, max, default (single precision, as the plug-in's), choice names, and whether it is a player's setting kept apart from the sound (global). */
export const PARAMS = freezeAll([
  ['shape', 'Object', 'choice', 0, 7, 0, OBJECTS],
  ['geo', 'Geometry', 'float', 0, 1, 0.111],
  ['pos', 'Strike point', 'float', 0, 1, 0.3],
  ['imperf', 'Imperfection', 'float', 0, 1, 0.15],
  ['tune', 'Tune to note', 'bool', 0, 1, 1],
  ['material', 'Material', 'choice', 0, 12, 2, MATERIAL_NAMES],
  ['decay', 'Decay', 'float', 0, 1, 0.5],
  ['exciter', 'Exciter', 'choice', 0, 2, 0, EXCITERS],
  ['hard', 'Hardness', 'float', 0, 1, 0.6],
  ['inc', 'Incidentals: All', 'float', 0, 1, 1],
  ['iContact', 'Incidentals: Contact', 'float', 0, 1, 0],
  ['iBuzz', 'Incidentals: Buzz', 'float', 0, 1, 0],
  ['iMount', 'Incidentals: Mount', 'float', 0, 1, 0],
  ['iGlide', 'Incidentals: Glide', 'float', 0, 1, 0],
  ['iCouple', 'Incidentals: Coupling', 'float', 0, 1, 0],
  ['iSymp', 'Incidentals: Sympathy', 'float', 0, 1, 0],
  ['iSlice', 'Incidentals: Rift', 'float', 0, 1, 0],
  ['micClose', 'Mic: Close', 'float', 0, 1, 0.707],
  ['mic2m', 'Mic: 2 Meter', 'float', 0, 1, 0.3],
  ['micAud', 'Mic: Audience', 'float', 0, 1, 0.4],
  ['micAmb', 'Mic: Ambience', 'float', 0, 1, 0.15],
  ['hall', 'Hall decay', 'float', 0, 1, 0.575],
  ['dark', 'Hall darkness', 'float', 0, 1, 0.5],
  ['mono', 'Voices', 'choice', 0, 2, 0, VOICE_MODES],
  ['glide', 'Glide', 'float', 0, 1, 0],
  ['ring', 'Ring out', 'bool', 0, 1, 0],
  ['vary', 'Variation', 'float', 0, 1, 0.15],
  ['body', 'Body', 'choice', 0, 6, 0, BODIES],
  ['bodyMix', 'Body mix', 'float', 0, 1, 0.3],
  ['vol', 'Volume', 'float', 0, 1, 0.7, null, true],
  ['width', 'Width', 'float', 0, 1, 0.5, null, true],
  ['pan', 'Pan', 'float', 0, 1, 0.5, null, true],
  ['velCurve', 'Velocity curve', 'float', 0, 1, 0.5, null, true],
  ['bendRange', 'Bend range', 'int', 1, 24, 2, null, true],
].map(([id, name, kind, min, max, def, choices, global]) =>
  ({ id, name, kind, min, max, def: f32(def), choices: choices || null, global: global === true })));

/** The values the page holds: the plug-in's parameters and, last, "strange" (how strange the object is, shown by the page, not a host parameter). */
export const PAGE_PARAMS = Object.freeze([...PARAMS,
  Object.freeze({ id: 'strange', name: 'Strangeness', kind: 'float', min: 0, max: 1, def: 0, choices: null, global: true })]);

/** Every row of PAGE_PARAMS by its id. */
export const PARAM = Object.freeze(Object.fromEntries(PAGE_PARAMS.map((p) => [p.id, p])));

/** The ids kept apart from a sound (presets, A/B slots): the player's settings and "strange". */
export const GLOBAL_IDS = Object.freeze(PAGE_PARAMS.filter((p) => p.global).map((p) => p.id));

// ---- laws ---------------------------------------------------------------------

const materialAt = (m) => MATERIALS[Math.min(Math.max(Math.round(m), 0), MATERIALS.length - 1)] || MATERIALS[0];

/** A microphone's level (linear gain) at knob value v. */
export const micLevel = (v) => 2 * v * v;
/** The hall's decay time (s) at knob value v. */
export const hallSeconds = (v) => 0.3 * Math.pow(40, v);
/** The ring time (s) of material index m at decay knob value v. */
export const decaySeconds = (v, m) => materialAt(m).decay * Math.pow(4, 2 * v - 1);
/** The glide time (s) at knob value v. */
export const glideSeconds = (v) => 2 * v * v;

// ---- value texts and parsers ----------------------------------------------------

/** The first number in a text (NaN when there is none): what every parser reads. */
export function parseNumber(text) {
  const m = String(text).match(/[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?/i);
  return m ? parseFloat(m[0]) : NaN;
}
/** A 0..1 value as a whole percentage. */
export const pctText = (v) => Math.round(v * 100) + '%';
/** A percentage text back to 0..1. */
export const pctParse = (t) => parseNumber(t) / 100;
/** A microphone's level in dB, "off" below the knob's first step. */
export function micText(v) {
  if (v < 0.02) return 'off';
  const s = (20 * Math.log10(micLevel(v)) + 1e-9).toFixed(1);
  return s === '-0.0' ? '0.0' : s;
}
/** A microphone's dB text (or "off") back to its knob value. */
export function micParse(text) {
  if (/off/i.test(text)) return 0;
  const x = parseNumber(text);
  return Math.sqrt(Math.pow(10, x / 20) / 2);
}
/** The decay knob as the material's ring time in seconds. */
export const decayText = (v, material) => decaySeconds(v, material).toFixed(1) + ' s';
/** A ring time in seconds back to the decay knob for the material. */
export const decayParse = (t, material) => (Math.log(parseNumber(t) / materialAt(material).decay) / Math.log(4) + 1) / 2;
/** The hall's decay time in seconds. */
export const hallText = (v) => hallSeconds(v).toFixed(2) + ' s';
/** A hall decay time in seconds back to its knob value. */
export const hallParse = (t) => Math.log(parseNumber(t) / 0.3) / Math.log(40);
/** The hall's darkness as plain 0..1. */
export const darkText = (v) => v.toFixed(2);
/** The stereo width in percent, "mono" at zero. */
export const widthText = (v) => (v < 0.01 ? 'mono' : Math.round(v * 200) + '%');
/** A width text back to its knob value. */
export const widthParse = (t) => (/mono/i.test(t) ? 0 : parseNumber(t) / 200);
/** The pan as "C", "L n" or "R n". */
export function panText(v) {
  const q = Math.round((v - 0.5) * 200);
  return q === 0 ? 'C' : (q < 0 ? 'L ' + (-q) : 'R ' + q);
}
/** A pan text ("C", "L 30", "R 30", "-30") back to its knob value. */
export function panParse(text) {
  const t = String(text);
  const digits = t.replace(/[^0-9.\-]/g, '');
  let q = digits ? parseFloat(digits) : 0;
  if (digits && !isFinite(q)) return NaN;
  if (/^\s*c/i.test(t)) q = 0;
  else if (/l/i.test(t)) q = -Math.abs(q);
  return 0.5 + q / 200;
}
/** The hardness in words for the mallet and the pluck, the bow's pressure in percent. */
export function hardText(v, exciter) {
  const e = Math.min(Math.max(Math.round(exciter), 0), 2);
  if (e === 2) return pctText(v);
  const w = e === 0 ? ['soft', 'medium', 'hard'] : ['finger', 'nail', 'pick'];
  return v < 0.33 ? w[0] : (v < 0.66 ? w[1] : w[2]);
}
/** An incidental's amount as a whole number 0..100. */
export const incText = (v) => String(Math.round(v * 100));
/** The glide time in seconds. */
export const glideText = (v) => glideSeconds(v).toFixed(2) + ' s';
/** A glide time in seconds back to its knob value. */
export const glideParse = (t) => Math.sqrt(Math.max(0, parseNumber(t)) / 2);
/** The velocity curve: "soft", "linear" or "hard". */
export function velText(v) {
  if (v < 0.4) return 'soft ' + pctText(v);
  if (v > 0.6) return 'hard ' + pctText(v);
  return 'linear';
}
/** The bend range in semitones. */
export const bendText = (v) => Math.round(v) + ' st';
