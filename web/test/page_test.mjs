// The page (web/) in headless Chromium, served from 127.0.0.1, against the native build's
// pictures (--picture-log): the title, then the ten frames looping, each picture equal to the
// native one; the retrace rate; the keys; a file opened or dropped; a damaged file's message; a
// hidden tab; the self-contained ruo.html opened from disk. Then what a visitor meets: the keyboard
// (Tab, Space, Enter), a phone's width, full screen, a slow link, index.html opened from disk, a
// failure and the way back, offline. No page logs an error. Pictures are compared by content:
// reading the canvas back takes the page time, so the retrace a picture came at is not checked.
// Screenshots of what a visitor sees land in build/web-test-*.png.
//   node --test web/test/page_test.mjs   with RUO_NATIVE naming the native program
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { PAGE_PICTURE_HASH, launch, readPictureLog, renderers, retraceRate, rssMb, serve }
  from './browser.mjs';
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
// Every page's errors and console errors, whatever the test.
function watch(p) {
  p.on('pageerror', e => errors.push(e.message));
  p.on('console', m => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  return p;
}
const shot = (p, name) => p.screenshot({ path: join(SOURCE_DIR, 'build', `web-test-${name}.png`) });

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
  page = watch(await browser.newPage());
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
  // Over five seconds of the run, each picture's retrace against the page's own clock when it
  // was drawn.
  await page.evaluate(() => { ruoPage.pictureTimes = []; });
  const startedAt = Date.now();
  const seen = await sample(s => s.length >= 13 && Date.now() > startedAt + 5200, 15_000);
  await waitFor(() => ruoPage.pictureTimes.length > 1 &&
                      ruoPage.pictureTimes.at(-1)[1] - ruoPage.pictureTimes[0][1] >= 5000);
  const times = await page.evaluate(() => ruoPage.pictureTimes);
  await page.evaluate(() => { ruoPage.pictureTimes = null; });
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
                                                  '/ruo.kvf', '/sw.js', '/manifest.webmanifest',
                                                  '/icon.svg', '/icon-192.png',
                                                  '/icon-512.png'].includes(r)), []);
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
  assert.equal(await page.$eval('#ended', b => b.hidden), false);
  await page.click('#again');
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.pictures > 0);
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), title);
});

test('keys go to the demo only while it has focus: Tab reaches Open, Space opens the chooser; ' +
     'ESC anywhere ends the demo and Enter on "Play again" plays again', async () => {
  // In the animation: the demo looks at the keyboard once a frame, not during the title.
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.retrace > 240);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picture');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'open');
  assert.notEqual(await page.$eval('#open', b => getComputedStyle(b).outlineStyle), 'none',
                  'the focus shows');
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10_000 }),
                                       page.keyboard.press('Space')]);
  await chooser.cancel();
  assert.equal(await page.evaluate(() => ruoPage.phase), 'playing');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picture');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'esc');
  await page.keyboard.press('Escape');  // on the ESC button: ESC anywhere ends the demo
  await waitFor(() => ruoPage.phase === 'ended', undefined, 3000);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
  await page.keyboard.press('Enter');
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.pictures > 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picture');
});

test('a hidden tab stops the clock; shown again, the demo goes on from the same retrace',
     async () => {
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.retrace > 240);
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

  // Incomplete: it plays, with the native warning on the page, naming the visitor's file.
  const named = text => text.trim().split('ruo.kvf').join('dropped.kvf');
  const cut = nativeRun(truncated());
  await dropFile(truncated());
  await waitFor(r => ruoPage.runs === r + 2 && ruoPage.pictures > 0, runs);
  assert.equal(await page.$eval('#message', m => m.textContent), named(cut.stderr));
  assert.match(named(cut.stderr), /dropped\.kvf/);
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), cut.pictures[0].hash);

  // Larger than the hosted PC's memory: it cannot play; the bundled demo and another file are
  // offered, and the bundled one plays again.
  const size = (64 << 20) + 1;
  const big = nativeRun(null, size);
  assert.equal(big.status, 1);
  await dropFile(size);
  await waitFor(() => ruoPage.phase === 'failed', undefined, 20_000);
  assert.equal(await page.$eval('#message', m => m.textContent), named(big.stderr));
  assert.deepEqual(await page.$$eval('#failed button', bs => bs.map(b => b.hidden ? '' : b.textContent)),
                   ['Play the bundled demo', 'Open another file…']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bundled');
  await page.keyboard.press('Enter');
  await waitFor(() => ruoPage.phase === 'playing' && ruoPage.pictures > 0);
  assert.equal(await page.evaluate(PAGE_PICTURE_HASH), title);
  assert.deepEqual(errors, []);
});

