#!/usr/bin/env python3
"""Compile time of a .cu source through rozizade3-cxx, against the host compiler's compile of
the already translated source (the driver's own cost) and against nvcc for one architecture.

    python3 bench/bench_driver_compile.py build/rozizade3-cxx [source.cu] [--repeats 5]

Prints the median of each and the ratios; run on an idle machine for stable figures."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, repeats):
    samples = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        samples.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit("failed: " + " ".join(cmd) + "\n" + r.stderr)
    return statistics.median(samples)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("source", nargs="?",
                    default=os.path.join(here, "..", "tests", "driver", "sample_program.cu"))
    ap.add_argument("--repeats", type=int, default=5)
    a = ap.parse_args()
    src = os.path.abspath(a.source)
    inc = os.path.join(here, "..", "include")
    with tempfile.TemporaryDirectory() as tmp:
        translated = os.path.join(tmp, os.path.basename(src) + ".cpp")
        with open(translated, "w") as f:
            f.write('#line 1 "%s"\n' % src)
            f.write(subprocess.run([a.driver, "--translate", src], check=True,
                                   capture_output=True, text=True).stdout)
        # The same flags the driver passes, so that only the driver's own work differs.
        flags = ["-O2", "-DORVCU_BACKEND_CPU=1", "-ffp-contract=off", "-I" + inc,
                 "-I" + os.path.join(inc, "orvcu_cpu", "cuda"), "-I" + os.path.dirname(src),
                 "-std=c++17", "-fopenmp", "-include", "cuda_runtime.h"]
        obj = os.path.join(tmp, "o.o")
        host = timed(["c++", "-c"] + flags + [translated, "-o", obj], a.repeats)
        driver = timed([a.driver, "-O2", "-c", src, "-o", obj], a.repeats)
        print("host compiler, translated source: %.3f s" % host)
        print("rozizade3-cxx:                    %.3f s  (%.2fx the host compiler)"
              % (driver, driver / host))
        nvcc = shutil.which("nvcc")
        if nvcc:
            t = timed([nvcc, "-O2", "-arch=sm_75", "-c", src, "-o", obj], a.repeats)
            print("nvcc -arch=sm_75:                 %.3f s  (driver %.2fx nvcc)"
                  % (t, driver / t))


if __name__ == "__main__":
    main()
