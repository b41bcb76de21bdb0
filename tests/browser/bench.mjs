// Page benchmark (prints figures, checks nothing): in each installed engine,
// the time from the start of loading to the page sending "ready", the cost of
// applying a full "state" from the plug-in, and the cost of drawing the preset
// list with the 30 built-in and 200 user presets; and for the live pictures,
// per object with 16 voices sounding and a full "viz" at every tick, the median
// and 99th percentile of one animation frame at device pixel ratio 1 and 2, the
// cost of handling one tick, and the heap before and after 9000 ticks (five
// minutes at 30 per second, delivered fast with a frame every other tick).
//   node tests/browser/bench.mjs            (QUOR_ENGINES=webkit,chromium to choose)
import { serve, launch, pageApi, availableEngines } from './harness.mjs';

const LOADS = 7;
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };

// Page side (installed through the driver: the page's policy forbids making
// functions from text): a full tick with every voice sounding and every degree moving.
const install = () => { window.fullTick = function (i) {
  const viz = new Array(1062).fill(0);
  viz[1] = 16; viz[2] = 1024; viz[3] = 60; viz[4] = 0.3 + 0.1 * Math.sin(i);
  for (let v = 0; v < 16; v++) {
    viz[6 + 66 * v] = 110 * Math.pow(2, v / 5);
    viz[7 + 66 * v] = 0.5;
    for (let d = 0; d < 64; d++) viz[8 + 66 * v + d] = 0.2 * Math.abs(Math.sin(0.37 * d + 0.11 * v + 0.05 * i)) / (1 + 0.1 * d);
  }
  const held = [];
  for (let v = 0; v < 16; v++) held.push(48 + v);
  return { t: 'tick', level: 0.5, rate: 48000, mod: 0, bend: 0, note: 60, held, viz };
}; };

async function pictures(engine, pg) {
  await pg.run(install);
  const names = ['N-Sphere', 'N-Ball', 'Flat Torus', 'Klein Bottle', 'Mobius Strip', 'Koch Drum', 'Hyperbolic', 'Fractal String'];
  for (const dpr of [1, 2]) {
    for (let s = 0; s < 8; s++) {
      const r = await pg.run((shape, ratio) => {
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => ratio });
        const tickOf = window.fullTick;
        // The 9-dimensional sphere draws the most shells.
        setP('shape', shape, true);
        setP('geo', shape === 0 ? 8 / 9 : OBJS[shape].def, true);
        const ticks = [];
        for (let i = 0; i < 32; i++) ticks.push(tickOf(i));
        const times = [];
        let now = performance.now();
        for (let i = 0; i < 400; i++) {
          if (i % 2 === 0) window.__stub.deliver(ticks[(i >> 1) % 32]);
          now += 16.7;
          const t0 = performance.now();
          if (tableDirty) rebuild();
          drawObj(now);
          drawSpec();
          drawMeter(now);
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
        return { med: q(0.5), p99: q(0.99), w: document.getElementById('obj').width };
      }, s, dpr);
      console.log(`${engine}: frame ${names[s]} dpr ${dpr} (object canvas ${r.w} px wide): median ${r.med.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms`);
    }
  }
  const t = await pg.run(() => {
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 1 });
    const tickOf = window.fullTick;
    const ticks = [];
    for (let i = 0; i < 32; i++) ticks.push(tickOf(i));
    const n = 2000;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) window.__stub.deliver(ticks[i % 32]);
    return (performance.now() - t0) / n;
  });
  console.log(`${engine}: one tick handled in ${(t * 1000).toFixed(1)} us (16 voices, full viz)`);
  // Only Chromium tells a page its heap size; WebKit's driver would also stop a script this long.
  if (!(await pg.run(() => !!(performance.memory && performance.memory.usedJSHeapSize)))) {
    console.log(`${engine}: heap size not readable from this engine's pages`);
    return;
  }
  const heap = await pg.runAsync(async () => {
    const tickOf = window.fullTick;
    const used = () => (performance.memory ? performance.memory.usedJSHeapSize : NaN);
    const collect = async () => { if (window.gc) { window.gc(); window.gc(); } await new Promise((ok) => setTimeout(ok, 50)); };
    setP('shape', 2, true);
    let now = performance.now();
    const run = (count, from) => {
      for (let i = from; i < from + count; i++) {
        window.__stub.deliver(tickOf(i));
        if (i % 2 === 0) { now += 33; if (tableDirty) rebuild(); drawObj(now); drawSpec(); drawMeter(now); }
      }
    };
    run(600, 0);
    await collect();
    const before = used();
    for (let k = 0; k < 9; k++) { run(1000, 600 + 1000 * k); await new Promise((ok) => setTimeout(ok, 0)); }
    await collect();
    return { before, after: used() };
  });
  if (Number.isFinite(heap.before)) {
    console.log(`${engine}: heap after warm-up ${(heap.before / 1e6).toFixed(2)} MB, after 9000 more ticks ${(heap.after / 1e6).toFixed(2)} MB (growth ${((heap.after - heap.before) / 1e3).toFixed(0)} kB)`);
  } else {
    console.log(`${engine}: heap size not readable from this engine's pages`);
  }
}

