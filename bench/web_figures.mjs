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
//   - where the CPU goes: by process type and by thread, with their context switches a second;
//   - the renderer's resident memory after "Play again" and after a file of the visitor's;
//   - with RUO_WEB_PROFILE=1, the main thread's sampling profile of the page and the reference.
//   node bench/web_figures.mjs [SECONDS [ROUNDS]]  (SECONDS of each CPU measurement, default 20;
//   ROUNDS of the page and the reference page measured alternately, default 1)
import { mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { cpuSeconds, launch, renderers, rssMb, serve, statFields, status, tree } from '../web/test/browser.mjs';
import { SOURCE_DIR, truncated } from '../web/test/cases.mjs';

const seconds = Number(process.argv[2] ?? 20);
const rounds = Number(process.argv[3] ?? 1);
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

// The threads of the tree by process type and thread name ("renderer: Compositor"; the measured
// tab's renderer is "renderer", any other "renderer (other)"): cpu seconds and context switches.
function threads(root, renderer) {
  const out = new Map();
  for (const [pid, p] of tree(root)) {
    const type = p.type === 'renderer' && pid !== renderer ? 'renderer (other)' : p.type;
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = `${type}: ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`;
        const entry = out.get(name) ?? { cpu: 0, switches: 0 };
        entry.cpu += cpuSeconds(statFields(stat));
        entry.switches += status(pid, 'voluntary_ctxt_switches', tid) +
                          status(pid, 'nonvoluntary_ctxt_switches', tid);
        out.set(name, entry);
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}
const treeCpu = root => [...tree(root).values()].reduce((a, p) => a + p.cpu, 0);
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

// CPU % of a core for the whole browser, page wakes a second and renderer switches a second, and
// where the CPU went: by process type, and by thread (their names as /proc gives them).
async function measure(page, renderer) {
  const metricsA = await metrics(page);
  const cpuA = treeCpu(root);
  const threadsA = threads(root, renderer);
  const wakesA = await page.evaluate(() => window.ruoTimerWakes ?? window.wakes ?? 0);
  const switchesA = switches(renderer);
  const t = Date.now();
  await sleep(seconds * 1000);
  const span = (Date.now() - t) / 1000;
  const cpu = (treeCpu(root) - cpuA) / span * 100;
  const threadsB = threads(root, renderer);
  const wakes = (await page.evaluate(() => window.ruoTimerWakes ?? window.wakes ?? 0) - wakesA) / span;
  const metricsB = await metrics(page);
  const byThread = [...threadsB].map(([name, b]) => {
    const a = threadsA.get(name) ?? { cpu: 0, switches: 0 };
    return { name, cpu: (b.cpu - a.cpu) / span * 100, switches: (b.switches - a.switches) / span };
  }).filter(t => t.cpu > 0 || t.switches >= 1);
  const byType = new Map();
  for (const t of byThread) {
    const type = t.name.slice(0, t.name.indexOf(':'));
    const entry = byType.get(type) ?? { cpu: 0, switches: 0 };
    entry.cpu += t.cpu;
    entry.switches += t.switches;
    byType.set(type, entry);
  }
  return { cpu, wakes, switches: (switches(renderer) - switchesA) / span,
           script: (metricsB.script - metricsA.script) / span * 100,
           task: (metricsB.task - metricsA.task) / span * 100,
           byType, byThread: byThread.sort((x, y) => y.cpu - x.cpu || y.switches - x.switches) };
}
const show = m => `${m.cpu.toFixed(2)} % of a core; ${m.wakes.toFixed(1)} timer wakes/s ` +
                  `(${(m.wakes / RATE).toFixed(3)} a retrace); renderer main thread ` +
                  `${m.switches.toFixed(1)} switches/s, busy ${m.task.toFixed(2)} % ` +
                  `(script ${m.script.toFixed(2)} %)`;
const showWhere = m => '    by process: ' +
  [...m.byType].map(([type, e]) => `${type} ${e.cpu.toFixed(2)} % (${e.switches.toFixed(0)} switches/s)`)
    .join(', ') + '\n    by thread: ' +
  m.byThread.slice(0, 10).map(t => `${t.name} ${t.cpu.toFixed(2)} % (${t.switches.toFixed(0)}/s)`).join(', ');
// With RUO_WEB_PROFILE set: where a page's main thread spends its time, by a sampling profile of
// SECONDS (DevTools' Profiler, 100 µs), after the CPU measurement and apart from it (the profiler
// costs time of its own). A wasm function's name is shown only in a build that keeps them
// (-DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs).
async function profile(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await sleep(seconds * 1000);
  const { profile: p } = await cdp.send('Profiler.stop');
  await cdp.detach();
  const nodes = new Map(p.nodes.map(n => [n.id, n]));
  const self = new Map();
  p.samples.forEach((id, i) => {
    const frame = nodes.get(id).callFrame;
    const name = frame.functionName || `(${frame.url.split('/').pop() || 'anonymous'})`;
    self.set(name, (self.get(name) ?? 0) + (p.timeDeltas[i] ?? 0) / 1000);
  });
  return '    profile, ms of ' + `${seconds} s: ` + [...self].filter(([name]) => name !== '(idle)')
    .sort((a, b) => b[1] - a[1]).slice(0, 12)
    .map(([name, ms]) => `${name.replace(/\(.*$/s, '').slice(0, 70)} ${ms.toFixed(1)}`).join(', ');
}
const profiling = Boolean(process.env.RUO_WEB_PROFILE);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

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
  const aboveBlank = mb => `${mb.toFixed(1)} MB (${(mb - blankRss).toFixed(1)} MB above a blank tab)`;

  // The page animating, then hidden, still, played again, and after a file of the visitor's.
  const demo = await freshTab([COUNT_TIMERS, KEEP_PICTURES]);
  await demo.page.goto(server.url);
  await demo.page.waitForFunction(() => window.ruoPage?.retrace > 450, { polling: 50, timeout: 30_000 });
  const renderer = demo.renderer();
  console.log(`load average ${loadavg()}`);
  const animating = await measure(demo.page, renderer);
  const demoRss = rssMb(renderer);
  console.log(`the page animating: ${show(animating)}\n${showWhere(animating)}`);
  if (profiling) console.log(await profile(demo.page));
  console.log(`renderer RSS: the page ${demoRss.toFixed(1)} MB, a blank tab ${blankRss.toFixed(1)} MB ` +
              `(${(demoRss - blankRss).toFixed(1)} MB above)`);
  const other = await demo.context.newPage();
  await other.bringToFront();
  await demo.page.waitForFunction(() => document.hidden);
  await sleep(1000);
  const hidden = await measure(demo.page, renderer);
  console.log(`the page hidden: ${show(hidden)}\n${showWhere(hidden)}`);
  await other.close();
  await demo.page.bringToFront();
  await demo.page.keyboard.press('Escape');
  await demo.page.waitForFunction(() => ruoPage.phase === 'ended');
  await sleep(1000);
  const still = await measure(demo.page, renderer);
  console.log(`the page still (after ESC): ${show(still)}\n${showWhere(still)}`);
  const pictures = await demo.page.evaluate(() => window.ruoBenchPictures);
  const shape = await demo.page.$eval('#picture', c => ({
    width: c.width, height: c.height,
    style: { left: c.style.left, top: c.style.top, width: c.style.width, height: c.style.height } }));
  // Each run's memory is the one before's, used again: "Play again", a file of the visitor's
  // (the end of the bundled one cut off, which plays), and the bundled demo after a file too large
  // (which cannot play: the page then offers the bundled demo).
  const playedOn = async () => {
    await demo.page.waitForFunction(() => ruoPage.phase === 'playing' && ruoPage.retrace > 450,
                                    { polling: 50, timeout: 30_000 });
    await sleep(1000);
    return rssMb(renderer);
  };
  await demo.page.click('#again');
  console.log(`renderer RSS after Play again: ${aboveBlank(await playedOn())}`);
  // Opened as a visitor opens them: from disk, through the page's file chooser.
  const files = mkdtempSync(join(tmpdir(), 'ruo-web-figures-'));
  const open = async (name, bytes, size) => {
    writeFileSync(join(files, name), bytes);
    if (size) truncateSync(join(files, name), size);
    await (await demo.page.$('#file')).uploadFile(join(files, name));
  };
  const runs = await demo.page.evaluate(() => ruoPage.runs);
  await open('cut.kvf', truncated());
  await demo.page.waitForFunction(r => ruoPage.runs === r + 1 && ruoPage.retrace > 450,
                                  { polling: 50, timeout: 30_000 }, runs);
  await sleep(1000);
  console.log(`renderer RSS after a file of the visitor's: ${aboveBlank(rssMb(renderer))}`);
  await open('large.kvf', '', (64 << 20) + 1);
  await demo.page.waitForFunction(() => ruoPage.phase === 'failed', { polling: 50, timeout: 30_000 });
  rmSync(files, { recursive: true, force: true });
  await demo.page.click('#bundled');
  // The file's bytes, read whole by the page, are garbage once the program has said no; they
  // go with the next collection of the page's heap.
  console.log(`renderer RSS after a file too large, then the bundled demo: ${aboveBlank(await playedOn())}; ` +
              `5 s later ${aboveBlank((await sleep(5000), rssMb(renderer)))}`);
  await demo.context.close();

  // The reference page in a tab of its own, then (with ROUNDS above 1) the page and the reference
  // page again, each in a fresh tab, alternating.
  const referenceRun = async () => {
    const reference = await freshTab();
    await reference.page.goto('about:blank');
    await reference.page.setContent(readFileSync(join(SOURCE_DIR, 'bench', 'web_reference.html'), 'utf8'));
    await reference.page.evaluate(arg => window.start(arg),
                                  { pictures: pictures.slice(0, 11), loopRetraces: 200, canvas: shape });
    await sleep(4000);
    const referenceRenderer = reference.renderer();
    const drawn = await measure(reference.page, referenceRenderer);
    drawn.rss = rssMb(referenceRenderer);
    if (profiling) drawn.profile = await profile(reference.page);
    await reference.context.close();
    return drawn;
  };
  const pageRun = async () => {
    const tab = await freshTab([COUNT_TIMERS]);
    await tab.page.goto(server.url);
    await tab.page.waitForFunction(() => window.ruoPage?.retrace > 450, { polling: 50, timeout: 30_000 });
    const m = await measure(tab.page, tab.renderer());
    await tab.context.close();
    return m;
  };
  const drawn = await referenceRun();
  console.log(`the reference page (no program, ${pictures.length >= 11 ? 'the same' : 'too few'} ` +
              `pictures) animating: ${show(drawn)}\n${showWhere(drawn)}`);
  if (profiling) console.log(drawn.profile);
  console.log(`the page animating costs ${(animating.cpu - drawn.cpu).toFixed(2)} % of a core ` +
              `more than the reference page; renderer ${drawn.rss.toFixed(1)} MB; load average ${loadavg()}`);
  const differences = [animating.cpu - drawn.cpu];
  for (let round = 2; round <= rounds; round += 1) {
    const m = await pageRun();
    const r = await referenceRun();
    differences.push(m.cpu - r.cpu);
    console.log(`round ${round}: the page ${m.cpu.toFixed(2)} %, the reference page ${r.cpu.toFixed(2)} % ` +
                `(${(m.cpu - r.cpu).toFixed(2)} % more); main thread busy ${m.task.toFixed(2)} / ` +
                `${r.task.toFixed(2)} %; load average ${loadavg()}\n  page:${showWhere(m).slice(3)}\n` +
                `  reference:${showWhere(r).slice(3)}`);
  }
  if (rounds > 1) {
    console.log(`the page above the reference page over ${rounds} rounds: median ` +
                `${median(differences).toFixed(2)} % (${differences.map(d => d.toFixed(2)).join(', ')})`);
  }
} finally {
  await browser.close();
  await server.close();
}
