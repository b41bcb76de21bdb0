// Build time of the page's mode tables, per shape (node tools/bench-shapes.mjs).
// The N-Ball is timed twice: with its Bessel cache emptied before every build
// (goal: at most 10 ms) and with the cache warm, as when a knob is wiggled.
// The tabulated shapes are then timed across their knobs as well.

import * as S from '../web/js/shapes.js';

function time(fn, minMs = 400) {
  for (let i = 0; i < 20; i++) fn(i); // warm up the JIT
  let n = 0;
  const t0 = performance.now();
  let t = t0;
  while (t - t0 < minMs) { fn(n++); t = performance.now(); }
  return (t - t0) / n;
}

const opts = (shape, geo) => ({ shape, geo, pos: 0.3, tune: true, imperf: 0.15, rho: 0.228, bright: 0.2, grain: 4 });
for (let shape = 0; shape < 8; shape++) {
  const def = S.SHAPES[shape].def;
  const name = S.SHAPES[shape].name.padEnd(15);
  if (shape === 1) {
    const cold = time((i) => { S.clearBesselCache(); S.build(opts(1, def + (i % 100) * 1e-5)); });
    const warm = time(() => S.build(opts(1, def)));
    console.log(`${name} ${cold.toFixed(3)} ms uncached, ${warm.toFixed(3)} ms cached`);
  } else {
    console.log(`${name} ${(time(() => S.build(opts(shape, def))) * 1000).toFixed(1)} us`);
  }
}

const tabulated = [
  [5, 0, 'Koch Drum, iteration 0'], [5, 1 / 3, 'Koch Drum, iteration 1'], [5, 2 / 3, 'Koch Drum, iteration 2'],
  [5, 1, 'Koch Drum, iteration 3'], [6, 0, 'Hyperbolic, curvature term 0'], [6, 1, 'Hyperbolic, curvature term 1'],
  [7, 0, 'Fractal String, dimension 0.5'], [7, 0.55, 'Fractal String, dimension 0.775'], [7, 1, 'Fractal String, dimension 1'],
];
for (const [shape, geo, label] of tabulated) {
  // Strike position alternating between a stored sample and a point between two.
  const us = time((i) => S.build({ ...opts(shape, geo), pos: i & 1 ? 0.5 : 0.3, tune: false })) * 1000;
  console.log(`${label.padEnd(32)} ${us.toFixed(1)} us`);
}
