// Playing from the page and its remaining pieces, in real browsers: computer
// keys in and out of a host, the pedal on space, the on-screen keys (velocity
// by height, dragging, keys lit by the host's notes), the settings popover with
// "Copy settings" and "Panic", the help, Escape's order and the interface size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { forEachEngine, ROOT, OUT } from './harness.mjs';

const notes = (msgs) => msgs.filter((m) => m.t === 'on' || m.t === 'off' || m.t === 'sus');
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

forEachEngine('playing from the page', ({ page, inDaw, engine }) => {
  test('computer keys: notes, octave, release in every octave, the pedal on space, focus given up by buttons', async () => {
    const pg = await page().load();
    await pg.boot();
    assert.equal(await pg.run(() => document.querySelector('.qwerty').hidden), inDaw, 'hint hidden only in a host');
    // Held keys go in as events of their own: a driver's held key may be let go late.
    await pg.run(() => {
      for (const [type, key] of [['keydown', 'a'], ['keydown', 'x'], ['keyup', 'x'], ['keyup', 'a']]) {
        document.body.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true, cancelable: true }));
      }
    });
    await pg.b.press('z', 'z', 'a');
    await pg.b.press('Space');
    await pg.run(() => META.geo.track.focus());
    await pg.b.press('Space');
    // A button clicked with the pointer gives up the focus, so space is the pedal again.
    await pg.b.click('#about');
    await pg.b.keyDown('Space');
    const expected = inDaw ? [] : [
      { t: 'on', n: 48, v: 0.75 }, { t: 'off', n: 48, v: 0.5 },
      { t: 'on', n: 36, v: 0.75 }, { t: 'off', n: 36, v: 0.5 },
      { t: 'sus', v: 1 }, { t: 'sus', v: 0 },
      { t: 'sus', v: 0 },
      { t: 'sus', v: 1 },
    ];
    assert.deepEqual(notes(await pg.take()), expected);
    await pg.b.keyUp('Space');
    // The velocity curve applies to the page's notes as to MIDI.
    await pg.run(() => setP('velCurve', 1, true));
    await pg.run(() => document.activeElement && document.activeElement.blur());
    await pg.b.press('s');
    const curved = notes(await pg.take()).filter((m) => m.t === 'on');
    if (inDaw) assert.deepEqual(curved, []);
    else near(curved[0].v, 0.75 ** 2, 1e-9, 'velocity 0.75 at the hardest curve');
  });

  test('on-screen keys: velocity by height, dragging across keys, keys lit by the host', async () => {
    const pg = await page().load();
    await pg.boot();
    const h = await pg.run(() => document.querySelector('[data-note="60"]').getBoundingClientRect().height);
    await pg.b.click('[data-note="60"]', { dy: -h / 2 + 0.5 });
    await pg.b.click('[data-note="60"]', { dy: h / 2 - 1.5 });
    let m = notes(await pg.take());
    assert.deepEqual(m.map((x) => x.t + x.n), ['on60', 'off60', 'on60', 'off60']);
    near(m[0].v, 0.15, 0.02, 'top of the key');
    near(m[2].v, 1, 0.02, 'bottom of the key');
    const w = await pg.run(() => document.querySelector('[data-note="60"]').getBoundingClientRect().width);
    await pg.b.drag('[data-note="60"]', 2 * w, 0);
    m = notes(await pg.take());
    assert.deepEqual(m.map((x) => x.t + x.n), ['on60', 'off60', 'on62', 'off62', 'on64', 'off64']);
    // Lit: the page's own held note and the host's held notes.
    await pg.deliver({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note: 61, held: [61, 72, 200, 'x'], viz: new Array(1062).fill(0) });
    await pg.run(() => noteOn(50, 0.5));
    const lit = () => pg.run(() => Array.from(document.querySelectorAll('#keys .on')).map((k) => Number(k.dataset.note)));
    assert.deepEqual(await lit(), [50, 61, 72]);
    assert.equal(await pg.run(() => lastNote), 50);
    await pg.deliver({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note: 61, held: [], viz: new Array(1062).fill(0) });
    await pg.run(() => noteOff(50));
    assert.deepEqual(await lit(), []);
    assert.equal(await pg.run(() => lastNote), 61, "the host's last note");
  });

  test('settings: opening and closing, Panic, Copy settings, the MIDI line; help and the manual link; Escape in order', { skip: !inDaw }, async () => {
    const pg = await page().load();
    await pg.boot();
    const open = () => pg.run(() => [!document.getElementById('settings').hidden, !document.getElementById('help').hidden]);
    await pg.b.click('#setBtn');
    assert.deepEqual(await open(), [true, false]);
    assert.equal(await pg.run(() => document.getElementById('setBtn').getAttribute('aria-expanded')), 'true');
    assert.equal(await pg.text('#pillMidi .mtext'), 'MIDI from the host');
    await pg.b.screenshot(path.join(OUT, `settings-${engine}.png`));
    await pg.b.click('#panic');
    await pg.b.click('#copy');
    assert.equal(await pg.text('#copy'), 'Copied');
    const sent = await pg.take();
    assert.deepEqual(sent.map((m) => m.t), ['panic', 'copy']);
    assert.equal(sent[1].text, await pg.run(() => report()));
    assert.ok(await pg.until(() => document.getElementById('copy').textContent === 'Copy settings'));
    // A press on the keys closes it; playing the keys from a host's MIDI does not.
    await pg.b.click('[data-note="60"]');
    assert.deepEqual(await open(), [false, false]);
    await pg.b.click('#setBtn');
    await pg.b.click('#setBtn');
    assert.deepEqual(await open(), [false, false], 'the button toggles');
    // Escape: help first, then a waiting control, then the settings.
    await pg.b.click('#setBtn');
    await pg.run(() => setHelp(true));
    assert.equal(await pg.run(() => document.activeElement.id), 'helpClose');
    await pg.b.screenshot(path.join(OUT, `help-${engine}.png`));
    await pg.b.press('Escape');
    assert.deepEqual(await open(), [true, false]);
    assert.equal(await pg.run(() => document.activeElement.id), 'helpBtn');
    await pg.deliver({ t: 'learn', map: {}, learning: 'geo' });
    await pg.b.press('Escape');
    assert.deepEqual(await open(), [true, false]);
    assert.equal(await pg.run(() => learnId), null);
    await pg.b.press('Escape');
    assert.deepEqual(await open(), [false, false]);
    // Help: backdrop closes it, the card does not; the manual link asks the plug-in.
    await pg.b.click('#helpBtn');
    await pg.b.click('#help .topics');
    assert.deepEqual(await open(), [false, true]);
    const here = await pg.run(() => location.href);
    await pg.b.click('#manualLink');
    assert.equal(await pg.run(() => location.href), here);
    await pg.b.click('#help', { dx: -600, dy: 0 });
    assert.deepEqual(await open(), [false, false]);
    assert.deepEqual((await pg.take()).filter((m) => m.t === 'manual'), [{ t: 'manual' }]);
  });

  test('interface size: limits, steps, the stored size at the next start, junk in storage', { skip: !inDaw }, async () => {
    const state = () => pg.run(() => [document.getElementById('sizeVal').textContent, document.getElementById('main').style.zoom,
      localStorage.getItem('quorvane-scale')]);
    // [stored, button, presses, shown after]
    const cases = [[1.5, '#sizeUp', 2, '160%'], [0.8, '#sizeDown', 2, '70%'], [1, '#sizeUp', 1, '110%'], ['abc', '#sizeDown', 0, '100%'], [9, '#sizeDown', 0, '160%']];
    let pg;
    for (const [stored, btn, presses, shown] of cases) {
      pg = await page().load({ storage: { 'quorvane-scale': stored } });
      for (let i = 0; i < presses; i++) await pg.b.click(btn);
      const [text, zoom, kept] = await state();
      assert.equal(text, shown, `${stored} ${btn} x${presses}`);
      near(Number(zoom), parseFloat(shown) / 100, 1e-9, 'zoom');
      near(Number(kept), parseFloat(shown) / 100, 1e-9, 'stored');
    }
    pg = await page().load({ keepStorage: true });
    assert.equal((await state())[0], '160%', 'the stored size is applied at the next start');
  });

  test('Copy settings report for a known state, line by line', { skip: !inDaw }, async () => {
    const pg = await page().load();
    await pg.boot({ name: 'Bronze Hyperball', values: {
      shape: 2, geo: 0.5, pos: 0.25, imperf: 0.1, tune: 0, material: 11, decay: 0.75, exciter: 2, hard: 0.4,
      inc: 0.8, iContact: 0.1, iBuzz: 0.2, iMount: 0.3, iGlide: 0.4, iCouple: 0.5, iSymp: 0.6, iSlice: 0.7,
      micClose: 0, micAud: 1, hall: 0.5, dark: 0.25, body: 3, bodyMix: 0.45, mono: 2, glide: 0.5, ring: 1, vary: 0.05,
      vol: 0.9, width: 0.75, pan: 0.25, velCurve: 0.3, bendRange: 12,
    } });
    const viz = new Array(1062).fill(0);
    Object.assign(viz, { 1: 3, 2: 412, 4: 0.234 });
    await pg.deliver({ t: 'tick', level: 0.1, rate: 44100, mod: 0, bend: 0, note: 64, held: [64], viz });
    viz[4] = 0.1;
    await pg.deliver({ t: 'tick', level: 0.1, rate: 44100, mod: 0, bend: 0, note: 64, held: [64], viz });
    const got = (await pg.run(() => report())).split('\n');
    const want = fs.readFileSync(path.join(ROOT, 'tests/browser/fixtures/report.txt'), 'utf8').replace(/\n$/, '').split('\n');
    want.forEach((line, i) => assert.equal(got[i], line, `line ${i + 1}`));
    assert.equal(got.length, want.length);
  });
});
