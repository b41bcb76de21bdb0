// The plug-in's table builder (through the quorvane-table tool) and the page's
// (through tools/table.mjs) must give the same tables: every gain and ratio the
// same 32-bit float, pitch and strange within 1e-12.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binDir = process.env.QUOR_BINARY_DIR;
const exe = binDir ? path.join(binDir, 'tools', 'quorvane-table') : null;

function cases() {
  const out = [];
  const mats = [[0, 0.08, 0, 0], [0.5, 0.25, 0.3, 10], [1, 0.45, 0.6, 20]];
  const defs = [1 / 9, 2 / 7, 0.25, 0.25, 0.4, 1, 0, 0.6];
  const matOf = ([imperf, rho, bright, grain]) => ({ imperf, rho, bright, grain });
  for (let shape = 0; shape < 8; shape++)
    for (const geo of [0, 0.25, 0.5, 0.75, 1, defs[shape]])
      for (const pos of [0, 0.3, 0.5, 1])
        for (const tune of [true, false])
          for (const [imperf, rho, bright, grain] of mats) out.push({ shape, geo, pos, tune, imperf, rho, bright, grain });
  // The tabulated shapes where their stored data switches: both sides of each
  // Koch iteration step, every stored Fractal String dimension and points
  // between, Hyperbolic curvature terms; strike positions at and next to the
  // ends and on and between the stored samples.
  const eps = 1e-9;
  const tabulatedKnobs = [
    [5, [1 / 6 - eps, 1 / 6, 0.5 - eps, 0.5, 5 / 6 - eps, 5 / 6]],
    [6, [0.1, 0.37, 0.9]],
    [7, [0.05, 0.1, 0.2, 0.3, 0.4, 0.55, 0.6, 0.7, 0.8, 0.9, 0.95, 1 - eps]],
  ];
  for (const [shape, geos] of tabulatedKnobs)
    for (const geo of geos)
      for (const pos of [0, eps, 0.125, 0.3, 0.61, 1 - eps, 1])
        for (const tune of [true, false]) out.push({ shape, geo, pos, tune, ...matOf(mats[(out.length % 3)]) });
  // Random sets, with knobs a little outside 0..1 to exercise the clamping.
  let s = 12345;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
  for (let i = 0; i < 1000; i++) {
    out.push({
      shape: Math.floor(rnd() * 8), geo: -0.1 + 1.2 * rnd(), pos: -0.1 + 1.2 * rnd(), tune: rnd() < 0.5,
      imperf: rnd(), rho: 0.06 + 0.4 * rnd(), bright: 0.6 * rnd(), grain: 20 * rnd(),
    });
  }
  return out;
}

