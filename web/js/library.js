// The presets panel and preset files: built-in and user presets, search and
// favourites, saving, export, import and copying as text.
import { EXCITERS as EXC_NAMES, PAGE_PARAMS as PLIST } from './params.js';
import { SHAPES as OBJS } from './shapes.js';
import { QUORVANE_PRESETS as FACTORY } from './presets.js';
import { $, FORMAT, GLOBALS, NATIVE, P, clamp, el, fin, isObj, live, recorder, send, setP, store } from './state.js';
import { ICONS, SVGNS, hideTip, icon, showTip } from './controls.js';
import { strikeFromPos } from './picture.js';

// ---- presets ------------------------------------------------------------------------------
live.userPresets = cleanList(store.get('quorvane-presets-v4'));
export let tuned = (function () {
  const t = store.get('quorvane-tuned-v7');
  const out = {};
  if (isObj(t)) for (const k of Object.keys(t)) if (isObj(t[k])) out[k] = t[k];
  return out;
})();

// Only records with a text name and an object of values are kept.
export function cleanList(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((r) => isObj(r) && typeof r.name === 'string' && isObj(r.p));
}

function snapshot() {
  const out = {};
  for (const d of PLIST) if (!GLOBALS.has(d.id)) out[d.id] = Math.round(P[d.id] * 10000) / 10000;
  return out;
}

export function applyPreset(name, values) {
  const vals = isObj(values) ? values : {};
  for (const d of PLIST) {
    if (GLOBALS.has(d.id)) continue;
    setP(d.id, fin(vals[d.id]) ? vals[d.id] : d.def, true);
  }
  if (live.started && !live.replaying) recorder.noteName(live.curPreset, name);
  live.curPreset = name;
  strikeFromPos();
  drawPresets();
  store.set('quorvane-v6', P);
  if (NATIVE) send({ t: 'presetName', name });
}

function fileName(n) {
  const s = String(n).replace(/[^A-Za-z0-9 _.()\-]/g, '').trim().replace(/ +/g, '-');
  return s || 'sound';
}

// What went wrong with saving the presets or importing a file, shown under
// the panel's buttons until the next save goes through.
function notice(text) {
  const line = $('pnotice');
  if (line.textContent !== text) line.textContent = text;
}

export function storePresets() {
  if (!NATIVE) { store.set('quorvane-presets-v4', live.userPresets); return true; }
  const saved = send({ t: 'userSave', list: live.userPresets });
  notice(saved ? '' : 'Your presets were not saved: the list is too large. Delete some and save again.');
  return saved;
}
function storeTuned() { store.set('quorvane-tuned-v7', tuned); }

