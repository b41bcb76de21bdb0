// Undo, redo and the A/B comparison in real browsers: one step per user
// action of each kind, the "set" messages that undoing and redoing send (and
// do not send), the keys, the step limit, the copy the plug-in keeps, an
// import taken back; A and B:
// the copy on the first switch, the values sent, the global settings left
// alone, the slots from the plug-in; a screenshot of the header.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { forEachEngine, OUT } from './harness.mjs';

const GLOBAL = ['vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange'];
const sets = (msgs) => msgs.filter((m) => m.t === 'set').map((m) => [m.k, Math.round(m.v * 1e6) / 1e6]);
const buttons = (pg) => pg.run(() => [document.getElementById('undoBtn').disabled, document.getElementById('redoBtn').disabled]);
const r6 = (v) => Math.round(v * 1e6) / 1e6;

forEachEngine('edits', ({ page, engine }) => {
  test('each kind of action is one step; undo and redo send "set" for the values that change and only those', async () => {
    const pg = await page().load();
    await pg.boot({ values: { imperf: 0.2, pos: 0.3, hard: 0.5, shape: 0, geo: 0.5, vol: 0.7 }, user: [{ name: 'Mine', p: { shape: 0, geo: 0.5, pos: 0.3, imperf: 0.9 } }] });
    assert.deepEqual(await buttons(pg), [true, true]);
    await pg.b.click('[data-sec=play] .sh');
    await pg.take();

    // [what, action]: each leaves one step behind.
    const len = await pg.run(() => META.imperf.rail.getBoundingClientRect().width);
    const actions = [
      ['drag', () => pg.b.drag('[data-id=imperf] .thumb', len / 4, 0)],
      ['typed value', () => pg.typeValue('pos', '40')],
      ['key on a slider', async () => { await pg.run(() => META.hard.track.focus()); await pg.b.press('ArrowRight'); }],
      ['tile', () => pg.b.click('#shapes .tile:nth-child(3)')],
      ['switch', () => pg.b.click('[data-id=ring] .sw')],
      ['preset', () => pg.b.click('#presets .pick')],
    ];
    const before = [];
    for (const [what, act] of actions) {
      before.push(await pg.run(() => ({ ...P })));
      const n = await pg.run(() => edits.steps.length);
      await act();
      assert.equal(await pg.run(() => edits.steps.length), n + 1, what);
    }
    const pushed = (await pg.take()).filter((m) => m.t === 'histPush');
    assert.equal(pushed.length, actions.length, 'each step goes to the plug-in once');
    assert.deepEqual(pushed[0].step.c.map((e) => e[0]), ['imperf'], 'a whole drag is one step');
    assert.deepEqual(pushed[3].step.c.map((e) => e[0]), ['shape', 'geo']);
    assert.deepEqual(pushed[5].step.n, ['', 'Mine']);
    const after = await pg.run(() => ({ ...P }));

    // Undo everything, newest first: each sends exactly the values it changes back.
    for (let i = actions.length - 1; i >= 0; i--) {
      const now = await pg.run(() => ({ ...P }));
      // The last one by the keyboard on the focused button.
      if (i) await pg.b.click('#undoBtn');
      else { await pg.run(() => document.getElementById('undoBtn').focus()); await pg.b.press('Enter'); }
      const msgs = await pg.take();
      const want = Object.keys(now).filter((k) => Math.abs(now[k] - before[i][k]) > 1e-9).map((k) => [k, r6(before[i][k])]);
      assert.deepEqual(sets(msgs).sort(), want.sort(), actions[i][0]);
      assert.deepEqual(msgs.filter((m) => m.t === 'histRedo'), [{ t: 'histRedo', n: actions.length - i }]);
      if (actions[i][0] === 'preset') assert.ok(msgs.some((m) => m.t === 'presetName' && m.name === ''), 'the name goes back too');
    }
    assert.deepEqual(await buttons(pg), [true, false]);
    assert.equal(await pg.run(() => document.activeElement.id), 'redoBtn', 'the focus moves to the button that still works');
    // Redo everything by keys; the values come back.
    await pg.run(() => document.getElementById('undoBtn').blur());
    await pg.b.press('Control+Shift+Z', 'Control+Shift+Z', 'Control+Y', 'Control+Y', 'Control+Y', 'Control+Y');
    const redone = await pg.take();
    assert.deepEqual(await pg.run(() => ({ ...P })), after);
    assert.ok(sets(redone).length > 0 && sets(redone).every(([k]) => !GLOBAL.includes(k)));
    assert.deepEqual(await buttons(pg), [false, true]);
    await pg.b.press('Control+Z');
    assert.equal(await pg.run(() => curPreset), '');
    await pg.b.press('Control+Y');
    assert.equal(await pg.run(() => curPreset), 'Mine');
    await pg.take();

    // Not steps: the plug-in's state (host automation, learned controllers, programs).
    await pg.deliver({ t: 'state', p: { ...after, imperf: 0.77 }, name: 'Mine' });
    assert.equal(await pg.run(() => edits.steps.length - edits.redo), actions.length);
    // Undoing the preset now: imperf comes back to its value before, which the host moved.
    await pg.b.click('#undoBtn');
    assert.ok(sets(await pg.take()).some(([k, v]) => k === 'imperf' && v === r6(before[5].imperf)));
    // A value already where undo would put it is not sent.
    await pg.deliver({ t: 'state', p: { ...before[4], ring: before[5].ring }, name: '' });
    await pg.run(() => document.getElementById('undoBtn').click());
    assert.deepEqual(sets(await pg.take()), [['ring', r6(before[4].ring)]]);

    // Keys in a text field are the field's own.
    await pg.run(() => document.getElementById('psearch').focus());
    await pg.b.type('ab');
    await pg.b.press('Control+Z');
    assert.deepEqual(sets(await pg.take()), []);
    // A new action drops what could be redone.
    await pg.run(() => META.hard.track.focus());
    await pg.b.press('ArrowLeft');
    assert.deepEqual(await buttons(pg), [false, true]);
    assert.deepEqual(pg.b.errors.filter((e) => !/favicon|404/.test(e)), []);
  });

  test('at most 200 steps; the plug-in\'s copy comes back checked; a gesture under way is not undone', async () => {
    const pg = await page().load();
    await pg.boot();
    const n = await pg.runAsync(async () => {
      for (let i = 0; i < 205; i++) { setP('imperf', (i + 1) / 1000); await null; }
      let count = 0;
      while (edits.canUndo()) { undoRedo(false); count++; }
      return count;
    });
    assert.equal(n, 200);
    assert.equal(r6(await pg.P('imperf')), 0.005);

    // From the plug-in, with junk among the steps: what is usable is kept.
    await pg.deliver({ t: 'history', redo: 1, steps: [
      { c: [['pos', 0.1, 0.2]] },
      { c: [['nope', 0, 1], ['geo', 'x', 1], ['imperf', -5, 0.5]], n: ['<b>', 7] },
      'junk', null, { c: 'x' },
      { c: [['hard', 0.4, 0.6]], n: ['A', 'B'], ab: [{ slot: 'A', other: null, name: '' }, { slot: 'B', other: { shape: 2, vol: 0.1 }, name: 'x' }] },
    ] });
    assert.deepEqual(await pg.run(() => JSON.parse(JSON.stringify([edits.steps, edits.redo]))), [[
      { c: [['pos', 0.1, 0.2]] },
      { c: [['imperf', 0, 0.5]] },
      { c: [['hard', 0.4, 0.6]], n: ['A', 'B'], ab: [{ slot: 'A', other: null, name: '' }, { slot: 'B', other: await pg.run(() => { const o = {}; for (const d of quorvaneCore.PARAMS) if (!GLOBALS.has(d.id)) o[d.id] = d.id === 'shape' ? 2 : d.def; return o; }), name: 'x' }] },
    ], 1]);
    assert.deepEqual(await buttons(pg), [false, false]);
    await pg.take();
    await pg.b.click('#redoBtn');
    const msgs = await pg.take();
    assert.deepEqual(sets(msgs), [['hard', 0.6]]);
    assert.equal(await pg.run(() => document.getElementById('slotB').getAttribute('aria-pressed')), 'true');
    assert.deepEqual(msgs.find((m) => m.t === 'ab').slot, 'B');

    // While a thumb is held, undo waits for the drag's end.
    const pos = await pg.P('pos');
    await pg.run(() => { recorder.begin(); setP('pos', 0.9); undoRedo(false); });
    assert.equal(await pg.P('pos'), 0.9);
    await pg.run(() => recorder.end());
    assert.deepEqual(await pg.run(() => edits.steps[edits.steps.length - 1].c), [['pos', pos, 0.9]]);

    // An import is one step: undone, the presets it added go and the one it replaced gets its values back.
    await pg.deliver({ t: 'user', list: [{ name: 'Mine', p: { shape: 1 } }] });
    await pg.take();
    const text = JSON.stringify({ presets: [{ name: 'Mine', p: { shape: 4 } }, { name: 'New', p: { geo: 0.3 } }] });
    await pg.deliver({ t: 'imported', text });
    const list = async () => (await pg.take()).filter((m) => m.t === 'userSave').map((m) => JSON.stringify(m.list)).pop();
    assert.equal(await list(), JSON.stringify([{ name: 'Mine', p: { shape: 4 } }, { name: 'New', p: { geo: 0.3 } }]));
    await pg.b.click('#undoBtn');
    assert.equal(await list(), JSON.stringify([{ name: 'Mine', p: { shape: 1 } }]));
    await pg.b.click('#redoBtn');
    assert.equal(await list(), JSON.stringify([{ name: 'Mine', p: { shape: 4 } }, { name: 'New', p: { geo: 0.3 } }]));
  });

  test('A/B: the first switch copies A, switches send the values that differ and never the global ones, copy, undo', async () => {
    const pg = await page().load();
    await pg.boot({ values: { imperf: 0.2, vol: 0.6 }, name: 'First' });
    const pressed = () => pg.run(() => ['slotA', 'slotB'].map((id) => document.getElementById(id).getAttribute('aria-pressed')).join());
    assert.equal(await pressed(), 'true,false');
    await pg.b.click('#slotB');
    let msgs = await pg.take();
    assert.deepEqual(sets(msgs), [], 'B starts as a copy of A');
    const ab = msgs.find((m) => m.t === 'ab');
    assert.equal(ab.slot, 'B');
    assert.equal(ab.name, 'First');
    assert.deepEqual(Object.keys(ab.other).sort(), await pg.run(() => quorvaneCore.PARAMS.map((d) => d.id).filter((id) => !GLOBALS.has(id)).sort()));
    assert.equal(await pressed(), 'false,true');

    // B gets its own sound and name; the volume is the player's, not B's.
    await pg.run(() => META.imperf.track.focus());
    await pg.b.press('End');
    await pg.b.click('#excs .tile:nth-child(2)');
    await pg.run(() => { applyPreset('Second', { ...sound(), pos: 0.8 }); setP('vol', 0.3); });
    await pg.take();
    await pg.b.click('#slotA');
    msgs = await pg.take();
    assert.deepEqual(sets(msgs).sort(), [['exciter', 0], ['imperf', 0.2], ['pos', r6(await pg.run(() => quorvaneCore.PARAM.pos.def))]].sort());
    assert.deepEqual(msgs.find((m) => m.t === 'presetName'), { t: 'presetName', name: 'First' });
    assert.equal(await pg.P('vol'), 0.3);
    assert.deepEqual(msgs.find((m) => m.t === 'ab').other.imperf, 1);
    await pg.b.click('#slotB');
    assert.deepEqual(sets(await pg.take()).sort(), [['exciter', 1], ['imperf', 1], ['pos', 0.8]].sort());
    assert.equal(await pg.run(() => curPreset), 'Second');

    // Copy: the other slot becomes this sound; nothing is sent but the slots.
    await pg.b.click('#abCopy');
    msgs = await pg.take();
    assert.deepEqual(msgs.map((m) => m.t), ['ab', 'histPush']);
    assert.equal(msgs[0].slot, 'B');
    assert.equal(msgs[0].other.imperf, 1);
    await pg.b.click('#slotA');
    assert.deepEqual(sets(await pg.take()), []);

    // Undoing a switch and a copy puts the slots back too.
    await pg.b.click('#undoBtn');
    msgs = await pg.take();
    assert.equal(msgs.find((m) => m.t === 'ab').slot, 'B');
    await pg.b.click('#undoBtn');
    msgs = await pg.take();
    assert.equal(msgs.find((m) => m.t === 'ab').other.imperf, 0.2);
    await pg.b.click('#slotA');
    assert.deepEqual(sets(await pg.take()).sort(), [['exciter', 0], ['imperf', 0.2], ['pos', r6(await pg.run(() => quorvaneCore.PARAM.pos.def))]].sort());

    // The slots from the plug-in (a restored project) are shown, not echoed.
    await pg.deliver({ t: 'ab', slot: 'B', other: { imperf: 0.4, vol: 0.9 }, name: 'Restored' });
    assert.equal(await pressed(), 'false,true');
    assert.deepEqual(await pg.take(), []);
    await pg.deliver({ t: 'ab', slot: 7 });
    assert.equal(await pressed(), 'true,false');
    await pg.b.click('#slotB');
    assert.deepEqual(sets(await pg.take()), [], 'an old project: B equals A');
  });

  test('screenshot of the header', async () => {
    const pg = await page().load();
    await pg.boot({ name: 'Glass Marble' });
    await pg.run(() => META.imperf.track.focus());
    await pg.b.press('ArrowRight', 'ArrowRight');
    await pg.b.click('#undoBtn');
    await pg.b.click('#slotB');
    await pg.b.hover('.logo');
    await new Promise((ok) => setTimeout(ok, 300)); // the tooltip fades out
    await pg.b.screenshot(path.join(OUT, `header-${engine}.png`));
  });
  // Inside a host is where the keys must work too; the page is otherwise the same.
}, { inDawValues: [true] });
