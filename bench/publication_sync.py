#!/usr/bin/env python3
"""What making a published output durable costs.

Publication syncs the data of every file it writes (the Markdown, the
manifest, each picture) before any of them gets its name, and the names of
the output directory and the media folder before and after the manifest's,
so that a power cut never leaves a manifest beside files it does not
describe. This converts a small text file and a DOCX with 5,000 pictures
with `build/cli/ravlin ... -o out/NAME.md`, each run into a fresh output
(and again with --overwrite over the previous one), once as built and once
with the sync calls made no-ops by a preloaded library (fsync, fdatasync,
sync_file_range, syncfs, sync: what publication did before it synced),
interleaved (each first in every other run) so that a change of load hits
both alike. Before each run the
previous run's writes are flushed (untimed), so that no run pays for
another's.

Printed: the machine (processor, cores, load average), then per case the
median wall time of both, their difference, the median time the synced runs
spent inside the sync calls (timed by another preloaded library: the cost
of the sync step itself, which the difference of two noisy medians only
estimates), and the load average then.

    python3 bench/publication_sync.py [--runs 8] [--pictures 5000] [--picture-kib 16]
"""

from __future__ import annotations

import argparse
import io
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from text_csv_speed import machine  # noqa: E402

PROGRAM = os.path.join(os.path.dirname(HERE), "build", "cli", "ravlin")

NO_SYNC = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>
__attribute__((visibility("default"))) int fsync(int fd) { (void)fd; return 0; }
__attribute__((visibility("default"))) int fdatasync(int fd) { (void)fd; return 0; }
__attribute__((visibility("default"))) int syncfs(int fd) { (void)fd; return 0; }
__attribute__((visibility("default"))) void sync(void) {}
__attribute__((visibility("default"))) int sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags) {
  (void)fd; (void)at; (void)n; (void)flags; return 0;
}
"""

# Forwards the same calls and keeps the time spent in them, written to
# $SYNC_TIME_FILE after each but sync_file_range, which starts a file's
# write-back and is never the last (the program ends with _exit: no
# destructor runs). The file is on a tmpfs where there is one, so that
# writing it touches no disk.
TIMED = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static double spent;
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }
static void note(double since, int write_out) {
  spent += now() - since;
  const char* file = getenv("SYNC_TIME_FILE");
  if (!write_out) return;
  if (file == NULL) return;
  char text[64];
  int n = snprintf(text, sizeof text, "%.3f\n", spent);
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) { if (write(fd, text, (size_t)n) != n) {} close(fd); }
}
#define TIMED1(name) __attribute__((visibility("default"))) int name(int fd) { \
  double s = now(); int r = ((int (*)(int))dlsym(RTLD_NEXT, #name))(fd); note(s, 1); return r; }
TIMED1(fsync)
TIMED1(fdatasync)
TIMED1(syncfs)
__attribute__((visibility("default"))) void sync(void) {
  double s = now(); ((void (*)(void))dlsym(RTLD_NEXT, "sync"))(); note(s, 1);
}
__attribute__((visibility("default"))) int sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags) {
  double s = now();
  int r = ((int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range"))(fd, at, n, flags);
  note(s, 0);
  return r;
}
"""

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def png(rng: random.Random, size: int) -> bytes:
    """A 1x1 PNG of a random colour followed by `size` random bytes, so that
    every picture is a distinct file of about that size."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixel = zlib.compress(bytes([0]) + rng.randbytes(3))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", pixel) + chunk(b"IEND", b"") + rng.randbytes(size))


def docx_with_pictures(count: int, size: int) -> bytes:
    rng = random.Random(count)
    body = "".join(
        f'<w:p><w:r><w:t>Picture {i}</w:t></w:r><w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="picture {i}"/>'
        f'<a:blip xmlns:a="urn:a" r:embed="rId{i}"/></w:drawing></w:r></w:p>' for i in range(1, count + 1))
    rels = "".join(f'<Relationship Id="rId{i}" Type="{R}/image" Target="media/{i}.png"/>'
                   for i in range(1, count + 1))
    def pictures(z):
        z.writestr("word/_rels/document.xml.rels", f'<Relationships xmlns="{PKG}">{rels}</Relationships>')
        for i in range(1, count + 1):
            z.writestr(f"word/media/{i}.png", png(rng, size), compress_type=zipfile.ZIP_STORED)

    return docx_bytes(body, pictures)


def docx_bytes(body: str, more=None) -> bytes:
    """A DOCX whose document holds `body`; `more(z)` adds further entries."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{R}/officeDocument" '
                                  'Target="/word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}</w:body></w:document>')
        if more is not None:
            more(z)
    return buffer.getvalue()