function download(name, object) {
  const text = JSON.stringify(object, null, 1);
  if (NATIVE) { send({ t: 'export', name, text }); return; }
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function presetFile(records) { return { format: FORMAT, version: 1, presets: records }; }

function exportCurrent() {
  const name = live.curPreset || $('pname').value.trim() || 'Untitled';
  download(fileName(name) + '.quorvane.json', presetFile([{ name, p: snapshot() }]));
}
function exportBank() {
  const list = FACTORY.map((f) => ({ name: f.name, p: tuned[f.name] || f.p })).concat(live.userPresets);
  download('quorvane-bank.quorvane.json', presetFile(list));
}

function iconIndex(v, max) { return fin(v) ? clamp(Math.round(v), 0, max) : 0; }

// The list can hold hundreds of rows, so a row is a clone of one template, its
// icons are plain elements painted through a mask made once per drawing (so
// they still take the text colour), and one listener on the list serves every
// row through `rowActions`.
let rowActions = [];
let rowTemplate = null;
let rowTemplateDel = null;
function buildRowTemplate() {
  const sheet = Array.from(document.styleSheets).find((sh) => /style\.css$/.test(sh.href || ''));
  if (sheet) {
    const ser = new XMLSerializer();
    for (const kind of ['obj', 'exc']) {
      ICONS[kind].forEach((_, i) => {
        const svg = icon(kind, i);
        svg.setAttribute('xmlns', SVGNS);
        svg.setAttribute('stroke', '#000');
        for (const c of svg.querySelectorAll('[fill="currentColor"]')) c.setAttribute('fill', '#000');
        const url = 'url("data:image/svg+xml,' + encodeURIComponent(ser.serializeToString(svg)) + '")';
        try {
          sheet.insertRule('.ico.' + kind + i + ' { -webkit-mask-image: ' + url + '; mask-image: ' + url + '; }', sheet.cssRules.length);
        } catch (e) { /* the icon stays a plain square */ }
      });
    }
  }
  const row = el('div', 'prest');
  const pick = el('div', 'pick');
  pick.setAttribute('role', 'button');
  pick.tabIndex = 0;
  const i1 = el('span', 'ico');
  const i2 = el('span', 'ico');
  i1.setAttribute('aria-hidden', 'true');
  i2.setAttribute('aria-hidden', 'true');
  pick.append(i1, i2, el('span', 'pn'));
  const star = el('button', 'fav', '\u2605');
  star.type = 'button';
  row.append(pick, star);
  rowTemplate = row;
  rowTemplateDel = row.cloneNode(true);
  const del = el('button', 'del', 'x');
  del.type = 'button';
  rowTemplateDel.append(del);
}

function preRow(name, values, opts) {
  const vals = isObj(values) ? values : {};
  const s = iconIndex(vals.shape, 7), x = iconIndex(vals.exciter, 2);
  const plainDel = opts.del && !opts.tunedMark;
  const row = (plainDel ? rowTemplateDel : rowTemplate).cloneNode(true);
  row.setAttribute('data-i', String(rowActions.length));
  rowActions.push(opts);
  const pick = row.firstChild;
  pick.firstChild.className = 'ico obj' + s;
  pick.firstChild.nextSibling.className = 'ico exc' + x;
  pick.lastChild.textContent = name;
  pick.setAttribute('aria-label', 'Preset ' + name + ', ' + OBJS[s].name + ', ' + EXC_NAMES[x]);
  const star = pick.nextSibling;
  star.setAttribute('aria-label', 'Favourite: ' + name);
  markStar(star, isFav(opts.kind, name));
  if (name === live.curPreset) {
    row.classList.add('sel');
    pick.setAttribute('aria-current', 'true');
  }
  if (opts.tunedMark) {
    const dot = el('span', 'dot');
    dot.setAttribute('aria-hidden', 'true');
    row.append(dot);
  }
  if (plainDel) row.lastChild.setAttribute('aria-label', 'Delete ' + name);
  else if (opts.del) {
    const del = el('button', 'del', 'x');
    del.type = 'button';
    del.setAttribute('aria-label', 'Discard changes to ' + name);
    row.append(del);
  }
  return row;
}

function wirePresetList(list) {
  const actionOf = (e) => {
    const row = e.target instanceof Element ? e.target.closest('.prest') : null;
    return row ? rowActions[Number(row.dataset.i)] : null;
  };
  list.addEventListener('click', (e) => {
    const a = actionOf(e);
    if (!a) return;
    if (e.target.closest('.del')) { hideTip(); if (a.del) a.del(); }
    else if (e.target.closest('.fav')) toggleFav(a, e.target.closest('.fav'));
    else if (e.target.closest('.pick')) a.apply();
  });
  list.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target.classList && e.target.classList.contains('pick')) {
      e.preventDefault();
      e.stopPropagation();
      const a = actionOf(e);
      if (a) a.apply();
    }
  });
  list.addEventListener('mouseover', (e) => {
    const del = e.target instanceof Element ? e.target.closest('.del') : null;
    const a = del ? actionOf(e) : null;
    if (a && a.delTip) showTip(e, a.delTip);
  });
  list.addEventListener('mouseout', (e) => {
    if (e.target instanceof Element && e.target.closest('.del')) hideTip();
  });
}

