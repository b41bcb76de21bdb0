// Build time of the page's mode tables, per shape (node tools/bench-shapes.mjs).
// The N-Ball is timed twice: with its Bessel cache emptied before every build
// (goal: at most 10 ms) and with the cache warm, as when a knob is wiggled.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const S = require('../web/js/shapes.js');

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