test('ruo.html plays from file://, on its own', async () => {
  const single = watch(await browser.newPage());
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

// A long message of the program's, on the page as a phone shows it.
async function phonePage(width, height) {
  const phone = watch(await browser.newPage());
  await phone.setViewport({ width, height, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await phone.goto(server.url);
  await phone.waitForFunction(() => window.ruoPage?.pictures > 0, { timeout: 10_000 });
  await phone.evaluate(b64 => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))],
                                'a visitor\'s data file.kvf'));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                 cancelable: true }));
  }, Buffer.from(truncated()).toString('base64'));
  await phone.waitForFunction(() => ruoPage.runs === 2 && ruoPage.pictures > 0, { timeout: 10_000 });
  return phone;
}

test('on a phone (320, 390 and 768 px wide) the whole message can be read and the buttons are ' +
     'at least 44 px tall', async () => {
  const cut = nativeRun(truncated()).stderr.trim().split('ruo.kvf').join('a visitor\'s data file.kvf');
  for (const [width, height] of [[390, 844], [320, 640], [768, 1024]]) {
    const phone = await phonePage(width, height);
    const look = await phone.evaluate(() => {
      const m = document.getElementById('message');
      const r = m.getBoundingClientRect();
      return { text: m.textContent, inside: r.left >= 0 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5,
               clipped: m.scrollWidth > m.clientWidth + 1 || m.scrollHeight > m.clientHeight + 1,
               buttons: [...document.querySelectorAll('#bar button')].map(b => b.getBoundingClientRect().height),
               canvas: document.getElementById('picture').getBoundingClientRect().height };
    });
    assert.equal(look.text, cut);
    assert.ok(look.inside, `${width} px: the message is on the screen`);
    assert.ok(!look.clipped, `${width} px: the message is not cut off`);
    for (const h of look.buttons) assert.ok(h >= 44, `${width} px: a button ${h} px tall`);
    assert.ok(look.canvas > 100, `${width} px: the picture is ${look.canvas} px tall`);
    if (width !== 768) await shot(phone, `phone-${width}`);
    await phone.close();
  }
});

test('in full screen a small overlay keeps ESC and leaving full screen in reach; it fades when ' +
     'unused and comes back', async () => {
  const full = watch(await browser.newPage());
  await full.setViewport({ width: 960, height: 760 });
  await full.goto(server.url);
  await full.waitForFunction(() => window.ruoPage?.pictures > 0, { timeout: 10_000 });
  await full.click('#full');
  await full.waitForFunction(() => document.fullscreenElement !== null, { timeout: 3000 });
  const reachable = () => full.$eval('#overlay-esc', b => {
    const r = b.getBoundingClientRect();
    const o = document.getElementById('overlay');
    return r.width > 0 && r.top >= 0 && r.right <= innerWidth && !o.classList.contains('faded') &&
           document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
  });
  assert.ok(await reachable(), 'the overlay\'s ESC is on the screen');
  assert.equal(await full.$eval('#bar', b => getComputedStyle(b).display), 'none');
  await shot(full, 'full-screen');
  await full.waitForFunction(() => document.getElementById('overlay').classList.contains('faded'),
                             { timeout: 6000 });
  await full.mouse.move(300, 300);
  await full.mouse.move(310, 305);
  assert.ok(await reachable(), 'back after a move');
  await full.click('#overlay-esc');
  await full.waitForFunction(() => ruoPage.phase === 'ended', { timeout: 3000 });
  await full.click('#overlay-leave');
  await full.waitForFunction(() => document.fullscreenElement === null, { timeout: 3000 });
  await full.close();
});

