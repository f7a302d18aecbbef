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
    retraceTimes: null, // when an array: [retrace, performance.now()] of each retrace begun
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

  let image = null;
  function present() {
    if (!image) return;
    const rgba = image.data;
    if (!hasPicture) {
      rgba.fill(0);
      for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
    } else {
      const rowBytes = canvas.width * 4;
      for (let y = 0, out = 0; y < HEIGHT; y += 1) {
        const rowStart = out;
        for (let x = 0, i = y * WIDTH * 3; x < WIDTH; x += 1, i += 3) {
          const r = picture[i], g = picture[i + 1], b = picture[i + 2];
          for (let k = 0; k < scale.x; k += 1, out += 4) {
            rgba[out] = r;
            rgba[out + 1] = g;
            rgba[out + 2] = b;
            rgba[out + 3] = 255;
          }
        }
        for (let k = 1; k < scale.y; k += 1, out += rowBytes) {
          rgba.copyWithin(out, rowStart, rowStart + rowBytes);
        }
      }
    }
    context.putImageData(image, 0, 0);
  }

  function say(line) {
    message.textContent = line;
  }

  function setPhase(phase) {
    state.phase = phase;
    again.hidden = phase !== 'ended';
    document.body.dataset.phase = phase;
  }

  const Module = {
    noInitialRun: true,
    print: () => {},
    // The program's own lines ("ruo: ruo.kvf: ..."), as it prints them on the command line.
    printErr: line => say(line),
    ruoPicture(rgb) {
      picture.set(rgb);
      hasPicture = true;
      state.pictures += 1;
      if (!state.firstPictureAt) state.firstPictureAt = performance.now();
      present();
    },
    ruoRetrace(retrace) {
      state.retrace = retrace;
      if (state.retraceTimes) state.retraceTimes.push([retrace, performance.now()]);
    },
  };
  window.Module = Module;

  // The bundled ruo.kvf's bytes: in the self-contained page, inlined before this script.
  let bundled = window.ruoBundledKvf || null;
  let lastPlayed = null;  // for "Play again"
  let running = null;     // the promise of the running main
  let next = null;        // the bytes to play when the running main has returned

  // One run of main with this data file; resolves with its exit status.
  function runMain(bytes) {
    Module.FS.writeFile('/ruo.kvf', bytes);
    const args = ['ruo', '--frontend=window'];
    const pointers = args.map(a => Module.allocateUTF8(a));
    const argv = Module._malloc(4 * (args.length + 1));
    pointers.forEach((p, i) => Module.HEAP32[(argv >> 2) + i] = p);
    Module.HEAP32[(argv >> 2) + args.length] = 0;
    const free = () => {
      pointers.forEach(p => Module._free(p));
      Module._free(argv);
    };
    return Module.ccall('main', 'number', ['number', 'number'], [args.length, argv], { async: true })
      .then(status => { free(); return status; });
  }

  // Plays `bytes`, after ending the run that plays now, if any.
  function play(bytes) {
    next = bytes;
    lastPlayed = bytes;
    if (running) {
      Module._ruo_canvas_stop();
      return;
    }
    const loop = () => {
      const bytes = next;
      next = null;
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
        setPhase(status === 0 ? 'ended' : 'failed');
        return status;
      });
      return running;
    };
    loop();
  }

  function ready() {
    const start = bundled ? Promise.resolve(bundled) : fetch('ruo.kvf').then(response => {
      if (!response.ok) throw new Error(`ruo.kvf: ${response.status} ${response.statusText}`);
      return response.arrayBuffer();
    });
    start.then(buffer => {
      bundled = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
      play(bundled);
    }).catch(error => {
      setPhase('failed');
      say(`ruo: ${error.message}`);
    });
  }

  function playFile(file) {
    if (!file) return;
    file.arrayBuffer().then(buffer => play(new Uint8Array(buffer)),
                            error => say(`ruo: ${file.name}: ${error.message}`));
  }

  // Keys by position (KeyboardEvent.code), pressed and released. The browser keeps the keys it
  // needs: with Ctrl or Meta, and F5, F11 and F12. A held key's auto-repeat is no new press, as
  // in the window: a flood of repeats would only fill the keyboard's queue.
  function key(event, down) {
    if (state.phase !== 'playing' || !Module._ruo_canvas_key) return;
    const browsers = event.ctrlKey || event.metaKey || ['F5', 'F11', 'F12'].includes(event.code);
    let known = true;
    if (!event.repeat) {
      const code = Module.allocateUTF8(event.code);
      known = Module._ruo_canvas_key(code, down ? 1 : 0);
      Module._free(code);
    }
    if (known && !browsers) event.preventDefault();
  }
  window.addEventListener('keydown', event => key(event, true));
  window.addEventListener('keyup', event => key(event, false));

  function sendEscape() {
    for (const down of [true, false]) key({ code: 'Escape', preventDefault() {} }, down);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }

  document.getElementById('open').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    playFile(fileInput.files[0]);
    fileInput.value = '';
  });
  document.getElementById('esc').addEventListener('click', sendEscape);
  document.getElementById('full').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  again.addEventListener('click', () => play(lastPlayed));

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
    if (Module._ruo_canvas_hidden) Module._ruo_canvas_hidden(document.hidden ? 1 : 0);
    if (!document.hidden) state.shownAt = state.retrace;
  };
  document.addEventListener('visibilitychange', hidden);
  Module.onRuntimeInitialized = () => {
    hidden();
    ready();
  };

  new ResizeObserver(layout).observe(screen);
})();
