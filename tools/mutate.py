#!/usr/bin/env python3
"""One-line mutations of chosen sources, each rebuilt and run against the test suite; lists
the mutants that survive (the suite still passes), which want a test or a reason.

    python3 tools/mutate.py src/cpu/fiber.cpp include/orvcu_cpu/warp.hpp --build build \\
        [--target T] [--tests REGEX] [--max 40] [--seed 1] [--list]

Each mutant changes one operator or constant on one line (a comparison flipped or loosened, an
arithmetic or logical operator swapped, a constant off by one, a statement dropped). The file
is restored after every mutant, also on Ctrl-C. Slow by nature: not part of CI."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time

# (pattern, replacement, name): applied to one occurrence on one line.
OPERATORS = [
    (r"(?<![<>=!])==(?!=)", "!=", "== to !="),
    (r"!=", "==", "!= to =="),
    (r"(?<![<>-])<=(?!>)", "<", "<= to <"),
    (r"(?<![<>-])>=", ">", ">= to >"),
    (r"(?<![<\-])<(?![<=])(?=\s*[\w(])", "<=", "< to <="),
    (r"(?<![>\-])>(?![>=])(?=\s*[\w(])", ">=", "> to >="),
    (r"&&", "||", "&& to ||"),
    (r"\|\|", "&&", "|| to &&"),
    (r"(?<=[\w)\]])\s\+\s(?=[\w(])", " - ", "+ to -"),
    (r"(?<=[\w)\]])\s-\s(?=[\w(])", " + ", "- to +"),
    (r"\+\+", "--", "++ to --"),
    (r"\btrue\b", "false", "true to false"),
    (r"\bfalse\b", "true", "false to true"),
    (r"(?<![\w.])1(?![\w.'])", "0", "1 to 0"),
    (r"(?<![\w.])0(?![\w.'x])", "1", "0 to 1"),
    (r"(?<![\w.])(32|31|64|1024|255|256)(?![\w.])", lambda m: str(int(m.group(1)) + 1),
     "constant + 1"),
]


def code_lines(text):
    """Indices of lines that hold code: not comments, directives or blank."""
    out, in_block = [], False
    for i, line in enumerate(text.split("\n")):
        s = line.strip()
        if in_block:
            if "*/" in s:
                in_block = False
            continue
        if s.startswith("/*"):
            in_block = "*/" not in s
            continue
        if not s or s.startswith("//") or s.startswith("#") or s.startswith("*"):
            continue
        if "static_assert" in s:
            continue
        out.append(i)
    return out


def strip_strings(line):
    """The line with string and character literals and trailing comments blanked, so that a
    mutation never lands inside them."""
    blank = re.sub(r'"(\\.|[^"\\])*"', lambda m: " " * len(m.group(0)), line)
    blank = re.sub(r"'(\\.|[^'\\])*'", lambda m: " " * len(m.group(0)), blank)
    k = blank.find("//")
    return blank if k < 0 else blank[:k] + " " * (len(blank) - k)


def mutants(path):
    text = open(path).read()
    lines = text.split("\n")
    for i in code_lines(text):
        line, visible = lines[i], strip_strings(lines[i])
        for pattern, repl, name in OPERATORS:
            for m in re.finditer(pattern, visible):
                r = repl(m) if callable(repl) else repl
                new = line[: m.start()] + r + line[m.end():]
                yield (path, i, name, new)
        s = line.strip()
        # Dropping a statement: an assignment or a call, never a declaration or a return.
        if s.endswith(";") and re.match(r"^[\w.\->\[\]*]+\s*(=|\+=|-=|\|=|&=|\()", s) and \
                not re.match(r"^(return|const|auto|int|unsigned|bool|std::|using)\b", s):
            yield (path, i, "statement dropped", re.match(r"^\s*", line).group(0) + ";")


def run(cmd, timeout):
    try:
        r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout, text=True)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return -1, "timeout"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="+")
    ap.add_argument("--build", default="build")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--target", default="", help="build only this target (default: all)")
    ap.add_argument("--tests", default="", help="ctest -R regex (default: every test)")
    ap.add_argument("--exclude", default="installed_package_example|configure_without_gtest",
                    help="ctest -E regex: the slow builds of whole projects, by default")
    ap.add_argument("--max", type=int, default=40, help="mutants to try, sampled")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=600, help="seconds per build or test run")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    a = ap.parse_args()

    pool = [m for f in a.files for m in mutants(f)]
    random.Random(a.seed).shuffle(pool)
    chosen = pool[: a.max]
    if a.list:
        for path, i, name, new in chosen:
            print("%s:%d: %s: %s" % (path, i + 1, name, new.strip()))
        return 0
    build = "cmake --build %s -j%d%s" % (a.build, a.jobs,
                                          " --target " + a.target if a.target else "")
    # The first failing test kills a mutant (a hang by the timeout, the same for every test).
    test = "ctest --test-dir %s -j%d --timeout 30 --stop-on-failure%s%s" % (
        a.build, a.jobs, " -R '%s'" % a.tests if a.tests else "",
        " -E '%s'" % a.exclude if a.exclude else "")
    rc, out = run(build, a.timeout)
    if rc != 0:
        sys.exit("the unmutated tree does not build:\n" + out[-2000:])
    rc, out = run(test, a.timeout)
    if rc != 0:
        sys.exit("the unmutated suite fails:\n" + out[-2000:])
    print("%d mutants of %d, %s" % (len(chosen), len(pool), ", ".join(a.files)))
    killed = survived = stillborn = 0
    survivors = []
    for n, (path, i, name, new) in enumerate(chosen, 1):
        backup = path + ".mutate-orig"
        shutil.copy2(path, backup)
        try:
            lines = open(path).read().split("\n")
            lines[i] = new
            open(path, "w").write("\n".join(lines))
            t0 = time.time()
            rc, out = run(build, a.timeout)
            if rc != 0:
                stillborn += 1
                verdict = "does not compile" if out != "timeout" else "build hangs"
            else:
                rc, _ = run(test, a.timeout)
                if rc == 0:
                    survived += 1
                    verdict = "SURVIVED"
                    survivors.append("%s:%d: %s: %s" % (path, i + 1, name, new.strip()))
                else:
                    killed += 1
                    verdict = "killed"
            print("[%d/%d] %s:%d %s: %s (%.0f s)" % (n, len(chosen), path, i + 1, name, verdict,
                                                     time.time() - t0), flush=True)
        finally:
            shutil.move(backup, path)
            os.utime(path)  # newer than the mutant's objects, so the next build redoes them
    run(build, a.timeout)  # leave the build matching the sources
    print("\nkilled %d, survived %d, did not compile %d" % (killed, survived, stillborn))
    if survivors:
        print("survivors:")
        for s in survivors:
            print("  " + s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
