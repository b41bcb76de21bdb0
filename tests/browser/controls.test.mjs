// The page's controls in real browsers: value texts and parsers, typing,
// dragging, keys, tiles, the plug-in's state coming back without echo, and
// MIDI learn by right-click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { forEachEngine } from './harness.mjs';

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);
const sets = (msgs) => msgs.filter((m) => m.t === 'set');

forEachEngine('controls', ({ page }) => {
  test('every value text, at its boundaries, for the current object, material and exciter', async () => {
    const pg = await page().load();
    await pg.boot();
    // [id, value, text, context]
    const cases = [
      ['decay', 0, '2.0 s', { material: 2 }], ['decay', 0.5, '8.0 s', { material: 2 }], ['decay', 1, '32.0 s', { material: 2 }],
      ['decay', 0.5, '40.0 s', { material: 11 }], ['decay', 0.5, '0.6 s', { material: 10 }],
      ['micClose', 0, 'off'], ['micClose', 0.0199, 'off'], ['micClose', 0.707, '0.0'], ['micClose', 1, '6.0'], ['mic2m', 0.15, '-26.9'],
      ['hall', 0, '0.30 s'], ['hall', 0.575, '2.50 s'], ['hall', 1, '12.00 s'], ['dark', 0.5, '0.50'],
      ['vol', 0.7, '70%'], ['width', 0, 'mono'], ['width', 0.0099, 'mono'], ['width', 0.5, '100%'], ['width', 1, '200%'],
      ['pan', 0.5, 'C'], ['pan', 0.25, 'L 50'], ['pan', 0.35, 'L 30'], ['pan', 1, 'R 100'], ['pan', 0.501, 'C'],
      ['geo', 0.111, '2.00', { shape: 0 }], ['geo', 0.5, '5.50', { shape: 0 }], ['geo', 0.5, '2.00', { shape: 2 }],
      ['geo', 0.5, '7.00', { shape: 4 }], ['geo', 0.7, '2', { shape: 5 }], ['geo', 0.5, '0.50', { shape: 6 }], ['geo', 0.5, '0.75', { shape: 7 }],
      ['pos', 0.3, '30%'], ['imperf', 0.155, '16%'],
      ['hard', 0.2, 'soft', { exciter: 0 }], ['hard', 0.5, 'medium', { exciter: 0 }], ['hard', 0.66, 'hard', { exciter: 0 }],
      ['hard', 0.1, 'finger', { exciter: 1 }], ['hard', 0.4, 'nail', { exciter: 1 }], ['hard', 0.9, 'pick', { exciter: 1 }],
      ['hard', 0.45, '45%', { exciter: 2 }],
      ['inc', 1, '100'], ['iContact', 0.25, '25'], ['iSlice', 0, '0'], ['bodyMix', 0.3, '30%'],
      ['glide', 0.5, '0.50 s'], ['glide', 1, '2.00 s'], ['vary', 0.15, '15%'],
      ['velCurve', 0.2, 'soft 20%'], ['velCurve', 0.5, 'linear'], ['velCurve', 0.8, 'hard 80%'],
      ['bendRange', 2, '2 st'], ['bendRange', 24, '24 st'],
    ];
    const got = await pg.run((list) => list.map(([id, v, , ctx]) => {
      for (const k of Object.keys(ctx || {})) setP(k, ctx[k], true);
      setP(id, v, true);
      return META[id].val.textContent + '|' + META[id].track.getAttribute('aria-valuetext');
    }), cases);
    cases.forEach(([id, v, text, ctx], i) => assert.equal(got[i], text + '|' + text, `${id} at ${v} ${JSON.stringify(ctx || {})}`));
  });

  test('every value text reads back through its parser to the same text', async () => {
    const pg = await page().load();
    await pg.boot();
    // Texts that name a band rather than a number cannot come back exactly.
    const bad = await pg.run(() => {
      const bands = new Set(['off', 'mono', 'linear', 'soft', 'medium', 'hard', 'finger', 'nail', 'pick']);
      const out = [];
      for (const [ctxKey, ctxVals] of [['shape', [0, 1, 2, 3, 4, 5, 6, 7]], ['material', [0, 2, 10, 11, 12]], ['exciter', [2]]]) {
        for (const cv of ctxVals) {
          setP(ctxKey, cv, true);
          for (const id of Object.keys(META)) {
            const m = META[id], d = quorvaneCore.PARAM[id];
            for (const t of [0, 0.01, 0.1, 0.25, 0.3333, 0.5, 0.6667, 0.707, 0.9, 0.999, 1]) {
              let v = d.min + (d.max - d.min) * t;
              if (m.map) v = m.map(v);
              const text = m.fmt(v);
              const back = m.parse(text);
              if (!Number.isFinite(back)) { if (!bands.has(text)) out.push(`${id} ${v}: "${text}" does not parse`); continue; }
              const again = m.fmt(Math.min(d.max, Math.max(d.min, m.map ? m.map(back) : back)));
              if (again !== text && !bands.has(text.split(' ')[0])) out.push(`${id} ${v} (${ctxKey} ${cv}): "${text}" -> ${back} -> "${again}"`);
            }
          }
        }
      }
      return out;
    });
    assert.deepEqual(bad, []);
  });

  test('typed values: microphone levels, pan, width, Koch Drum geometry, rounding, junk', async () => {
    const pg = await page().load();
    await pg.boot({ values: { shape: 5, geo: 1 } });
    await pg.b.click('[data-sec=room] .sh');
    await pg.b.click('[data-sec=play] .sh');
    await pg.b.click('#setBtn');
    // [id, typed, expected value, tolerance]
    const cases = [
      ['micClose', 'off', 0, 0], ['micClose', 'OFF dB', 0, 0], ['micClose', '-6', 0.5006, 1e-3], ['mic2m', '0', 0.7071, 1e-4],
      ['pan', 'L 30', 0.35, 1e-9], ['pan', 'C', 0.5, 1e-9], ['pan', 'R 100', 1, 1e-9], ['pan', ' c 40', 0.5, 1e-9], ['pan', 'l30', 0.35, 1e-9],
      ['width', 'mono', 0, 0], ['width', '150%', 0.75, 1e-9],
      ['geo', '2', 2 / 3, 1e-9], ['geo', '1.4', 1 / 3, 1e-9],
      ['hall', '2.5', Math.log(2.5 / 0.3) / Math.log(40), 1e-9], ['decay', '8', 0.5, 1e-9],
      ['glide', '0.5', 0.5, 1e-9], ['bendRange', '12.4', 12, 0], ['vol', '55', 0.55, 1e-9], ['vol', '250', 1, 0],
      ['velCurve', 'soft 30%', 0.3, 1e-9],
    ];
    // A press outside the settings closes them: open them again for their own controls.
    const inSettings = (id) => pg.run((k) => document.getElementById('settings').contains(META[k].row) && document.getElementById('settings').hidden, id);
    for (const [id, typed, want, tol] of cases) {
      if (await inSettings(id)) await pg.b.click('#setBtn');
      await pg.typeValue(id, typed);
      near(await pg.P(id), want, tol, `${id} typed "${typed}"`);
      assert.equal(await pg.run((k) => document.activeElement === META[k].track, id), true, 'focus back on the control');
    }
    const sent = sets(await pg.take());
    assert.ok(sent.some((m) => m.k === 'pan' && Math.abs(m.v - 0.35) < 1e-9), 'typing sends the value');
    // Junk restores the old text and changes nothing; Escape cancels.
    const before = await pg.P('vol');
    for (const [typed, key] of [['abc', 'Enter'], ['40', 'Escape']]) {
      if (await inSettings('vol')) await pg.b.click('#setBtn');
      await pg.typeValue('vol', typed, key);
      assert.equal(await pg.P('vol'), before, `"${typed}" then ${key}`);
      assert.equal(await pg.text('[data-id=vol] .val'), '100%');
    }
    assert.deepEqual(await pg.take(), []);
  });

  test('dragging: only the thumb moves the value, the whole track spans the range, shift is four times finer', async () => {
    const pg = await page().load();
    await pg.boot({ values: { imperf: 0.2 } });
    const len = await pg.run(() => META.imperf.rail.getBoundingClientRect().width);
    // A click on the track beside the thumb changes nothing.
    await pg.b.click('[data-id=imperf] .hs', { dx: 60 });
    await pg.b.click('[data-id=imperf] .hs', { dx: -90 });
    near(await pg.P('imperf'), 0.2, 1e-6, 'after clicks beside the thumb');
    assert.deepEqual(sets(await pg.take()), []);

    await pg.b.drag('[data-id=imperf] .thumb', len / 4, 0);
    near(await pg.P('imperf'), 0.45, 0.015, 'a quarter of the track');
    await pg.b.drag('[data-id=imperf] .thumb', len / 4, 0, { shift: true });
    near(await pg.P('imperf'), 0.45 + 0.0625, 0.015, 'the same distance with shift');
    const sent = sets(await pg.take());
    assert.ok(sent.length > 0 && sent.every((m) => m.k === 'imperf'));

    // Faders: upwards raises; double-click on the thumb resets to the default.
    await pg.b.click('[data-sec=room] .sh');
    const flen = await pg.run(() => META.mic2m.rail.getBoundingClientRect().height);
    await pg.b.drag('[data-id=mic2m] .thumb', 0, -flen / 5);
    near(await pg.P('mic2m'), 0.5, 0.015, 'fader dragged up a fifth');
    await pg.b.dblclick('[data-id=mic2m] .thumb');
    near(await pg.P('mic2m'), 0.3, 1e-6, 'fader reset');
    await pg.b.dblclick('[data-id=imperf] .thumb');
    near(await pg.P('imperf'), 0.15, 1e-6, 'slider reset');
  });

  test('Koch Drum geometry lands on whole iterations by drag, keys and typing; reset goes to its default', async () => {
    const pg = await page().load();
    await pg.boot({ values: { shape: 5, geo: 1 / 3 } });
    const len = await pg.run(() => META.geo.rail.getBoundingClientRect().width);
    await pg.b.drag('[data-id=geo] .thumb', len * 0.2, 0);
    near(await pg.P('geo'), 2 / 3, 1e-9, 'drag a fifth');
    await pg.b.drag('[data-id=geo] .thumb', -len * 0.45, 0);
    near(await pg.P('geo'), 1 / 3, 1e-9, 'drag back');
    await pg.run(() => META.geo.track.focus());
    for (const [key, want] of [['ArrowRight', 2 / 3], ['ArrowUp', 1], ['ArrowRight', 1], ['ArrowLeft', 2 / 3], ['Home', 0], ['PageUp', 1], ['PageDown', 0], ['End', 1]]) {
      await pg.b.press(key);
      near(await pg.P('geo'), want, 1e-9, key);
    }
    await pg.typeValue('geo', '2');
    near(await pg.P('geo'), 2 / 3, 1e-9, 'typed 2');
    assert.equal(await pg.text('[data-id=geo] .val'), '2');
    await pg.b.dblclick('[data-id=geo] .thumb');
    near(await pg.P('geo'), 1, 1e-9, 'reset to the Koch Drum default');
    const steps = sets(await pg.take()).filter((m) => m.k === 'geo').map((m) => Math.round(m.v * 3 * 1e6) / 1e6);
    assert.ok(steps.length > 0 && steps.every((x) => Number.isInteger(x)), `every geometry sent is a whole iteration: ${steps}`);
  });

  test('keys on a focused slider: steps, shift for a tenth, page, home and end; other keys pass', async () => {
    const pg = await page().load();
    await pg.boot({ values: { pos: 0.5 } });
    await pg.run(() => META.pos.track.focus());
    for (const [key, want] of [['ArrowRight', 0.51], ['ArrowDown', 0.5], ['Shift+ArrowUp', 0.501], ['PageDown', 0.401], ['PageUp', 0.501], ['Home', 0], ['End', 1]]) {
      await pg.b.press(key);
      near(await pg.P('pos'), want, 1e-6, key);
    }
    await pg.b.click('#setBtn');
    await pg.run(() => META.bendRange.track.focus());
    await pg.b.press('ArrowRight');
    assert.equal(await pg.P('bendRange'), 3);
    await pg.b.press('Enter');
    assert.equal(await pg.run(() => document.activeElement.tagName + ':' + document.activeElement.value), 'INPUT:3 st');
    await pg.b.press('Escape');
  });

  test('switching the object resets its geometry and relabels; the same tile does nothing; the material relabels the decay', async () => {
    const pg = await page().load();
    await pg.boot({ values: { shape: 0, geo: 0.5, decay: 0.5, material: 2 } });
    const tile = (i) => `#shapes .tile:nth-child(${i + 1})`;
    await pg.b.click(tile(0));
    assert.deepEqual(await pg.take(), []);
    // [tile, geometry label, strike label, default geometry, shown geometry]
    for (const [i, gl, sl, def, shown] of [[2, 'Aspect', 'Strike point', 0.25, '1.50'], [5, 'Iterations', 'Centre to tip', 1, '3'],
      [7, 'Dimension', 'End to middle', 0.6, '0.80'], [1, 'Dimensions', 'Strike depth', 2 / 7, '3.00']]) {
      await pg.b.click(tile(i));
      const m = sets(await pg.take());
      assert.deepEqual(m.map((x) => x.k), ['shape', 'geo']);
      assert.equal(m[0].v, i);
      near(m[1].v, def, 1e-9, 'default geometry sent');
      const r = await pg.run(() => [META.geo.nameEl.textContent, META.geo.track.getAttribute('aria-label'), META.pos.nameEl.textContent,
        META.geo.val.textContent, document.getElementById('title').textContent,
        document.querySelectorAll('#shapes .tile[aria-pressed=true]').length]);
      assert.deepEqual(r, [gl, gl, sl, shown, (await pg.run((k) => quorvaneShapes.SHAPES[k].name, i)), 1]);
    }
    await pg.b.click('#mats .mat:nth-child(11)');
    assert.equal(await pg.text('[data-id=decay] .val'), '0.6 s');
    assert.equal(await pg.text('#mname'), 'Hide');
    await pg.b.click('#excs .tile:nth-child(3)');
    assert.equal(await pg.text('[data-id=hard] .name'), 'Bow pressure');
    assert.deepEqual(sets(await pg.take()).map((x) => [x.k, x.v]), [['material', 10], ['exciter', 2]]);
  });

  test('a state the page already holds sends nothing; a new one moves the controls without echo or local save', async () => {
    const pg = await page().load();
    await pg.boot({ name: 'Torus Gong' });
    const p = await pg.run(() => Object.fromEntries(quorvaneCore.PARAMS.filter((d) => d.id !== 'strange').map((d) => [d.id, P[d.id]])));
    await pg.deliver({ t: 'state', p: { ...p, geo: p.geo + 5e-7 }, name: 'Torus Gong' });
    assert.deepEqual(await pg.take(), []);
    await pg.deliver({ t: 'state', p: { ...p, shape: 2, geo: 0.6, vol: 7, pan: 'x', strange: 1, bogus: 3 }, name: 'Other' });
    assert.deepEqual(await pg.take(), []);
    assert.deepEqual([await pg.P('shape'), await pg.P('geo'), await pg.P('vol'), await pg.P('pan'), await pg.P('strange')], [2, 0.6, 1, p.pan, 0]);
    assert.equal(await pg.text('#title'), 'Flat Torus');
    assert.equal(await pg.text('[data-id=geo] .val'), '2.20');
    assert.match(await pg.text('#psaveCur'), /"Other"/);
    await new Promise((ok) => setTimeout(ok, 550));
    assert.equal(await pg.run(() => localStorage.getItem('quorvane-v6')), null);
    // A change made on the page is saved 400 ms after the last one.
    await pg.run(() => META.pos.track.focus());
    await pg.b.press('ArrowRight');
    assert.ok(await pg.until(() => localStorage.getItem('quorvane-v6') !== null), 'saved after the change');
    near(await pg.run(() => JSON.parse(localStorage.getItem('quorvane-v6')).pos), p.pos + 0.01, 1e-9, 'saved pos');
  });

  test('right-click learn: clear a mapped control, cancel the waiting one, arm another; Escape clears the mark only', async () => {
    const pg = await page().load();
    await pg.boot({ map: { 74: 'geo', 1: 'imperf' } });
    assert.equal(await pg.text('[data-id=geo] .cc'), 'CC 74');
    await pg.b.click('[data-id=geo] .lab', { button: 'right' });
    await pg.b.click('[data-id=pos] .hs', { button: 'right' });
    await pg.deliver({ t: 'learn', map: { 1: 'imperf' }, learning: 'pos' });
    assert.equal(await pg.text('[data-id=pos] .cc'), 'move a MIDI knob');
    assert.equal(await pg.text('[data-id=geo] .cc'), '');
    assert.equal(await pg.run(() => META.pos.row.classList.contains('learn')), true);
    await pg.b.click('[data-id=pos] .val', { button: 'right' });
    const msgs = await pg.take();
    assert.deepEqual(msgs, [{ t: 'learn', id: 'geo', clear: 1 }, { t: 'learn', id: 'pos', clear: 0 }, { t: 'learn', id: '', clear: 0 }]);
    await pg.run(() => document.activeElement && document.activeElement.blur());
    await pg.b.press('Escape');
    assert.equal(await pg.run(() => [learnId, META.pos.row.classList.contains('learn'), META.pos.cc.textContent].join()), ',false,');
    assert.deepEqual(await pg.take(), []);
    // A hostile map from outside shows nothing it should not.
    await pg.deliver({ t: 'learn', map: { '<b>x</b>': 'geo', 7: 'nope', 9: { a: 1 }, 11: 'pos' }, learning: 5 });
    assert.equal(await pg.text('[data-id=pos] .cc'), 'CC 11');
    assert.equal(await pg.run(() => learnId), null);
  });
});
