// The page's layout in real browsers: the responsive columns, folding sections
// and their stored state, `hidden`, the content policy, accessibility (axe-core
// and the keyboard alone) and screenshots for people to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { forEachEngine, OUT } from './harness.mjs';

const SECTIONS = { material: false, room: true, object: false, exciter: false, inc: true, body: true, play: true };
const folded = (pg) => pg.run(() => Object.fromEntries(Array.from(document.querySelectorAll('[data-sec]'))
  .map((s) => [s.dataset.sec, s.classList.contains('closed') && s.querySelector('.sh').getAttribute('aria-expanded') === 'false'])));

forEachEngine('layout', ({ page, engine, inDaw }) => {
  test('three columns above 1180 px, two at 1180 px and below with the middle column under the presets', async () => {
    // [width, columns]
    for (const [w, cols] of [[1181, 3], [1360, 3], [1180, 2], [1000, 2]]) {
      const pg = await page().load({ width: w, height: 800 });
      const r = await pg.run(() => ['colPresets', 'colMid', 'colWork'].map((id) => {
        const b = document.getElementById(id).getBoundingClientRect();
        return { l: Math.round(b.left), t: Math.round(b.top), b: Math.round(b.bottom), w: Math.round(b.width) };
      }));
      const [pr, mid, work] = r;
      if (cols === 3) {
        assert.deepEqual([pr.l, mid.l, work.l, mid.t], [0, 250, 500, pr.t], `${w} px`);
      } else {
        assert.deepEqual([pr.l, mid.l, work.l, mid.t], [0, 0, 250, pr.b], `${w} px`);
        assert.ok(mid.b - mid.t <= Math.ceil(0.46 * 800), 'middle column at most 46 % of the height');
      }
    }
  });

  test('sections fold by their headings, store their state and start from it; untouched ones take their default', async () => {
    let pg = await page().load();
    assert.deepEqual(await folded(pg), SECTIONS);
    await pg.load({ storage: { 'quorvane-sections-2': { room: false, material: true } } });
    assert.deepEqual(await folded(pg), { ...SECTIONS, room: false, material: true });
    await pg.run(() => document.querySelector('[data-sec=inc] .sh').focus());
    await pg.b.press('Enter');
    await pg.b.click('[data-sec=object] .sh');
    await pg.run(() => document.querySelector('[data-sec=body] .sh').focus());
    await pg.b.press(' ');
    const want = { ...SECTIONS, room: false, material: true, inc: false, object: true, body: false };
    assert.deepEqual(await pg.run(() => JSON.parse(localStorage.getItem('quorvane-sections-2'))), want);
    pg = await pg.load({ keepStorage: true });
    assert.deepEqual(await folded(pg), want);
    assert.equal(await pg.run(() => getComputedStyle(document.querySelector('[data-sec=object] .sbody')).display), 'none');
  });

  test('`hidden` always hides; inline script is refused by the content policy', async () => {
    const pg = await page().load();
    const r = await pg.run(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.head.append(s);
      const a = document.createElement('a');
      a.setAttribute('href', 'javascript:window.__inline=2');
      return [...['pcurRow', 'settings', 'help', 'info', 'start', 'pfile'].map((id) => getComputedStyle(document.getElementById(id)).display),
        window.__inline === undefined, document.querySelector('meta[http-equiv="Content-Security-Policy"]').content.includes("script-src 'self'")];
    });
    assert.deepEqual(r, ['none', 'none', 'none', 'none', 'none', 'none', true, true]);
    assert.deepEqual(pg.b.errors.filter((e) => !/favicon|404/.test(e) && !/Content Security Policy/.test(e)), []);
  });

  // The page differs with inDaw only by the computer-key hint, so the two
  // slow whole-page checks run once each.
  test('axe-core finds nothing serious with every section open and the settings and help shown', { skip: !inDaw }, async () => {
    const pg = await page().load({ storage: { 'quorvane-sections-2': Object.fromEntries(Object.keys(SECTIONS).map((k) => [k, false])) } });
    await pg.boot({ user: [{ name: 'Mine', p: { shape: 3 } }], name: 'Torus Gong', map: { 74: 'geo' } });
    // Undo and B lit, a star marked, a search that matches nothing.
    await pg.run(() => setP('imperf', 0.5));
    await pg.b.click('#slotB');
    await pg.b.click('#presets .fav');
    await pg.b.click('#setBtn');
    await pg.b.click('#about');
    const run = async () => pg.runAsync(() => new Promise((ok, bad) => {
      const go = () => axe.run(document, { resultTypes: ['violations'] }).then((r) => ok(r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`)), bad);
      if (window.axe) { go(); return; }
      const s = document.createElement('script');
      s.src = '/__test/axe.js';
      s.onload = go;
      s.onerror = () => bad(new Error('axe did not load'));
      document.head.append(s);
    }));
    assert.deepEqual(await run(), [], 'settings open');
    await pg.run(() => setHelp(true));
    assert.deepEqual(await run(), [], 'help open');
    await pg.run(() => { setHelp(false); const f = document.getElementById('psearch'); f.value = 'zzz'; drawPresets(); });
    assert.deepEqual(await run(), [], 'no preset matches');
  });

  test('every control is reached with Tab and changed with keys alone', { skip: inDaw }, async () => {
    const pg = await page().load({ storage: { 'quorvane-sections-2': Object.fromEntries(Object.keys(SECTIONS).map((k) => [k, false])) } });
    await pg.boot({ user: [{ name: 'Mine', p: {} }] });
    await pg.run(() => setP('imperf', 0.5)); // something to undo
    await pg.b.click('#setBtn');
    const total = await pg.run(() => {
      window.__seen = new Set();
      document.addEventListener('focusin', (e) => window.__seen.add(e.target));
      document.activeElement && document.activeElement.blur();
      return document.querySelectorAll('[tabindex="0"], button:not([disabled]), select, input:not([hidden])').length;
    });
    await pg.b.pressMany('Tab', total + 3);
    const missed = await pg.run(() => Array.from(document.querySelectorAll(
      '[role=slider], select, [role=switch], .tile, .mat, .sh, .pick, .del, #pname, #psave, #pinit, #pimport, #pexportFile, #pexportBank, #about, #setBtn, #helpBtn, #setClose, #copy, #panic, '
      + '#undoBtn, #slotA, #slotB, #abCopy, #psearch, #pfav, .fav'))
      .filter((e) => e.offsetParent !== null && !window.__seen.has(e))
      .map((e) => e.id || e.getAttribute('aria-label') || e.className));
    assert.deepEqual(missed, []);

    // One of each kind, by keys: slider, select, switch, tile, swatch.
    const focus = (sel) => pg.run((s) => document.querySelector(s).focus(), sel);
    await focus('[data-id=bodyMix] .hs');
    await pg.b.press('ArrowRight');
    assert.ok(Math.abs((await pg.P('bodyMix')) - 0.31) < 1e-6);
    await focus('[data-id=ring] .sw');
    await pg.b.press(' ');
    assert.equal(await pg.P('ring'), 1);
    await focus('#shapes .tile:nth-child(4)');
    await pg.b.press('Enter');
    assert.equal(await pg.P('shape'), 3);
    await focus('#mats .mat:nth-child(6)');
    await pg.b.press(' ');
    assert.equal(await pg.P('material'), 5);
    await focus('[data-id=mono] select');
    await pg.b.press('ArrowDown');
    assert.equal(await pg.P('mono'), 1);
  });

  test('screenshots of the whole page', { skip: inDaw }, async () => {
    fs.mkdirSync(OUT, { recursive: true });
    for (const [w, h] of [[1360, 880], [1000, 700]]) {
      const pg = await page().load({ width: w, height: h });
      await pg.boot({ user: [{ name: 'My bell', p: { shape: 0, exciter: 0 } }], name: 'Glass Marble', values: FIRST, map: { 74: 'geo' } });
      const file = path.join(OUT, `page-${engine}-${w}x${h}.png`);
      await pg.b.screenshot(file);
      assert.ok(fs.statSync(file).size > 10000);
    }
    // Every section open, the description shown and the settings open.
    const pg = await page().load({ storage: { 'quorvane-sections-2': Object.fromEntries(Object.keys(SECTIONS).map((k) => [k, false])) } });
    await pg.boot({ name: 'Glass Marble', values: FIRST, map: { 74: 'geo' } });
    await pg.b.click('#about');
    await pg.b.click('#setBtn');
    await pg.deliver({ t: 'learn', map: { 74: 'geo' }, learning: 'micAud' });
    await pg.b.screenshot(path.join(OUT, `page-${engine}-open.png`));
  });
});

const FIRST = JSON.parse(fs.readFileSync(new URL('../../web/presets.json', import.meta.url), 'utf8'))[0].p;
