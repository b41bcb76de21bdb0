// The level meter.
import { $, AUDIO, clamp } from './state.js';
import { METER_STEP } from './frames.js';

// ---- the level meter ------------------------------------------------------------------------
// The bar falls by the factor 0.9 per frame of a 60 Hz display, however many
// frames are drawn. Returns how long (ms) until it next changes by itself.
let meterShown = 0;
let clipUntil = -1;
let meterWidth = -1;
let meterClip = false;
let meterAt = -1;
export function drawMeter(now) {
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
