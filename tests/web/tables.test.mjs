// The page's eigen data (web/js/tables.js) must hold exactly the numbers of the
// canonical data file it is generated from, in the same layout, and must reach
// the page as the global QUORVANE_TABLES.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const canonical = JSON.parse(readFileSync(path.join(root, 'tools/eigen/eigen_data.json'), 'utf8'));
const scriptPath = path.join(root, 'web/js/tables.js');

test('tables.js holds the canonical numbers in the canonical layout', () => {
  const tables = createRequire(import.meta.url)(scriptPath);
  // deepStrictEqual compares numbers with Object.is: every value must be the same double
  assert.deepStrictEqual(tables, canonical);
  assert.equal(tables.ns, 9);
  assert.equal(tables.koch.length, 4);
  assert.equal(tables.cantor.sets.length, 11);
  assert.deepEqual(tables.cantor.D, [0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1]);
  const sets = [...tables.koch.map((s) => [s, 256]), [tables.bolza, 256], ...tables.cantor.sets.map((s) => [s, 128])];
  for (const [s, n] of sets) {
    assert.deepEqual(Object.keys(s), ['lam', 's', 'l', 'r']);
    assert.equal(s.lam.length, n);
    assert.equal(s.s.length, 9 * n);
    assert.equal(s.l.length, n);
    assert.equal(s.r.length, n);
  }
});

test('in a page (no module object) the script sets the global QUORVANE_TABLES', () => {
  const ctx = vm.createContext({});
  vm.runInContext(readFileSync(scriptPath, 'utf8'), ctx);
  const t = vm.runInContext('QUORVANE_TABLES', ctx);
  assert.equal(t.ns, 9);
  assert.equal(t.bolza.lam[0], canonical.bolza.lam[0]);
  assert.equal(t.cantor.sets[10].r[127], canonical.cantor.sets[10].r[127]);
});
