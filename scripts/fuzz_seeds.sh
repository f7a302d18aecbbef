#!/usr/bin/env bash
# Makes the fuzz harnesses' seed corpora: real archives made by Debian's zip, 7z (p7zip-full),
# bsdtar (libarchive-tools) and Python's zipfile from a fixed set of files, the bundled
# data/ruo.kvf, hand-built archives like the tests' fixtures, and raw deflate streams (taken out of
# those archives and made with zlib at every level and strategy).
#
#   scripts/fuzz_seeds.sh OUT   puts them into OUT/corpus-ruo_kvf, OUT/corpus-ruo_unzip,
#                               OUT/corpus-inflate and OUT/corpus-inflate_paths (the same streams)
#
# The same tools give the same seeds: file times are fixed and every input is generated.
set -euo pipefail

out=${1:?usage: scripts/fuzz_seeds.sh OUT}
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in zip 7z bsdtar python3 zstd; do
  command -v "$tool" >/dev/null || { echo "fuzz_seeds: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C

# The files the archives hold.
python3 - "$work/files" <<'EOF'
import os, sys
d = sys.argv[1]
os.makedirs(os.path.join(d, "dir", "sub"))
words = b"the quick brown fox jumps over a lazy dog while ruo plays its loop".split()
x = 12345
def rand():
    global x
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    return x >> 16
text = b" ".join(words[rand() % len(words)] for _ in range(3000))
binary = bytes(rand() & 0xFF for _ in range(12000))
runs = b"".join(bytes([rand() & 0xFF]) * (1 + rand() % 300) for _ in range(120))
files = {
    "text.txt": text,
    "binary.bin": binary,
    "runs.dat": runs,
    "empty": b"",
    "one": b"x",
    "dir/sub/nested.txt": text[:700],
    "dir/frames.kvf": bytes((i * 7) % 251 for i in range(5578 * 2)),
}
for name, data in files.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
EOF
# zip and bsdtar store access times too, and reading a file may move its access time: every tool
# gets the files with fixed times.
fixed_times() { find "$work/files" -exec touch -h -d '2020-01-01 00:00:00' {} +; }

archives=$work/archives
mkdir -p "$archives"
(
  cd "$work/files"
  fixed_times
  zip -q -X -r "$archives/zip-default.zip" .
  fixed_times
  zip -q "$archives/zip-extras.zip" text.txt dir/sub/nested.txt dir/frames.kvf
  fixed_times
  zip -q -0 "$archives/zip-stored.zip" text.txt one empty
  fixed_times
  zip -q -9 "$archives/zip-best.zip" runs.dat binary.bin
  fixed_times
  zip -q -1 -z "$archives/zip-comment.zip" text.txt <<<"an archive comment"
  fixed_times
  7z a -bd -tzip -mx=9 "$archives/7z-ultra.zip" text.txt runs.dat >/dev/null
  fixed_times
  7z a -bd -tzip -mx=1 "$archives/7z-fast.zip" dir/sub/nested.txt dir/frames.kvf one >/dev/null
  fixed_times
  7z a -bd -tzip -mm=Copy "$archives/7z-copy.zip" text.txt empty >/dev/null
  fixed_times
  # The methods and encryptions decoded on the host (the fuzz harness gives the password
  # "secret").
  7z a -bd -tzip -mm=BZip2 "$archives/7z-bzip2.zip" text.txt runs.dat >/dev/null
  fixed_times
  7z a -bd -tzip -mm=LZMA "$archives/7z-lzma.zip" text.txt dir/sub/nested.txt one >/dev/null
  fixed_times
  7z a -bd -tzip -mem=AES256 -psecret "$archives/7z-aes256.zip" text.txt runs.dat >/dev/null
  fixed_times
  7z a -bd -tzip -mx=0 -mem=AES128 -psecret "$archives/7z-aes128-stored.zip" one text.txt >/dev/null
  fixed_times
  7z a -bd -tzip -mem=ZipCrypto -psecret "$archives/7z-zipcrypto.zip" text.txt empty >/dev/null
  fixed_times
  zip -q -e -P secret "$archives/zip-encrypted.zip" text.txt one
  fixed_times
  zstd -q -19 -c text.txt >"$work/text.zst"
  zstd -q -1 -c runs.dat >"$work/runs.zst"
  fixed_times
  # bsdtar stores the change time, which no one can set: it packs from a ustar archive of the
  # files, which carries their modification times only.
  bsdtar --format ustar -cf "$work/files.tar" text.txt dir/sub/nested.txt dir/frames.kvf runs.dat one
  bsdtar --format zip -cf "$archives/bsdtar-deflate.zip" @"$work/files.tar"
  fixed_times
  bsdtar --format zip --options zip:compression=store -cf "$archives/bsdtar-store.zip" \
    @"$work/files.tar"
)

# Python's zipfile, and archives built field by field as the tests build them.
python3 - "$work/files" "$archives" <<'EOF'
import os, struct, sys, zipfile, zlib
files, out = sys.argv[1], sys.argv[2]
text = open(os.path.join(files, "text.txt"), "rb").read()
runs = open(os.path.join(files, "runs.dat"), "rb").read()
stamp = (2020, 1, 1, 0, 0, 0)

def write(name, entries, comment=b""):
    with zipfile.ZipFile(os.path.join(out, name), "w") as z:
        for arcname, data, method, level in entries:
            info = zipfile.ZipInfo(arcname, stamp)
            info.compress_type = method
            z.writestr(info, data, compresslevel=level)
        z.comment = comment

D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
write("py-deflated.zip", [("text.txt", text, D, 6), ("runs.dat", runs, D, 9)])
write("py-bzip2.zip", [("text.txt", text, zipfile.ZIP_BZIP2, 9), ("runs.dat", runs, zipfile.ZIP_BZIP2, 1)])
write("py-lzma.zip", [("text.txt", text, zipfile.ZIP_LZMA, None), ("one", b"x", zipfile.ZIP_LZMA, None)])
write("py-stored.zip", [("a/b/c.dat", text[:3000], S, None), ("empty", b"", S, None)])
write("py-dir-entry.zip", [("docs/", b"", S, None), ("docs/readme", b"read me", D, 6)])
write("py-signature-in-comment.zip", [("m", text[:500], D, 1)], b"PK\x05\x06 in the comment")
write("py-unsafe-names.zip", [("../link", b"up", S, None), ("/abs/link", b"abs", S, None),
                              ("..", b"dots", S, None), ("link", b"in", D, 6),
                              ("a\\b", b"back", S, None)])
# Members named like the temporary files ruo-unzip writes before a file is whole.
write("py-temporary-like-names.zip", [(".ruo-unzip-in", b"a member", S, None),
                                      ("d/.ruo-unzip-1-2", text[:900], D, 6)])

def raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()

def archive(members, comment=b"", count=None):
    """members: (name, data as stored, method, crc, local extra, central extra[, size]); the
    uncompressed size defaults to the data's for a stored member, else 0"""
    body, directory = b"", b""
    for m in members:
        name, data, method, crc, lextra, cextra = m[:6]
        size = m[6] if len(m) > 6 else (len(data) if method == 0 else 0)
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(data), size,
                            len(name), len(lextra)) + name + lextra + data
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, method, 0, 0,
                                 crc, len(data), size, len(name), len(cextra), 0, 0, 0, 0,
                                 offset) + name + cextra
    n = len(members) if count is None else count
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(directory), len(body),
                      len(comment)) + comment
    return body + directory + end

