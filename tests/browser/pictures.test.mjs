// The live pictures in real browsers, checked by their pixels: the object's
// points are gold or blue where degrees sound and grey (and in place) in
// silence, for all eight objects; the partials view shows blue where the table
// has partials and gold where a voice sounds; the pitch readout, the level
// meter's clip colour, the pills, and the strike by a click on the picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { forEachEngine, OUT } from './harness.mjs';

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);
const OBJECTS = ['sphere', 'ball', 'torus', 'klein', 'mobius', 'koch', 'bolza', 'cantor'];

// A tick whose "viz" has one voice at `freq` with the given degree amplitudes.
function tick({ freq = 220, degrees = [], level = 0, note = 57, voices = 1, load = 0.1 } = {}) {
  const viz = new Array(1062).fill(0);
  viz[1] = voices; viz[2] = 160; viz[3] = note; viz[4] = load;
  for (let v = 0; v < voices; v++) {
    viz[6 + 66 * v] = freq * (1 + v / 4);
    degrees.forEach((a, d) => { viz[8 + 66 * v + d] = a; });
  }
  return { t: 'tick', level, rate: 48000, mod: 0, bend: 0, note, held: [], viz };
}

// Page side (installed by a script of the driver's, as the page's own policy
// forbids making functions from text): counts gold, blue and grey pixels of a
// canvas, leaving out a disc.
const install = () => { window.countColours = function (id, hole) {
  const cv = document.getElementById(id);
  const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  const out = { gold: 0, blue: 0, grey: 0 };
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i], g = d[i + 1], b = d[i + 2];
    if (r + g + b < 90) continue;
    if (hole) {
      const p = i / 4, x = p % cv.width, y = Math.floor(p / cv.width);
      if (Math.hypot(x - hole[0], y - hole[1]) < hole[2]) continue;
    }
    if (r - b > 30 && r - g > 15) out.gold++;
    else if (g - r > 20 && b - r > 20) out.blue++;
    else out.grey++;
  }
  return out;
}; };

