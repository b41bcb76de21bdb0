// Page benchmark (prints figures, checks nothing): in each installed engine,
// the time from the start of loading (into an empty view, as the plug-in's
// web view loads it) to the page sending "ready", the cost of
// applying a full "state" from the plug-in, and the cost of drawing the preset
// list with the 30 built-in and 200 user presets; and for the live pictures,
// per object with 16 voices sounding and a full "viz" at every tick, the median,
// 99th percentile and slowest of 400 animation frames (after two seconds of
// frames) and the first frame after choosing the object, at device pixel ratio
// 1 and 2, the cost of handling one tick, and the heap before and after 9000 ticks (five
// minutes at 30 per second, delivered fast with a frame every other tick).
// In WebKit (the plug-in's engine) it also prints what the open page costs the
// machine in percent of a core while it animates, in silence and with 16 voices.
//   node tests/browser/bench.mjs            (QUOR_ENGINES=webkit,chromium to choose)
import fs from 'node:fs';
import os from 'node:os';
import { serve, launch, pageApi, availableEngines } from './harness.mjs';

const LOADS = 7;
// QUOR_BENCH=page,pictures,cost (the default: all three) chooses what to measure.
const PARTS = (process.env.QUOR_BENCH || 'page,pictures,cost').split(',');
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
        const ticks = [];
        for (let i = 0; i < 32; i++) ticks.push(tickOf(i));
        let now = performance.now();
        const one = (i) => {
          if (i % 2 === 0) window.__stub.deliver(ticks[(i >> 1) % 32]);
          now += 16.7;
          const t0 = performance.now();
          if (tableDirty) rebuild();
          drawObj(now);
          drawSpec();
          drawMeter(now);
          return performance.now() - t0;
        };
        // The 9-dimensional sphere draws the most shells. The first frame after
        // choosing an object builds its table (and its cloud) and is told apart;
        // two seconds of frames follow before measuring, as the open page has
        // been drawing all along (its scripts long compiled) before anyone plays.
        setP('shape', shape, true);
        setP('geo', shape === 0 ? 8 / 9 : OBJS[shape].def, true);
        const first = one(0);
        for (let i = 1; i <= 120; i++) one(i);
        const times = [];
        for (let i = 0; i < 400; i++) times.push(one(121 + i));
        times.sort((a, b) => a - b);
        const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
        return { first, med: q(0.5), p99: q(0.99), max: times[times.length - 1], w: document.getElementById('obj').width };
      }, s, dpr);
      console.log(`${engine}: frame ${names[s]} dpr ${dpr} (object canvas ${r.w} px wide): median ${r.med.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms, max ${r.max.toFixed(2)} ms of 400; first frame after choosing it ${r.first.toFixed(2)} ms`);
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

// CPU time (seconds) of a process and everything below it, from /proc.
function cpuOf(root) {
  const kids = new Map();
  const stat = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(d)) continue;
    let text;
    try { text = fs.readFileSync(`/proc/${d}/stat`, 'utf8'); } catch (e) { continue; }
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(f[1]);
    stat.set(Number(d), (Number(f[11]) + Number(f[12])) / CLK);
    if (!kids.has(ppid)) kids.set(ppid, []);
    kids.get(ppid).push(Number(d));
  }
  let total = 0;
  const walk = (pid) => { total += stat.get(pid) || 0; for (const k of kids.get(pid) || []) walk(k); };
  walk(root);
  return total;
}
const CLK = 100;

// What the open page costs the machine while it animates, as the plug-in's
// editor does: the browser's processes and the X server, in percent of one
// core, with ticks at 30 a second in silence and with 16 voices sounding.
async function idleCost(engine, b, pg) {
  if (!b.pids) return;
  await pg.load();
  await pg.run(install);
  for (const sounding of [false, true]) {
    await pg.run((on) => {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 1 });
      setP('shape', 0, true);
      setP('geo', 8 / 9, true);
      clearInterval(window.__ticks);
      let i = 0;
      const quiet = window.fullTick(0);
      quiet.viz = quiet.viz.map((x, k) => (k === 2 ? 1024 : 0));
      quiet.held = [];
      quiet.level = 0;
      window.__ticks = setInterval(() => window.__stub.deliver(on ? window.fullTick(i++) : quiet), 33);
      window.__frames = 0;
      const count = () => { window.__frames++; requestAnimationFrame(count); };
      requestAnimationFrame(count);
    }, sounding);
    await new Promise((ok) => setTimeout(ok, 2000));
    const seconds = 10;
    const b0 = cpuOf(b.pids.browser), x0 = cpuOf(b.pids.display), f0 = await pg.run(() => window.__frames), t0 = Date.now();
    await new Promise((ok) => setTimeout(ok, seconds * 1000));
    const b1 = cpuOf(b.pids.browser), x1 = cpuOf(b.pids.display), f1 = await pg.run(() => window.__frames), t1 = Date.now();
    const s = (t1 - t0) / 1000;
    console.log(`${engine}: open page ${sounding ? 'with 16 voices' : 'in silence'}: browser processes ${(100 * (b1 - b0) / s).toFixed(0)} % of a core, X server ${(100 * (x1 - x0) / s).toFixed(0)} %, ${((f1 - f0) / s).toFixed(0)} frames a second, ${(1000 * (b1 - b0 + x1 - x0) / Math.max(1, f1 - f0)).toFixed(1)} ms of CPU a frame`);
  }
  await pg.run(() => clearInterval(window.__ticks));
}

