// The page (web/) in headless Chromium, served from 127.0.0.1, against the native build's
// pictures (--picture-log): the title, then the ten frames looping, each picture equal to the
// native one; the retrace rate; the keys; a file opened or dropped; a damaged file's message; a
// hidden tab; the self-contained ruo.html opened from disk. Pictures are compared by content:
// reading the canvas back takes the page time, so the retrace a picture came at is not checked.
//   node --test web/test/page_test.mjs   with RUO_NATIVE naming the native program
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { PAGE_PICTURE_HASH, launch, readPictureLog, retraceRate, serve } from './browser.mjs';
import { BUNDLED, SOURCE_DIR, runDirectory, truncated } from './cases.mjs';

const native = process.env.RUO_NATIVE ?? join(SOURCE_DIR, 'build/release/ruo');
const pageDir = process.env.RUO_WEB_PAGE ?? join(SOURCE_DIR, 'build/web-cmake/web');
const RATE = 25_175_000 / (800 * 449);  // 70.086 Hz

// What the native build shows and says for a data file, headless on the virtual clock.
function nativeRun(bytes, sizeOnly) {
  const run = runDirectory(sizeOnly ? null : bytes);
  try {
    if (sizeOnly) spawnSync('truncate', ['-s', String(sizeOnly), join(run.dir, 'ruo.kvf')]);
    const result = spawnSync(native, ['--frontend=headless', '--clock=virtual', '--stop-after=450',
                                      '--picture-log=pictures.log'],
                             { cwd: run.dir, encoding: 'utf8' });
    let pictures = [];
    try {
      pictures = readPictureLog(join(run.dir, 'pictures.log'));
    } catch {
      // no log: the run did not start
    }
    return { status: result.status, stderr: result.stderr, pictures };
  } finally {
    run.remove();
  }
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

let browser;
let server;
let page;
let title;   // the title picture's hash
let frames;  // the ten animation frames' hashes, in order
let errors = [];

async function waitFor(fn, arg, timeout = 10_000) {
  await page.waitForFunction(fn, { timeout, polling: 20 }, arg);
}

// Hashes of the page's picture, sampled until `done` says so or the time is up.
async function sample(until, ms) {
  const seen = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const hash = await page.evaluate(PAGE_PICTURE_HASH);
    if (seen.at(-1) !== hash) seen.push(hash);
    if (until(seen)) break;
    await sleep(30);
  }
  return seen;
}

const dropFile = (bytesOrSize) => page.evaluate(async (b64, size) => {
  const bytes = size ? new Uint8Array(size)
                     : Uint8Array.from(atob(b64), c => c.charCodeAt(0));
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], 'dropped.kvf'));
  window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                               cancelable: true }));
}, typeof bytesOrSize === 'number' ? '' : Buffer.from(bytesOrSize).toString('base64'),
   typeof bytesOrSize === 'number' ? bytesOrSize : 0);

before(async () => {
  const reference = nativeRun(BUNDLED);
  assert.equal(reference.status, 0, reference.stderr);
  title = reference.pictures[0].hash;
  frames = reference.pictures.slice(1, 11).map(p => p.hash);
  assert.equal(new Set(frames).size, 10, 'ten different frames');
  server = await serve(pageDir);
  browser = await launch();
  page = await browser.newPage();
  page.on('pageerror', e => errors.push(e.message));
  await page.setViewport({ width: 960, height: 760 });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the page shows the title, then the ten frames looping, each as the native build', async () => {
  await page.goto(server.url);
  await waitFor(() => window.ruoPage?.pictures > 0);
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), title);
  // Over five seconds of the run, each retrace against the page's own clock.
  await page.evaluate(() => { ruoPage.retraceTimes = []; });
  const startedAt = Date.now();
  const seen = await sample(s => s.length >= 13 && Date.now() > startedAt + 5200, 15_000);
  const times = await page.evaluate(() => ruoPage.retraceTimes);
  await page.evaluate(() => { ruoPage.retraceTimes = null; });
  for (const hash of seen) assert.ok(hash === title || frames.includes(hash), `picture ${hash}`);
  const loop = seen.slice(seen.indexOf(frames[0]));
  assert.deepEqual(loop.slice(0, 11), [...frames, frames[0]], 'frames 0 to 9, then 0 again');
  const span = (times.at(-1)[1] - times[0][1]) / 1000;
  const rate = retraceRate(times);
  assert.ok(span >= 5, `${span} s`);
  assert.ok(Math.abs(rate / RATE - 1) < 0.005, `rate ${rate.toFixed(3)} Hz`);
  console.log(`# retrace rate ${rate.toFixed(3)} Hz over ${span.toFixed(1)} s`);
  await page.screenshot({ path: join(SOURCE_DIR, 'build', 'web-test-page.png') });
  assert.deepEqual(server.requests.filter(r => !['/', '/page.js', '/ruo.js', '/ruo.wasm',
                                                  '/ruo.kvf'].includes(r)), []);
});