// Favourites are the user's own marks, kept in local storage by name apart
// for built-in and user presets; a mark whose preset is gone is only unused.
const FAV_KEY = 'quorvane-favourites';
live.favs = loadFavs();
let favOnly = false;
export function loadFavs() {
  const s = store.get(FAV_KEY);
  const names = (list) => new Set(Array.isArray(list) ? list.filter((n) => typeof n === 'string') : []);
  return { factory: names(isObj(s) ? s.factory : null), user: names(isObj(s) ? s.user : null) };
}
function storeFavs() { store.set(FAV_KEY, { factory: Array.from(live.favs.factory), user: Array.from(live.favs.user) }); }
const isFav = (kind, name) => !!live.favs[kind] && live.favs[kind].has(name);
function markStar(star, on) {
  star.setAttribute('aria-pressed', on ? 'true' : 'false');
  star.textContent = on ? '\u2605' : '\u2606';
}
function toggleFav(a, star) {
  const set = live.favs[a.kind];
  if (set.has(a.name)) set.delete(a.name);
  else set.add(a.name);
  storeFavs();
  if (!favOnly) { markStar(star, isFav(a.kind, a.name)); return; }
  // The row may leave the list: the focus stays at the same place in it.
  const stars = Array.from($('presets').querySelectorAll('.fav'));
  const at = stars.indexOf(star);
  const had = document.activeElement === star;
  drawPresets();
  const now = $('presets').querySelectorAll('.fav');
  if (had) (now[Math.min(at, now.length - 1)] || $('pfav')).focus();
}

export function drawPresets() {
  const list = $('presets');
  const btn = $('psaveCur');
  if (live.curPreset) { btn.disabled = false; btn.textContent = 'Save changes to "' + live.curPreset + '"'; }
  else { btn.disabled = true; btn.textContent = 'Save changes (pick a preset)'; }
  const query = $('psearch').value.trim().toLowerCase();
  const shown = (kind, name) => (!query || name.toLowerCase().includes(query)) && (!favOnly || isFav(kind, name));
  const frag = document.createDocumentFragment();
  rowActions = [];
  const mine = live.userPresets.filter((r) => shown('user', r.name));
  if (mine.length) {
    frag.append(el('div', 'grouphead', 'Yours'));
    mine.forEach((r) => {
      frag.append(preRow(r.name, r.p, {
        kind: 'user',
        name: r.name,
        apply: () => applyPreset(r.name, r.p),
        del: () => {
          const i = live.userPresets.indexOf(r);
          if (i >= 0) live.userPresets.splice(i, 1);
          // A later preset of the same name starts unmarked.
          if (!live.userPresets.some((u) => u.name === r.name) && live.favs.user.delete(r.name)) storeFavs();
          storePresets();
          drawPresets();
        },
      }));
    });
  }
  const groups = [[], [], []];
  for (const f of FACTORY) {
    if (!shown('factory', f.name)) continue;
    const vals = tuned[f.name] || f.p;
    groups[iconIndex(vals.exciter, 2)].push(f);
  }
  ['Mallet', 'Pick', 'Bow'].forEach((title, g) => {
    if (!groups[g].length) return;
    frag.append(el('div', 'grouphead', title));
    groups[g].slice().sort((a, b) => {
      const x = a.name.toLowerCase(), y = b.name.toLowerCase();
      return x < y ? -1 : (x > y ? 1 : 0);
    }).forEach((f) => {
      const t = tuned[f.name];
      frag.append(preRow(f.name, t || f.p, {
        kind: 'factory',
        name: f.name,
        apply: () => applyPreset(f.name, tuned[f.name] || f.p),
        tunedMark: !!t,
        del: t ? () => { delete tuned[f.name]; storeTuned(); drawPresets(); } : null,
        delTip: t ? 'Discard your changes and go back to the built-in version' : null,
      }));
    });
  });
  list.textContent = '';
  list.append(frag);
  const none = $('pnone');
  const text = rowActions.length ? '' : 'No presets match';
  if (none.textContent !== text) none.textContent = text;
}

export function savePreset() {
  const field = $('pname');
  const name = field.value.trim() || 'My sound ' + (live.userPresets.length + 1);
  const p = snapshot();
  const found = live.userPresets.find((r) => r.name === name);
  if (found) found.p = p;
  else live.userPresets.push({ name, p });
  storePresets();
  live.curPreset = name;
  field.value = '';
  field.blur();
  drawPresets();
  if (NATIVE) send({ t: 'presetName', name });
}

let savedTimer = 0;
function saveCurrent() {
  if (!live.curPreset) return;
  const p = snapshot();
  const user = live.userPresets.find((r) => r.name === live.curPreset);
  if (user) { user.p = p; storePresets(); }
  else if (FACTORY.some((f) => f.name === live.curPreset)) { tuned[live.curPreset] = p; storeTuned(); }
  else { live.userPresets.push({ name: live.curPreset, p }); storePresets(); }
  $('psaveCur').textContent = 'Saved';
  clearTimeout(savedTimer);
  savedTimer = setTimeout(drawPresets, 900);
}

