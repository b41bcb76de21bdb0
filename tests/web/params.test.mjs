import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as params from '../../web/js/params.js';

test('the parameter table: 34 host rows, choices sized to their ranges, defaults inside', () => {
  const { PARAMS, PAGE_PARAMS, PARAM, GLOBAL_IDS } = params;
  assert.equal(PARAMS.length, 34);
  assert.deepEqual(PAGE_PARAMS.map((p) => p.id), [...PARAMS.map((p) => p.id), 'strange']);
  for (const p of PAGE_PARAMS) {
    assert.ok(p.min <= p.def && p.def <= p.max, p.id);
    assert.equal(PARAM[p.id], p);
    if (p.kind === 'choice') assert.equal(p.choices.length, p.max - p.min + 1, p.id);
    else assert.equal(p.choices, null, p.id);
  }
  assert.equal(PARAM.geo.def, Math.fround(0.111));
  assert.deepEqual(GLOBAL_IDS, ['vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange']);
  assert.equal(PARAM.mono.choices[1], 'Mono (retrigger)');
});

test('every value text reads back through its parser', () => {
  const cases = [
    [params.micText, params.micParse, [0.1, 0.5, 0.707, 1], 0.01],
    [params.hallText, params.hallParse, [0, 0.3, 0.575, 1], 0.01],
    [(v) => params.decayText(v, 2), (t) => params.decayParse(t, 2), [0, 0.5, 1], 0.01],
    [(v) => params.decayText(v, 11), (t) => params.decayParse(t, 11), [0.2, 0.8], 0.01],
    [params.widthText, params.widthParse, [0, 0.25, 0.5, 1], 0.01],
    [params.panText, params.panParse, [0, 0.3, 0.5, 0.8, 1], 0.01],
    [params.glideText, params.glideParse, [0, 0.4, 1], 0.01],
    [params.pctText, params.pctParse, [0, 0.33, 1], 0.01],
  ];
  for (const [text, parse, values, tol] of cases)
    for (const v of values) assert.ok(Math.abs(parse(text(v)) - v) <= tol, `${text(v)} -> ${parse(text(v))}, not ${v}`);
  assert.deepEqual([params.micText(0), params.micText(Math.SQRT1_2), params.micParse('off')], ['off', '0.0', 0]);
  assert.deepEqual([params.panText(0.5), params.panText(0.2), params.panParse('-30'), params.panParse('c')], ['C', 'L 60', 0.35, 0.5]);
  assert.deepEqual([params.hardText(0.1, 0), params.hardText(0.7, 1), params.hardText(0.5, 2)], ['soft', 'pick', '50%']);
  assert.deepEqual([params.velText(0.2), params.velText(0.5), params.velText(0.9)], ['soft 20%', 'linear', 'hard 90%']);
  assert.ok(Number.isNaN(params.hallParse('long')));
});
