// The page's Koch Drum, Hyperbolic and Fractal String: tidying, strike
// interpolation and the three builders (table_parity.test.mjs holds them to the
// plug-in's numbers bit for bit). Exact checks compare with the page's tidied
// data; the published figures came from an older, coarser solve and the builders
// keep their constant free references, so those are checked to 0.3 %.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import * as S from '../../web/js/shapes.js';
import { QUORVANE_TABLES as T } from '../../web/js/tables.js';
const f32 = Math.fround;
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg ?? ''} ${a} vs ${b}`);
const figure = (a, b, msg) => near(a, b, 0.003 * Math.abs(b), msg);
const plain = (shape, geo, pos, tune) => S.build({ shape, geo, pos, tune, imperf: 0, rho: 0, bright: 0, grain: 0 });
const silent = (t, k) => t.gi[k] === 0 && t.gl[k] === 0 && t.gr[k] === 0;
const energy = (t) => {
  let e = 0, eo = 0;
  for (let k = 0; k < 256; k++) {
    e += t.gi[k] ** 2;
    eo += 0.5 * t.gi[k] ** 2 * (t.gl[k] ** 2 + t.gr[k] ** 2);
  }
  return [e, eo];
};
const fixture = (lam) => ({
  lam: Float64Array.from(lam),
  s: Float64Array.from({ length: 9 * lam.length }, (_, i) => (Math.floor(i / 9) + 1) * ((i % 9) + 1)),
  l: Float64Array.from(lam, (_, j) => 0.5 + j),
  r: Float64Array.from(lam, (_, j) => -0.25 - j),
});

test('prep: sign at strike position 0, merge of close eigenvalues in groups of at most four', () => {
  let set = fixture([1, 2, 3, 4]);
  for (let i = 0; i < 9; i++) set.s[9 + i] = -set.s[9 + i];
  set.s[18] = 0;
  set.s[27] = -1; // outside n
  const before = { s: set.s.slice(), l: set.l.slice(), r: set.r.slice(), lam: set.lam.slice() };
  S.prep(set, 3, 0);
  for (let i = 0; i < 9; i++) {
    assert.equal(set.s[9 + i], -before.s[9 + i]);
    assert.equal(set.s[18 + i], before.s[18 + i]);
    assert.equal(set.s[27 + i], before.s[27 + i]);
  }
  assert.deepEqual([set.l[1], set.r[1], set.l[0]], [-before.l[1], -before.r[1], before.l[0]]);
  assert.deepEqual(set.lam, before.lam);

  set = fixture([1.0, 1.003, 1.0059, 2.0, 2.0005, 2.001, 2.0015, 2.0025, 3.0, 3.0121, 7.0, 7.02]);
  S.prep(set, 12, 0.004);
  const a = (1.0 + 1.003 + 1.0059) / 3, b = (2.0 + 2.0005 + 2.001 + 2.0015) / 4;
  assert.deepEqual(Array.from(set.lam), [a, a, a, b, b, b, b, 2.0025, 3.0, 3.0121, 7.01, 7.01]);
  set = fixture([1.0, 1.001, 5.0, 5.001]);
  S.prep(set, 3, 0.004);
  assert.deepEqual(Array.from(set.lam.slice(1)), [1.0005, 5.0, 5.001]);
});

test('strikeAt interpolates the nine samples, the ends exactly', () => {
  const set = fixture([1, 2]);
  for (let i = 0; i < 9; i++) set.s[9 + i] = i * i + 0.5;
  for (const [p, want] of [[0, 0.5], [1, 64.5], [0.5, 16.5], [0.3, 0.6 * 4.5 + 0.4 * 9.5], [0.95, 0.4 * 49.5 + 0.6 * 64.5], [-0.2, 0.5], [1.7, 64.5]])
    near(S.strikeAt(set, 1, p), want, 1e-12, `p ${p}`);
  assert.equal(S.strikeAt(set, 1, 1), set.s[17]);
});

test('the tidied copy: Koch as stored, Cantor signs, Bolza merged; the loaded data is untouched', () => {
  const { koch, bolza, cantor } = S.sets;
  koch.forEach((set, i) => assert.deepEqual(Array.from(set.lam), T.koch[i].lam));
  for (const set of cantor) for (let j = 0; j < 128; j++) assert.ok(set.s[9 * j] >= 0);
  assert.ok(T.cantor.sets.some((set) => set.s.some((v, i) => i % 9 === 0 && v < 0)), 'the stored data has negative starts');
  assert.equal(bolza.lam[0], bolza.lam[2]);
  assert.ok(bolza.lam[2] < bolza.lam[3]);
  for (let j = 0; j < 256; j++) near(bolza.lam[j], T.bolza.lam[j], 0.012 * T.bolza.lam[j], `bolza ${j}`);
  for (const [lam, want] of [
    [koch[0].lam, [52.62, 122.7, 122.7, 210.3]], [koch[1].lam, [40.25, 100.2, 100.2]],
    [koch[2].lam, [39.86, 98.71, 98.71]], [koch[3].lam, [39.57, 97.97, 97.97]],
    [bolza.lam, [3.844667, 3.844667, 3.844667, 5.359, 5.359]],
    [cantor[10].lam, [1, 4, 9, 16].map((k) => k * Math.PI ** 2)], [cantor[0].lam, [18.66, 34.76, 209.0, 212.6, 445.3]],
  ]) want.forEach((v, j) => figure(lam[j], v));
  figure(bolza.lam[7], 8.2635);
});

test('Koch Drum: iteration from the knob, Free pitch, strike on the held edge', () => {
  for (const [g, it, pitch] of [[0, 0, 1.153168], [1 / 6 - 1e-9, 0, 1.153168], [1 / 6, 1, 1.008556], [0.5 - 1e-9, 1, 1.008556],
    [0.5, 2, 1.003658], [5 / 6 - 1e-9, 2, 1.003658], [5 / 6, 3, 1], [1, 3, 1]]) {
    const lam = S.sets.koch[it].lam;
    const t = plain(5, g, 0.3, false);
    assert.equal(t.strange, 0.25 * it);
    assert.equal(t.pitch, Math.sqrt(lam[0]) / Math.sqrt(39.57), `g ${g}`);
    figure(t.pitch, pitch, `g ${g}`);
    for (let j = 0; j < 256; j++) assert.equal(t.ratio[j], f32(Math.sqrt(lam[j]) / Math.sqrt(39.57)));
  }
  const edge = plain(5, 1, 1, true);
  for (let k = 0; k < 256; k++) assert.ok(silent(edge, k));
  near(energy(plain(5, 1, 0.98, true))[0], 1, 1e-5);
});

test('Hyperbolic: natural frequencies sqrt(lambda - c/4), merged triple on one ratio', () => {
  const lam = S.sets.bolza.lam;
  for (const c of [0, 0.37, 1]) {
    const t = plain(6, c, 0.3, false);
    for (let j = 0; j < 256; j++) assert.equal(t.ratio[j], f32(Math.sqrt(lam[j] - 0.25 * c) / Math.sqrt(3.84)));
    assert.equal(t.ratio[0], t.ratio[2]);
  }
  figure(plain(6, 0, 0.3, false).pitch, 1.000607);
  figure(plain(6, 1, 0.3, false).pitch, 0.967528);
  // Strike position 0 and 1: the first and the ninth samples.
  for (const end of [0, 1]) {
    const t = plain(6, 0.4, end, true);
    let e = 0;
    for (let j = 0; j < 256; j++) e += S.sets.bolza.s[9 * j + 8 * end] ** 2;
    for (let j = 0; j < 256; j++) near(t.gi[j], S.sets.bolza.s[9 * j + 8 * end] / Math.sqrt(e), 1e-6, `p ${end} slot ${j}`);
  }
});

test('Fractal String: an ordinary string at 1, 128 slots, interpolated in frequency', () => {
  let t = plain(7, 1, 0.3, true);
  [1, 2, 3.0001, 3.9998, 4.9996, 6.0].forEach((r, j) => figure(t.ratio[j], r, `slot ${j}`));
  for (let k = 128; k < 256; k++) assert.ok(t.ratio[k] === 1 && silent(t, k), `slot ${k}`);
  for (let k = 0; k < 128; k++) assert.ok(t.ratio[k] >= 1, `slot ${k}`);
  figure(plain(7, 0, 0.3, false).pitch, 1.37501);
  const A = S.sets.cantor[5].lam, B = S.sets.cantor[6].lam;
  t = plain(7, 0.55, 0.3, false);
  figure(t.pitch * Math.PI, 3.463062);
  near(t.pitch * Math.PI, 0.5 * Math.sqrt(A[0]) + 0.5 * Math.sqrt(B[0]), 1e-12);
  for (let j = 0; j < 128; j++)
    near(t.ratio[j] * Math.PI, 0.5 * Math.sqrt(A[j]) + 0.5 * Math.sqrt(B[j]), 1e-6 * Math.sqrt(B[j]), `slot ${j}`);
  // Struck near the end, every mode has a positive gain at every dimension.
  for (let g = 0; g <= 1; g += 0.025) {
    const s = plain(7, g, 0, true);
    for (let j = 0; j < 128; j++) assert.ok(s.gi[j] > 0, `g ${g} slot ${j}`);
  }
});

test('tabulated tables keep their invariants across the knob range', () => {
  for (let shape = 5; shape < 8; shape++)
    for (const geo of [0, 0.1, 1 / 6, 0.3, 0.5, 0.55, 0.72, 5 / 6, 0.95, 1])
      for (const pos of [0, 0.13, 0.5, 0.87, 1])
        for (const v of [0, 1]) {
          const where = `shape ${shape} geo ${geo} pos ${pos} variant ${v}`;
          const t = S.build({ shape, geo, pos, tune: v === 0, imperf: v, rho: 0.3, bright: 0.35, grain: 20 * v });
          assert.equal(t.strange, S.strangeness(shape, geo), where);
          for (let k = shape === 7 ? 128 : 256; k < 256; k++) assert.ok(t.ratio[k] === 1 && silent(t, k), where);
          // Free pitch follows the geometry alone: detunes, contact and tilt leave it.
          assert.equal(t.pitch, v === 0 ? 1 : plain(shape, geo, 0.3, false).pitch, where);
          const [e, eo] = energy(t);
          if (shape === 5 && pos === 1) { assert.equal(e, 0, where); continue; }
          near(e, 1, 1e-5, where);
          near(eo, 0.0256, 0.0256 * 1e-5, where);
        }
});
