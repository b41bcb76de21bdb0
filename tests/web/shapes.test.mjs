import { test } from 'node:test';
import assert from 'node:assert/strict';

import * as S from '../../web/js/shapes.js';
import * as core from '../../web/js/core.js';
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg ?? ''} ${a} vs ${b}`);
const plain = (shape, geo, pos, tune) => S.build({ shape, geo, pos, tune, imperf: 0, rho: 0, bright: 0, grain: 0 });
const silent = (t, k) => t.gi[k] === 0 && t.gl[k] === 0 && t.gr[k] === 0;

test('object records', () => {
  assert.deepEqual(S.SHAPES.map((s) => s.id), ['sphere', 'ball', 'torus', 'klein', 'mobius', 'koch', 'bolza', 'cantor']);
  assert.deepEqual(S.SHAPES.map((s) => s.name), ['N-Sphere', 'N-Ball', 'Flat Torus', 'Klein Bottle', 'Mobius Strip', 'Koch Drum', 'Hyperbolic', 'Fractal String']);
  assert.deepEqual(S.SHAPES.map((s) => s.pname), ['Dimensions', 'Dimensions', 'Aspect', 'Aspect', 'Length', 'Iterations', 'Curvature term', 'Dimension']);
  assert.deepEqual(S.SHAPES.map((s) => s.sname), ['Strike angle', 'Strike depth', 'Strike point', 'Seam distance', 'Edge to middle', 'Centre to tip', 'Centre to edge', 'End to middle']);
  assert.deepEqual(S.SHAPES.map((s) => s.def), [1 / 9, 2 / 7, 0.25, 0.25, 0.4, 1, 0, 0.6]);
  assert.deepEqual(S.SHAPES.map((s) => s.mod), [4 / 9, 3 / 7, 0.5, 0.5, 0.4, 0, 1, -0.4]);
  assert.deepEqual(S.SHAPES.map((s) => s.steps), [0, 0, 0, 0, 0, 3, 0, 0]);
  assert.deepEqual(S.SHAPES.map((s) => s.geoText(0.5)), ['5.50', '4.50', '2.00', '2.00', '7.00', '2', '0.50', '0.75']);
  assert.deepEqual(S.SHAPES.map((s) => s.geoText(s.def)), ['2.00', '3.00', '1.50', '1.50', '6.00', '3', '0.00', '0.80']);
  for (const s of S.SHAPES) {
    near(s.geoParse(Number(s.geoText(0.3))), s.steps ? 1 / 3 : 0.3, 1e-12, s.id);
    assert.ok(s.desc.length > 20 && s.desc.endsWith('.'), s.id);
  }
  assert.equal(S.SHAPES[0].desc, 'The hollow surface of a ball in N dimensions. Partials are sqrt(l(l+N-1)).');
});

test('random arrays and wave-number lists', () => {
  near(S.random.ra[0], 0.6593059112, 1e-10);
  near(S.random.ra[1], -0.4540265484, 1e-10);
  near(S.random.rc[0], 0.5473937076, 1e-10);
  near(S.random.rc2[0], -0.4125174680, 1e-10);
  near(S.random.det[0], -0.3056925125, 1e-10);
  near(S.random.gdet[0], -0.8291693120, 1e-10);
  const fmt = (l) => l.map(([m, n]) => `${m},${n}`).join(' ');
  assert.equal(fmt(S.TPAIRS.slice(0, 12)), '0,1 1,0 1,1 0,2 2,0 1,2 2,1 2,2 0,3 3,0 1,3 3,1');
  assert.equal(fmt(S.TPAIRS.slice(60)), '8,1 2,8 8,2 6,6');
  assert.equal(fmt(S.MPAIRS.slice(0, 12)), '0,1 2,1 4,1 6,1 8,1 10,1 1,2 3,2 5,2 12,1 7,2 9,2');
  assert.equal(fmt(S.MPAIRS.slice(60)), '26,3 21,4 12,5 32,1');
  assert.ok(!S.TPAIRS.some(([m, n]) => m === 3 && n === 8));
  assert.ok(!S.MPAIRS.some(([m, n]) => m === 14 && n === 5));
  const i = S.MPAIRS.findIndex(([m, n]) => m === 6 && n === 3);
  assert.deepEqual([...S.MPAIRS[i + 1]], [18, 1]);
});

test('shape examples', () => {
  let t = plain(0, 0, 0.3, true);
  for (let d = 0; d < 64; d++) near(t.ratio[4 * d], d + 1, 2e-6 * (d + 1), `circle degree ${d}`);
  near(plain(0, 0, 0.3, false).pitch, Math.SQRT1_2, 1e-15);
  near(plain(0, 2 / 9, 0.3, false).pitch, Math.sqrt(1.5), 1e-14);
  t = S.build({ shape: 0, geo: 1 / 9, pos: 0.3, tune: true, imperf: 0.15, rho: 0.45 - 0.37 * 0.6, bright: 0.2, grain: 4 });
  for (let k = 0; k < 4; k++) assert.ok(t.ratio[k] > 0.99685 && t.ratio[k] < 0.99825, `default ${k}: ${t.ratio[k]}`);
  near(plain(2, 0.25, 0.3, true).ratio[0], 1.5, 1e-7);
  t = plain(3, 0.25, 0.3, false);
  assert.equal(t.pitch, 1.5);
  for (let k = 4; k < 8; k++) assert.ok(t.ratio[k] === 1 && silent(t, k));
  near(plain(4, 0.4, 0.5, false).ratio[4], Math.sqrt(1 + 4 / 36), 1e-7);
  // N-Ball: D = 1 harmonic with 8 sounding slots, D = 3 at pi, D = 8 at the first zero of J3.
  t = plain(1, 0, 0.3, true);
  const sounding = [];
  for (let k = 0; k < 256; k++) if (!silent(t, k)) sounding.push(t.ratio[k]);
  assert.equal(sounding.length, 8);
  sounding.sort((a, b) => a - b).forEach((r, i) => near(r, i + 1, 2e-6 * (i + 1)));
  for (let k = 32; k < 256; k++) assert.ok(t.ratio[k] === 1 && silent(t, k));
  near(plain(1, 0, 0.3, false).pitch, 0.5, 1e-6);
  near(plain(1, 2 / 7, 0.3, false).pitch * Math.PI, Math.PI, 2.5e-6);
  near(plain(1, 1, 0.3, false).pitch, 6.380161895923984 / Math.PI, 2e-6);
});

test('Bessel zeros for orders -1/2, 0, 1/2, 1 and 18', () => {
  const pi = Math.PI;
  for (const [nu, zeros] of [
    [0.5, [pi, 2 * pi, 3 * pi, 4 * pi]], [-0.5, [pi / 2, 1.5 * pi, 2.5 * pi]],
    [0, [2.404825557695773, 5.520078110286311, 8.653727912911013]],
    [1, [3.8317059702075125, 7.015586669815619, 10.173468135062722]], [18, [23.256776085110037]]]) {
    const b = S.besselTable(nu);
    zeros.forEach((z, k) => near(b.zeros[k], z, 1e-5, `nu ${nu} zero ${k}`));
  }
  const b18 = S.besselTable(18);
  assert.equal(b18.x0, 8);
  assert.equal(b18.y.length, 3601);
});

test('Bessel cache keeps the 401 most recent orders and never serves a neighbouring order', () => {
  S.clearBesselCache();
  const a = S.besselTable(1.00001);
  assert.equal(S.besselTable(1.00001), a); // exact hit
  const b = S.besselTable(1.00002); // same rounded key, different order
  assert.notEqual(b, a);
  assert.equal(b.nu, 1.00002);
  assert.equal(S.besselCacheSize(), 1);
  const first = S.besselTable(2);
  const kept = S.besselTable(3);
  for (let i = 1; i <= 400; i++) {
    S.besselTable(2 + i * 0.001);
    if (i === 200) assert.equal(S.besselTable(3), kept); // a hit makes it recent again
  }
  assert.equal(S.besselCacheSize(), 401);
  assert.equal(S.besselTable(3), kept);
  assert.notEqual(S.besselTable(2), first); // the oldest was dropped and is made afresh
  // Cached and fresh builds give the same table.
  const opts = { shape: 1, geo: 0.61, pos: 0.4, tune: false, imperf: 0.2, rho: 0.2, bright: 0.3, grain: 5 };
  S.clearBesselCache();
  const fresh = S.build(opts);
  const cached = S.build(opts);
  assert.deepEqual(cached, fresh);
});

test('every built table keeps its invariants', () => {
  for (let shape = 0; shape < 8; shape++) {
    for (const geo of [0, 0.13, 0.5, 0.87, 1]) {
      for (const pos of [0, 0.21, 1]) {
        const tune = shape % 2 === 0;
        const t = S.build({ shape, geo, pos, tune, imperf: 0.5, rho: 0.3, bright: 0.35, grain: 10 });
        const where = `shape ${shape} geo ${geo} pos ${pos}`;
        assert.ok(t.ratio instanceof Float32Array && t.ratio.length === 256);
        assert.equal(t.strange, S.strangeness(shape, geo), where);
        let e = 0, eo = 0;
        for (let k = 0; k < 256; k++) {
          e += t.gi[k] ** 2;
          eo += 0.5 * t.gi[k] ** 2 * (t.gl[k] ** 2 + t.gr[k] ** 2);
        }
        if (shape >= 5 && !S.hasTables()) {
          for (let k = 0; k < 256; k++) assert.ok(t.ratio[k] === 1 && silent(t, k), where);
          continue;
        }
        if (shape === 5 && pos === 1) { // a drum struck on its held edge: no strike gain at all
          for (let k = 0; k < 256; k++) assert.ok(silent(t, k), where);
          continue;
        }
        near(e, 1, 1e-5, where);
        near(eo, 0.0256, 0.0256 * 1e-5, where);
        if (tune) assert.equal(t.pitch, 1, where);
      }
    }
  }
});

test('strangeness by shape', () => {
  assert.deepEqual([0, 1 / 9, 2 / 9, 5 / 9, 1].map((g) => S.strangeness(0, g)).map((v) => +v.toFixed(12)), [0, 0, 0, 1, 1]);
  assert.equal(S.strangeness(1, 2 / 7), 0);
  assert.deepEqual([2, 3, 4, 6].map((s) => S.strangeness(s, 0.3)), [0, 1, 0.6, 1]);
  assert.deepEqual([0, 0.2, 0.5, 0.9].map((g) => S.strangeness(5, g)), [0, 0.25, 0.5, 0.75]);
  near(S.strangeness(7, 0.6), 0.4, 1e-15);
});

test('build options from parameter values and the wheel', () => {
  const P = Object.fromEntries(core.PARAMS.map((p) => [p.id, p.def]));
  let o = S.optionsFrom(P, 0);
  assert.deepEqual([o.shape, o.tune, o.bright, o.grain], [0, true, 0.2, 4]);
  near(o.geo, Math.fround(0.111), 0);
  near(o.rho, 0.45 - 0.37 * Math.fround(0.6), 1e-15);
  o = S.optionsFrom({ ...P, shape: 7.9, geo: 0.9, exciter: 1, hard: 0.5, material: 40, tune: 0.4 }, 1);
  assert.deepEqual([o.shape, o.geo, o.tune, o.rho, o.bright], [7, 0.5, false, 0.22 - 0.16 * 0.5, 0]);
  o = S.optionsFrom({ ...P, shape: 1, geo: 0.9, exciter: 2 }, 1);
  assert.deepEqual([o.geo, o.rho], [1, 0.25]);
});
