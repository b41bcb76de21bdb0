// The page's bridge to the plug-in, window.__JUCE__, added to every page
// before its own scripts run. Built into the helper as it stands below these
// comment lines, which are left out; the helper puts the editor's
// initialisation data (a JSON object) in place of __QUOR_INITIALISATION_DATA__.
// Events to the page arrive through backend.__deliver; the page's events go
// to the helper's "quor" message handler as the JSON text [eventId, payload].

(function () {
  if (window.__JUCE__) return;
  const handler = window.webkit.messageHandlers.quor;
  const listeners = new Map();
  let next = 1;
  const backend = {
    emitEvent(eventId, object) {
      handler.postMessage(JSON.stringify([String(eventId), object === undefined ? null : object]));
    },
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = next++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(token) {
      if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]);
    },
  };
  Object.defineProperty(backend, '__deliver', {
    value(message) {
      const set = listeners.get(message[0]);
      if (!set) return;
      for (const fn of [...set.values()]) {
        try { fn(message[1]); } catch (e) { console.error(e); }
      }
    },
  });
  window.__JUCE__ = { backend, initialisationData: __QUOR_INITIALISATION_DATA__ };
})();