const server = await serve();
try {
  for (const engine of availableEngines()) {
    const b = await launch(engine);
    try {
      const pg = pageApi(b, server.base, true);
      const ready = [], init = [];
      for (let i = 0; i < LOADS; i++) {
        await pg.load({ keepStorage: i > 0 });
        ready.push(await pg.run(() => window.__stub.readyAt()));
        init.push(await pg.run(() => performance.measure('ui', 'quorvane-ui-start', 'quorvane-ready').duration));
      }
      await pg.boot();
      const state = await pg.run(() => {
        // Two full states that differ in every value, applied in turn.
        const a = {}, c = {};
        for (const d of quorvaneCore.PARAMS) {
          if (d.id === 'strange') continue;
          a[d.id] = d.min + (d.max - d.min) * 0.25;
          c[d.id] = d.min + (d.max - d.min) * 0.75;
        }
        a.shape = 5; c.shape = 2; a.material = 3; c.material = 11;
        const n = 400;
        const t0 = performance.now();
        for (let i = 0; i < n; i++) applyExternal(i & 1 ? c : a, 'A');
        const full = (performance.now() - t0) / n;
        const t2 = performance.now();
        for (let i = 0; i < n; i++) applyExternal(i & 1 ? c : a, i & 1 ? 'B' : 'A');
        const named = (performance.now() - t2) / n;
        const t1 = performance.now();
        for (let i = 0; i < n; i++) applyExternal(c, 'B');
        const same = (performance.now() - t1) / n;
        return { full, same, named };
      });
      const list = await pg.run(() => {
        userPresets = [];
        for (let i = 0; i < 200; i++) {
          const p = {};
          for (const d of quorvaneCore.PARAMS) p[d.id] = d.def;
          p.shape = i % 8; p.exciter = i % 3;
          userPresets.push({ name: 'User sound ' + i, p });
        }
        curPreset = 'User sound 7';
        drawPresets();
        const n = 40;
        const t0 = performance.now();
        for (let i = 0; i < n; i++) drawPresets();
        const draw = (performance.now() - t0) / n;
        return { draw, rows: document.querySelectorAll('#presets .prest').length };
      });
      // Layout of the drawn list is paid on the next frame; time one draw with it.
      const withLayout = await pg.run(() => {
        const t0 = performance.now();
        drawPresets();
        void document.getElementById('presets').offsetHeight;
        return performance.now() - t0;
      });
      console.log(`${engine}: ready ${median(ready).toFixed(1)} ms after navigation start (median of ${LOADS}; min ${Math.min(...ready).toFixed(1)}, max ${Math.max(...ready).toFixed(1)})`);
      console.log(`${engine}: of which the interface script's start ${median(init).toFixed(1)} ms`);
      console.log(`${engine}: applyExternal full state ${(state.full * 1000).toFixed(0)} us, with a new preset name (list redrawn) ${(state.named * 1000).toFixed(0)} us, unchanged state ${(state.same * 1000).toFixed(1)} us`);
      console.log(`${engine}: drawPresets ${list.rows} rows ${list.draw.toFixed(2)} ms (with layout ${withLayout.toFixed(2)} ms)`);
      await pictures(engine, pg);
    } finally {
      await b.close();
    }
  }
} finally {
  await server.close();
}
