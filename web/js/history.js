// The page's edit history and its A/B comparison, without the page itself: a
// step is what one user action changed ("c": [identifier, before, after] for
// each parameter, "n": [name before, name after] when the sound's name
// changed, "ab": [slots before, slots after] when the comparison changed,
// "u": [name, values before or null, values after] for each user preset an
// import added or replaced), so undoing puts back the "before" side and
// redoing the "after" one. The plug-in
// keeps a copy of the steps for as long as it lives (the editor may close and
// open again), so whatever comes back from it is checked like any outside
// input. An ES module.

export const LIMIT = 200;
export const SAME = 1e-9;
const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const fin = (x) => typeof x === 'number' && isFinite(x);

// The comparison: which slot is being edited and the other slot's sound
// (null until the first switch or copy: it then starts as a copy).
export function slots(slot, other, name) {
  return { slot: slot === 'B' ? 'B' : 'A', other: isObj(other) ? other : null, name: typeof name === 'string' ? name : '' };
}

// A sound from outside: only the known identifiers the slot holds, as
// numbers clamped to their ranges.
export function cleanSound(values, params, isGlobal) {
  if (!isObj(values)) return null;
  const out = {};
  for (const d of params) {
    if (isGlobal(d.id)) continue;
    const v = values[d.id];
    out[d.id] = fin(v) ? Math.min(d.max, Math.max(d.min, v)) : d.def;
  }
  return out;
}

export function cleanSlots(s, params, isGlobal) {
  if (!isObj(s)) return null;
  return slots(s.slot, cleanSound(s.other, params, isGlobal), s.name);
}

// A user preset's values from outside: the known numbers only, as stored.
function cleanValues(values, params, isGlobal) {
  if (!isObj(values)) return null;
  const out = {};
  for (const d of params) if (!isGlobal(d.id) && fin(values[d.id])) out[d.id] = Math.min(d.max, Math.max(d.min, values[d.id]));
  return out;
}

// A step from outside, or null when nothing usable is left of it.
export function cleanStep(step, params, isGlobal) {
  if (!isObj(step)) return null;
  const byId = new Map(params.map((d) => [d.id, d]));
  const out = {};
  if (Array.isArray(step.c)) {
    const c = [];
    for (const e of step.c) {
      if (!Array.isArray(e) || e.length !== 3 || !byId.has(e[0]) || !fin(e[1]) || !fin(e[2])) continue;
      const d = byId.get(e[0]);
      const lim = (v) => Math.min(d.max, Math.max(d.min, v));
      c.push([e[0], lim(e[1]), lim(e[2])]);
    }
    if (c.length) out.c = c;
  }
  if (Array.isArray(step.n) && step.n.length === 2 && typeof step.n[0] === 'string' && typeof step.n[1] === 'string') out.n = [step.n[0], step.n[1]];
  if (Array.isArray(step.ab) && step.ab.length === 2) {
    const a = cleanSlots(step.ab[0], params, isGlobal), b = cleanSlots(step.ab[1], params, isGlobal);
    if (a && b) out.ab = [a, b];
  }
  if (Array.isArray(step.u)) {
    const u = [];
    for (const e of step.u) {
      if (!Array.isArray(e) || e.length !== 3 || typeof e[0] !== 'string') continue;
      const after = cleanValues(e[2], params, isGlobal);
      if (after) u.push([e[0], e[1] === null ? null : cleanValues(e[1], params, isGlobal) || null, after]);
    }
    if (u.length) out.u = u;
  }
  return out.c || out.n || out.ab || out.u ? out : null;
}

// The list of steps with the newest last; `redo` of them (from the end) are
// undone and wait to be redone. A new step drops those.
export function createHistory(limit = LIMIT) {
  const h = {
    steps: [],
    redo: 0,
    limit,
    canUndo: () => h.steps.length - h.redo > 0,
    canRedo: () => h.redo > 0,
    push(step) {
      if (h.redo) h.steps.splice(h.steps.length - h.redo, h.redo);
      h.redo = 0;
      h.steps.push(step);
      if (h.steps.length > h.limit) h.steps.splice(0, h.steps.length - h.limit);
    },
    // The step to undo (then counted as undone), or null.
    undo() {
      if (!h.canUndo()) return null;
      h.redo++;
      return h.steps[h.steps.length - h.redo];
    },
    redoStep() {
      if (!h.canRedo()) return null;
      const s = h.steps[h.steps.length - h.redo];
      h.redo--;
      return s;
    },
    // Replaces the whole history with one from outside; the newest steps
    // are kept when it holds more than the limit.
    load(steps, redo, params, isGlobal) {
      const list = Array.isArray(steps) ? steps : [];
      const kept = [];
      let undone = fin(redo) ? Math.max(0, Math.floor(redo)) : 0;
      list.forEach((s, i) => {
        const c = cleanStep(s, params, isGlobal);
        if (c) kept.push(c);
        // A dropped step among the undone ones is one less to redo.
        else if (i >= list.length - undone) undone--;
      });
      h.steps = kept.slice(-h.limit);
      h.redo = Math.min(Math.max(0, undone), h.steps.length);
    },
  };
  return h;
}

// Gathers the changes of one user action into one step: every change made
// in the same turn of the event loop belongs to it, and a gesture (a drag)
// keeps it open from its start to its end. `commit` receives each finished
// step that changed something.
export function createRecorder(commit) {
  let open = null;
  let depth = 0;
  let queued = false;
  const r = {
    get open() { return open; },
    // A gesture is under way: its step is not finished yet.
    get busy() { return depth > 0; },
    note(id, before, after) {
      const s = r.start();
      const e = s.byId.get(id);
      if (e) e[2] = after;
      else {
        const entry = [id, before, after];
        s.byId.set(id, entry);
        s.c.push(entry);
      }
    },
    noteName(before, after) {
      const s = r.start();
      if (s.n) s.n[1] = after;
      else s.n = [before, after];
    },
    noteUser(name, before, after) {
      const s = r.start();
      const e = s.u.find((x) => x[0] === name);
      if (e) e[2] = after;
      else s.u.push([name, before, after]);
    },
    noteSlots(before, after) {
      const s = r.start();
      if (s.ab) s.ab[1] = after;
      else s.ab = [before, after];
    },
    start() {
      if (!open) open = { c: [], byId: new Map(), n: null, ab: null, u: [] };
      if (!queued && depth === 0) {
        queued = true;
        queueMicrotask(() => { queued = false; if (depth === 0) r.flush(); });
      }
      return open;
    },
    begin() { depth++; },
    end() {
      if (depth > 0) depth--;
      if (depth === 0) r.flush();
    },
    flush() {
      const s = open;
      open = null;
      if (!s) return;
      const step = {};
      const c = s.c.filter((e) => Math.abs(e[1] - e[2]) > SAME);
      if (c.length) step.c = c;
      if (s.n && s.n[0] !== s.n[1]) step.n = s.n;
      if (s.ab && JSON.stringify(s.ab[0]) !== JSON.stringify(s.ab[1])) step.ab = s.ab;
      const u = s.u.filter((e) => JSON.stringify(e[1]) !== JSON.stringify(e[2]));
      if (u.length) step.u = u;
      if (step.c || step.n || step.ab || step.u) commit(step);
    },
  };
  return r;
}
