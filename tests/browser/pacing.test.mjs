// When the live pictures draw, in real browsers: in silence the object keeps
// turning at no more frames than its motion needs; with ticks no more
// pictures than ticks; nothing at all while the page is hidden or its window
// taken away; and the pictures themselves are pixel for pixel what they were
// (hashes of both canvases at a fixed time and tick, for every object, at
// device pixel ratio 1 and 2, sounding and silent).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { forEachEngine, OUT } from './harness.mjs';

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const here = path.dirname(fileURLToPath(import.meta.url));
const HASHES = path.join(here, 'fixtures', 'picture-hashes.json');

function tick({ degrees = [], voices = 1, level = 0, freq = 220 } = {}) {
  const viz = new Array(1062).fill(0);
  viz[1] = voices; viz[2] = 160; viz[3] = 57; viz[4] = 0.1;
  for (let v = 0; v < voices; v++) {
    viz[6 + 66 * v] = freq * (1 + v / 4);
    degrees.forEach((a, d) => { viz[8 + 66 * v + d] = a; });
  }
  return { t: 'tick', level, rate: 48000, mod: 0, bend: 0, note: 57, held: [], viz };
}
const SILENT = tick({ voices: 0 });
const SOUNDING = tick({ degrees: [0.2, 0.15, 0.1, 0.08, 0.05, 0.03], voices: 2, level: 0.3 });

// Page side: the object picture's pixels as text.
const shot = () => Array.from(document.getElementById('obj').getContext('2d')
  .getImageData(0, 0, document.getElementById('obj').width, document.getElementById('obj').height).data).join();