function run(cmd, args, input) {
  const r = spawnSync(cmd, args, { input, cwd: root, maxBuffer: 1 << 30, encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd} failed: ${r.stderr}`);
  return r.stdout.trim().split('\n').map((l) => JSON.parse(l));
}

test('C++ and page tables agree bit for bit', { skip: !exe || !existsSync(exe) ? 'quorvane-table not built (QUOR_BINARY_DIR)' : false }, () => {
  const list = cases();
  assert.ok(list.length >= 2000);
  const input = list.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const cpp = run(exe, [], input);
  const js = run(process.execPath, [path.join(root, 'tools', 'table.mjs')], input);
  assert.equal(cpp.length, list.length);
  assert.equal(js.length, list.length);
  const f = Math.fround;
  let tabulated = 0, tabulatedBuilt = 0;
  for (let i = 0; i < list.length; i++) {
    const a = cpp[i], b = js[i];
    // The tabulated shapes must really be built from their data on both sides,
    // not agree by both being empty.
    if (list[i].shape >= 5) {
      tabulated++;
      if (a.ratio.some((r) => r !== 1)) tabulatedBuilt++;
    }
    for (const key of ['ratio', 'gi', 'gl', 'gr']) {
      for (let k = 0; k < 256; k++) {
        if (f(a[key][k]) !== f(b[key][k]))
          assert.fail(`case ${JSON.stringify(list[i])}: ${key}[${k}] C++ ${a[key][k]} page ${b[key][k]}`);
      }
    }
    for (const key of ['pitch', 'strange'])
      assert.ok(Math.abs(a[key] - b[key]) <= 1e-12, `case ${JSON.stringify(list[i])}: ${key} C++ ${a[key]} page ${b[key]}`);
  }
  assert.ok(tabulated >= 500, `${tabulated} tabulated cases`);
  assert.equal(tabulatedBuilt, tabulated);
});

test('both tools reject bad input with a message and a non-zero exit', { skip: !exe || !existsSync(exe) }, () => {
  const bad = ['{"shape":8}', '{"shape":1.5}', '{"geo":"x"}', '{"colour":1}', 'not json', '{"geo":1e999}', '[1,2]'];
  for (const line of bad) {
    for (const [cmd, args] of [[exe, []], [process.execPath, [path.join(root, 'tools', 'table.mjs')]]]) {
      const r = spawnSync(cmd, args, { input: `{"shape":0}\n${line}\n`, cwd: root, encoding: 'utf8' });
      assert.notEqual(r.status, 0, `${path.basename(cmd)} accepted ${line}`);
      assert.equal(r.signal, null);
      assert.match(r.stderr, /line 2/, `${path.basename(cmd)} on ${line}: ${r.stderr}`);
      assert.equal(r.stdout.trim().split('\n').length, 1, 'the good line before the bad one is still written');
    }
  }
  for (const args of [['--geo', 'abc'], ['--shape'], ['--what', '1'], ['--geo', 'nan'], ['--shape', '-1']]) {
    for (const [cmd, pre] of [[exe, []], [process.execPath, [path.join(root, 'tools', 'table.mjs')]]]) {
      const r = spawnSync(cmd, [...pre, ...args], { cwd: root, encoding: 'utf8' });
      assert.notEqual(r.status, 0, `${args.join(' ')} accepted`);
      assert.equal(r.signal, null);
      assert.ok(r.stderr.length > 0);
    }
  }
});

// The page's copies of the fixed records against the plug-in's own, as
// quorvane-records prints them: a default, range, name or material value
// changed on one side only fails here.
const recordsExe = binDir ? path.join(binDir, 'tools', 'quorvane-records') : null;

test('the page keeps the same parameters, materials, objects and exciters as the plug-in',
  { skip: !recordsExe || !existsSync(recordsExe) ? 'quorvane-records not built (QUOR_BINARY_DIR)' : false }, async () => {
    const core = await import('../../web/js/core.js');
    const shapes = await import('../../web/js/shapes.js');
    const r = spawnSync(recordsExe, [], { cwd: root, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const cpp = JSON.parse(r.stdout);
    const f = Math.fround;

    // The page adds "strange" (the object's, not a host parameter) after the 34.
    const pageParams = core.PARAMS.filter((p) => p.id !== 'strange');
    assert.deepEqual(pageParams.map((p) => p.id), cpp.params.map((p) => p.id));
    for (const [i, c] of cpp.params.entries()) {
      const p = pageParams[i];
      assert.deepEqual([p.min, p.max, p.def], [f(c.min), f(c.max), f(c.def)], `parameter ${c.id}: page ${[p.min, p.max, p.def]}, plug-in ${[c.min, c.max, c.def]}`);
    }
    const choices = Object.fromEntries(cpp.params.map((p) => [p.id, p.choices]));
    assert.deepEqual(choices.shape, shapes.SHAPES.map((s) => s.name));
    assert.deepEqual(choices.material, core.MATERIALS.map((m) => m.name));
    assert.deepEqual(choices.exciter, cpp.exciters.map((e) => e.name));

    assert.equal(core.MATERIALS.length, cpp.materials.length);
    for (const [i, c] of cpp.materials.entries()) {
      const m = core.MATERIALS[i];
      assert.deepEqual({ name: m.name, decay: m.decay, hf: m.hf, bright: m.bright, grain: m.grain }, c, `material ${i}`);
    }

    assert.equal(shapes.SHAPES.length, cpp.shapes.length);
    for (const [i, c] of cpp.shapes.entries()) {
      const s = shapes.SHAPES[i];
      const { geoText, ...record } = c;
      assert.deepEqual({ id: s.id, name: s.name, pname: s.pname, sname: s.sname, def: s.def, mod: s.mod, steps: s.steps }, record, `object ${i}`);
      assert.deepEqual(geoText.map((_, k) => s.geoText(k / 10)), geoText, `object ${i} geometry texts`);
    }

    // The contact size each exciter gives the table builder.
    const P = Object.fromEntries(core.PARAMS.map((p) => [p.id, p.def]));
    for (const [e, c] of cpp.exciters.entries())
      for (const hard of [0, 0.3, 0.6, 1])
        assert.equal(shapes.optionsFrom({ ...P, exciter: e, hard }).rho, c.rhoSoft - c.rhoHard * hard, `${c.name} at hardness ${hard}`);
  });
