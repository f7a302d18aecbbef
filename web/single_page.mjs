// Makes ruo.html, the page in one file that plays when opened straight from disk (file://): the
// page with its script, the program (ruo.js, and ruo.wasm in base64) and the bundled ruo.kvf (in
// base64) inlined. First the served page.js and ruo.js are minified with terser (Debian's
// node-terser, found through NODE_PATH): the source keeps page.js's comments and names, and
// emscripten leaves ruo.js's local names as they are; a sixth of their download goes.
//   NODE_PATH=/usr/share/nodejs node single_page.mjs DIR
//       reads DIR/index.html, page.js, ruo.js, ruo.wasm, ruo.kvf; writes DIR/page.js, ruo.js and
//       ruo.html
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node single_page.mjs DIR');
  process.exit(2);
}
const read = name => readFileSync(join(dir, name));
const { minify } = createRequire(import.meta.url)('terser');

// Both are scripts whose globals the other reads (Module, the page's hooks): only what is local
// is renamed. Minifying what is minified already changes nothing that matters.
for (const name of ['page.js', 'ruo.js']) {
  const { code } = await minify(read(name).toString(),
                                { ecma: 2020, compress: { passes: 2 }, mangle: true });
  writeFileSync(join(dir, `${name}.part`), code);
  renameSync(join(dir, `${name}.part`), join(dir, name));
}

// A script's text inside <script>: "</script" would end it early.
const inline = text => `<script>\n${text.replace(/<\/(script)/gi, '<\\/$1')}\n</script>`;
const base64 = name => read(name).toString('base64');
const decode = (variable, name) =>
  `window.${variable} = Uint8Array.from(atob('${base64(name)}'), c => c.charCodeAt(0));`;

let html = read('index.html').toString();
const replaceOnce = (from, to) => {
  if (!html.includes(from)) throw new Error(`index.html: no ${from}`);
  html = html.replace(from, () => to);
};
// Nothing to fetch: the policy of the page on disk allows no file at all.
replaceOnce(/<meta http-equiv="Content-Security-Policy" content="[^"]*">/.exec(html)?.[0] ?? 'CSP',
            `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; form-action 'none'; base-uri 'none'">`);
// The icons are files too; the page in one file has none (it is never installed).
html = html.replace(/<link rel="(icon|apple-touch-icon)"[^>]*>\n?/g, '');
replaceOnce('</title>', '</title>\n<link rel="icon" href="data:,">');
replaceOnce('<script src="page.js"></script>',
            inline(decode('ruoBundledKvf', 'ruo.kvf')) + '\n' + inline(read('page.js').toString()));
replaceOnce('<script src="ruo.js"></script>',
            inline(`Module.wasmBinary = Uint8Array.from(atob('${base64('ruo.wasm')}'), c => c.charCodeAt(0));`) +
            '\n' + inline(read('ruo.js').toString()));
const out = join(dir, 'ruo.html');
writeFileSync(`${out}.part`, html);
renameSync(`${out}.part`, out);