def timed(command: list[str], cwd: str, env: dict) -> float:
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return seconds


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("--pictures", type=int, default=5000)
    parser.add_argument("--picture-kib", type=int, default=16)
    args = parser.parse_args()
    if not os.path.exists(PROGRAM):
        sys.exit(f"{PROGRAM} is not built: run scripts/build")
    print(machine())
    with tempfile.TemporaryDirectory(dir=os.path.dirname(HERE)) as where:
        # The outputs go to the checkout's file system (not a tmpfs /tmp,
        # which has nothing to sync).
        shims = {}
        for name, text in (("nosync", NO_SYNC), ("timed", TIMED)):
            source = os.path.join(where, name + ".c")
            with open(source, "w") as f:
                f.write(text)
            shims[name] = os.path.join(where, name + ".so")
            subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shims[name], source, "-ldl"], check=True)
        with open(os.path.join(where, "notes.txt"), "w") as f:
            f.write("A small note.\n\n" + "Some words in a paragraph. " * 40 + "\n")
        with open(os.path.join(where, "pictures.docx"), "wb") as f:
            f.write(docx_with_pictures(args.pictures, args.picture_kib * 1024))
        limits = ["--limit", f"max_resources={args.pictures + 10}",
                  "--limit", f"max_archive_entries={args.pictures + 20}"]
        inputs = [("small text (1 KB)", "notes.txt", []),
                  (f"DOCX, {args.pictures} pictures of {args.picture_kib} KiB", "pictures.docx", limits)]
        env = dict(os.environ)
        spent_dir = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else where)
        spent_file = os.path.join(spent_dir, "spent")

        def preloading(shim: str, **extra) -> dict:
            return dict(env, LD_PRELOAD=":".join(p for p in (env.get("LD_PRELOAD"), shim) if p), **extra)
        without = preloading(shims["nosync"])
        synced_env = preloading(shims["timed"], SYNC_TIME_FILE=spent_file)
        print(f"{'input':<36} {'output':<10} {'no sync ms':>11} {'synced ms':>10} {'difference':>11} "
              f"{'in syncs ms':>12} {'load':>6}")
        for label, name, extra in inputs:
            for overwrite in (False, True):
                times = {"no sync": [], "synced": []}
                in_syncs = []
                for run in range(args.runs):
                    # Each mode first in every other run: what one run
                    # leaves the next (write-back, freed blocks) hits both.
                    modes = [("no sync", without), ("synced", synced_env)]
                    for mode, mode_env in modes if run % 2 == 0 else reversed(modes):
                        out = os.path.join(where, "out")
                        if not overwrite:
                            shutil.rmtree(out, ignore_errors=True)
                        os.sync()
                        command = [PROGRAM, *extra, name, "-o", "out/result.md"]
                        if overwrite:
                            command.append("--overwrite")
                            if not os.path.exists(out):
                                timed(command, where, env)
                                os.sync()
                        if os.path.exists(spent_file):
                            os.remove(spent_file)
                        times[mode].append(timed(command, where, mode_env))
                        if mode == "synced":
                            with open(spent_file) as f:
                                in_syncs.append(float(f.read()))
                plain = statistics.median(times["no sync"]) * 1000
                synced = statistics.median(times["synced"]) * 1000
                print(f"{label:<36} {'overwrite' if overwrite else 'fresh':<10} {plain:11.1f} {synced:10.1f} "
                      f"{synced - plain:11.1f} {statistics.median(in_syncs):12.1f} {os.getloadavg()[0]:6.2f}",
                      flush=True)
        shutil.rmtree(spent_dir)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
