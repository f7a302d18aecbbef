// Figures of the page (build/web-cmake/web, after `make web`), in one run of headless Chromium:
//   - the sizes: ruo.wasm + ruo.js by gzip -9, and the served page (index.html, page.js, ruo.js,
//     ruo.wasm, ruo.kvf) by brotli at quality 11 (node's zlib, the library of Debian's brotli);
//   - navigation to the title picture on the canvas, unthrottled and on a 1.6 Mbit/s link (the
//     DevTools protocol's network emulation, 40 ms round trip), each in a fresh profile; the
//     server sends a file's .br or .gz beside it when there is one, as servers that serve
//     precompressed files do;
//   - the CPU of all of Chromium's processes with the page animating, still (the demo ended
//     with ESC), hidden (another tab in front), and with bench/web_reference.html animating:
//     the same pictures at the same times on a canvas of the same size, without the program;
//   - wakes a second: the page's timer callbacks, and the renderer main thread's context
//     switches; the renderer's resident memory against a blank tab's.
//   node bench/web_figures.mjs [SECONDS]    (SECONDS of each CPU measurement, default 20)
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { launch, serve } from '../web/test/browser.mjs';
import { SOURCE_DIR } from '../web/test/cases.mjs';

const seconds = Number(process.argv[2] ?? 20);
const pageDir = process.env.RUO_WEB_PAGE ?? join(SOURCE_DIR, 'build', 'web-cmake', 'web');
const RATE = 25_175_000 / 359_200;
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const read = name => readFileSync(join(pageDir, name));
const gzipped = name => gzipSync(read(name), { level: 9 }).length;
const brotli = name => brotliCompressSync(read(name), {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: read(name).length },
}).length;
const wasm = gzipped('ruo.wasm');
const js = gzipped('ruo.js');
console.log(`gzip -9: ruo.wasm ${wasm} + ruo.js ${js} = ${wasm + js} bytes (${((wasm + js) / 1024).toFixed(1)} KiB)`);
const served = ['index.html', 'page.js', 'ruo.js', 'ruo.wasm', 'ruo.kvf'];
const br = served.map(brotli);
const raw = served.map(name => read(name).length);
console.log(`brotli -q 11: ${served.map((n, i) => `${n} ${br[i]}`).join(', ')} = ` +
            `${br.reduce((a, b) => a + b)} bytes (${(br.reduce((a, b) => a + b) / 1024).toFixed(1)} KiB); ` +
            `uncompressed ${raw.reduce((a, b) => a + b)} bytes`);

// The processes under `root`, from /proc: pid -> { parent, cpu seconds, renderer }.
const TICKS = 100;  // USER_HZ
function processes() {
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      all.set(Number(entry), { parent: Number(fields[1]),
                               cpu: (Number(fields[11]) + Number(fields[12])) / TICKS,
                               renderer: cmdline.includes('--type=renderer') });
    } catch {
      // gone meanwhile
    }
  }
  return all;
}
function tree(root) {
  const all = processes();
  const under = pid => {
    for (let p = pid; p > 1; p = all.get(p)?.parent ?? 0) if (p === root) return true;
    return false;
  };
  return new Map([...all].filter(([pid]) => under(pid)));
}
const treeCpu = root => [...tree(root).values()].reduce((a, p) => a + p.cpu, 0);
const renderers = root => new Set([...tree(root)].filter(([, p]) => p.renderer).map(([pid]) => pid));
function status(pid, field, task = pid) {
  try {
    const text = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  } catch {
    return NaN;
  }
}
const rssMb = pid => status(pid, 'VmRSS') / 1024;
const switches = pid => status(pid, 'voluntary_ctxt_switches') + status(pid, 'nonvoluntary_ctxt_switches');

// Counts the page's timer callbacks (emscripten_sleep wakes the program with setTimeout).
const COUNT_TIMERS = () => {
  window.ruoTimerWakes = 0;
  const setTimeoutAsIs = window.setTimeout;
  window.setTimeout = function (f, ...rest) {
    const counted = typeof f === 'function' ? function (...a) { window.ruoTimerWakes += 1; return f.apply(this, a); } : f;
    return setTimeoutAsIs.call(this, counted, ...rest);
  };
};
// Keeps the first pictures the page draws, with their retraces, for the reference page.
const KEEP_PICTURES = () => {
  window.ruoBenchPictures = [];
  let module;
  Object.defineProperty(window, 'Module', {
    configurable: true,
    get: () => module,
    set(m) {
      module = m;
      if (!m || m.ruoBenchWrapped) return;
      m.ruoBenchWrapped = true;
      let draw = m.ruoPicture;
      const wrapped = (rgb, width, height, refresh) => {
        if (window.ruoBenchPictures.length < 12) {
          let text = '';
          for (let i = 0; i < rgb.length; i += 8192) text += String.fromCharCode(...rgb.subarray(i, i + 8192));
          window.ruoBenchPictures.push({ refresh, rgb: btoa(text) });
        }
        return draw(rgb, width, height, refresh);
      };
      Object.defineProperty(m, 'ruoPicture', {
        get: () => wrapped,
        set: f => { if (f !== wrapped) draw = f; },
      });
    },
  });
};

const server = await serve(pageDir);
const browser = await launch();
const root = browser.process().pid;

// A fresh profile's tab; its renderer is the process that came with it.
async function freshTab(prepare = []) {
  const context = await browser.createBrowserContext();
  const before = renderers(root);
  const page = await context.newPage();
  await page.setViewport({ width: 960, height: 760 });
  for (const f of prepare) await page.evaluateOnNewDocument(f);
  const renderer = () => {
    const fresh = [...renderers(root)].filter(pid => !before.has(pid));
    return fresh.sort((a, b) => rssMb(b) - rssMb(a))[0];
  };
  return { context, page, renderer };
}

