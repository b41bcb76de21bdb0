// The presets panel's search field and favourites in real browsers: what the
// search keeps (case, partial names, the user's presets), the headings of
// empty groups, "No presets match", Escape; the stars, the "Favourites"
// filter, marks kept after a reload and marks of presets that are gone; a
// screenshot of the panel with a search and the filter on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { forEachEngine, ROOT, OUT } from './harness.mjs';

const FACTORY = JSON.parse(fs.readFileSync(path.join(ROOT, 'web/presets.json'), 'utf8'));
const USERS = [{ name: 'Glassy Pad', p: { shape: 1, exciter: 2 } }, { name: 'Dull Thud', p: { shape: 3 } }];
const rowNames = (pg) => pg.run(() => Array.from(document.querySelectorAll('#presets .grouphead, #presets .pn'))
  .map((e) => (e.classList.contains('grouphead') ? '#' : '') + e.textContent));
const search = async (pg, text) => {
  await pg.run(() => { const f = document.getElementById('psearch'); f.value = ''; f.focus(); });
  if (text) await pg.b.type(text);
};
const star = (name) => `#presets .prest:has(.fav[aria-label="Favourite: ${name}"]) .fav`;
// The rows the panel should show for these user and built-in names, grouped
// and sorted as it does.
function rows(user, builtIn) {
  const out = user.length ? ['#Yours', ...user] : [];
  ['#Mallet', '#Pick', '#Bow'].forEach((head, e) => {
    const names = FACTORY.filter((f) => f.p.exciter === e && builtIn.includes(f.name)).map((f) => f.name)
      .sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0));
    if (names.length) out.push(head, ...names);
  });
  return out;
}

