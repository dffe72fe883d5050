#!/usr/bin/env python3
"""How long the ravlin command line takes, whole process, for a tiny file,
beside pandoc and Miller on the same bytes.

The target: `./ravlin` (the checkout's script, which becomes the native
program) and the program itself take less wall time on a 10-byte file than
Miller and pandoc on the same bytes. Runs hyperfine when it is installed
(warm-up runs first), else times the runs itself. Prints the machine (CPU
model, cores, load average before and after) and every peer's figures from
the same run, then what each command costs apart from waiting for a core:
processor time, page faults (on a virtual machine each first touch of a
page is dear) and system calls (counted by strace when it is installed).

    python3 bench/cli_startup.py [--runs 60]
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "ravlin")
PROGRAM = os.path.join(os.path.dirname(HERE), "build", "cli", "ravlin")


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def load() -> str:
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def hyperfine(commands: dict, runs: int, env: dict, cwd: str) -> dict:
    """{name: [seconds per run]} measured by hyperfine."""
    out = os.path.join(cwd, "hyperfine.json")
    args = ["hyperfine", "-N", "--warmup", "5", "--runs", str(runs), "--export-json", out, "--style", "none"]
    for name, command in commands.items():
        args += ["--command-name", name, command]
    subprocess.run(args, check=True, env=env, cwd=cwd, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["times"] for r in results}


def timed(commands: dict, runs: int, env: dict, cwd: str) -> dict:
    """The same without hyperfine: each command run `runs` times after five
    warm-up runs, interleaved so that a change of load hits them alike."""
    times: dict = {name: [] for name in commands}
    for round_ in range(5 + runs):
        for name, command in commands.items():
            start = time.perf_counter()
            subprocess.run(command.split(), env=env, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
            if round_ >= 5:
                times[name].append(time.perf_counter() - start)
    return times


def costs(command: str, cwd: str, env: dict, runs: int = 20) -> tuple:
    """Median processor milliseconds and page faults of one process, and its
    system calls (None without strace)."""
    cpu, faults = [], []
    for _ in range(runs):
        process = subprocess.Popen(command.split(), cwd=cwd, env=env, stdout=subprocess.DEVNULL)
        _, _, usage = os.wait4(process.pid, 0)
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        faults.append(usage.ru_minflt + usage.ru_majflt)
    calls = None
    if shutil.which("strace"):
        traced = subprocess.run(["strace", "-f", "-c", *command.split()], cwd=cwd, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
        for line in traced.splitlines():
            if line.rstrip().endswith("total"):
                calls = int(line.split()[3])
    return statistics.median(cpu), statistics.median(faults), calls


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=60)
    args = parser.parse_args()

    env = dict(os.environ)
    env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
    subprocess.run([SCRIPT, "--version"], check=True, stdout=subprocess.DEVNULL)  # builds on first use
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "tiny.txt"), "wb") as f:
            f.write(b"Hello you\n")  # 10 bytes
        with open(os.path.join(tmp, "tiny.csv"), "wb") as f:
            f.write(b"ab,cd\n1,2\n")  # 10 bytes
        commands = {"./ravlin tiny.txt": f"{SCRIPT} tiny.txt", "./ravlin tiny.csv": f"{SCRIPT} tiny.csv",
                    "build/cli/ravlin tiny.csv": f"{PROGRAM} tiny.csv"}
        if shutil.which("pandoc"):
            commands["pandoc -t gfm tiny.txt"] = "pandoc -t gfm tiny.txt"
            commands["pandoc -f csv -t gfm tiny.csv"] = "pandoc -f csv -t gfm tiny.csv"
        if shutil.which("mlr"):
            commands["mlr --icsv --omd cat tiny.csv"] = "mlr --icsv --omd cat tiny.csv"
        print(f"machine: {cpu_model()}, {os.cpu_count()} cores; load average before: {load()}")
        tool = "hyperfine" if shutil.which("hyperfine") else "own timer"
        before = time.time()
        if tool == "hyperfine":
            times = hyperfine(commands, args.runs, env, tmp)
        else:
            times = timed(commands, args.runs, env, tmp)
        print(f"load average after: {load()}; {args.runs} runs each by {tool} in {time.time() - before:.1f} s")
        print(f"{'command':<32} {'median':>9} {'mean':>9} {'min':>9}")
        for name, values in times.items():
            ms = [v * 1000 for v in values]
            print(f"{name:<32} {statistics.median(ms):7.1f}ms {statistics.mean(ms):7.1f}ms {min(ms):7.1f}ms")
        print(f"\n{'command':<32} {'cpu':>9} {'faults':>7} {'syscalls':>9}")
        for name, command in [("build/cli/ravlin --version", f"{PROGRAM} --version"),
                              ("build/cli/ravlin tiny.txt", f"{PROGRAM} tiny.txt"), *commands.items()]:
            cpu, faults, calls = costs(command, tmp, env)
            print(f"{name:<32} {cpu:7.1f}ms {faults:7.0f} {'-' if calls is None else calls:>9}")
    ours = [statistics.median(times[name]) * 1000 for name in times if "ravlin" in name]
    peers = [statistics.median(times[name]) * 1000 for name in times if "ravlin" not in name]
    if not peers:
        print("no peer installed: nothing to compare with")
        return 0
    worst, best_peer = max(ours), min(peers)
    verdict = "meets" if worst < best_peer else "MISSES"
    print(f"ravlin's slowest median {worst:.1f} ms {verdict} the target (the fastest peer's {best_peer:.1f} ms)")
    return 0 if worst < best_peer else 1


if __name__ == "__main__":
    sys.exit(main())
