// The value texts and parsers the controls show and read. The laws and the
// words are params.js's; here they meet the page's current values where a
// text depends on another control (the object's geometry, the material's ring
// time, the exciter's hardness words).
import { SHAPES as OBJS } from './shapes.js';
import {
  MATERIALS as MATS, parseNumber as num, pctText as pct, pctParse as parsePct, micText as micDb, micParse,
  decayText as decayLaw, decayParse as decayLawParse, hallText, hallParse, darkText, widthText, widthParse,
  panText, panParse, hardText as hardLaw, incText, glideText, glideParse, velText, bendText,
} from './params.js';
import { P, clamp } from './state.js';

export { num, pct, parsePct, micDb, micParse, hallText, hallParse, darkText, widthText, widthParse, panText, panParse, incText, glideText, glideParse, velText, bendText };

export const obj = () => OBJS[clamp(Math.round(P.shape), 0, 7)];
export const matDecay = () => MATS[clamp(Math.round(P.material), 0, 12)].decay;

export function geoMap(v) {
  const s = obj().steps;
  return s ? Math.round(v * s) / s : v;
}
export const decayText = (v) => decayLaw(v, P.material);
export const decayParse = (t) => decayLawParse(t, P.material);
export const geoText = (v) => obj().geoText(v);
export const geoParse = (t) => obj().geoParse(num(t));
export const hardText = (v) => hardLaw(v, P.exciter);
