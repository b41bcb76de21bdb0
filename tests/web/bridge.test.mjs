import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAudio } from '../../web/bridge.js';

// Makes the adapter over a fresh page with (or without) the plug-in's script
// bridge; `sent` collects what reaches the plug-in, `deliver` plays the plug-in.
function page({ withBackend = true, maxMessageBytes = null } = {}) {
  const sent = [];
  let listener = null;
  const window = {};
  if (withBackend) {
    window.__JUCE__ = {
      initialisationData: maxMessageBytes === null ? {} : { maxMessageBytes: [maxMessageBytes] },
      backend: {
        // The real bridge sends JSON text; a round trip also brings the
        // object into this test's realm for deepEqual.
        emitEvent(name, payload) { sent.push([name, JSON.parse(JSON.stringify(payload))]); },
        addEventListener(name, f) { if (name === 'fromPlugin') listener = f; },
      },
    };
  }
  return { audio: createAudio(window), sent, deliver: (m) => listener && listener(m), hasListener: () => listener !== null };
}

test('send renames parameter changes, drops table, bend and wheel, passes the rest', () => {
  const { audio, sent } = page();
  const cases = [
    [{ t: 'p', k: 'geo', v: 0.25, extra: 1 }, { t: 'set', k: 'geo', v: 0.25 }],
    [{ t: 'tab', ratio: [1, 2] }, null],
    [{ t: 'bend', v: 2 }, null],
    [{ t: 'mod', v: 0.5 }, null],
    [{ t: 'on', n: 60, v: 0.8 }, { t: 'on', n: 60, v: 0.8 }],
    [{ t: 'learn', id: 'geo', clear: 0 }, { t: 'learn', id: 'geo', clear: 0 }],
    [{ t: 'unknown', x: [1] }, { t: 'unknown', x: [1] }],
    [null, null],
    ['ready', null],
  ];
  for (const [m, expected] of cases) {
    sent.length = 0;
    audio.send(m);
    assert.deepEqual(sent, expected === null ? [] : [['toPlugin', expected]], JSON.stringify(m));
  }
});

// The plug-in names the largest message it takes, in UTF-8 bytes: a larger
// one (a long list of presets) is not sent, and send says so.
test('a message over the plug-in\'s limit is not sent and send returns false', () => {
  const list = (name) => ({ t: 'userSave', list: [{ name, p: { geo: 0.5 } }] });
  const bytes = (m) => new TextEncoder().encode(JSON.stringify(m)).length;
  const limit = bytes(list('x'.repeat(20)));
  const { audio, sent } = page({ maxMessageBytes: limit });
  assert.equal(audio.send(list('x'.repeat(20))), true);
  assert.equal(audio.send(list('x'.repeat(21))), false);
  assert.equal(audio.send(list('\u00e9'.repeat(11))), false, 'counted in UTF-8, not in characters');
  assert.equal(audio.send({ t: 'p', k: 'geo', v: 0.5 }), true);
  assert.deepEqual(sent.map(([, m]) => m.t), ['userSave', 'set']);
  const unlimited = page();
  assert.equal(unlimited.audio.send(list('x'.repeat(100000))), true);
});

test('start sends "ready" and returns a fulfilled promise', async () => {
  const { audio, sent } = page();
  const p = audio.start();
  assert.deepEqual(sent, [['toPlugin', { t: 'ready' }]]);
  assert.ok(p instanceof Promise);
  assert.equal(await p, undefined);
  assert.equal(audio.native, true);
});

test('messages from the plug-in reach the one registered handler of their kind', () => {
  const { audio, deliver } = page();
  const calls = [];
  audio.onState(() => calls.push('replaced'));
  audio.onState((p, name) => calls.push(['state', p, name]));
  audio.onUser((list) => calls.push(['user', list]));
  audio.onImported((text, error) => calls.push(['imported', text, error]));
  audio.onLearn((map, learning) => calls.push(['learn', map, learning]));
  audio.onViz((viz) => calls.push(['viz', viz]));
  audio.onTick((m) => calls.push(['tick', m.note]));
  audio.onTuning((m) => calls.push(['tuning', m.name]));
  audio.onHistory((steps, redo) => calls.push(['history', steps, redo]));
  audio.onCompare((m) => calls.push(['ab', m.slot]));

  assert.equal(audio.rate(), 48000);
  assert.equal(audio.level(), 0);
  deliver({ t: 'state', p: { vol: 0.5 }, name: 'Gong' });
  deliver({ t: 'user', list: [] });
  deliver({ t: 'imported', text: '[]' });
  deliver({ t: 'imported', text: '', error: 'big.json is too large to import (over 1 MB)' });
  deliver({ t: 'learn', map: { 74: 'geo' }, learning: '' });
  deliver({ t: 'tuning', name: '12-TET', keys: [] });
  deliver({ t: 'history', steps: [{ c: [] }], redo: 1 });
  deliver({ t: 'ab', slot: 'B', other: null, name: '' });
  deliver({ t: 'tick', level: 0.25, rate: 44100, note: 60, held: [], viz: [0, 1] });
  deliver({ t: 'tick', level: 0, rate: 96000, note: 61 }); // no "viz": the tick handler only
  deliver({ t: 'nonsense' });
  deliver(null);
  deliver(7);
  assert.deepEqual(calls, [
    ['state', { vol: 0.5 }, 'Gong'],
    ['user', []],
    ['imported', '[]', ''],
    ['imported', '', 'big.json is too large to import (over 1 MB)'],
    ['learn', { 74: 'geo' }, ''],
    ['tuning', '12-TET'],
    ['history', [{ c: [] }], 1],
    ['ab', 'B'],
    ['viz', [0, 1]],
    ['tick', 60],
    ['tick', 61],
  ]);
  assert.equal(audio.rate(), 96000);
  assert.equal(audio.level(), 0);
});

test('ticks without handlers still update rate and level', () => {
  const { audio, deliver } = page();
  deliver({ t: 'state', p: {}, name: '' }); // no handler: ignored
  deliver({ t: 'tick', level: 0.5, rate: 88200, viz: [] });
  assert.equal(audio.rate(), 88200);
  assert.equal(audio.level(), 0.5);
});

test('without the plug-in bridge nothing is sent and nothing arrives', async () => {
  const { audio, sent, hasListener } = page({ withBackend: false });
  audio.send({ t: 'on', n: 60, v: 1 });
  await audio.start();
  assert.deepEqual(sent, []);
  assert.equal(hasListener(), false);
  assert.equal(audio.rate(), 48000);
});
