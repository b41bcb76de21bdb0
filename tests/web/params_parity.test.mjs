// The page's parameter table, choice lists and value laws (web/js/params.js)
// against the plug-in's, as quorvane-records prints them: a name, a kind, a
// range, a default, a choice or a law changed on one side only fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import * as page from '../../web/js/params.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binDir = process.env.QUOR_BINARY_DIR;
const exe = binDir ? path.join(binDir, 'tools', 'quorvane-records') : null;
const skip = !exe || !existsSync(exe) ? 'quorvane-records not built (QUOR_BINARY_DIR)' : false;

function records() {
  const r = spawnSync(exe, [], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('the page holds the plug-in\'s parameter table and every choice list', { skip }, () => {
  const cpp = records();
  const f = Math.fround;
  assert.equal(page.PARAMS.length, cpp.params.length);
  for (const [i, c] of cpp.params.entries()) {
    const p = page.PARAMS[i];
    assert.deepEqual(
      { id: p.id, name: p.name, kind: p.kind, min: p.min, max: p.max, def: p.def, global: p.global, choices: p.choices || [] },
      { id: c.id, name: c.name, kind: c.kind, min: f(c.min), max: f(c.max), def: f(c.def), global: c.global, choices: c.choices },
      `row ${i} (${c.id})`);
  }
  // Each named list the page's controls use, not only the rows that hold them.
  const choices = Object.fromEntries(cpp.params.map((c) => [c.id, c.choices]));
  const lists = [
    ['shape', page.OBJECTS], ['material', page.MATERIAL_NAMES], ['exciter', page.EXCITERS],
    ['mono', page.VOICE_MODES], ['body', page.BODIES],
  ];
  for (const [id, list] of lists) assert.deepEqual([...list], choices[id], `the "${id}" names`);
  assert.deepEqual(cpp.exciters.map((e) => e.name), [...page.EXCITERS]);
  for (const [i, c] of cpp.materials.entries()) {
    const m = page.MATERIALS[i];
    assert.deepEqual({ name: m.name, decay: m.decay, hf: m.hf, bright: m.bright, grain: m.grain }, c, `material ${i}`);
  }
  assert.equal(page.MATERIALS.length, cpp.materials.length);
});

// Whether x lies exactly halfway between two texts of `decimals` decimals
// (toFixed works on the number's exact decimal value).
const halfway = (x, decimals) => new RegExp(`\\.\\d{${decimals}}50*$`).test(x.toFixed(decimals + 30));
// "1.2 s" -> "1.3 s": the text one step up in its last digit.
function upFromEven(text) {
  const [number, unit] = text.split(' ');
  const decimals = (number.split('.')[1] || '').length;
  return (Number(number) + 10 ** -decimals).toFixed(decimals) + (unit ? ' ' + unit : '');
}

test('the page\'s value laws and texts give the plug-in\'s numbers', { skip }, () => {
  const cpp = records();
  const { knob } = cpp.laws;
  // The same formulas; the power functions of the two libraries may differ in the last bit.
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1e-14 * Math.max(1, Math.abs(b)), `${what}: page ${a}, plug-in ${b}`);
  for (const [k, v] of knob.entries()) {
    near(page.hallSeconds(v), cpp.laws.hallSeconds[k], `hall at ${v}`);
    near(page.micLevel(v), cpp.laws.micGain[k], `microphone at ${v}`);
    near(page.glideSeconds(v), cpp.laws.glideSeconds[k], `glide at ${v}`);
    for (let m = 0; m < cpp.materials.length; m++) {
      const seconds = page.decaySeconds(v, m);
      near(seconds, cpp.laws.decaySeconds[m][k], `decay of ${cpp.materials[m].name} at ${v}`);
      // At an exact half (1.25 s) the page rounds up, the host to even.
      const shown = page.decayText(v, m), hostText = cpp.laws.decayText[m][k];
      if (!(halfway(seconds, 1) && shown === upFromEven(hostText)))
        assert.equal(shown, hostText, `decay text of ${cpp.materials[m].name} at ${v}`);
    }
  }

  // The host's value texts against the page's, where the two show the same
  // thing. The page writes a microphone's level without its unit (the unit
  // stands beside the knob) and calls a width of zero "mono".
  const host = Object.fromEntries(cpp.params.filter((c) => c.kind === 'float').map((c) => [c.id, c.texts]));
  const same = {
    hall: page.hallText, glide: page.glideText, pan: page.panText, dark: page.darkText,
    width: (v) => (v < 0.01 ? '0%' : page.widthText(v)),
    micClose: (v) => (page.micText(v) === 'off' ? 'off' : page.micText(v) + ' dB'),
    decay: (v) => page.decayText(v, page.PARAM.material.def),
  };
  for (const id of ['mic2m', 'micAud', 'micAmb']) same[id] = same.micClose;
  for (const id of ['pos', 'imperf', 'vary', 'bodyMix', 'vol']) same[id] = page.pctText;
  for (const [id, text] of Object.entries(same))
    for (const [k, v] of knob.entries()) assert.equal(text(v), host[id][k], `${id} at ${v}`);
});
