// node tools/table.mjs: the page scripts' twin of quorvane-table. Same options
// (--shape --geo --pos --tune --imperf --rho --bright --grain) for one table, or
// one JSON object per line on standard input and one table per line out.
import { createInterface } from 'node:readline';

import * as shapes from '../web/js/shapes.js';

const KEYS = ['shape', 'geo', 'pos', 'tune', 'imperf', 'rho', 'bright', 'grain'];

function fail(msg, code = 2) {
  process.stderr.write(`table.mjs: ${msg}\n`);
  process.exit(code);
}

// Checks one set of values (key -> number or boolean); returns build options or throws.
function toOptions(v) {
  for (const [k, x] of Object.entries(v)) {
    if (!KEYS.includes(k)) throw new Error(`unknown key "${k}"`);
    if (typeof x === 'boolean') v[k] = x ? 1 : 0;
    else if (typeof x !== 'number' || !Number.isFinite(x)) throw new Error(`value of "${k}" must be a finite number or true/false`);
  }
  const shape = 'shape' in v ? v.shape : 0;
  if (!Number.isInteger(shape) || shape < 0 || shape > 7) throw new Error('shape must be a whole number from 0 to 7');
  const has = (k) => k in v;
  return {
    shape,
    geo: has('geo') ? v.geo : shapes.SHAPES[shape].def,
    pos: has('pos') ? v.pos : 0.3,
    tune: has('tune') ? v.tune >= 0.5 : true,
    imperf: has('imperf') ? v.imperf : 0.15,
    rho: has('rho') ? v.rho : 0.45 - 0.37 * 0.6,
    bright: has('bright') ? v.bright : 0.2,
    grain: has('grain') ? v.grain : 4,
  };
}

function toJson(t) {
  return JSON.stringify({
    ratio: Array.from(t.ratio), gi: Array.from(t.gi), gl: Array.from(t.gl), gr: Array.from(t.gr),
    pitch: t.pitch, strange: t.strange,
  });
}

const args = process.argv.slice(2);
if (args.length) {
  const v = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--help' || a === '-h') {
      process.stdout.write('usage: node tools/table.mjs [--shape N] [--geo X] [--pos X] [--tune 0|1] [--imperf X] [--rho X] [--bright X] [--grain X]\n'
        + '       node tools/table.mjs < options.jsonl\n');
      process.exit(0);
    }
    if (!a.startsWith('--') || !KEYS.includes(a.slice(2))) fail(`unknown option '${a}'`);
    if (i + 1 >= args.length) fail(`option '${a}' needs a value`);
    const s = args[++i];
    const x = s === 'true' ? 1 : s === 'false' ? 0 : (/^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/.test(s) ? Number(s) : NaN);
    if (!Number.isFinite(x)) fail(`'${s}' is not a finite number for ${a}`);
    v[a.slice(2)] = x;
  }
  let o;
  try { o = toOptions(v); } catch (e) { fail(e.message); }
  process.stdout.write(toJson(shapes.build(o)) + '\n');
} else {
  const rl = createInterface({ input: process.stdin, crlfDelay: Infinity });
  const out = [];
  let n = 0;
  for await (const line of rl) {
    n++;
    if (!line.trim()) continue;
    let v;
    try {
      v = JSON.parse(line);
      if (v === null || typeof v !== 'object' || Array.isArray(v)) throw new Error('expected a JSON object');
      out.push(toJson(shapes.build(toOptions(v))));
    } catch (e) {
      process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
      fail(`line ${n}: ${e.message}`, 1);
    }
    if (out.length >= 256) { process.stdout.write(out.join('\n') + '\n'); out.length = 0; }
  }
  if (out.length) process.stdout.write(out.join('\n') + '\n');
}
