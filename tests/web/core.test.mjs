import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as core from '../../web/js/core.js';
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg ?? ''} ${a} vs ${b}`);

test('deterministic functions agree with the engine within one unit in the last place', () => {
  const { dmath } = core;
  const ulp = (a, b) => {
    const i = new BigInt64Array(new Float64Array([a, b]).buffer);
    const d = i[0] - i[1];
    return Number(d < 0n ? -d : d);
  };
  let s = 1;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
  for (const [f, lo, hi] of [['exp', -745, 709], ['log', 1e-3, 1e3], ['sin', -200, 200], ['cos', -200, 200]]) {
    let worst = 0;
    for (let i = 0; i < 50000; i++) {
      const x = lo + (hi - lo) * rnd();
      worst = Math.max(worst, ulp(dmath[f](x), Math[f](x)));
    }
    assert.ok(worst <= 1, `${f}: ${worst} ulp`);
  }
  assert.equal(dmath.exp(-Infinity), 0);
  assert.equal(dmath.log(0), -Infinity);
  assert.ok(Number.isNaN(dmath.log(-1)));
  assert.equal(dmath.pow(0.4, 0), 1);
});

test('log-gamma, multiplicities and Gegenbauer rows', () => {
  near(core.lgamma(1), 0, 1e-15);
  near(core.lgamma(2), 0, 1e-15);
  near(core.lgamma(0.5), 0.5723649429, 1e-10);
  near(core.lgamma(5), 3.1780538303, 1e-10);
  near(core.lgamma(0.25), 1.2880225247, 1e-10);
  for (const [l, n, m] of [[0, 0.3, 1], [3, 2, 7], [2, 4, 14], [2, 1, 2], [1, 1.5, 2.5], [2, 1.5, 3.375], [3, 1.5, 4.0625], [2, 0, 0]])
    near(core.sphereMult(l, n), m, 1e-12 * m, `mult(${l}, ${n})`);
  assert.ok(Number.isNaN(core.sphereMult(1, 0)));
  assert.equal(core.sphereEigen(3, 2), 12);
  near(core.sphereRatio(2, 3, true), Math.sqrt(8 / 3), 1e-15);
  const cheb = core.gegenbauerNorm(1, Math.cos(0.7), new Float64Array(5));
  [1, 0.764842, 0.169967, -0.504846, -0.942222].forEach((v, i) => near(cheb[i], v, 1e-6));
  const leg = core.gegenbauerNorm(2, 0.3, new Array(5));
  [1, 0.3, -0.365, -0.3825, 0.072937].forEach((v, i) => near(leg[i], v, 1e-6));
  assert.equal(core.clamp(5, 0, 1), 1);
  assert.equal(core.clamp(-5, 0, 1), 0);
  assert.equal(core.clamp(0.5, 0, 1), 0.5);
});

test('Mulberry32 draws', () => {
  const r = core.mulberry(20261110);
  for (const w of [0.4758552480, 0.4372278384, 0.7736968538, 0.2937412660, 0.3471537437, 0.0854153440]) near(r(), w, 5e-11);
  const a = core.mulberry(99), b = core.mulberry(99);
  for (let i = 0; i < 1000; i++) {
    const v = a();
    assert.equal(v, b());
    assert.ok(v >= 0 && v < 1 && Number.isInteger(v * 4294967296));
  }
});

test('parameter table: the 34 plug-in rows in order plus "strange"', () => {
  const ids = ['shape', 'geo', 'pos', 'imperf', 'tune', 'material', 'decay', 'exciter', 'hard', 'inc', 'iContact', 'iBuzz',
    'iMount', 'iGlide', 'iCouple', 'iSymp', 'iSlice', 'micClose', 'mic2m', 'micAud', 'micAmb', 'hall', 'dark', 'mono',
    'glide', 'ring', 'vary', 'body', 'bodyMix', 'vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange'];
  assert.deepEqual(core.PARAMS.map((p) => p.id), ids);
  const by = core.PARAM;
  assert.equal(by.geo.def, Math.fround(0.111));
  assert.equal(by.micClose.def, Math.fround(0.707));
  assert.deepEqual([by.shape.max, by.material.max, by.exciter.max, by.mono.max, by.body.max], [7, 12, 2, 2, 6]);
  assert.deepEqual([by.bendRange.min, by.bendRange.max, by.bendRange.def], [1, 24, 2]);
  assert.deepEqual([by.tune.def, by.ring.def, by.material.def, by.hall.def], [1, 0, 2, Math.fround(0.575)]);
  assert.deepEqual([by.strange.min, by.strange.max, by.strange.def], [0, 1, 0]);
  for (const p of core.PARAMS) assert.ok(p.min <= p.def && p.def <= p.max, p.id);
});

test('material table with colours', () => {
  const M = core.MATERIALS;
  assert.equal(M.length, 13);
  assert.deepEqual(M.map((m) => m.name), ['Rosewood', 'Steel', 'Bronze', 'Brass', 'Aluminum', 'Glass', 'Porcelain', 'Slate', 'Ice', 'Gut & Nylon', 'Hide', 'Aether', 'Inverse']);
  assert.deepEqual(M.map((m) => m.decay), [0.9, 5, 8, 4, 9, 3.5, 1.8, 1.2, 1.5, 3, 0.6, 40, 6]);
  assert.deepEqual(M.map((m) => m.bright), [0.35, 0.15, 0.2, 0.25, 0.3, 0.2, 0.3, 0.35, 0.1, 0.5, 0.6, 0.15, 0]);
  assert.deepEqual(M.map((m) => m.grain), [12, 3, 4, 5, 2, 2, 6, 15, 20, 1, 8, 0, 3]);
  assert.deepEqual([M[0].hf, M[12].hf, M[11].hf], [1.1, -0.9, 0.05]);
  assert.deepEqual([M[0].colour, M[2].colour, M[12].colour], ['#b8643a', '#c99a4b', '#ff4fb0']);
});

test('same bits as recorded for the plug-in (tests/synth/modes/coremath_cases.txt)', () => {
  const text = readFileSync(new URL('../synth/modes/coremath_cases.txt', import.meta.url), 'utf8');
  const view = new DataView(new ArrayBuffer(8));
  const bits = (h) => { view.setBigUint64(0, BigInt('0x' + h)); return view.getFloat64(0); };
  const fns = {
    exp: core.dmath.exp, log: core.dmath.log, sin: core.dmath.sin, cos: core.dmath.cos, pow: core.dmath.pow,
    lgamma: core.lgamma, sphereMult: core.sphereMult,
  };
  let n = 0;
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const [f, ...h] = line.split(' ');
    const args = h.slice(0, -1).map(bits);
    const got = fns[f](...args);
    assert.ok(Object.is(got, bits(h[h.length - 1])), `${line}: ${got}`);
    n++;
  }
  assert.ok(n > 600);
});
