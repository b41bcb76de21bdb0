// The edit history's script on its own: how changes group into steps, what a
// new step drops, the limit, and steps read back from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../web/js/history.js';

const PARAMS = [{ id: 'geo', min: 0, max: 1, def: 0.5 }, { id: 'vol', min: 0, max: 1, def: 0.7 }, { id: 'shape', min: 0, max: 7, def: 0 }];
const isGlobal = (id) => id === 'vol';
const plain = (x) => JSON.parse(JSON.stringify(x));

test('changes in one turn are one step; a gesture spans turns; a step that ends where it began is dropped', async () => {
  const steps = [];
  const r = H.createRecorder((s) => steps.push(plain(s)));
  r.note('geo', 0.1, 0.2);
  r.note('shape', 0, 3);
  r.note('geo', 0.2, 0.4);
  await null;
  r.begin();
  r.note('geo', 0.4, 0.5);
  await null;
  r.note('geo', 0.5, 0.6);
  r.noteName('a', 'b');
  await null;
  assert.equal(steps.length, 1, 'still dragging');
  r.end();
  r.note('geo', 0.6, 0.7);
  r.note('geo', 0.7, 0.6);
  r.noteName('b', 'b');
  await null;
  assert.deepEqual(steps, [{ c: [['geo', 0.1, 0.4], ['shape', 0, 3]] }, { c: [['geo', 0.4, 0.6]], n: ['a', 'b'] }]);
});

test('undo and redo walk the list; a new step drops the undone ones; the oldest go past the limit', () => {
  const h = H.createHistory(3);
  for (const n of [1, 2, 3, 4]) h.push({ n });
  assert.deepEqual(plain(h.steps.map((s) => s.n)), [2, 3, 4]);
  assert.deepEqual([h.undo().n, h.undo().n, h.redoStep().n], [4, 3, 3]);
  assert.equal(h.redo, 1);
  h.push({ n: 5 });
  assert.deepEqual(plain([h.steps.map((s) => s.n), h.redo, h.canRedo()]), [[2, 3, 5], 0, false]);
  assert.deepEqual([h.undo().n, h.undo().n, h.undo().n, h.undo()], [5, 3, 2, null]);
});

test('steps from outside: junk is dropped, values clamped, slots completed; the undone count follows', () => {
  const h = H.createHistory(2);
  const slots = { slot: 'B', other: { geo: 9, vol: 0.1 }, name: 3 };
  h.load([{ c: [['geo', 0, 1]] }, { c: [['geo', 2, -1], ['x', 0, 1], ['shape', 'a', 2]] }, { ab: [null, slots] }, { ab: [{}, slots] }, 'x'], 3, PARAMS, isGlobal);
  assert.deepEqual(plain([h.steps, h.redo]), [[
    { c: [['geo', 1, 0]] },
    { ab: [{ slot: 'A', other: null, name: '' }, { slot: 'B', other: { geo: 1, shape: 0 }, name: '' }] },
  ], 1]);
  h.load('nonsense', -4, PARAMS, isGlobal);
  assert.deepEqual(plain([h.steps, h.redo]), [[], 0]);
});