forEachEngine('finding presets', ({ page, engine }) => {
  test('search keeps the rows whose names hold the text, in any case, hides empty groups and says when nothing matches', async () => {
    const pg = await page().load();
    await pg.boot({ user: USERS });
    const glass = FACTORY.filter((f) => f.name.toLowerCase().includes('glass')).map((f) => f.name);
    assert.ok(glass.length > 0, 'a built-in with "glass" in its name');
    // [typed, rows expected]
    const cases = [
      ['GLASS', rows(['Glassy Pad'], glass)],
      ['lass', rows(['Glassy Pad'], glass)],
      ['thu', rows(['Dull Thud'], [])],
      ['  thud ', rows(['Dull Thud'], [])],
      ['zzq', []],
    ];
    for (const [typed, want] of cases) {
      await search(pg, typed);
      assert.deepEqual(await rowNames(pg), want, typed);
      assert.equal(await pg.text('#pnone'), want.length ? '' : 'No presets match', typed);
    }
    // Keys typed into the field play nothing and reach no other control.
    assert.ok(!(await pg.take()).some((m) => m.t === 'on' || m.t === 'set'));
    // Escape clears the field and brings every row back; the settings stay open.
    await pg.b.click('#setBtn');
    await search(pg, 'zzq');
    await pg.b.press('Escape');
    assert.equal(await pg.run(() => document.getElementById('psearch').value), '');
    assert.equal((await rowNames(pg)).filter((n) => !n.startsWith('#')).length, FACTORY.length + USERS.length);
    assert.equal(await pg.text('#pnone'), '');
    assert.equal(await pg.run(() => document.getElementById('settings').hidden), false);
    // A user preset saved while searching shows at once if it matches.
    await search(pg, 'glass');
    await pg.run(() => { document.getElementById('pname').value = 'More Glass'; savePreset(); });
    assert.deepEqual((await rowNames(pg)).slice(0, 3), ['#Yours', 'Glassy Pad', 'More Glass']);
  });

  test('stars mark presets of both kinds; the filter shows only marked rows; marks survive a reload and presets that are gone', async () => {
    const pg = await page().load({ storage: { 'quorvane-favourites': { factory: ['No Such Built-in', 5, null], user: ['Gone Long Ago'] } } });
    await pg.boot({ user: USERS });
    const builtIn = FACTORY[3].name;
    assert.equal(await pg.run((s) => document.querySelector(s).getAttribute('aria-pressed'), star(builtIn)), 'false');
    await pg.b.click(star(builtIn));
    // By the keyboard: focus the star and press space.
    await pg.run((s) => document.querySelector(s).focus(), star('Dull Thud'));
    await pg.b.press(' ');
    assert.deepEqual(await pg.run((a, b) => [a, b].map((s) => document.querySelector(s).getAttribute('aria-pressed')), star(builtIn), star('Dull Thud')), ['true', 'true']);
    assert.ok(!(await pg.take()).some((m) => m.t === 'set' || m.t === 'presetName'), 'a star applies nothing');
    const stored = await pg.run(() => JSON.parse(localStorage.getItem('quorvane-favourites')));
    assert.deepEqual(stored, { factory: ['No Such Built-in', builtIn], user: ['Gone Long Ago', 'Dull Thud'] });

    await pg.b.click('#pfav');
    assert.equal(await pg.run(() => document.getElementById('pfav').getAttribute('aria-pressed')), 'true');
    assert.deepEqual(await rowNames(pg), rows(['Dull Thud'], [builtIn]));
    // With a search too: both must hold.
    await search(pg, 'dull');
    assert.deepEqual(await rowNames(pg), ['#Yours', 'Dull Thud']);
    await search(pg, '');
    // Unmarking a row while filtering takes it out and keeps the focus in the list.
    await pg.run((s) => document.querySelector(s).focus(), star('Dull Thud'));
    await pg.b.press('Enter');
    assert.deepEqual(await rowNames(pg), rows([], [builtIn]));
    assert.equal(await pg.run(() => document.activeElement.getAttribute('aria-label')), 'Favourite: ' + builtIn);

    // After a reload the marks are still there (the filter starts off).
    await pg.load({ keepStorage: true });
    await pg.boot({ user: USERS });
    assert.equal(await pg.run((s) => document.querySelector(s).getAttribute('aria-pressed'), star(builtIn)), 'true');
    assert.equal((await rowNames(pg)).filter((n) => !n.startsWith('#')).length, FACTORY.length + USERS.length);

    // A marked user preset that is deleted: no error, and a new one of that name starts unmarked.
    await pg.b.click(star('Glassy Pad'));
    await pg.b.click('#presets .prest:has(.fav[aria-label="Favourite: Glassy Pad"]) .del');
    assert.deepEqual(await pg.run(() => JSON.parse(localStorage.getItem('quorvane-favourites')).user), ['Gone Long Ago']);
    await pg.run(() => { document.getElementById('pname').value = 'Glassy Pad'; savePreset(); });
    assert.equal(await pg.run((s) => document.querySelector(s).getAttribute('aria-pressed'), star('Glassy Pad')), 'false');
    // Only marks of presets that are gone: the filter shows "No presets match".
    await pg.run(() => { localStorage.setItem('quorvane-favourites', '{"factory": ["Old Name"], "user": 7}'); favs = loadFavs(); });
    await pg.b.click('#pfav');
    assert.deepEqual(await rowNames(pg), []);
    assert.equal(await pg.text('#pnone'), 'No presets match');
    assert.deepEqual(pg.b.errors.filter((e) => !/favicon|404/.test(e)), []);
  });

  test('screenshot of the presets panel with a search and the filter on', async () => {
    const pg = await page().load({ storage: { 'quorvane-favourites': { factory: FACTORY.slice(0, 12).map((f) => f.name), user: ['Glassy Pad'] } } });
    await pg.boot({ user: USERS, name: FACTORY[0].name });
    await pg.b.click('#pfav');
    await search(pg, 'a');
    await pg.b.hover('.logo');
    await new Promise((ok) => setTimeout(ok, 300)); // the tooltip fades out
    const file = path.join(OUT, `presets-${engine}-search-favourites.png`);
    await pg.b.screenshot(file);
    assert.ok(fs.statSync(file).size > 10000);
  });
  // Nothing here depends on the host.
}, { inDawValues: [false] });
