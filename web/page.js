// The page around ruo.wasm: it hands the program its data file, draws each picture the program
// hands over, sends the keys, pauses while the tab is hidden, and says what the program says.
//
// The program runs as on the command line (`ruo --frontend=window`, the canvas standing in for the
// window), its main called once a run. The bundled ruo.kvf plays first; a file opened or dropped
// on the page ends the run and starts a new one with that file, written as ruo.kvf.
'use strict';

(() => {
  const WIDTH = 320;
  const HEIGHT = 400;
  const ASPECT_WIDTH = 4;
  const ASPECT_HEIGHT = 3;

  const screen = document.getElementById('screen');
  const canvas = document.getElementById('picture');
  const again = document.getElementById('again');
  const message = document.getElementById('message');
  const fileInput = document.getElementById('file');

  // The picture as the monitor shows it (320 x 400 RGB), kept to draw it again at another size.
  const picture = new Uint8Array(WIDTH * HEIGHT * 3);
  const context = canvas.getContext('2d', { alpha: false });
  let hasPicture = false;
  let scale = { x: 1, y: 1 };

  // What the tests and the benches read.
  const state = {
    phase: 'loading',  // loading, playing, ended (ESC: "Play again"), failed
    runs: 0,           // runs started
    retrace: 0,        // the last retrace begun in this run
    pictures: 0,       // pictures drawn in this run
    firstPictureAt: 0, // performance.now() when the first picture of the page was drawn
    scale: () => scale, // the whole numbers the canvas holds the picture at
    shownAt: 0,        // the retrace when the page was last shown again
    pictureTimes: null, // when an array: [retrace, performance.now()] of each picture drawn
  };
  window.ruoPage = state;

  // Where the 4:3 picture goes in the screen area: the largest 4:3 rectangle that fits, centred.
  function letterbox(width, height) {
    if (width * ASPECT_HEIGHT > height * ASPECT_WIDTH) {
      const w = Math.round(height * ASPECT_WIDTH / ASPECT_HEIGHT);
      return { x: Math.floor((width - w) / 2), y: 0, width: w, height };
    }
    const h = Math.round(width * ASPECT_HEIGHT / ASPECT_WIDTH);
    return { x: 0, y: Math.floor((height - h) / 2), width, height: h };
  }

  // Scaled up by the largest whole numbers that fit (each pixel the same size, crisp edges) into
  // the canvas's pixels, and the rest of the way smoothly by the browser, which shows the canvas
  // at the size of the 4:3 rectangle that fits.
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const r = letterbox(Math.max(1, Math.round(screen.clientWidth * ratio)),
                        Math.max(1, Math.round(screen.clientHeight * ratio)));
    scale = { x: Math.max(1, Math.floor(r.width / WIDTH)),
              y: Math.max(1, Math.floor(r.height / HEIGHT)) };
    Object.assign(canvas.style, { left: `${r.x / ratio}px`, top: `${r.y / ratio}px`,
                                  width: `${r.width / ratio}px`, height: `${r.height / ratio}px` });
    if (canvas.width !== WIDTH * scale.x || canvas.height !== HEIGHT * scale.y) {
      canvas.width = WIDTH * scale.x;
      canvas.height = HEIGHT * scale.y;
      image = context.createImageData(canvas.width, canvas.height);
    }
    present();
  }

  // The canvas's pixels, and the same as one 32-bit word a pixel (in the platform's byte order:
  // the bytes of a word are R, G, B, A in memory).
  let image = null;
  let words = null;
  const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const word = LITTLE_ENDIAN ? (r, g, b) => (0xFF000000 | b << 16 | g << 8 | r) >>> 0
                             : (r, g, b) => (r << 24 | g << 16 | b << 8 | 0xFF) >>> 0;
  // Each pixel of the picture a block of scale.x by scale.y, written a word at a time, each
  // further line of a block a copy of the first.
  function present() {
    if (!image) return;
    if (words?.buffer !== image.data.buffer) words = new Uint32Array(image.data.buffer);
    if (!hasPicture) {
      words.fill(word(0, 0, 0));
    } else {
      const sx = scale.x;
      const sy = scale.y;
      const width = canvas.width;
      for (let y = 0, out = 0; y < HEIGHT; y += 1) {
        const rowStart = out;
        for (let x = 0, i = y * WIDTH * 3; x < WIDTH; x += 1, i += 3) {
          const w = word(picture[i], picture[i + 1], picture[i + 2]);
          for (let k = 0; k < sx; k += 1) words[out++] = w;
        }
        for (let k = 1; k < sy; k += 1, out += width) words.copyWithin(out, rowStart, rowStart + width);
      }
    }
    context.putImageData(image, 0, 0);
  }

  function say(line) {
    message.textContent = line;
  }

  // What the loading panel shows: the files, with their progress where their sizes are known.
  const loadingPanel = document.getElementById('loading');
  const loadingWhat = document.getElementById('loading-what');
  const loadingProgress = document.getElementById('loading-progress');
  const parts = new Map();  // name -> { done, total (0: not known) }
  function showLoading() {
    let done = 0;
    let total = 0;
    let known = true;
    for (const part of parts.values()) {
      done += part.done;
      total += part.total;
      if (!part.total) known = false;
    }
    const kb = n => Math.round(n / 1024);
    loadingWhat.textContent = parts.size === 0 ? 'Loading the demo…'
      : known ? `Loading the demo… ${kb(done)} of ${kb(total)} KB`
      : `Loading the demo… ${kb(done)} KB`;
    if (known && total) {
      loadingProgress.max = total;
      loadingProgress.value = done;
    } else {
      loadingProgress.removeAttribute('value');
    }
  }

  // A file of the page, fetched with its progress shown.
  function fetchFile(name) {
    const part = { done: 0, total: 0 };
    parts.set(name, part);
    return fetch(name).then(async response => {
      if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`.trim());
      // A compressed response's length is not the length of what it holds.
      if (!response.headers.get('Content-Encoding')) {
        part.total = Number(response.headers.get('Content-Length')) || 0;
      }
      const chunks = [];
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        part.done += value.length;
        showLoading();
      }
      const bytes = new Uint8Array(part.done);
      let at = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, at);
        at += chunk.length;
      }
      return bytes;
    }, () => {
      throw new Error(`${name}: the page could not fetch it`);
    });
  }

  const endedPanel = document.getElementById('ended');
  const failedPanel = document.getElementById('failed');
  const failedWhy = document.getElementById('failed-why');
  const bundledButton = document.getElementById('bundled');
  function setPhase(phase) {
    state.phase = phase;
    loadingPanel.hidden = phase !== 'loading';
    endedPanel.hidden = phase !== 'ended';
    failedPanel.hidden = phase !== 'failed';
    document.body.dataset.phase = phase;
  }

  // The page cannot go on: why, and what the visitor can do now. Without the program only a
  // file can be opened in the visitor's own way: not at all (the buttons are then not offered).
  function fail(why, line) {
    setPhase('failed');
    failedWhy.textContent = why;
    if (line !== undefined) say(line);
    const runnable = runtimeReady;
    bundledButton.hidden = !runnable || !bundled;
    document.getElementById('another').hidden = !runnable;
    const first = [bundledButton, document.getElementById('another')].find(b => !b.hidden);
    if (first) first.focus({ preventScroll: true });
  }

  let playedName = 'ruo.kvf';  // the visitor's name of the file that plays
  let runtimeReady = false;    // the program is loaded: its functions can be called
  const Module = {
    noInitialRun: true,
    print: () => {},
    // The program's own lines ("ruo: ruo.kvf: ..."), as it prints them on the command line, with
    // the name of the visitor's file for the one the program reads.
    printErr: line => say(playedName === 'ruo.kvf' ? line : line.split('ruo.kvf').join(playedName)),
    ruoPicture(rgb, width, height, refresh) {
      picture.set(rgb);
      hasPicture = true;
      state.pictures += 1;
      if (!state.firstPictureAt) state.firstPictureAt = performance.now();
      if (state.pictureTimes) state.pictureTimes.push([refresh, performance.now()]);
      present();
    },
    ruoRetrace(retrace) {
      state.retrace = retrace;
    },
    // The program, fetched with its progress shown (or given, in the page in one file).
    instantiateWasm(imports, receive) {
      const given = Module.wasmBinary;
      (given ? Promise.resolve(given) : fromDisk ? Promise.reject(new Error('from disk'))
                                                 : fetchFile('ruo.wasm'))
        .then(bytes => WebAssembly.instantiate(bytes, imports))
        .then(result => receive(result.instance, result.module))
        .catch(error => {
          if (fromDisk) return;  // said already
          fail('The page could not load its program, ruo.wasm. Reload the page to try again.',
               `ruo: ${error.message}`);
        });
      return {};
    },
    onAbort(what) {
      fail('The program stopped. Reload the page to play again.', `ruo: ${what}`);
    },
  };
  window.Module = Module;

  // The bundled ruo.kvf's bytes: in the self-contained page, inlined before this script.
  let bundled = window.ruoBundledKvf || null;
  // index.html opened from disk: the browser lets it fetch none of its files.
  const fromDisk = location.protocol === 'file:' && !bundled;
  const bundledFetch = bundled || fromDisk ? null : fetchFile('ruo.kvf');
  bundledFetch?.catch(() => {});  // handled when the program is ready
  let lastPlayed = null;  // for "Play again": { bytes, name }
  let running = null;     // the promise of the running main
  let next = null;        // what to play when the running main has returned

  // One run of main with this data file; resolves with its exit status.
  function runMain(bytes) {
    // The program only reads it (it opens it to read): its file holds these bytes, not a copy.
    Module.FS.writeFile('/ruo.kvf', bytes, { canOwn: true });
    const args = ['ruo', '--frontend=window'];
    const pointers = args.map(a => Module.allocateUTF8(a));
    const argv = Module._malloc(4 * (args.length + 1));
    pointers.forEach((p, i) => Module.HEAP32[(argv >> 2) + i] = p);
    Module.HEAP32[(argv >> 2) + args.length] = 0;
    const free = () => {
      pointers.forEach(p => Module._free(p));
      Module._free(argv);
      // The visitor's file is not kept in the program's memory once its run has ended.
      try { Module.FS.unlink('/ruo.kvf'); } catch { /* not written */ }
    };
    return Module.ccall('main', 'number', ['number', 'number'], [args.length, argv], { async: true })
      .then(status => { free(); return status; });
  }

  // Wakes the program where it sleeps, to see at once what the page asked of it.
  const wakeUp = () => Module.ruoWakeUp?.();

  // Plays `bytes` (the visitor's file `name`), after ending the run that plays now, if any.
  function play(bytes, name = 'ruo.kvf') {
    next = { bytes, name };
    lastPlayed = next;
    if (running) {
      Module._ruo_canvas_stop();
      wakeUp();
      return;
    }
    const loop = () => {
      const { bytes, name } = next;
      next = null;
      playedName = name;
      say('');
      hasPicture = false;
      state.runs += 1;
      state.retrace = 0;
      state.pictures = 0;
      setPhase('playing');
      present();
      canvas.focus({ preventScroll: true });
      running = runMain(bytes).then(status => {
        running = null;
        if (next) return loop();
        if (status === 0) {
          setPhase('ended');
          again.focus({ preventScroll: true });
        } else {
          lastPlayed = null;  // not to be played again: its bytes can go
          fail(`${name} cannot be played: the line below says why.`);
        }
        return status;
      }, error => {
        running = null;
        fail('The program stopped. Reload the page to play again.', `ruo: ${error.message ?? error}`);
      });
      return running;
    };
    loop();
  }

  function playBundled() {
    if (bundled) play(bundled);
  }

  function ready() {
    if (fromDisk) return;
    const start = bundled ? Promise.resolve(bundled) : bundledFetch;
    start.then(bytes => {
      bundled = bytes;
      play(bundled);
    }).catch(error => fail('The page could not load the demo\'s data file, ruo.kvf. ' +
                           'Open a data file of your own, or reload the page to try again.',
                           `ruo: ${error.message}`));
  }

  function playFile(file) {
    if (!file) return;
    file.arrayBuffer().then(buffer => play(new Uint8Array(buffer), file.name),
                            error => say(`ruo: ${file.name}: ${error.message}`));
  }

  // Keys by position (KeyboardEvent.code), pressed and released, while the demo has focus; ESC
  // anywhere on the page. Tab and Shift+Tab always move the focus, and a focused button takes
  // its Enter and Space. The browser keeps the keys it needs: with Ctrl or Meta, and F5, F11
  // and F12. A held key's auto-repeat is no new press, as in the window: a flood of repeats
  // would only fill the keyboard's queue. A key the demo got is released in it when the focus
  // leaves.
  const held = new Set();
  function send(code, down) {
    const text = Module.allocateUTF8(code);
    const known = Module._ruo_canvas_key(text, down ? 1 : 0);
    Module._free(text);
    if (down) held.add(code); else held.delete(code);
    return known;
  }
  function key(event, down) {
    if (event.code === 'Tab') document.body.classList.add('keyboard');
    if (state.phase !== 'playing' || !runtimeReady || event.code === 'Tab') return;
    if (down ? event.code !== 'Escape' && document.activeElement !== canvas
             : !held.has(event.code)) {
      return;
    }
    const browsers = event.ctrlKey || event.metaKey || ['F5', 'F11', 'F12'].includes(event.code);
    const known = event.repeat || send(event.code, down);
    if (known && !browsers) event.preventDefault();
  }
  window.addEventListener('keydown', event => key(event, true));
  window.addEventListener('keyup', event => key(event, false));
  canvas.addEventListener('blur', () => {
    if (state.phase === 'playing' && runtimeReady) for (const code of held) send(code, false);
  });
  canvas.addEventListener('pointerdown', () => canvas.focus({ preventScroll: true }));

  function sendEscape() {
    if (state.phase !== 'playing' || !runtimeReady) return;
    send('Escape', true);
    send('Escape', false);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }

  // In full screen the overlay's buttons stand in for the bar; they fade when unused and come
  // back with the next move, touch or key.
  const overlay = document.getElementById('overlay');
  let fadeTimer = 0;
  function showOverlay() {
    overlay.classList.remove('faded');
    clearTimeout(fadeTimer);
    if (document.fullscreenElement) fadeTimer = setTimeout(() => overlay.classList.add('faded'), 3000);
  }
  document.addEventListener('fullscreenchange', () => {
    showOverlay();
    layout();
  });
  for (const type of ['pointermove', 'pointerdown', 'keydown']) {
    window.addEventListener(type, () => { if (document.fullscreenElement) showOverlay(); },
                            { passive: true });
  }

  const open = () => fileInput.click();
  document.getElementById('open').addEventListener('click', open);
  document.getElementById('another').addEventListener('click', open);
  bundledButton.addEventListener('click', playBundled);
  fileInput.addEventListener('change', () => {
    playFile(fileInput.files[0]);
    fileInput.value = '';
  });
  document.getElementById('esc').addEventListener('click', sendEscape);
  document.getElementById('overlay-esc').addEventListener('click', sendEscape);
  document.getElementById('overlay-leave').addEventListener('click', toggleFullscreen);
  document.getElementById('full').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  again.addEventListener('click', () => play(lastPlayed.bytes, lastPlayed.name));

  // A file dropped anywhere on the page.
  window.addEventListener('dragover', event => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  window.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  window.addEventListener('drop', event => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    playFile(event.dataTransfer.files[0]);
  });

  // A hidden tab stops the clock; shown again, the demo goes on from the same retrace.
  const hidden = () => {
    if (runtimeReady) {
      Module._ruo_canvas_hidden(document.hidden ? 1 : 0);
      wakeUp();
    }
    if (!document.hidden) state.shownAt = state.retrace;
  };
  document.addEventListener('visibilitychange', hidden);
  Module.onRuntimeInitialized = () => {
    runtimeReady = true;
    hidden();
    ready();
  };

  if (fromDisk) {
    fail('Opened from disk, this page cannot fetch its files. Open ruo.html instead, the same ' +
         'page in one file beside this one, or serve this folder with a web server.');
  }

  // Served, the page installs and plays offline once visited (its manifest and service worker).
  if ((location.protocol === 'https:' || location.protocol === 'http:') && !window.ruoBundledKvf) {
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.append(manifest);
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
  }

  new ResizeObserver(layout).observe(screen);
})();