def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

# zstd (93, and its old number 20) and xz (95) members, which no archiver here writes.
import lzma
work = os.path.dirname(files)
text_zst = open(os.path.join(work, "text.zst"), "rb").read()
runs_zst = open(os.path.join(work, "runs.zst"), "rb").read()
save("fixture-zstd.zip",
     archive([(b"text.txt", text_zst, 93, zlib.crc32(text), b"", b"", len(text)),
              (b"runs.dat", runs_zst, 20, zlib.crc32(runs), b"", b"", len(runs))]))
save("fixture-xz.zip",
     archive([(b"text.txt", lzma.compress(text[:5000]), 95, zlib.crc32(text[:5000]), b"", b"",
               5000)]))

frames = bytes((i * 13) % 256 for i in range(55780))
save("fixture-stored-animation.zip",
     archive([(b"anim.kvf", frames, 0, zlib.crc32(frames), b"", b"")]))
save("fixture-deflated-animation.zip",
     archive([(b"anim.kvf", raw(frames, 9), 8, zlib.crc32(frames), b"", b"", len(frames))]))
save("fixture-extra-fields.zip",
     archive([(b"x", raw(text[:900]), 8, zlib.crc32(text[:900]), b"L" * 28, b"C" * 24, 900)]))
save("fixture-two-members.zip",
     archive([(b"first", text[:100], 0, zlib.crc32(text[:100]), b"", b""),
              (b"second", raw(runs), 8, zlib.crc32(runs), b"", b"", len(runs))]))
