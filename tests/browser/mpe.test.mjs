// MPE on the page, in real browsers: the "MPE" switch in the Player settings
// (sent to the plug-in, shown as the plug-in reports it, never a parameter)
// and the keys' marks at every sounding voice's pitch, bent notes between
// the keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { forEachEngine, OUT } from './harness.mjs';

const hz = (note) => 440 * 2 ** ((note - 69) / 12);

function frame(pitches) {
  const v = new Array(1062).fill(0);
  pitches.forEach((p, i) => { v[6 + 66 * i] = hz(p); v[7 + 66 * i] = 0.05; });
  v[1] = pitches.length;
  return v;
}

forEachEngine('MPE on the page', ({ page, inDaw, engine }) => {
  test('the MPE switch: sent on a click, shown as the plug-in reports it', async () => {
    const pg = await page().load();
    await pg.boot();
    await pg.b.click('#setBtn');
    const checked = () => pg.run(() => document.querySelector('[data-id="mpe"] [role="switch"]').getAttribute('aria-checked'));
    assert.equal(await checked(), 'false');
    await pg.take();
    await pg.b.click('[data-id="mpe"] [role="switch"]');
    assert.equal(await checked(), 'true');
    assert.deepEqual(await pg.take(), [{ t: 'mpe', v: 1 }], 'only the switch, no parameter');
    await pg.deliver({ t: 'state', p: { vol: 0.5 }, name: 'x', mpe: false });
    assert.equal(await checked(), 'false', 'the plug-in has the last word (a zone ended by the controller)');
    await pg.deliver({ t: 'state', p: {}, name: 'x', mpe: true });
    assert.equal(await checked(), 'true');
    await pg.deliver({ t: 'state', p: {}, name: 'x' });
    assert.equal(await checked(), 'true', 'a state without it changes nothing');
    assert.equal(await pg.text('[data-id="mpe"] .swt'), 'each channel its own finger');
    await pg.b.screenshot(path.join(OUT, `mpe-settings-${engine}.png`));
    // Not a parameter: presets and the Copy settings report are as before.
    assert.equal(await pg.run(() => 'mpe' in P), false);
  });

  test('the keys mark each sounding voice at its pitch', async () => {
    const pg = await page().load();
    await pg.boot();
    // C4 straight, C4 bent up half a semitone, E4 bent down a whole one, one
    // voice below the keys and one silent.
    await pg.deliver({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note: 60, held: [60, 64], viz: frame([60, 60.5, 63, 12]) });
    const marks = await pg.run(() => Array.from(document.querySelectorAll('#keys .vmark'))
      .filter((m) => !m.hidden).map((m) => { const r = m.getBoundingClientRect(); return r.left + r.width / 2; }));
    const centre = (n) => pg.run((k) => { const r = document.querySelector(`[data-note="${k}"]`).getBoundingClientRect(); return r.left + r.width / 2; }, n);
    assert.equal(marks.length, 3);
    const [c60, c61, c63] = [await centre(60), await centre(61), await centre(63)];
    assert.ok(Math.abs(marks[0] - c60) < 1.5, `C4 mark at ${marks[0]}, key at ${c60}`);
    assert.ok(Math.abs(marks[1] - (c60 + c61) / 2) < 1.5, 'half a semitone up sits between C and C sharp');
    assert.ok(Math.abs(marks[2] - c63) < 1.5, 'E bent down a whole semitone sits on E flat');
    await pg.b.screenshot(path.join(OUT, `mpe-keys-${engine}.png`));
    await pg.deliver({ t: 'tick', level: 0, rate: 48000, mod: 0, bend: 0, note: 60, held: [], viz: frame([]) });
    assert.equal(await pg.run(() => Array.from(document.querySelectorAll('#keys .vmark')).filter((m) => !m.hidden).length), 0);
  });
});
