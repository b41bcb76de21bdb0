// Stands in for the plug-in's script bridge: records every "toPlugin" message
// the page sends and lets a test deliver "fromPlugin" messages. Loaded first in
// the head by the test server; "?inDaw=1" in the page's address makes the page
// believe it runs in a plug-in host.
(function () {
  'use strict';
  const q = new URLSearchParams(location.search);
  const sent = [];
  const listeners = [];
  window.__JUCE__ = {
    initialisationData: { inDaw: [q.get('inDaw') === '1'] },
    backend: {
      emitEvent(name, payload) {
        if (name !== 'toPlugin') return;
        sent.push({ at: performance.now(), m: JSON.parse(JSON.stringify(payload)) });
      },
      addEventListener(name, fn) {
        if (name === 'fromPlugin') listeners.push(fn);
        return [name, fn];
      },
      removeEventListener() {},
    },
  };
  window.__stub = {
    // Messages sent so far, oldest first; take() empties the record.
    all: () => sent.map((s) => s.m),
    take: () => sent.splice(0).map((s) => s.m),
    readyAt: () => { const r = sent.find((s) => s.m.t === 'ready'); return r ? r.at : null; },
    deliver(m) { for (const f of listeners) f(m); },
  };
})();
