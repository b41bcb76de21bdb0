// The presets panel in real browsers: the list and its groups, applying,
// "Save new", "Save changes" of built-ins (tuned) and their discard mark,
// import of files, banks and "Copy all" text, export and bank files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { forEachEngine, OUT, ROOT } from './harness.mjs';

const FACTORY = JSON.parse(fs.readFileSync(path.join(ROOT, 'web/presets.json'), 'utf8'));
const rec = (name, p) => ({ name, p });
const USERS = [rec('Alpha', { shape: 2, exciter: 1, geo: 0.4 }), rec('Beta', { shape: 9, exciter: -3 })];
const file = (presets) => JSON.stringify({ format: 'quorvane-instruments', version: 1, presets }, null, 1);
const lastOf = (msgs, t) => msgs.filter((m) => m.t === t).pop();
const rowNames = (pg) => pg.run(() => Array.from(document.querySelectorAll('#presets .grouphead, #presets .pn'))
  .map((e) => (e.classList.contains('grouphead') ? '#' : '') + e.textContent));

forEachEngine('presets', ({ page, engine, inDaw }) => {
  test('the list: yours first, then Mallet, Pick and Bow sorted by name; icons and names from the records', async () => {
    const pg = await page().load();
    await pg.boot({ user: USERS, name: 'Torus Gong' });
    const names = await rowNames(pg);
    const group = (e) => FACTORY.filter((f) => f.p.exciter === e).map((f) => f.name)
      .sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0));
    assert.deepEqual(names, ['#Yours', 'Alpha', 'Beta', '#Mallet', ...group(0), '#Pick', ...group(1), '#Bow', ...group(2)]);
    const labels = await pg.run(() => Array.from(document.querySelectorAll('#presets .pick')).slice(0, 2).map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(labels, ['Preset Alpha, Flat Torus, Pluck', 'Preset Beta, Fractal String, Mallet']);
    assert.deepEqual(await pg.run(() => Array.from(document.querySelectorAll('#presets .sel .pn')).map((e) => e.textContent)), ['Torus Gong']);
    assert.equal(await pg.text('#psaveCur'), 'Save changes to "Torus Gong"');
  });

  test('applying a preset sends the 29 sound values, then its name; the player settings stay', async () => {
    const pg = await page().load();
    await pg.boot({ user: USERS, values: { vol: 0.2, pan: 0.9, imperf: 0.9 } });
    await pg.run(() => document.querySelector('#presets .pick').focus());
    await pg.b.press('Enter');
    // The edit history's copy for the plug-in follows; it is not part of this.
    const msgs = (await pg.take()).filter((m) => m.t !== 'histPush');
    const sets = msgs.filter((m) => m.t === 'set');
    assert.equal(sets.length, 29);
    assert.ok(!sets.some((m) => ['vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange'].includes(m.k)));
    assert.deepEqual(msgs[msgs.length - 1], { t: 'presetName', name: 'Alpha' });
    assert.deepEqual([await pg.P('shape'), await pg.P('geo'), await pg.P('vol'), await pg.P('pan'), await pg.P('imperf'), await pg.P('exciter')],
      [2, 0.4, 0.2, 0.9, await pg.run(() => quorvaneCore.PARAM.imperf.def), 1]);
    await pg.b.click('#pinit');
    const init = (await pg.take()).filter((m) => m.t !== 'histPush');
    assert.deepEqual(init[init.length - 1], { t: 'presetName', name: '' });
    assert.equal(await pg.P('shape'), 0);
    assert.equal(await pg.text('#psaveCur'), 'Save changes (pick a preset)');
    assert.equal(await pg.run(() => document.getElementById('psaveCur').disabled), true);
  });

  test('"Save new": an empty field names it My sound 3; the same name again replaces values in place', async () => {
    const pg = await page().load();
    await pg.boot({ user: USERS });
    await pg.b.click('#psave');
    let list = lastOf(await pg.take(), 'userSave').list;
    assert.deepEqual(list.map((r) => r.name), ['Alpha', 'Beta', 'My sound 3']);
    assert.equal(Object.keys(list[2].p).length, 29);
    assert.ok(!('vol' in list[2].p) && !('strange' in list[2].p));
    await pg.run(() => META.imperf.track.focus());
    await pg.b.press('End');
    await pg.b.click('#pname');
    await pg.b.type('Alpha');
    await pg.b.press('Enter');
    const msgs = await pg.take();
    list = lastOf(msgs, 'userSave').list;
    assert.deepEqual(list.map((r) => r.name), ['Alpha', 'Beta', 'My sound 3']);
    assert.equal(list[0].p.imperf, 1);
    assert.deepEqual(lastOf(msgs, 'presetName'), { t: 'presetName', name: 'Alpha' });
    assert.equal(await pg.run(() => document.getElementById('pname').value + '|' + (document.activeElement.id || '')), '|');
    assert.equal(await pg.run(() => document.getElementById('pname').maxLength), 28);
    // Deleting the current user preset keeps the name current but highlights no row.
    await pg.b.click('#presets .grouphead + .prest .del');
    list = lastOf(await pg.take(), 'userSave').list;
    assert.deepEqual(list.map((r) => r.name), ['Beta', 'My sound 3']);
    assert.equal(await pg.run(() => curPreset + '|' + document.querySelectorAll('#presets .sel').length), 'Alpha|0');
  });

  test('import: one sound twice, a bank, "Copy all" text; names cut to 40; text values and global keys dropped; junk', async () => {
    const pg = await page().load();
    await pg.boot({ user: [] });
    const long = 'N'.repeat(50);
    const single = file([rec(long, { vol: 0.1, geo: '0.5', pos: 0.9, hard: 7, tune: true, bogus: 1 })]);
    const bank = file([...FACTORY, rec('Extra', { shape: 3 }), 'junk', rec(5, {}), rec('No values')]);
    const copyAll = 'QUORVANE PRESETS ' + JSON.stringify({ tuned: {}, user: [rec('C1', { shape: 1 }), rec('C2', { shape: 2 })] });
    // [text, button text, user names after]
    const cases = [
      [single, 'Imported 1', [long.slice(0, 40)]],
      [single, 'Imported 1', [long.slice(0, 40)]],
      [bank, 'Imported 31', [long.slice(0, 40), ...FACTORY.map((f) => f.name), 'Extra']],
      [copyAll, 'Imported 2', [long.slice(0, 40), ...FACTORY.map((f) => f.name), 'Extra', 'C1', 'C2']],
      [JSON.stringify(rec('Bare', { shape: 4 })), 'Imported 1', [long.slice(0, 40), ...FACTORY.map((f) => f.name), 'Extra', 'C1', 'C2', 'Bare']],
      ['not json {', 'No presets found', null],
      [JSON.stringify({ presets: 'x' }), 'No presets found', null],
      ['', 'No presets found', null],
    ];
    let names = [];
    for (const [text, label, after] of cases) {
      // Delivered and read in one step: the label only lasts 1.6 s.
      const shown = await pg.run((m) => { window.__stub.deliver(m); return document.getElementById('pimport').textContent; }, { t: 'imported', text });
      assert.equal(shown, label);
      const saved = lastOf(await pg.take(), 'userSave');
      if (after) { names = saved.list.map((r) => r.name); assert.deepEqual(names, after); }
      else assert.equal(saved, undefined, 'nothing changes, nothing is sent');
    }
    const p = await pg.run(() => userPresets[0].p);
    assert.deepEqual(p, { pos: 0.9, hard: 1 });
    // Applying it: the missing values take their defaults.
    await pg.run(() => document.querySelector('#presets .pick').click());
    assert.deepEqual([await pg.P('pos'), await pg.P('hard'), await pg.P('geo'), await pg.P('vol')],
      [0.9, 1, await pg.run(() => quorvaneCore.PARAM.geo.def), await pg.run(() => quorvaneCore.PARAM.vol.def)]);
    assert.ok(await pg.until(() => document.getElementById('pimport').textContent === 'Import'), 'the button reads Import again');
  });

  // The plug-in refuses a file over its import limit and names it; a list
  // too large for the plug-in's messages is not sent. The panel says both
  // until the next save goes through.
  test('a refused import and a list too large to save: the panel says so', async () => {
    const pg = await page().load();
    await pg.boot({ user: [] });
    const status = () => pg.run(() => document.getElementById('pnotice').textContent);
    const refused = 'bank.json is too large to import (over 1 MB)';
    const shown = await pg.run((m) => { window.__stub.deliver(m); return document.getElementById('pimport').textContent; },
      { t: 'imported', text: '', error: refused });
    assert.equal(shown, 'Not imported');
    assert.equal(await status(), refused);
    assert.equal(lastOf(await pg.take(), 'userSave'), undefined);

    await pg.run(() => { window.__JUCE__.initialisationData.maxMessageBytes = [300]; });
    const bank = file(FACTORY.slice(0, 5));
    const label = await pg.run((m) => { window.__stub.deliver(m); return document.getElementById('pimport').textContent; },
      { t: 'imported', text: bank });
    assert.equal(label, 'Not saved');
    assert.match(await status(), /not saved/);
    assert.equal(lastOf(await pg.take(), 'userSave'), undefined, 'nothing the plug-in would lose on the way');
    if (inDaw) await pg.b.screenshot(path.join(OUT, `presets-${engine}-not-saved.png`));

    await pg.run(() => { delete window.__JUCE__.initialisationData.maxMessageBytes; });
    await pg.run(() => document.getElementById('psave').click());
    assert.equal(lastOf(await pg.take(), 'userSave').list.length, 6);
    assert.equal(await status(), '');
  });

  test('names from outside are shown as text, never run as markup', async () => {
    const pg = await page().load();
    const evil = '<img src=x onerror="window.__owned=1">';
    await pg.boot({ user: [rec(evil, { shape: 1 })], name: '<b>bold</b>' });
    await pg.deliver({ t: 'imported', text: file([rec('<script>window.__owned=2</script>', {})]) });
    await new Promise((ok) => setTimeout(ok, 200));
    const r = await pg.run(() => [window.__owned === undefined, document.querySelectorAll('#presets img, #presets script, #psaveCur b').length,
      document.querySelector('#presets .pn').textContent, document.getElementById('psaveCur').textContent]);
    assert.deepEqual(r, [true, 0, evil, 'Save changes to "<b>bold</b>"']);
  });

  test('export and bank files: names proposed, format and content', async () => {
    const pg = await page().load();
    await pg.boot({ user: USERS });
    // [current preset, name field, proposed file, name inside]
    const cases = [
      ['', '', 'Untitled.quorvane.json', 'Untitled'],
      ['', '  Glass Marble  ', 'Glass-Marble.quorvane.json', 'Glass Marble'],
      ['6.5D Bell', 'ignored', '6.5D-Bell.quorvane.json', '6.5D Bell'],
      ['Über   <Ton>/x:y?', '', 'ber-Tonxy.quorvane.json', 'Über   <Ton>/x:y?'],
      ['!!!', '', 'sound.quorvane.json', '!!!'],
    ];
    for (const [cur, field, fname, inside] of cases) {
      await pg.run((c, f) => { curPreset = c; document.getElementById('pname').value = f; }, cur, field);
      await pg.b.click('#pexportFile');
      const m = lastOf(await pg.take(), 'export');
      assert.equal(m.name, fname);
      const data = JSON.parse(m.text);
      assert.deepEqual(Object.keys(data), ['format', 'version', 'presets']);
      assert.equal(data.format, 'quorvane-instruments');
      assert.equal(data.version, 1);
      assert.equal(data.presets.length, 1);
      assert.equal(data.presets[0].name, inside);
      assert.deepEqual(Object.keys(data.presets[0].p), await pg.run(() => quorvaneCore.PARAMS.map((d) => d.id)
        .filter((id) => !['vol', 'width', 'pan', 'velCurve', 'bendRange', 'strange'].includes(id))));
      assert.ok(m.text.startsWith('{\n "format"'), 'one-space indentation');
    }
    await pg.run(() => { tuned['Torus Gong'] = { shape: 2, geo: 0.9 }; });
    await pg.b.click('#pexportBank');
    const bank = lastOf(await pg.take(), 'export');
    assert.equal(bank.name, 'quorvane-bank.quorvane.json');
    const presets = JSON.parse(bank.text).presets;
    assert.deepEqual(presets.map((r) => r.name), [...FACTORY.map((f) => f.name), 'Alpha', 'Beta']);
    assert.deepEqual(presets.find((r) => r.name === 'Torus Gong').p, { shape: 2, geo: 0.9 });
    assert.deepEqual(presets[0].p, FACTORY[0].p);
  });

  test('a changed built-in is kept as tuned, shown with a dot, applied and grouped with its values, and discarded by its mark', async () => {
    const pg = await page().load();
    await pg.boot();
    const row = '#presets .prest:has(.pick[aria-label^="Preset Torus Gong,"])';
    await pg.b.click(`${row} .pick`);
    await pg.b.click('#excs .tile:nth-child(3)');
    await pg.run(() => {
      const b = document.getElementById('pcurRow');
      b.hidden = false;
      window.__texts = [];
      new MutationObserver(() => window.__texts.push(document.getElementById('psaveCur').textContent))
        .observe(document.getElementById('psaveCur'), { childList: true, characterData: true, subtree: true });
    });
    await pg.b.click('#psaveCur');
    assert.equal(await pg.run(() => window.__texts[0]), 'Saved');
    const stored = await pg.run(() => JSON.parse(localStorage.getItem('quorvane-tuned-v7')));
    assert.deepEqual(Object.keys(stored), ['Torus Gong']);
    assert.equal(stored['Torus Gong'].exciter, 2);
    assert.ok(!(await pg.take()).some((m) => m.t === 'userSave'), 'built-ins are not user presets');
    assert.ok(await pg.until(() => document.getElementById('psaveCur').textContent !== 'Saved'), 'the list is redrawn');
    const names = await rowNames(pg);
    assert.ok(names.indexOf('Torus Gong') > names.indexOf('#Bow'), 'now grouped under Bow');
    assert.equal(await pg.run((r) => document.querySelectorAll(`${r} .dot`).length, row), 1);
    // Survives a reload; applying it uses the tuned values.
    await pg.load({ keepStorage: true });
    await pg.boot();
    await pg.b.click(`${row} .pick`);
    assert.equal(await pg.P('exciter'), 2);
    await pg.b.hover(`${row} .del`);
    assert.equal(await pg.text('#tip'), 'Discard your changes and go back to the built-in version');
    await pg.b.click(`${row} .del`);
    assert.equal(await pg.run(() => localStorage.getItem('quorvane-tuned-v7')), '{}');
    assert.equal(await pg.run((r) => document.querySelectorAll(`${r} .dot, ${r} .del`).length, row), 0);
    assert.equal(await pg.P('exciter'), 2, 'discarding applies nothing');
  });
});
