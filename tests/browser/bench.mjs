// Page benchmark (prints figures, checks nothing): in each installed engine,
// the time from the start of loading to the page sending "ready", the cost of
// applying a full "state" from the plug-in, and the cost of drawing the preset
// list with the 30 built-in and 200 user presets.
//   node tests/browser/bench.mjs            (QUOR_ENGINES=webkit,chromium to choose)
import { serve, launch, pageApi, availableEngines } from './harness.mjs';

const LOADS = 7;
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };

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
    } finally {
      await b.close();
    }
  }
} finally {
  await server.close();
}
