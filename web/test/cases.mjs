// The data files both builds are compared on: the bundled one and two hostile ones, made in a
// fresh directory each.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUNDLED = readFileSync(join(SOURCE_DIR, 'data', 'ruo.kvf'));

// The end of the archive cut off: no central directory, the animation incomplete.
export function truncated() {
  return BUNDLED.subarray(0, 20000);
}

// A hundred bytes of the first member's compressed data flipped.
export function scrambled() {
  const bytes = Buffer.from(BUNDLED);
  for (let i = 3000; i < 3100; i += 1) bytes[i] ^= 0x5a;
  return bytes;
}

export const CASES = [
  { name: 'bundled', bytes: () => BUNDLED },
  { name: 'truncated', bytes: truncated },
  { name: 'scrambled', bytes: scrambled },
];

// A fresh directory holding ruo.kvf with these bytes; remove() takes it away.
export function runDirectory(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'ruo-web-test-'));
  mkdirSync(dir, { recursive: true });
  if (bytes) writeFileSync(join(dir, 'ruo.kvf'), bytes);
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
