// QuorvaneAudio: the page's sound module when the page runs inside the plug-in.
// The page calls it as it would call its own sound engine; this adapter turns
// those calls into "toPlugin" messages and hands the plug-in's "fromPlugin"
// messages to the page's handlers. The plug-in makes the sound, builds its own
// mode tables and reads the wheel and bend from MIDI, so the page's messages
// for those are dropped here.
//
// Nothing is sent or received unless the plug-in's script bridge
// (window.__JUCE__.backend) is present. An ES module: `QuorvaneAudio` is the
// page's adapter, `createAudio` makes one over any window (the tests' own).

/** The page's sound module over the script bridge of `root` (a window). */
export function createAudio(root) {
  const handlers = { state: null, user: null, imported: null, learn: null, tick: null, viz: null, tuning: null, history: null, compare: null };
  let lastRate = 48000;
  let lastLevel = 0;

  function backend() {
    const juce = root.__JUCE__;
    const b = juce && juce.backend;
    return b && typeof b.emitEvent === 'function' ? b : null;
  }

  function emit(m) {
    const b = backend();
    if (b) b.emitEvent('toPlugin', m);
  }

  const dropped = new Set(['tab', 'bend', 'mod']);

  // The plug-in names the largest message it takes (its JSON text in UTF-8);
  // one larger would be lost on the way, so it is not sent and send says so.
  function fits(m) {
    const data = root.__JUCE__ && root.__JUCE__.initialisationData;
    const limit = data && Array.isArray(data.maxMessageBytes) ? Number(data.maxMessageBytes[0]) : NaN;
    if (!(limit > 0)) return true;
    const text = JSON.stringify(m);
    return text.length * 3 <= limit || new TextEncoder().encode(text).length <= limit;
  }

  /** Sends m to the plug-in; false when it is too large to pass. */
  function send(m) {
    if (m === null || typeof m !== 'object') return true;
    if (dropped.has(m.t)) return true;
    if (m.t === 'p') emit({ t: 'set', k: m.k, v: m.v });
    else if (fits(m)) emit(m);
    else return false;
    return true;
  }

  function call(f, ...args) {
    if (typeof f === 'function') f(...args);
  }

  function receive(m) {
    if (m === null || typeof m !== 'object') return;
    switch (m.t) {
      case 'state': call(handlers.state, m.p, m.name, m.mpe); break;
      case 'user': call(handlers.user, m.list); break;
      case 'imported': call(handlers.imported, m.text, typeof m.error === 'string' ? m.error : ''); break;
      case 'learn': call(handlers.learn, m.map, m.learning); break;
      case 'tuning': call(handlers.tuning, m); break;
      case 'history': call(handlers.history, m.steps, m.redo); break;
      case 'ab': call(handlers.compare, m); break;
      case 'tick':
        if (typeof m.level === 'number') lastLevel = m.level;
        if (typeof m.rate === 'number') lastRate = m.rate;
        if (m.viz !== undefined) call(handlers.viz, m.viz);
        call(handlers.tick, m);
        break;
      default: break;
    }
  }

  const b = backend();
  if (b && typeof b.addEventListener === 'function') b.addEventListener('fromPlugin', receive);

  return {
    native: true,
    send,
    start() {
      emit({ t: 'ready' });
      return Promise.resolve();
    },
    onState(f) { handlers.state = f; },
    onUser(f) { handlers.user = f; },
    onImported(f) { handlers.imported = f; },
    onLearn(f) { handlers.learn = f; },
    onTick(f) { handlers.tick = f; },
    onViz(f) { handlers.viz = f; },
    onTuning(f) { handlers.tuning = f; },
    onHistory(f) { handlers.history = f; },
    onCompare(f) { handlers.compare = f; },
    rate: () => lastRate,
    level: () => lastLevel,
  };
}

/** The adapter over this page's own window. */
export const QuorvaneAudio = createAudio(globalThis);
