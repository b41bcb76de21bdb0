// The page's eigen data (web/js/tables.js) must hold exactly the numbers of the
// canonical data file it is generated from, in the same layout, and must reach
// the page as the module's QUORVANE_TABLES.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { QUORVANE_TABLES } from '../../web/js/tables.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const canonical = JSON.parse(readFileSync(path.join(root, 'tools/eigen/eigen_data.json'), 'utf8'));

test('tables.js holds the canonical numbers in the canonical layout', () => {
  const tables = QUORVANE_TABLES;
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
