// When the live pictures draw: what the last drawn frame showed, the time and
// the latest tick decide between drawing now and waiting (and for how long).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pace } from '../../web/js/core.js';

// The last frame was drawn at 1000 ms and showed tick 5 and page change 2.
const drawn = { at: 1000, tick: 5, change: 2 };
const quiet = { tick: 5, change: 2, hidden: false, sounding: false, step: 50 };

test('draw or wait', () => {
  const cases = [
    ['silence: the turn has moved a pixel', 1050, {}, 0],
    ['silence: well past the step', 1400, {}, 0],
    ['silence: not yet a pixel', 1020, {}, 30],
    ['silence: just drawn', 1000, {}, 50],
    ['silence: the view stands (no size, no table)', 5000, { step: Infinity }, Infinity],
    ['a step that is no number waits for news', 5000, { step: NaN }, Infinity],
    ['a tick that changed the pictures', 1001, { tick: 6 }, 0],
    ['a tick that changed nothing (the count stays)', 1020, { tick: 5 }, 30],
    ['a value, the table, a pointer press or a resize', 1001, { change: 3 }, 0],
    ['hidden, though a tick changed the pictures', 1001, { tick: 6, hidden: true }, Infinity],
    ['hidden, a page change', 9000, { change: 3, hidden: true }, Infinity],
    ['sounding: the next tick brings the frame, not the turn', 1060, { sounding: true }, 40],
    ['sounding: a new tick draws at once', 1010, { sounding: true, tick: 6 }, 0],
    ['sounding: no tick for 100 ms, the turn goes on alone', 1100, { sounding: true }, 0],
    ['sounding: a slow turn waits its own step', 1100, { sounding: true, step: 150 }, 50],
    ['a clock that went back waits at most one step', 500, {}, 50],
  ];
  for (const [what, now, over, want] of cases) {
    assert.equal(pace(drawn, now, { ...quiet, ...over }), want, what);
  }
});

test('the first frame of a page draws at once', () => {
  assert.equal(pace({ at: -Infinity, tick: 0, change: -1 }, 0, { ...quiet, tick: 0, change: 0 }), 0);
  assert.equal(pace({ at: -Infinity, tick: 0, change: 0 }, 0, { ...quiet, tick: 0, change: 0 }), 0);
});
