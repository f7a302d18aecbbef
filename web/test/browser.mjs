// What the page's tests and benches share: the page served from 127.0.0.1, Debian's Chromium
// (or the one RUO_CHROMIUM names) driven by puppeteer-core, its processes as /proc shows them, and
// the picture hash of --picture-log.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.kvf': 'application/octet-stream',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// The precompressed files `make web` writes beside each served one, by preference.
const ENCODINGS = [['br', '.br'], ['gzip', '.gz']];

// Serves the files of `dir` (and nothing above it) on 127.0.0.1, on a port of the system's
// choosing, as a server that serves precompressed files does: a file's .br or .gz beside it when
// the browser accepts that encoding. Counts the requests, by path.
// Set `offline` on the returned object and every request fails as on a lost network.
export async function serve(dir) {
  const requests = [];
  const served = { offline: false };
  const server = createServer((request, response) => {
    if (served.offline) {
      request.socket.destroy();
      return;
    }
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    requests.push(path);
    const name = path === '/' ? 'index.html' : path.slice(1);
    if (name.includes('..') || name.includes('/')) {
      response.writeHead(404).end();
      return;
    }
    try {
      const accepted = String(request.headers['accept-encoding'] ?? '').split(/\s*,\s*/);
      const headers = { 'Content-Type': TYPES[extname(name)] ?? 'application/octet-stream',
                        'Cache-Control': 'no-store', Vary: 'Accept-Encoding' };
      let body = null;
      for (const [encoding, suffix] of ENCODINGS) {
        if (!accepted.includes(encoding) || !existsSync(join(dir, name + suffix))) continue;
        body = readFileSync(join(dir, name + suffix));
        headers['Content-Encoding'] = encoding;
        break;
      }
      body ??= readFileSync(join(dir, name));
      response.writeHead(200, headers);
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return Object.assign(served, {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise(resolve => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  });
}

// Chromium's processes, from /proc. The processes under `root`: pid -> { parent, cpu seconds,
// type }, the type being Chromium's --type (renderer, gpu-process, utility, zygote, ...) or
// "browser".
const TICKS = 100;  // USER_HZ
export const statFields = stat => stat.slice(stat.lastIndexOf(')') + 2).split(' ');
export const cpuSeconds = fields => (Number(fields[11]) + Number(fields[12])) / TICKS;
function processes() {
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const fields = statFields(readFileSync(`/proc/${entry}/stat`, 'utf8'));
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      all.set(Number(entry), { parent: Number(fields[1]), cpu: cpuSeconds(fields),
                               type: /--type=([a-z-]+)/.exec(cmdline)?.[1] ?? 'browser' });
    } catch {
      // gone meanwhile
    }
  }
  return all;
}
export function tree(root) {
  const all = processes();
  const under = pid => {
    for (let p = pid; p > 1; p = all.get(p)?.parent ?? 0) if (p === root) return true;
    return false;
  };
  return new Map([...all].filter(([pid]) => under(pid)));
}
export const renderers = root => new Set([...tree(root)].filter(([, p]) => p.type === 'renderer')
                                                        .map(([pid]) => pid));
// A number of /proc/PID/task/TASK/status (NaN when the process has gone).
export function status(pid, field, task = pid) {
  try {
    const text = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  } catch {
    return NaN;
  }
}
export const rssMb = pid => status(pid, 'VmRSS') / 1024;

function findChromium() {
  if (process.env.RUO_CHROMIUM) return process.env.RUO_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  throw new Error('no Chromium found: install Debian\'s chromium or set RUO_CHROMIUM');
}

// Headless Chromium with a fresh profile, kept off the network.
export async function launch(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'ruo-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`, ...extraArgs];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), args,
                                           headless: true, defaultViewport: null,
                                           userDataDir: profile, pipe: true });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// The hash of --picture-log: FNV-1a over the RGB bytes, 64 bits, as 16 hex digits; here over the
// picture the page's canvas holds, taken back to 320 x 400 from the whole numbers it is scaled
// by, after checking that every pixel of each block is the same. Given to the page as text, so
// that it runs there.
export const PAGE_PICTURE_HASH = `(() => {
  const c = document.getElementById('picture');
  const { x: sx, y: sy } = window.ruoPage.scale();
  const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  if (c.width !== 320 * sx || c.height !== 400 * sy) return 'canvas ' + c.width + 'x' + c.height;
  let hi = 0xcbf29ce4, lo = 0x84222325;
  for (let y = 0; y < 400; y += 1) {
    for (let x = 0; x < 320; x += 1) {
      const at = ((y * sy) * c.width + x * sx) * 4;
      for (let dy = 0; dy < sy; dy += 1) {
        for (let dx = 0; dx < sx; dx += 1) {
          const other = at + (dy * c.width + dx) * 4;
          for (let k = 0; k < 3; k += 1) {
            if (rgba[other + k] !== rgba[at + k]) return 'uneven block at ' + x + ',' + y;
          }
        }
      }
      for (let k = 0; k < 3; k += 1) {
        lo = (lo ^ rgba[at + k]) >>> 0;
        const low = lo * 0x1b3;
        const carry = Math.floor(low / 4294967296);
        hi = (Math.imul(hi, 0x1b3) + ((lo << 8) >>> 0) + carry) >>> 0;
        lo = low >>> 0;
      }
    }
  }
  return hi.toString(16).padStart(8, '0') + lo.toString(16).padStart(8, '0');
})()`;

// A --picture-log file as [{ refresh, hash }].
export function readPictureLog(file) {
  return readFileSync(file, 'utf8').trim().split('\n').map(line => {
    const [refresh, hash] = line.split(' ');
    return { refresh: Number(refresh), hash };
  });
}

// Retraces a second from [retrace, milliseconds] pairs: the slope of the least-squares line, so
// that a late report here and there (the page busy reading the canvas back) does not count.
export function retraceRate(times) {
  const n = times.length;
  const mx = times.reduce((a, [, t]) => a + t, 0) / n;
  const my = times.reduce((a, [r]) => a + r, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const [r, t] of times) {
    sxy += (t - mx) * (r - my);
    sxx += (t - mx) * (t - mx);
  }
  return (sxy / sxx) * 1000;
}