forEachEngine('pacing', ({ page, engine }) => {
  test('silence: the view turns, at the frames its motion needs and no more', async () => {
    const pg = await page().load();
    await pg.boot();
    await pg.deliver(SILENT);
    await sleep(300);
    const a = await pg.run(shot);
    const c0 = await pg.run(() => ({ ...drawCount, t: performance.now() }));
    await sleep(1000);
    const b = await pg.run(shot);
    await sleep(1000);
    const c1 = await pg.run(() => ({ ...drawCount, t: performance.now(), step: turnStep(performance.now()) }));
    assert.notEqual(a, b, 'two pictures 1 s apart are the same');
    const s = (c1.t - c0.t) / 1000;
    const pictures = (c1.pictures - c0.pictures) / s, frames = (c1.frames - c0.frames) / s;
    const need = 1000 / c1.step;
    console.log(`# ${engine}: silence: ${pictures.toFixed(1)} pictures and ${frames.toFixed(1)} animation frames a second; the turn moves a pixel at the rim ${need.toFixed(1)} times a second`);
    assert.ok(need > 5 && need < 40, `the step of the turn: ${c1.step} ms`);
    // A busy machine may draw fewer; never more than the motion needs.
    assert.ok(pictures <= need * 1.1 + 1, `${pictures} pictures a second for ${need} steps`);
    assert.ok(pictures >= 2, `${pictures} pictures a second: the view stands`);
    assert.ok(frames <= pictures + 1, `${frames} animation frames for ${pictures} pictures`);
  });

  test('with ticks: at most one picture per tick; a tick that changes nothing draws nothing', async () => {
    const pg = await page().load();
    await pg.boot();
    const r = await pg.runAsync(async (loud, silent) => {
      // Every tick a new picture of the voices (as while notes sound): 30 a second for 2 s.
      const c0 = { ...drawCount };
      let sent = 0;
      await new Promise((done) => {
        const id = setInterval(() => {
          const m = JSON.parse(JSON.stringify(loud));
          m.viz[8] = 0.2 + 0.001 * sent;
          window.__stub.deliver(m);
          if (++sent === 60) { clearInterval(id); done(); }
        }, 33);
      });
      const c1 = { ...drawCount };
      // Silent ticks after silence change nothing (once the meter has fallen
      // only the turn draws).
      window.__stub.deliver(silent);
      await new Promise((ok) => setTimeout(ok, 1500));
      const c2 = { ...drawCount, tick: latest.tick, t: performance.now() };
      for (let i = 0; i < 30; i++) {
        window.__stub.deliver(silent);
        await new Promise((ok) => setTimeout(ok, 33));
      }
      const c3 = { ...drawCount, tick: latest.tick, t: performance.now() };
      const turns = (c3.t - c2.t) / turnStep(c3.t) + 1;
      return { sent, loud: c1.pictures - c0.pictures, quietTicks: c3.tick - c2.tick, quiet: c3.frames - c2.frames, turns };
    }, SOUNDING, SILENT);
    console.log(`# ${engine}: ${r.sent} ticks, ${r.loud} pictures`);
    assert.ok(r.loud <= r.sent, `${r.loud} pictures for ${r.sent} ticks`);
    assert.ok(r.loud >= r.sent / 3, `${r.loud} pictures for ${r.sent} ticks: the pictures do not follow the ticks`);
    assert.equal(r.quietTicks, 0, 'silent ticks changed the pictures');
    // A window cut out of a steady stream of steps can hold one more than its
    // length gives (a step at each edge).
    assert.ok(r.quiet <= Math.ceil(r.turns) + 1, `${r.quiet} frames with silent ticks for ${r.turns} steps of the turn`);
  });

  test('nothing runs while the page is hidden or its window is taken away; shown again, it draws at once', async () => {
    const pg = await page().load();
    await pg.boot();
    for (const how of ['visibility', 'window']) {
      const r = await pg.runAsync(async (way, loud) => {
        const hide = (on) => {
          if (way === 'visibility') {
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => on });
            document.dispatchEvent(new Event('visibilitychange'));
          } else {
            window.dispatchEvent(new CustomEvent('quorvane-window', { detail: { shown: !on } }));
          }
        };
        hide(true);
        const c0 = { ...drawCount };
        for (let i = 0; i < 15; i++) {
          window.__stub.deliver(loud);
          await new Promise((ok) => setTimeout(ok, 33));
        }
        await new Promise((ok) => setTimeout(ok, 300));
        const c1 = { ...drawCount };
        hide(false);
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        const c2 = { ...drawCount };
        if (way === 'visibility') delete document.hidden;
        return { hidden: c1.frames - c0.frames, shown: c2.pictures - c1.pictures };
      }, how, SOUNDING);
      assert.equal(r.hidden, 0, `${how}: frames while hidden`);
      assert.ok(r.shown >= 1, `${how}: no picture once shown again`);
    }
  });

  test('the pictures are pixel for pixel as before at the same time and tick', async () => {
    const want = fs.existsSync(HASHES) ? JSON.parse(fs.readFileSync(HASHES, 'utf8')) : {};
    const got = {};
    for (const dpr of [1, 2]) {
      const pg = await page().load();
      await pg.boot();
      for (let s = 0; s < 8; s++) {
        for (const [name, m] of [['sounding', SOUNDING], ['silent', SILENT]]) {
          await pg.run((i) => { setP('shape', i, true); setP('geo', OBJS[i].def, true); }, s);
          await pg.deliver(m);
          got[`${s}-${name}-dpr${dpr}`] = await pg.run((ratio) => {
            // The page's own frames stop; then one frame of each picture at a
            // fixed time, from rest, and the pixels' hash (FNV-1a).
            window.dispatchEvent(new CustomEvent('quorvane-window', { detail: { shown: false } }));
            Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => ratio });
            canvasBox.clear();
            if (tableDirty) rebuild();
            phase.fill(0);
            prevNow = -1;
            drawObj(12345);
            specDrawn.table = null;
            drawSpec();
            const hash = (id) => {
              const cv = document.getElementById(id);
              const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
              let h = 0x811c9dc5;
              for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619) >>> 0;
              return `${cv.width}x${cv.height}:${h.toString(16)}`;
            };
            const out = [hash('obj'), hash('spec')];
            delete window.devicePixelRatio;
            window.dispatchEvent(new CustomEvent('quorvane-window', { detail: { shown: true } }));
            return out;
          }, dpr);
        }
      }
    }
    if (process.env.QUOR_RECORD_HASHES === '1') {
      fs.writeFileSync(HASHES, JSON.stringify({ ...want, [engine]: got }, null, 1) + '\n');
      return;
    }
    fs.writeFileSync(path.join(OUT, `picture-hashes-${engine}.json`), JSON.stringify(got, null, 1));
    assert.ok(want[engine], `no recorded hashes for ${engine} (QUOR_RECORD_HASHES=1 records them)`);
    assert.deepEqual(got, want[engine]);
  });
}, { inDawValues: [true] });
