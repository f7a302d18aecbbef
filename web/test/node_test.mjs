// The web build of ruo under node (web-node/, on the host's files) against the native build,
// both headless on the virtual clock: the same pictures (--picture-log), the same file requests
// of the unpacker (--trace), the same messages and exit status, on the bundled data file and on
// two hostile ones.
//   node --test web/test/node_test.mjs   with RUO_NATIVE and RUO_WEB_NODE naming the programs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { CASES, SOURCE_DIR, runDirectory } from './cases.mjs';

const native = process.env.RUO_NATIVE ?? join(SOURCE_DIR, 'build/release/ruo');
const webNode = process.env.RUO_WEB_NODE ?? join(SOURCE_DIR, 'build/web-cmake/web-node/ruo.js');

// Past the title (retraces 1 to 209) and one loop of the ten frames.
const RUN = ['--frontend=headless', '--clock=virtual', '--stop-after=450',
             '--picture-log=pictures.log', '--trace=trace.jsonl'];

function play(command, bytes) {
  const run = runDirectory(bytes);
  try {
    const result = spawnSync(command[0], [...command.slice(1), ...RUN],
                             { cwd: run.dir, encoding: 'utf8', timeout: 60_000 });
    const read = name => readFileSync(join(run.dir, name), 'utf8');
    return { status: result.status, stderr: result.stderr, pictures: read('pictures.log'),
             trace: read('trace.jsonl') };
  } finally {
    run.remove();
  }
}

for (const c of CASES) {
  test(`the web build plays the ${c.name} file as the native one does`, () => {
    const expected = play([native], c.bytes());
    const actual = play([process.execPath, webNode], c.bytes());
    assert.equal(actual.status, expected.status);
    assert.equal(actual.stderr, expected.stderr);
    assert.equal(actual.pictures, expected.pictures);
    assert.equal(actual.trace, expected.trace);
    assert.ok(expected.pictures.split('\n').length > 2, 'the title and more pictures');
  });
}