test('a key other than ESC does not end the demo; ESC does, and the page offers to play again',
     async () => {
  const before = await page.evaluate(() => ruoPage.retrace);
  await page.keyboard.press('KeyA');
  await page.keyboard.press('Space');
  await sleep(300);
  assert.equal(await page.evaluate(() => ruoPage.phase), 'playing');
  assert.ok(await page.evaluate(() => ruoPage.retrace) > before + 10);
  await page.keyboard.press('Escape');
  await waitFor(() => ruoPage.phase === 'ended', undefined, 3000);
  assert.equal(await page.$eval('#again', b => b.hidden), false);
  await page.click('#again');
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.pictures > 0);
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), title);
});

test('a hidden tab stops the clock; shown again, the demo goes on from the same retrace',
     async () => {
  const other = await browser.newPage();
  await other.bringToFront();
  await waitFor(() => document.hidden);
  const hiddenAt = await page.evaluate(() => ruoPage.retrace);
  await sleep(1000);
  assert.ok(await page.evaluate(() => ruoPage.retrace) <= hiddenAt + 1, 'no retraces while hidden');
  await page.bringToFront();
  await other.close();
  await waitFor(() => !document.hidden);
  const shown = await page.evaluate(() => [ruoPage.shownAt, performance.now()]);
  assert.ok(shown[0] <= hiddenAt + 1, `went on from ${hiddenAt}, not ${shown[0]}`);
  await sleep(500);
  const later = await page.evaluate(() => [ruoPage.retrace, performance.now()]);
  const expected = ((later[1] - shown[1]) / 1000) * RATE;
  const went = later[0] - shown[0];
  assert.ok(went > expected * 0.5 && went < expected * 1.5 + 5, `${went} retraces, not ${expected}`);
});

test('a file opened or dropped restarts the run; a damaged one shows the program\'s message',
     async () => {
  const runs = await page.evaluate(() => ruoPage.runs);
  const input = await page.$('#file');
  const upload = runDirectory(BUNDLED);
  try {
    await input.uploadFile(join(upload.dir, 'ruo.kvf'));
    await waitFor(r => ruoPage.runs === r + 1 && ruoPage.pictures > 0, runs);
  } finally {
    upload.remove();
  }
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), title);

  // Incomplete: it plays, with the native warning on the page.
  const cut = nativeRun(truncated());
  await dropFile(truncated());
  await waitFor(r => ruoPage.runs === r + 2 && ruoPage.pictures > 0, runs);
  assert.equal(await page.$eval('#message', m => m.textContent), cut.stderr.trim());
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), cut.pictures[0].hash);

  // Larger than the hosted PC's memory: it cannot play.
  const size = (64 << 20) + 1;
  const big = nativeRun(null, size);
  assert.equal(big.status, 1);
  await dropFile(size);
  await waitFor(() => ruoPage.phase === 'failed', undefined, 20_000);
  assert.equal(await page.$eval('#message', m => m.textContent), big.stderr.trim());
  assert.deepEqual(errors, []);
});

test('ruo.html plays from file://, on its own', async () => {
  const single = await browser.newPage();
  const requests = [];
  single.on('request', r => requests.push(r.url()));
  await single.goto(pathToFileURL(join(pageDir, 'ruo.html')).href);
  await single.waitForFunction(() => window.ruoPage?.pictures > 0, { timeout: 10_000 });
  assert.equal(await single.evaluate(PAGE_PICTURE_HASH), title);
  await single.waitForFunction(() => ruoPage.pictures > 1, { timeout: 10_000, polling: 50 });
  assert.ok(frames.includes(await single.evaluate(PAGE_PICTURE_HASH)));
  await single.click('#esc');  // the button for touch screens
  await single.waitForFunction(() => ruoPage.phase === 'ended', { timeout: 3000 });
  assert.deepEqual(requests.filter(u => !u.endsWith('/ruo.html')), []);
  await single.close();
});