save("fixture-crc-mismatch.zip", archive([(b"bad", b"data", 0, 1, b"", b"")]))
save("fixture-method-6.zip", archive([(b"m6", raw(text[:200]), 6, 0, b"", b"")]))
save("fixture-empty.zip", archive([]))
save("fixture-end-record-only.bin", struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0))
# Two central entries over one member's data.
one = raw(runs, 9)
body = archive([(b"a", one, 8, zlib.crc32(runs), b"", b"", len(runs))])
entry = body[len(body) - 22 - 47:len(body) - 22]
save("fixture-overlapping.zip", body[:len(body) - 22] + entry.replace(b"a", b"b", 1) +
     struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, 2 * len(entry), len(body) - 22 - 47, 0))
EOF

# The seeds join what earlier runs added to the corpora.
mkdir -p "$out/corpus-ruo_kvf" "$out/corpus-ruo_unzip" "$out/corpus-inflate"
cp "$archives"/* "$out/corpus-ruo_kvf/"
cp "$archives"/* "$out/corpus-ruo_unzip/"
if [ -f "$root/data/ruo.kvf" ]; then
  cp "$root/data/ruo.kvf" "$out/corpus-ruo_kvf/bundled-ruo.kvf"
  cp "$root/data/ruo.kvf" "$out/corpus-ruo_unzip/bundled-ruo.zip"
fi
if [ -d "$root/fuzz/seeds" ]; then
  for d in "$root"/fuzz/seeds/*/; do
    name=$(basename "$d")
    [ -d "$out/corpus-$name" ] && cp "$d"* "$out/corpus-$name/" 2>/dev/null || true
  done
fi

# Raw deflate streams: every deflated member of the archives above, and zlib's output for the
# files at every level with every strategy.
python3 - "$work/files" "$out/corpus-ruo_kvf" "$out/corpus-inflate" <<'EOF'
import os, struct, sys, zlib
files, archives, out = sys.argv[1:4]
n = 0
def save(data):
    global n
    with open(os.path.join(out, "stream-%03d" % n), "wb") as f:
        f.write(data)
    n += 1
for name in sorted(os.listdir(archives)):
    blob = open(os.path.join(archives, name), "rb").read()
    at = blob.find(b"PK\x03\x04")
    while at >= 0 and at + 30 <= len(blob):
        method, size = struct.unpack_from("<H", blob, at + 8)[0], struct.unpack_from("<I", blob, at + 18)[0]
        nlen, mlen = struct.unpack_from("<HH", blob, at + 26)
        start = at + 30 + nlen + mlen
        if method == 8 and 0 < size <= 65536:
            save(blob[start:start + size])
        at = blob.find(b"PK\x03\x04", at + 4)
inputs = [open(os.path.join(files, f), "rb").read() for f in ("text.txt", "binary.bin", "runs.dat", "one")]
inputs.append(b"")
# Bytes drawn evenly from 64, 128 and 248 values, with a few repeats: blocks whose literals are
# nearly all 6, 7 or 8 bits long, which the decoder runs through at a constant shift.
x = 777
def draw(k):
    global x
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    return (x >> 16) % k
for values in (64, 128, 248):
    data = bytearray()
    while len(data) < 20000:
        if draw(40) == 0 and len(data) > 64:
            at = len(data) - 1 - draw(min(len(data) - 8, 4000))
            data += data[at:at + 4 + draw(8)]
        else:
            data.append(draw(values))
    inputs.append(bytes(data))
strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
for i, data in enumerate(inputs):
    for level in range(10):
        for strategy in (strategies if level in (1, 6, 9) else strategies[:1]):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            save(c.compress(data[:20000]) + c.flush())
# Hand-made, bit by bit: empty fixed blocks; an empty final stored block after a fixed block.
class Bits:
    def __init__(self):
        self.value, self.count = 0, 0
    def put(self, v, n):
        self.value |= v << self.count
        self.count += n
    def align(self):
        self.count = (self.count + 7) // 8 * 8
    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")
b = Bits()
for final in [0] * 15 + [1]:
    b.put(final, 1); b.put(1, 2); b.put(0, 7)   # BFINAL, BTYPE 1, end of block (7 zero bits)
save(b.bytes())
b = Bits()
b.put(0, 1); b.put(1, 2); b.put(0, 7)
b.put(1, 1); b.put(0, 2); b.align(); b.put(0, 16); b.put(0xFFFF, 16)
save(b.bytes())
EOF

# The differential harness starts from the same streams.
mkdir -p "$out/corpus-inflate_paths"
cp "$out/corpus-inflate"/* "$out/corpus-inflate_paths/"

for d in "$out"/corpus-*; do
  echo "fuzz_seeds: $(ls "$d" | wc -l) seeds in $d"
done