async function titleTime(throttle) {
  const { context, page } = await freshTab();
  if (throttle) {
    await page.emulateNetworkConditions({ download: 1_600_000 / 8, upload: 1_600_000 / 8, latency: 40 });
  }
  await page.goto(server.url);
  await page.waitForFunction(() => window.ruoPage?.firstPictureAt > 0, { polling: 10, timeout: 60_000 });
  const at = await page.evaluate(() => ruoPage.firstPictureAt);
  await context.close();
  return at;
}

// The renderer main thread's time in script and in all its tasks (DevTools' Performance metrics).
const sessions = new WeakMap();
async function metrics(page) {
  if (!sessions.has(page)) {
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    sessions.set(page, cdp);
  }
  const { metrics: list } = await sessions.get(page).send('Performance.getMetrics');
  const get = name => list.find(m => m.name === name)?.value ?? 0;
  return { script: get('ScriptDuration'), task: get('TaskDuration') };
}

// CPU % of a core for the whole browser, page wakes a second and renderer switches a second.
async function measure(page, renderer) {
  const metricsA = await metrics(page);
  const cpuA = treeCpu(root);
  const wakesA = await page.evaluate(() => window.ruoTimerWakes ?? window.wakes ?? 0);
  const switchesA = switches(renderer);
  const t = Date.now();
  await sleep(seconds * 1000);
  const span = (Date.now() - t) / 1000;
  const cpu = (treeCpu(root) - cpuA) / span * 100;
  const wakes = (await page.evaluate(() => window.ruoTimerWakes ?? window.wakes ?? 0) - wakesA) / span;
  const metricsB = await metrics(page);
  return { cpu, wakes, switches: (switches(renderer) - switchesA) / span,
           script: (metricsB.script - metricsA.script) / span * 100,
           task: (metricsB.task - metricsA.task) / span * 100 };
}
const show = m => `${m.cpu.toFixed(2)} % of a core; ${m.wakes.toFixed(1)} timer wakes/s ` +
                  `(${(m.wakes / RATE).toFixed(3)} a retrace); renderer main thread ` +
                  `${m.switches.toFixed(1)} switches/s, busy ${m.task.toFixed(2)} % ` +
                  `(script ${m.script.toFixed(2)} %)`;

try {
  const fast = [];
  for (let i = 0; i < 5; i += 1) fast.push(await titleTime(false));
  console.log(`navigation to the title, unthrottled: median ${median(fast).toFixed(0)} ms ` +
              `(${fast.map(t => t.toFixed(0)).join(', ')})`);
  const slow = [];
  for (let i = 0; i < 3; i += 1) slow.push(await titleTime(true));
  console.log(`navigation to the title, 1.6 Mbit/s: median ${median(slow).toFixed(0)} ms ` +
              `(${slow.map(t => t.toFixed(0)).join(', ')})`);

  const blank = await freshTab();
  await blank.page.goto('about:blank');
  await blank.page.setContent('<p>blank</p>');
  await sleep(2000);
  const blankRss = rssMb(blank.renderer());
  await blank.context.close();

  const demo = await freshTab([COUNT_TIMERS, KEEP_PICTURES]);
  await demo.page.goto(server.url);
  await demo.page.waitForFunction(() => window.ruoPage?.retrace > 450, { polling: 50, timeout: 30_000 });
  const renderer = demo.renderer();
  const animating = await measure(demo.page, renderer);
  const demoRss = rssMb(renderer);
  console.log(`the page animating: ${show(animating)}`);
  console.log(`renderer RSS: the page ${demoRss.toFixed(1)} MB, a blank tab ${blankRss.toFixed(1)} MB ` +
              `(${(demoRss - blankRss).toFixed(1)} MB above)`);
  const other = await demo.context.newPage();
  await other.bringToFront();
  await demo.page.waitForFunction(() => document.hidden);
  await sleep(1000);
  const hidden = await measure(demo.page, renderer);
  console.log(`the page hidden: ${show(hidden)}`);
  await other.close();
  await demo.page.bringToFront();
  await demo.page.keyboard.press('Escape');
  await demo.page.waitForFunction(() => ruoPage.phase === 'ended');
  await sleep(1000);
  const still = await measure(demo.page, renderer);
  console.log(`the page still (after ESC): ${show(still)}`);
  const pictures = await demo.page.evaluate(() => window.ruoBenchPictures);
  const shape = await demo.page.$eval('#picture', c => ({
    width: c.width, height: c.height,
    style: { left: c.style.left, top: c.style.top, width: c.style.width, height: c.style.height } }));
  await demo.context.close();

  const reference = await freshTab();
  await reference.page.goto('about:blank');
  await reference.page.setContent(readFileSync(join(SOURCE_DIR, 'bench', 'web_reference.html'), 'utf8'));
  await reference.page.evaluate(arg => window.start(arg),
                                { pictures: pictures.slice(0, 11), loopRetraces: 200, canvas: shape });
  await sleep(4000);
  const referenceRenderer = reference.renderer();
  const drawn = await measure(reference.page, referenceRenderer);
  console.log(`the reference page (no program, ${pictures.length >= 11 ? 'the same' : 'too few'} ` +
              `pictures) animating: ${show(drawn)}`);
  console.log(`the page animating costs ${(animating.cpu - drawn.cpu).toFixed(2)} % of a core ` +
              `more than the reference page; renderer ${rssMb(referenceRenderer).toFixed(1)} MB`);
  await reference.context.close();
} finally {
  await browser.close();
  await server.close();
}
