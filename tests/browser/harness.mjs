// Runs the editor page in real browsers for the page tests and the page
// benchmark: a tiny server on 127.0.0.1 that serves web/ with the bridge stub
// first in the head (or, where the driver can run a script at the start of
// every document as the plug-in does, without it: "?stub=0"), and one thin
// adapter per engine with the same methods:
//   WebKitGTK (the engine the plug-in uses on Linux) through WebKitWebDriver and
//   its MiniBrowser on an Xvfb of our own, driven by selenium-webdriver;
//   Chromium (Debian's package) headless, driven by playwright-core.
// Neither driver downloads anything: both are pointed at the installed browsers.
//
// A test file calls forEachEngine(name, (t) => { ... }) and gets, per engine
// and per inDaw value, a fresh page through t.load(); see controls.test.mjs.
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { describe, before, after } from 'node:test';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
const WEB = path.join(ROOT, 'web');
export const OUT = path.join(process.env.QUOR_BINARY_DIR || path.join(ROOT, 'build'), 'page-tests');

const CHROMIUM = process.env.QUOR_CHROMIUM || '/usr/bin/chromium';
const WEBKIT_DRIVER = '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.QUOR_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const XVFB = '/usr/bin/Xvfb';

const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript', '.json': 'application/json' };

// ---- server ------------------------------------------------------------------
// Each file is read once and then served from memory over kept-alive
// connections, as the plug-in hands the page its files from memory: what the
// browser spends on loading is then the browser's own cost, not the disk's.
export async function serve() {
  const stub = fs.readFileSync(path.join(here, 'stub.js'));
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'));
  const files = new Map([['__test/stub.js', { body: stub, type: 'text/javascript' }], ['__test/axe.js', { body: axe, type: 'text/javascript' }]]);
  const find = (pathname, stubTag) => {
    const rel = pathname === '/' ? 'index.html' : decodeURIComponent(pathname).replace(/^\/+/, '');
    const key = rel === 'index.html' && !stubTag ? 'index.html?stub=0' : rel;
    if (files.has(key)) return files.get(key);
    let found = null;
    const file = path.resolve(WEB, rel);
    if (file.startsWith(WEB + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      let body = fs.readFileSync(file);
      if (rel === 'index.html' && stubTag) {
        body = Buffer.from(String(body).replace('<head>', '<head>\n<script src="/__test/stub.js"></script>'));
      }
      found = { body, type: TYPES[path.extname(file)] || 'application/octet-stream' };
    }
    files.set(key, found);
    return found;
  };
  const server = http.createServer({ keepAlive: true, noDelay: true }, (req, res) => {
    let f = null;
    try {
      const url = new URL(req.url, 'http://x');
      f = find(url.pathname, url.searchParams.get('stub') !== '0');
    } catch (e) { /* a malformed address */ }
    if (f === null) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': f.type, 'content-length': f.body.length, 'cache-control': 'no-store' });
    res.end(f.body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}/`;
  return { base, close: () => new Promise((ok) => server.close(ok)) };
}

// ---- helpers -------------------------------------------------------------------
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
function freePort() {
  return new Promise((ok, bad) => {
    const s = net.createServer();
    s.on('error', bad);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
  });
}
async function within(ms, promise, what) {
  let timer;
  const limit = new Promise((_, bad) => { timer = setTimeout(() => bad(new Error(`${what}: no answer within ${ms} ms`)), ms); });
  try { return await Promise.race([promise, limit]); } finally { clearTimeout(timer); }
}
function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) {
    try { child.kill('SIGTERM'); } catch (e) { /* gone already */ }
  }
}
const exists = (f) => { try { fs.accessSync(f, fs.constants.X_OK); return true; } catch (e) { return false; } };
function hasModule(name) { try { require.resolve(name); return true; } catch (e) { return false; } }

export function availableEngines() {
  const list = [];
  const only = process.env.QUOR_ENGINES ? process.env.QUOR_ENGINES.split(',') : null;
  if (exists(WEBKIT_DRIVER) && exists(MINIBROWSER) && exists(XVFB) && hasModule('selenium-webdriver')) list.push('webkit');
  if (exists(CHROMIUM) && hasModule('playwright-core')) list.push('chromium');
  return only ? list.filter((e) => only.includes(e)) : list;
}

// The page-side function runs with JSON-able arguments; its value comes back.
// It sees the page's insides by name: the page's modules put one object for
// the tests on the window (quorvanePage), and the function runs with it in scope.
const call = (fn, args) => `with (window.quorvanePage || {}) { return (${fn.toString()}).apply(null, ${JSON.stringify(args)}); }`;

// ---- Chromium through playwright-core ---------------------------------------------------
async function launchChromium() {
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--enable-precise-memory-info', '--js-flags=--expose-gc'] });
  const context = await browser.newContext({ viewport: { width: 1360, height: 880 }, deviceScaleFactor: 1 });
  // The stub runs before the page's own scripts, as the plug-in's bridge does,
  // and the page comes without the stub's script tag ("?stub=0").
  await context.addInitScript({ path: path.join(here, 'stub.js') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const box = async (sel) => {
    await page.locator(sel).first().scrollIntoViewIfNeeded();
    const b = await page.locator(sel).first().boundingBox();
    if (!b) throw new Error('not visible: ' + sel);
    return b;
  };
  const at = async (sel, dx = 0, dy = 0) => { const b = await box(sel); return [b.x + b.width / 2 + dx, b.y + b.height / 2 + dy]; };
  return {
    name: 'chromium',
    errors,
    async goto(url) { errors.length = 0; await page.goto(url + (url.includes('?') ? '&' : '?') + 'stub=0'); },
    blank: () => page.goto('about:blank'),
    run: (fn, ...args) => page.evaluate(`(() => { ${call(fn, args)} })()`),
    runAsync: (fn, ...args) => page.evaluate(`(async () => { ${call(fn, args)} })()`),
    async setSize(w, h) { await page.setViewportSize({ width: w, height: h }); },
    async click(sel, opts = {}) {
      const [x, y] = await at(sel, opts.dx, opts.dy);
      await page.mouse.click(x, y, { button: opts.button || 'left' });
    },
    async dblclick(sel) { const [x, y] = await at(sel); await page.mouse.dblclick(x, y); },
    async drag(sel, dx, dy, { shift = false } = {}) {
      const [x, y] = await at(sel);
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y + dy / 2);
      await page.mouse.move(x + dx, y + dy);
      await page.mouse.up();
      if (shift) await page.keyboard.up('Shift');
    },
    async hover(sel) { const [x, y] = await at(sel); await page.mouse.move(x, y); },
    async press(...keys) { for (const k of keys) await page.keyboard.press(k); },
    async keyDown(k) { await page.keyboard.down(k); },
    async keyUp(k) { await page.keyboard.up(k); },
    async type(text) { await page.keyboard.type(text); },
    async pressMany(key, n) { for (let i = 0; i < n; i++) await page.keyboard.press(key); },
    async screenshot(file) { await page.screenshot({ path: file }); },
    // Chromium's own trace of whatever `during` does in the page: its events.
    async trace(during) {
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8', 'loading'] });
      let buf;
      try { await during(); } finally { buf = await browser.stopTracing(); }
      return JSON.parse(buf.toString()).traceEvents;
    },
    async close() { await browser.close(); },
  };
}

// ---- WebKitGTK through WebKitWebDriver and selenium-webdriver -------------------------------
async function startXvfb() {
  for (let tries = 0; tries < 20; tries++) {
    const n = 100 + Math.floor(Math.random() * 800);
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = spawn(XVFB, [`:${n}`, '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 100; i++) {
      if (xvfb.exitCode !== null) break;
      if (fs.existsSync(`/tmp/.X11-unix/X${n}`)) return { display: `:${n}`, proc: xvfb };
      await sleep(50);
    }
    stop(xvfb);
  }
  throw new Error('no free display for Xvfb');
}

async function launchWebKit() {
  const { Builder, Key, Origin } = require('selenium-webdriver');
  const x = await startXvfb();
  const port = await freePort();
  const env = { ...process.env, DISPLAY: x.display, GDK_BACKEND: 'x11' };
  // The plug-in's web view draws without hardware acceleration; MiniBrowser
  // would composite through the software GL renderer instead, at many times
  // the cost per frame. QUOR_WEBKIT_COMPOSITING=1 keeps MiniBrowser's own way.
  if (process.env.QUOR_WEBKIT_COMPOSITING !== '1') env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  delete env.WAYLAND_DISPLAY;
  const drv = spawn(WEBKIT_DRIVER, [`--port=${port}`], { env, stdio: 'ignore' });
  const procs = [drv, x.proc];
  let driver;
  try {
    for (let i = 0; ; i++) {
      const up = await new Promise((ok) => {
        const r = http.get(`http://127.0.0.1:${port}/status`, (res) => { res.resume(); ok(res.statusCode === 200); });
        r.on('error', () => ok(false));
      });
      if (up) break;
      if (i > 100 || drv.exitCode !== null) throw new Error('WebKitWebDriver did not start');
      await sleep(50);
    }
    const caps = {
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    };
    // Without a usable display the session never starts, so bound the wait.
    driver = await within(30000, new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build(), 'WebKit session');
  } catch (e) {
    procs.forEach(stop);
    throw e;
  }
  const KEYS = {
    ArrowRight: Key.ARROW_RIGHT, ArrowLeft: Key.ARROW_LEFT, ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN,
    PageUp: Key.PAGE_UP, PageDown: Key.PAGE_DOWN, Home: Key.HOME, End: Key.END, Enter: Key.ENTER,
    Escape: Key.ESCAPE, Tab: Key.TAB, Space: ' ', Shift: Key.SHIFT, Control: Key.CONTROL,
  };
  const find = async (sel) => {
    const els = await driver.findElements({ css: sel });
    if (!els.length) throw new Error('not found: ' + sel);
    await driver.executeScript('arguments[0].scrollIntoView({ block: "nearest" })', els[0]);
    return els[0];
  };
  const actions = () => driver.actions({ async: true });
  // WebKit's driver returns from an action before the page has handled its
  // events; two animation frames later it has.
  const settle = () => driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));');
  const errors = [];
  return {
    name: 'webkit',
    errors,
    // The browser's own processes hang below the driver; the X server draws for them.
    pids: { browser: drv.pid, display: x.proc.pid },
    async goto(url) { await driver.actions().clear(); await driver.get(url); },
    blank: () => driver.get('about:blank'),
    run: (fn, ...args) => driver.executeScript(call(fn, args)),
    async runAsync(fn, ...args) {
      const r = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        with (window.quorvanePage || {}) { Promise.resolve((${fn.toString()}).apply(null, ${JSON.stringify(args)})).then((v) => done({ v }), (e) => done({ e: String(e) })); }`);
      if (r && r.e) throw new Error(r.e);
      return r ? r.v : undefined;
    },
    async setSize(w, h) {
      // The window's size is not the page's: correct by the difference until it holds.
      const inner = () => driver.executeScript('return [innerWidth, innerHeight]');
      await driver.manage().window().setRect({ width: w, height: h });
      for (let i = 0; i < 20; i++) {
        await sleep(50);
        const [iw, ih] = await inner();
        if (iw === w && ih === h) return;
        const r = await driver.manage().window().getRect();
        await driver.manage().window().setRect({ width: r.width + w - iw, height: r.height + h - ih });
      }
      throw new Error(`the page cannot be sized to ${w} x ${h}`);
    },
    async click(sel, opts = {}) {
      const e = await find(sel);
      if (opts.button === 'right') {
        // The driver's right click never ends the pointer's press, and every
        // pointer event after it is lost; the page sees the same context-menu
        // event from a script instead.
        await driver.executeScript(`const e = arguments[0], r = e.getBoundingClientRect();
          e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, composed: true, button: 2, buttons: 0,
            clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, view: window }));`, e);
        await settle();
        return;
      }
      await actions().move({ origin: e, x: Math.round(opts.dx || 0), y: Math.round(opts.dy || 0) }).click().perform();
      await settle();
    },
    async dblclick(sel) { await actions().doubleClick(await find(sel)).perform(); await settle(); },
    async drag(sel, dx, dy, { shift = false } = {}) {
      const e = await find(sel);
      // Keys and pointer of one action list reach the page out of order here,
      // so the modifier goes down and up in lists of its own.
      if (shift) { await actions().keyDown(Key.SHIFT).perform(); await settle(); }
      await actions().move({ origin: e }).press()
        .move({ origin: Origin.POINTER, x: Math.round(dx / 2), y: Math.round(dy / 2) })
        .move({ origin: Origin.POINTER, x: Math.round(dx - Math.round(dx / 2)), y: Math.round(dy - Math.round(dy / 2)) })
        .release().perform();
      await settle();
      if (shift) { await actions().keyUp(Key.SHIFT).perform(); await settle(); }
    },
    async hover(sel) { await actions().move({ origin: await find(sel) }).perform(); },
    async press(...keys) {
      for (const k of keys) {
        const parts = k.split('+');
        const mods = parts.slice(0, -1).map((p) => KEYS[p]);
        const last = parts[parts.length - 1];
        for (const m of mods) { await actions().keyDown(m).perform(); await settle(); }
        await actions().sendKeys(KEYS[last] || last).perform();
        await settle();
        for (const m of mods.reverse()) { await actions().keyUp(m).perform(); await settle(); }
      }
    },
    async type(text) { await actions().sendKeys(text).perform(); await settle(); },
    async keyDown(k) { await actions().keyDown(KEYS[k] || k).perform(); await settle(); },
    async keyUp(k) { await actions().keyUp(KEYS[k] || k).perform(); await settle(); },
    async pressMany(key, n) { await actions().sendKeys((KEYS[key] || key).repeat(n)).perform(); await settle(); },
    async screenshot(file) { fs.writeFileSync(file, await driver.takeScreenshot(), 'base64'); },
    async close() {
      try { await within(10000, driver.quit(), 'WebKit quit'); } catch (e) { /* stopped below */ }
      procs.forEach(stop);
    },
  };
}

export async function launch(engine) {
  return engine === 'webkit' ? launchWebKit() : launchChromium();
}

// ---- the page under test --------------------------------------------------------------------
// Loads the page fresh (empty local storage unless `keepStorage`) and waits
// until it has sent "ready"; `before` runs in the page before the reload.
export function pageApi(b, base, inDaw) {
  const api = {
    b,
    inDaw,
    // `fresh` loads the page into an empty view, as the plug-in's web view
    // does, instead of over the page already open (whose unloading the
    // browser would otherwise count into the new page's load).
    async load({ width = 1360, height = 880, keepStorage = false, storage = null, fresh = false } = {}) {
      await b.setSize(width, height);
      const url = base + 'index.html' + (inDaw ? '?inDaw=1' : '');
      await b.goto(url);
      if (!keepStorage || storage) {
        await b.run((keep, st) => {
          if (!keep) localStorage.clear();
          if (st) for (const k of Object.keys(st)) localStorage.setItem(k, JSON.stringify(st[k]));
        }, keepStorage, storage);
        await b.goto(url);
      }
      if (fresh) {
        await b.blank();
        await b.goto(url);
      }
      // Generous: the machine may be busy with builds.
      for (let i = 0; i < 750; i++) {
        if (await b.run(() => !!(window.__stub && window.__stub.readyAt() !== null))) return api;
        await sleep(20);
      }
      throw new Error('the page never sent "ready"');
    },
    run: (fn, ...args) => b.run(fn, ...args),
    runAsync: (fn, ...args) => b.runAsync(fn, ...args),
    take: () => b.run(() => window.__stub.take()),
    deliver: (m) => b.run((msg) => window.__stub.deliver(msg), m),
    P: (id) => b.run((k) => P[k], id),
    // Clicks a control's value, types into the field that opens and ends with `key`.
    async typeValue(id, typed, key = 'Enter') {
      await b.click(`[data-id=${id}] .val`);
      const open = () => b.run((k) => { const i = META[k].val.querySelector('input'); return !!i && document.activeElement === i; }, id);
      for (let i = 0; i < 250 && !(await open()); i++) await sleep(20);
      if (!(await open())) throw new Error(`the value of ${id} did not open for typing`);
      await b.type(typed);
      await b.press(key);
    },
    // Polls a page-side condition (timers on a busy machine fire late).
    async until(fn, ms = 5000, ...args) {
      for (const end = Date.now() + ms; ;) {
        if (await b.run(fn, ...args)) return true;
        if (Date.now() > end) return false;
        await sleep(25);
      }
    },
    text: (sel) => b.run((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel),
    // The full "state" the plug-in sends after "ready".
    async boot({ values = {}, name = '', user = [], map = {} } = {}) {
      await api.deliver({ t: 'user', list: user });
      await api.deliver({ t: 'learn', map, learning: '' });
      const p = await b.run(() => Object.fromEntries(quorvaneCore.PARAMS.filter((d) => d.id !== 'strange').map((d) => [d.id, d.def])));
      await api.deliver({ t: 'state', p: { ...p, ...values }, name });
      await api.take();
    },
  };
  return api;
}

// Declares the suite once per engine and per inDaw value (or only the first
// value when `inDawValues` says so), with one browser per engine.
export function forEachEngine(title, body, { inDawValues = [false, true] } = {}) {
  const engines = availableEngines();
  if (!engines.length) {
    describe(title, () => { before(() => { console.log('# no browser engine installed: page tests skipped'); }); });
    return;
  }
  for (const engine of engines) {
    describe(`${title} [${engine}]`, () => {
      const shared = { b: null, server: null };
      before(async () => {
        fs.mkdirSync(OUT, { recursive: true });
        shared.server = await serve();
        shared.b = await launch(engine);
      });
      after(async () => {
        if (shared.b) await shared.b.close();
        if (shared.server) await shared.server.close();
      });
      const pick = process.env.QUOR_INDAW; // '0' or '1' runs one value only
      for (const inDaw of inDawValues.filter((v) => pick === undefined || String(Number(v)) === pick)) {
        describe(`inDaw ${inDaw}`, () => {
          body({ engine, inDaw, page: () => pageApi(shared.b, shared.server.base, inDaw) });
        });
      }
    });
  }
}
