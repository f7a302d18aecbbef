// Figures of the page (web/, after `make web`), in headless Chromium: the bytes of ruo.wasm +
// ruo.js gzipped, the time from navigation to the title picture on the canvas, the retrace rate,
// and the CPU time of all of Chromium's processes while the animation plays, less that of the
// same page showing a still picture (the demo ended with ESC).
//   node bench/web_figures.mjs [SECONDS]    (SECONDS of each CPU measurement, default 20)
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, retraceRate, serve } from '../web/test/browser.mjs';
import { SOURCE_DIR } from '../web/test/cases.mjs';

const seconds = Number(process.argv[2] ?? 20);
const pageDir = join(SOURCE_DIR, 'build', 'web-cmake', 'web');
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const gzipped = name => gzipSync(readFileSync(join(pageDir, name)), { level: 9 }).length;
const wasm = gzipped('ruo.wasm');
const js = gzipped('ruo.js');
console.log(`gzipped: ruo.wasm ${wasm} + ruo.js ${js} = ${wasm + js} bytes`);

// CPU seconds (user + system) of a process and all its descendants, from /proc.
const TICKS = 100;  // USER_HZ
function treeCpu(root) {
  const parents = new Map();
  const cpu = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / TICKS);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const [pid, seconds] of cpu) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === root) {
        total += seconds;
        break;
      }
    }
  }
  return total;
}

const server = await serve(pageDir);
const browser = await launch();
const root = browser.process().pid;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 760 });
  const titles = [];
  for (let i = 0; i < 5; i += 1) {
    await page.goto(`${server.url}?${i}`);
    await page.waitForFunction(() => window.ruoPage?.firstPictureAt > 0, { polling: 10 });
    titles.push(await page.evaluate(() => ruoPage.firstPictureAt));
  }
  console.log(`navigation to the title on the canvas: median ${median(titles).toFixed(0)} ms ` +
              `(${titles.map(t => t.toFixed(0)).join(', ')})`);

  await page.waitForFunction(() => ruoPage.retrace > 220, { polling: 50 });  // the animation
  await page.evaluate(() => { ruoPage.retraceTimes = []; });
  const cpuA = treeCpu(root);
  await sleep(seconds * 1000);
  const cpuB = treeCpu(root);
  const times = await page.evaluate(() => ruoPage.retraceTimes);
  const rate = retraceRate(times);
  const span = (times.at(-1)[1] - times[0][1]) / 1000;
  console.log(`retrace rate: ${rate.toFixed(3)} Hz over ${span.toFixed(1)} s ` +
              `(${((rate / (25_175_000 / 359_200) - 1) * 100).toFixed(3)} %; ` +
              `${((times.at(-1)[0] - times[0][0]) / span).toFixed(3)} Hz by count)`);

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => ruoPage.phase === 'ended');
  await sleep(500);
  const cpuC = treeCpu(root);
  await sleep(seconds * 1000);
  const cpuD = treeCpu(root);
  const animating = (cpuB - cpuA) / seconds * 100;
  const still = (cpuD - cpuC) / seconds * 100;
  console.log(`CPU of Chromium over ${seconds} s: animating ${animating.toFixed(2)} %, still ` +
              `${still.toFixed(2)} %, the animation ${(animating - still).toFixed(2)} % of a core`);

  // For comparison, the floor of any page that wakes at the retrace rate: an empty page whose
  // only work is a timer every 14 ms.
  await page.goto('about:blank');
  await page.setContent('<script>(function tick() { setTimeout(tick, 14); })();</script>');
  await sleep(500);
  const cpuE = treeCpu(root);
  await sleep(seconds * 1000);
  const timers = (treeCpu(root) - cpuE) / seconds * 100;
  console.log(`an empty page with a 14 ms timer: ${timers.toFixed(2)} %, ` +
              `${(timers - still).toFixed(2)} % of a core above the still picture`);
} finally {
  await browser.close();
  await server.close();
}
