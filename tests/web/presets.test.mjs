import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { generate } from '../../tools/gen-presets.mjs';
import * as core from '../../web/js/core.js';
import { QUORVANE_PRESETS } from '../../web/js/presets.js';
const jsonText = readFileSync(new URL('../../web/presets.json', import.meta.url), 'utf8');
const scriptText = readFileSync(new URL('../../web/js/presets.js', import.meta.url), 'utf8');
const KEYS = ['shape', 'geo', 'pos', 'imperf', 'tune', 'material', 'decay', 'exciter', 'hard', 'inc',
  'iContact', 'iBuzz', 'iMount', 'iGlide', 'iCouple', 'iSymp', 'iSlice', 'micClose', 'mic2m',
  'micAud', 'micAmb', 'hall', 'dark'];

test('the page script is exactly what the generator makes from presets.json', () => {
  assert.equal(scriptText, generate(), 'web/js/presets.js is stale: run node tools/gen-presets.mjs');
});

test('the page sees the same records, in the same order and key order, as the plug-in', () => {
  const page = QUORVANE_PRESETS;
  const plugin = JSON.parse(jsonText);
  assert.deepEqual(page, plugin);
  assert.equal(JSON.stringify(page), JSON.stringify(plugin)); // key order too
});

test('thirty records of 23 sound parameters, each in range', () => {
  const list = JSON.parse(jsonText);
  assert.equal(list.length, 30);
  const names = new Set();
  for (const r of list) {
    assert.deepEqual(Object.keys(r), ['name', 'p']);
    assert.equal(typeof r.name, 'string');
    names.add(r.name);
    assert.deepEqual(Object.keys(r.p), KEYS, r.name);
    for (const k of KEYS) {
      const def = core.PARAM[k];
      assert.ok(typeof r.p[k] === 'number' && r.p[k] >= def.min && r.p[k] <= def.max, `${r.name} ${k}`);
    }
    for (const k of ['shape', 'material', 'exciter', 'tune']) assert.ok(Number.isInteger(r.p[k]), `${r.name} ${k}`);
  }
  assert.equal(names.size, 30, 'names are unique');
  assert.equal(list[0].name, 'Glass Marble');
  assert.equal(list[5].name, 'Spherical Drum');
  assert.equal(list[29].name, 'Hand Bells');
  assert.deepEqual(list.filter((r) => r.p.tune === 0).map((r) => r.name), ['Fractal Bow']);
});
