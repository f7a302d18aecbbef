#!/usr/bin/env python3
"""ruo-unzip over many varied archives with --jobs 2, 4 and all against --jobs=1.

Usage: bench/unzip_jobs_many_archives.py RUO_UNZIP [COUNT] [SEED]

Makes COUNT (default 200) archives in a temporary folder: 1 to 400 members each, stored,
deflated, bzip2 and LZMA mixed, in folders (in half of them with the folders' own entries, and
now and then a file where a folder is), of 0 bytes to a few MB, some ZipCrypto-encrypted
(password "secret"), some with a CRC or a data byte made wrong, some with a name twice. Each is
extracted (-d) and tested (-t) with --jobs=1, 2, 4 and the default (every CPU); the standard
output, standard error, status and output tree of each must be those of --jobs=1. Built with
ThreadSanitizer (make build-tsan: build/tsan/ruo-unzip, with TSAN_OPTIONS=halt_on_error=1 set
here), a race ends the run with status 66 and its report on standard error, which this script
prints. Exit status 0 when every run agreed.
"""

import hashlib
import os
import random
import subprocess
import sys
import tempfile
import warnings
import zipfile

warnings.simplefilter("ignore")

METHODS = [zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]


def member_bytes(rng, i):
    kind = rng.randrange(10)
    if kind == 0:
        return b""
    if kind == 1:
        return rng.randbytes(rng.randrange(1, 50_000))
    if kind == 2:
        return b"".join(b"%08d of a larger member\n" % k for k in range(rng.randrange(1, 150_000)))
    return (b"line %d of member %d\n" % (rng.randrange(100), i)) * rng.randrange(1, 2_000)


def make_archive(rng, path, work):
    count = rng.choice([1, 2, 5, 30, 80, 200, 400])
    names = []
    with_folders = rng.random() < 0.5
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            name = "d%d/m%04d" % (rng.randrange(8), i)
            if with_folders and rng.random() < 0.3:
                name = "d%d/s%d/m%04d" % (rng.randrange(8), rng.randrange(4), i)
            if i > 0 and rng.random() < 0.02:
                name = names[rng.randrange(len(names))]
            if with_folders and rng.random() < 0.01:
                # A file where a folder is (or is to be).
                name = "d%d/s%d" % (rng.randrange(8), rng.randrange(4))
            names.append(name)
            method = rng.choice(METHODS) if rng.random() < 0.5 else zipfile.ZIP_DEFLATED
            z.writestr(name, member_bytes(rng, i), compress_type=method)
            if with_folders and rng.random() < 0.1:
                # A folder's own entry, before or after files in it, with its mode and time.
                folder = rng.choice(["d%d/" % rng.randrange(8),
                                     "d%d/s%d/" % (rng.randrange(8), rng.randrange(4))])
                info = zipfile.ZipInfo(folder, date_time=(2001, 2, 3, 4, 5, rng.randrange(0, 60, 2)))
                info.external_attr = ((0o40000 | rng.choice([0o755, 0o750, 0o700])) << 16) | 0x10
                z.writestr(info, b"")
    data = bytearray(open(path, "rb").read())
    if rng.random() < 0.3:
        # A central entry's CRC made wrong.
        entries = [k for k in range(len(data)) if data[k : k + 4] == b"PK\x01\x02"]
        data[rng.choice(entries) + 16] ^= 0x5A
    if rng.random() < 0.3:
        # A byte of some member's data.
        headers = [k for k in range(len(data)) if data[k : k + 4] == b"PK\x03\x04"]
        at = rng.choice(headers) + 30 + 10 + rng.randrange(40)
        if at < len(data):
            data[at] ^= 0xFF
    open(path, "wb").write(data)
    if rng.random() < 0.2:
        # ZipCrypto members added by Info-ZIP's zip.
        src = os.path.join(work, "enc")
        os.makedirs(src, exist_ok=True)
        for i in range(rng.randrange(1, 40)):
            open(os.path.join(src, "e%02d" % i), "wb").write(member_bytes(rng, i))
        subprocess.run(["zip", "-q", "-r", "-e", "-P", "secret", path, "."], cwd=src, check=True)
        subprocess.run(["rm", "-rf", src], check=True)


def tree(folder):
    out = {}
    for top, dirs, files in os.walk(folder):
        for d in dirs:
            st = os.lstat(os.path.join(top, d))
            # A folder's time where the archive gave it one (2001); the others are as old as
            # they are.
            given = st.st_mtime < 1_000_000_000
            out[os.path.relpath(os.path.join(top, d), folder) + "/"] = (
                st.st_mode, st.st_mtime_ns if given else None)
        for f in files:
            p = os.path.join(top, f)
            st = os.lstat(p)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, folder)] = (st.st_mode, st.st_mtime_ns,
                                                   hashlib.sha256(fh.read()).hexdigest())
    return out


def run(binary, jobs, args, cwd):
    env = dict(os.environ, TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1")
    command = [binary] + ([jobs] if jobs else []) + ["-P", "secret"] + args
    r = subprocess.run(command, cwd=cwd, capture_output=True, env=env)
    return r.returncode, r.stdout, r.stderr


def main():
    binary = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 22)
    bad = 0
    with tempfile.TemporaryDirectory() as work:
        for n in range(count):
            archive = os.path.join(work, "a%03d.zip" % n)
            make_archive(rng, archive, work)
            for mode in (["-t", archive], ["-q", archive, "-d", "out"]):
                results = {}
                for jobs in ["--jobs=1", "--jobs=2", "--jobs=4", None]:
                    out = os.path.join(work, "out")
                    subprocess.run(["rm", "-rf", out], check=True)
                    status, stdout, stderr = run(binary, jobs, mode, work)
                    if b"ThreadSanitizer" in stderr or status == 66:
                        print("a%03d.zip %s %s: a race\n%s" % (n, jobs, mode[0], stderr.decode()))
                        return 1
                    results[jobs] = (status, stdout, stderr, tree(out))
                print("a%03d.zip %s: %s" % (n, mode[0], "ran" if len(set(map(repr, results.values()))) == 1 else "DIFFERS"), flush=True)
                for jobs, r in results.items():
                    if r != results["--jobs=1"]:
                        bad += 1
                        print("a%03d.zip %s %s differs from --jobs=1" % (n, jobs, mode[0]))
    print("%d archives, %d runs each: %s" % (count, 8, "all agree" if bad == 0 else "%d differ" % bad))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
