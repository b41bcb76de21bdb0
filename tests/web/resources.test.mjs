// The plug-in serves the page from its resource table by file name alone, so
// every file the page loads must be in that table and no two page files may
// share a name. A module left out would load in the page tests (which serve
// web/ from disk) and fail only in the plug-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'web');

test('every page file the page loads is in the resource table, and page file names are unique', () => {
  const editor = readFileSync(path.join(root, 'plugin', 'PluginEditor.cpp'), 'utf8');
  const table = new Set([...editor.matchAll(/\{"([^"]+)", BinaryData::/g)].map((m) => m[1]));
  const files = [...readdirSync(web).filter((f) => /\.(html|css|js)$/.test(f)), ...readdirSync(path.join(web, 'js'))];
  assert.equal(new Set(files).size, files.length, `two page files share a name: ${files.sort()}`);

  // Everything index.html names, and every module reached from it.
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(file, 'utf8');
    const refs = file.endsWith('.html')
      ? [...text.matchAll(/<(?:script|link)[^>]+(?:src|href)="([^"]+)"/g)].map((m) => m[1])
      : [...text.matchAll(/^(?:import|export)\b[^'"]*?from\s+'([^']+)'/gm)].map((m) => m[1]);
    for (const r of refs) visit(path.resolve(path.dirname(file), r));
  };
  visit(path.join(web, 'index.html'));
  assert.ok(seen.size > 15, [...seen].join());
  for (const f of seen) assert.ok(table.has(path.basename(f)), `${path.relative(root, f)} is not in the resource table`);
});