test('on a slow link the page says what it loads, with progress, before the first picture',
     async () => {
  const context = await browser.createBrowserContext();  // no service worker, no cache
  const fresh = watch(await context.newPage());
  await fresh.setViewport({ width: 960, height: 760 });
  await fresh.emulateNetworkConditions({ download: 100_000 / 8, upload: 100_000 / 8, latency: 40 });
  await fresh.goto(server.url, { waitUntil: 'domcontentloaded' });
  const first = await fresh.evaluate(() => [document.getElementById('loading').hidden,
                                             document.getElementById('loading').textContent]);
  assert.deepEqual([first[0], /Loading the demo/.test(first[1])], [false, true]);
  await fresh.waitForFunction(() => /\d+ KB/.test(document.getElementById('loading-what').textContent),
                              { timeout: 20_000, polling: 20 });
  assert.equal(await fresh.evaluate(() => window.ruoPage.pictures), 0);
  await shot(fresh, 'loading');
  await fresh.emulateNetworkConditions(null);  // the rest at full speed
  await fresh.waitForFunction(() => ruoPage.pictures > 0, { timeout: 60_000 });
  assert.equal(await fresh.$eval('#loading', l => l.hidden), true);
  await context.close();
});

test('index.html opened from disk says to open ruo.html, without an error', async () => {
  const disk = watch(await browser.newPage());
  await disk.goto(pathToFileURL(join(pageDir, 'index.html')).href);
  await disk.waitForFunction(() => window.ruoPage?.phase === 'failed', { timeout: 5000 });
  const why = await disk.$eval('#failed-why', p => p.textContent);
  assert.match(why, /ruo\.html/);
  assert.equal(await disk.$eval('#failed', f => f.hidden), false);
  await sleep(500);
  await disk.close();
});

test('a program that cannot be fetched is said so, in words', async () => {
  const context = await browser.createBrowserContext();  // no service worker
  const broken = await context.newPage();  // the failed request is logged: not watched
  await broken.setRequestInterception(true);
  broken.on('request', r => (r.url().endsWith('/ruo.wasm') ? r.respond({ status: 404, body: '' })
                                                           : r.continue()));
  await broken.goto(server.url);
  await broken.waitForFunction(() => window.ruoPage?.phase === 'failed', { timeout: 5000 });
  assert.match(await broken.$eval('#failed-why', p => p.textContent), /could not load its program/);
  assert.equal(await broken.$eval('#message', m => m.textContent), 'ruo: ruo.wasm: 404 Not Found');
  await context.close();
});

test('once visited, the page plays offline (its service worker)', async () => {
  const context = await browser.createBrowserContext();
  const visit = watch(await context.newPage());
  await visit.goto(server.url);
  await visit.waitForFunction(() => window.ruoPage?.pictures > 0, { timeout: 10_000 });
  await visit.waitForFunction(async () => {
    if (!navigator.serviceWorker.controller) return false;
    const cache = await caches.open('ruo-page');
    return (await cache.keys()).length >= 9;
  }, { timeout: 10_000, polling: 100 });
  server.offline = true;
  try {
    await visit.reload();
    await visit.waitForFunction(() => window.ruoPage?.pictures > 0, { timeout: 10_000 });
    assert.equal(await visit.evaluate(PAGE_PICTURE_HASH), title);
  } finally {
    server.offline = false;
  }
  await context.close();
  assert.deepEqual(errors, []);
});

// The hosted PC's memory is kept from run to run and only what a run wrote is zeroed again: the
// rest stays as the browser gave it, not resident. Zeroing all of it made the renderer 65 MB
// larger from the second run on.
test('"Play again" takes no more memory than the first run', async () => {
  const context = await browser.createBrowserContext();
  const root = browser.process().pid;
  const others = renderers(root);
  const tab = watch(await context.newPage());
  await tab.goto(server.url);
  // In the animation, where the demo reads the keyboard.
  const playing = () => tab.waitForFunction(() => ruoPage.phase === 'playing' && ruoPage.retrace > 240,
                                            { timeout: 10_000, polling: 20 });
  await playing();
  // The tab's renderer: the largest of those that came with it.
  const [renderer] = [...renderers(root)].filter(pid => !others.has(pid))
    .sort((a, b) => rssMb(b) - rssMb(a));
  const first = rssMb(renderer);
  await tab.keyboard.press('Escape');
  await tab.waitForFunction(() => ruoPage.phase === 'ended', { timeout: 3000, polling: 20 });
  await tab.click('#again');
  await playing();
  const second = rssMb(renderer);
  assert.ok(second - first < 24, `the renderer ${first.toFixed(1)} MB, after Play again ` +
                                 `${second.toFixed(1)} MB`);
  console.log(`# the renderer ${first.toFixed(1)} MB in the first run, ${second.toFixed(1)} MB in the second`);
  await context.close();
  assert.deepEqual(errors, []);
});