export function copyText(text) {
  const fallback = () => {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('aria-hidden', 'true');
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.append(ta);
    ta.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    ta.remove();
  };
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(fallback);
    else fallback();
  } catch (e) { fallback(); }
}

export function copyAll() {
  copyText('QUORVANE PRESETS ' + JSON.stringify({ tuned, user: live.userPresets }));
  const b = $('pexport');
  b.textContent = 'Copied';
  setTimeout(() => { b.textContent = 'Copy all'; }, 1200);
}

const COPY_PREFIX = 'QUORVANE PRESETS ';
export function importText(text) {
  let t = typeof text === 'string' ? text.replace(/^\uFEFF/, '').trim() : '';
  if (t.startsWith(COPY_PREFIX)) t = t.slice(COPY_PREFIX.length);
  let data;
  try { data = JSON.parse(t); } catch (e) { return 0; }
  let list = [];
  if (isObj(data)) {
    if ('presets' in data) list = data.presets;
    else if ('user' in data) list = data.user;
    else if ('p' in data) list = [data];
  }
  if (!Array.isArray(list)) return 0;
  let count = 0;
  try {
    for (const r of list) {
      if (!isObj(r) || typeof r.name !== 'string' || !isObj(r.p)) continue;
      const p = {};
      for (const d of PLIST) {
        if (GLOBALS.has(d.id)) continue;
        const v = r.p[d.id];
        if (fin(v)) p[d.id] = clamp(v, d.min, d.max);
      }
      const name = Array.from(r.name).slice(0, 40).join('');
      const found = live.userPresets.find((u) => u.name === name);
      if (live.started && !live.replaying) recorder.noteUser(name, found ? found.p : null, p);
      if (found) found.p = p;
      else live.userPresets.push({ name, p });
      count++;
    }
  } catch (e) { /* records taken so far stay */ }
  return count;
}

let importTimer = 0;
export function importDone(count, error = '') {
  const saved = count > 0 ? storePresets() : true;
  if (error) notice(error);
  drawPresets();
  const b = $('pimport');
  b.textContent = error ? 'Not imported' : !saved ? 'Not saved' : count > 0 ? 'Imported ' + count : 'No presets found';
  clearTimeout(importTimer);
  importTimer = setTimeout(() => { b.textContent = 'Import'; }, 1600);
}

export function buildPresets() {
  const field = $('pname');
  buildRowTemplate();
  wirePresetList($('presets'));
  $('psave').addEventListener('click', savePreset);
  field.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') { e.preventDefault(); savePreset(); }
  });
  field.addEventListener('keyup', (e) => e.stopPropagation());
  const search = $('psearch');
  search.addEventListener('input', drawPresets);
  search.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape' && search.value) { e.preventDefault(); search.value = ''; drawPresets(); }
  });
  search.addEventListener('keyup', (e) => e.stopPropagation());
  $('pfav').addEventListener('click', () => {
    favOnly = !favOnly;
    $('pfav').setAttribute('aria-pressed', favOnly ? 'true' : 'false');
    drawPresets();
  });
  // Another editor open at the same time marks its favourites here too.
  window.addEventListener('storage', (e) => {
    if (e.key !== FAV_KEY) return;
    live.favs = loadFavs();
    drawPresets();
  });
  $('psaveCur').addEventListener('click', saveCurrent);
  $('pexport').addEventListener('click', copyAll);
  $('pinit').addEventListener('click', () => applyPreset('', {}));
  $('pexportFile').addEventListener('click', exportCurrent);
  $('pexportBank').addEventListener('click', exportBank);
  $('pimport').addEventListener('click', () => {
    if (NATIVE) send({ t: 'import' });
    else $('pfile').click();
  });
  $('pfile').addEventListener('change', async () => {
    const files = Array.from($('pfile').files || []);
    let count = 0;
    for (const f of files) {
      try { count += importText(await f.text()); } catch (e) { /* unreadable: counts as empty */ }
    }
    $('pfile').value = '';
    importDone(count);
  });
  drawPresets();
}