forEachEngine('pictures', ({ page, engine }) => {
  test('every object: sounding degrees give gold or blue points; silence only grey points, at rest, while the view turns', async () => {
    const pg = await page().load();
    await pg.boot();
    for (let s = 0; s < 8; s++) {
      await pg.run((i) => { setP('shape', i, true); setP('geo', OBJS[i].def, true); }, s);
      await pg.deliver(tick({ degrees: [0.2, 0.15, 0.1, 0.08, 0.05, 0.03], voices: 2 }));
      await pg.run(install);
      const loud = await pg.run(() => {
        // Every degree at the top of its swing.
        phase.fill(0);
        prevNow = -1;
        drawObj(performance.now());
        const hole = Math.round(P.shape) === 0 ? [...project(squash(S, Math.min(1, 9 * geoEff())), 1.03).slice(0, 2), 10 * devicePixelRatio] : null;
        return countColours('obj', hole);
      });
      assert.ok(loud.gold + loud.blue > 50, `${OBJECTS[s]} sounding: ${JSON.stringify(loud)}`);
      await pg.b.screenshot(path.join(OUT, `object-${engine}-${OBJECTS[s]}.png`));
      await pg.deliver(tick({ voices: 0, freq: 0 }));
      const quiet = await pg.run(() => {
        const f = countColours;
        const shot = () => Array.from(document.getElementById('obj').getContext('2d').getImageData(0, 0, 400, 200).data).join();
        drawObj(50000);
        const hole = Math.round(P.shape) === 0 ? [...project(squash(S, Math.min(1, 9 * geoEff())), 1.03).slice(0, 2), 10 * devicePixelRatio] : null;
        const colours = f('obj', hole);
        const silent = shot();
        const keep = viz;
        viz = null;
        drawObj(50000);
        const none = shot();
        viz = keep;
        drawObj(90000);
        return { colours, still: silent === none, turns: shot() !== silent };
      });
      assert.deepEqual([quiet.colours.gold, quiet.colours.blue], [0, 0], `${OBJECTS[s]} silent: ${JSON.stringify(quiet.colours)}`);
      assert.ok(quiet.colours.grey > 200, `${OBJECTS[s]} has points`);
      assert.ok(quiet.still, `${OBJECTS[s]}: silence leaves every point at rest`);
      assert.ok(quiet.turns, `${OBJECTS[s]}: the view turns`);
    }
  });

  test('partials: blue where the table has partials, gold where the voice sounds; pitch readout; pills; meter clip', async () => {
    const pg = await page().load();
    await pg.boot({ values: { shape: 2, tune: 1 } });
    await pg.deliver(tick({ freq: 440, note: 69, degrees: [0.3, 0.2, 0.1], voices: 1, load: 0.42 }));
    const r = await pg.run(() => {
      drawSpec();
      const cv = document.getElementById('spec');
      const ctx = cv.getContext('2d');
      const dpr = devicePixelRatio;
      const X = (f) => cv.width * Math.log(f / 30) / Math.log(21000 / 30);
      const y = Math.round(cv.height - 14 * dpr - 2 * dpr);
      const px = (x) => Array.from(ctx.getImageData(Math.floor(x), y, 1, 1).data);
      const gold = [], blue = [], gap = [];
      const goldX = [];
      for (let q = 0; q < 12; q++) if (table.gi[q] !== 0) goldX.push(X(440 * table.ratio[q]));
      for (const x of goldX) gold.push(px(x));
      for (let k = 12; k < 256; k++) {
        const f = 440 * table.ratio[k];
        if (table.gi[k] === 0 || f > 21000 || goldX.some((g) => Math.abs(g - X(f)) < 3 * dpr)) continue;
        blue.push(px(X(f) + 0.5 * dpr));
      }
      // Well left of the lowest partial nothing is drawn.
      gap.push(px(X(440 * table.pitch) * 0.5));
      return { gold, blue, gap, pitch: document.getElementById('pitch').textContent,
        voices: document.getElementById('pillVoices').textContent, load: document.getElementById('pillLoad').textContent };
    });
    assert.ok(r.gold.length >= 3 && r.blue.length > 20);
    for (const [R, G, B] of r.gold) assert.ok(R - B > 60, `gold bar ${[R, G, B]}`);
    for (const [R, G, B] of r.blue) assert.ok(B - R > 20 && G - R > 15, `blue bar ${[R, G, B]}`);
    assert.deepEqual(r.gap[0].slice(0, 3), [18, 19, 21]);
    assert.equal(r.pitch, 'pitch A4  440.0 Hz');
    assert.equal(r.voices, 'Voices 1 / Modes 160');
    assert.equal(r.load, 'Load 42%');
    // Readout with cents, and the meter's clip colour for 0.8 s.
    const m = await pg.run(() => {
      const out = [pitchReadout(445), pitchReadout(27.5), pitchReadout(261.0)];
      window.__stub.deliver({ t: 'tick', level: 1.2, rate: 48000, mod: 0, bend: 0, note: 69, held: [], viz: [] });
      const t = performance.now();
      drawMeter(t);
      const meter = document.getElementById('meter');
      out.push(getComputedStyle(meter).backgroundColor, meter.style.width);
      window.__stub.deliver({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note: 69, held: [], viz: [] });
      drawMeter(t + 799);
      out.push(meter.classList.contains('clip'));
      drawMeter(t + 801);
      out.push(meter.classList.contains('clip'), getComputedStyle(meter).backgroundColor);
      return out;
    });
    assert.deepEqual(m, ['pitch A4 +20c  445.0 Hz', 'pitch A0  27.5 Hz', 'pitch C4 -4c  261.0 Hz',
      'rgb(217, 140, 95)', '100%', true, false, 'rgb(201, 154, 75)']);
  });

  test('a click on the picture strikes it: the centre of a Flat Torus, beyond the edge nothing', async () => {
    const pg = await page().load();
    await pg.boot({ values: { shape: 2, pos: 0.6 } });
    await pg.deliver(tick({ note: 62 }));
    await pg.b.click('#obj');
    const w = await pg.run(() => document.getElementById('obj').getBoundingClientRect().width);
    await pg.b.click('#obj', { dx: w / 2 - 3, dy: -100 });
    // The driver's pointer lands on whole pixels, so "the centre" is within one.
    // (The strike point set by the click is an edit: its undo step goes to the plug-in too.)
    const sent = (await pg.take()).filter((m) => m.t !== 'tab' && m.t !== 'histPush');
    assert.deepEqual(sent.map((m) => m.t + (m.n || m.k)), ['setpos', 'on62', 'off62']);
    near(sent[0].v, 0, 0.01, 'pos');
    near(sent[1].v, 0.95, 1e-4, 'velocity');
    assert.equal(sent[2].v, 0.5);
  });
}, { inDawValues: [true] });