// Other work on the machine moves every figure: say how busy it was.
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(', ');
console.log(`load average at the start: ${load()}`);
const server = await serve();
try {
  for (const engine of availableEngines()) {
    const b = await launch(engine);
    try {
      const pg = pageApi(b, server.base, true);
      if (!PARTS.includes('page')) { await pg.load(); if (PARTS.includes('pictures')) await pictures(engine, pg); if (PARTS.includes('cost')) await idleCost(engine, b, pg); continue; }
      const ready = [], init = [], doc = [], fetched = [], start = [];
      for (let i = 0; i < LOADS; i++) {
        await pg.load({ keepStorage: i > 0, fresh: true });
        const r = await pg.run(() => {
          const nav = performance.getEntriesByType('navigation')[0];
          let last = 0;
          for (const e of performance.getEntriesByType('resource')) if (/\.(js|css)$/.test(e.name) && !/__test/.test(e.name)) last = Math.max(last, e.responseEnd);
          return {
            ready: window.__stub.readyAt(),
            init: performance.measure('ui', 'quorvane-ui-start', 'quorvane-ready').duration,
            doc: nav ? nav.responseEnd : NaN,
            fetched: last,
            start: performance.getEntriesByName('quorvane-ui-start')[0].startTime,
          };
        });
        ready.push(r.ready); init.push(r.init); doc.push(r.doc); fetched.push(r.fetched); start.push(r.start);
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
      // The plug-in hands the page over from memory, so the part that depends on
      // this page (and not on the test server and driver) begins with the document.
      if (b.trace) {
        // Load-independent figures from Chromium's trace: the thread time its
        // main thread spends from the document's request to "ready", and the
        // scripts' compiling on other threads in that time.
        const main = [], off = [];
        for (let i = 0; i < 5; i++) {
          const ev = await b.trace(() => pg.load({ keepStorage: true }));
          const asked = ev.find((e) => e.name === 'ResourceSendRequest' && /index\.html/.test(e.args.data.url));
          const done = ev.find((e) => e.name === 'quorvane-ready');
          if (!asked || !done) continue;
          let m = 0, o = 0;
          for (const e of ev) {
            if (e.ph !== 'X' || e.ts < asked.ts || e.ts > done.ts) continue;
            if (e.name === 'RunTask' && e.pid === asked.pid && e.tid === asked.tid) m += e.tdur || 0;
            if (e.name === 'v8.parseOnBackground' && e.pid === asked.pid) o += e.tdur || 0;
          }
          main.push(m / 1000); off.push(o / 1000);
        }
        if (main.length) console.log(`${engine}: main thread busy ${median(main).toFixed(1)} ms of thread time from the document's request to ready (median of ${main.length}; min ${Math.min(...main).toFixed(1)}), scripts compiled on other threads ${median(off).toFixed(1)} ms`);
      }
      console.log(`${engine}: document received ${median(doc).toFixed(1)} ms, every file ${median(fetched).toFixed(1)} ms, interface script starts ${median(start).toFixed(1)} ms; ready ${median(ready.map((x, i) => x - doc[i])).toFixed(1)} ms after the document arrived`);
      console.log(`${engine}: applyExternal full state ${(state.full * 1000).toFixed(0)} us, with a new preset name (list redrawn) ${(state.named * 1000).toFixed(0)} us, unchanged state ${(state.same * 1000).toFixed(1)} us`);
      console.log(`${engine}: drawPresets ${list.rows} rows ${list.draw.toFixed(2)} ms (with layout ${withLayout.toFixed(2)} ms)`);
      if (PARTS.includes('pictures')) await pictures(engine, pg);
      if (PARTS.includes('cost')) await idleCost(engine, b, pg);
    } finally {
      await b.close();
    }
  }
} finally {
  await server.close();
}
console.log(`load average at the end: ${load()}`);
