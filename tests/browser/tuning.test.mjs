// The Tuning group in the settings, in real browsers: its buttons' messages,
// a scale and map from the plug-in shown by name and degrees, an error shown
// as an alert, unmapped keys marked on the keyboard, and the pitch readout at
// the tuned frequency; back to 12-TET.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { forEachEngine, OUT } from './harness.mjs';

const equal = (n) => 440 * Math.pow(2, (n - 69) / 12);

forEachEngine('tuning', ({ page, engine }) => {
  test('the Tuning group: loading, a tuning shown, unmapped keys, the pitch readout, an error, 12-TET again', async () => {
    const pg = await page().load();
    await pg.boot();
    await pg.b.click('#setBtn');
    assert.equal(await pg.text('#tuneName'), '12-TET');
    assert.match(await pg.text('#tuneCents'), /^Degrees in cents: 0, 100, 200, .*, 1100, 1200$/);
    assert.equal(await pg.text('#tuneErr'), '');
    await pg.b.click('#tuneScl');
    await pg.b.click('#tuneKbm');
    await pg.b.click('#tuneReset');
    const sent = (await pg.take()).filter((m) => String(m.t).startsWith('tuning'));
    assert.deepEqual(sent, [{ t: 'tuningLoad', map: 0 }, { t: 'tuningLoad', map: 1 }, { t: 'tuningReset' }]);

    // Seven equal steps on the white keys, the black keys left out.
    const cents = [171.4286, 342.8571, 514.2857, 685.7143, 857.1429, 1028.5714, 1200];
    const white = [0, 2, 4, 5, 7, 9, 11];
    const keys = Array.from({ length: 128 }, (_, n) => {
      const pc = n % 12, oct = Math.floor(n / 12) - 5;
      const d = white.indexOf(pc);
      return d < 0 ? 0 : 261.6256 * Math.pow(2, oct + (d === 0 ? 0 : cents[d - 1] / 1200));
    });
    await pg.deliver({ t: 'tuning', name: '7 equal', scl: '7-edo.scl', kbm: 'white.kbm', cents, keys, midi: false, error: '' });
    assert.equal(await pg.text('#tuneName'), '7 equal');
    assert.equal(await pg.text('#tuneFiles'), '7-edo.scl + white.kbm');
    assert.equal(await pg.text('#tuneCents'), 'Degrees in cents: 0, 171.43, 342.86, 514.29, 685.71, 857.14, 1028.57, 1200');
    const off = await pg.run(() => Array.from(document.querySelectorAll('#keys .off')).map((k) => Number(k.dataset.note)));
    const black = [];
    for (let n = 24; n <= 96; n++) if ([1, 3, 6, 8, 10].includes(n % 12)) black.push(n);
    assert.deepEqual(off, black);

    // The readout follows the host's last note at its tuned frequency.
    const tick = (note) => ({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note, held: [], viz: new Array(1062).fill(0) });
    await pg.deliver(tick(62));
    const want = keys[62].toFixed(1) + ' Hz';
    assert.ok(await pg.until((w) => document.getElementById('pitch').textContent.endsWith(w), 5000, want),
      `readout ${await pg.text('#pitch')} is not at ${want}`);
    await pg.b.screenshot(path.join(OUT, `tuning-${engine}.png`));

    // A file refused: the message, as an alert; the tuning shown stays.
    const error = 'bad.scl: line 4: "fifth" is not a pitch: cents need a point (700.0), ratios a slash (3/2) or a whole number (2)';
    await pg.deliver({ t: 'tuning', name: '7 equal', scl: '7-edo.scl', kbm: 'white.kbm', cents, keys, midi: false, error });
    assert.equal(await pg.text('#tuneErr'), error);
    assert.equal(await pg.run(() => document.getElementById('tuneErr').getAttribute('role')), 'alert');
    assert.equal(await pg.text('#tuneName'), '7 equal');
    await pg.b.screenshot(path.join(OUT, `tuning-error-${engine}.png`));

    // Many degrees are cut short; MIDI retuning is told.
    const many = Array.from({ length: 300 }, (_, i) => 4 * (i + 1));
    await pg.deliver({ t: 'tuning', name: '', scl: 'fine.scl', kbm: '', cents: many, keys: keys.map(() => 300), midi: true, error: '' });
    assert.equal(await pg.text('#tuneName'), 'fine.scl (retuned by MIDI)');
    assert.match(await pg.text('#tuneCents'), /, 512 and 172 more$/);
    assert.equal(await pg.run(() => document.querySelectorAll('#keys .off').length), 0);

    // Back to 12-TET, as the plug-in reports it.
    await pg.deliver({ t: 'tuning', name: '12-TET', scl: '', kbm: '', cents: [], keys: keys.map((_, n) => equal(n)), midi: false, error: '' });
    assert.equal(await pg.text('#tuneName'), '12-TET');
    assert.equal(await pg.text('#tuneFiles'), '');
    assert.match(await pg.text('#tuneCents'), /1100, 1200$/);
    await pg.deliver(tick(69));
    assert.ok(await pg.until(() => document.getElementById('pitch').textContent.endsWith('440.0 Hz')));

    // Messages of the wrong shape change nothing and break nothing.
    for (const m of [{ t: 'tuning' }, { t: 'tuning', keys: 'x', cents: [null, 'a', 5] }, { t: 'tuning', keys: [1, 2] }]) await pg.deliver(m);
    assert.equal(await pg.text('#tuneName'), '12-TET');
    assert.equal(await pg.run(() => document.querySelectorAll('#keys .off').length), 0);
  });
}, { inDawValues: [true] });
