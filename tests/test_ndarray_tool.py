#!/usr/bin/env python3
"""Tests of tools/ndarray.py: reading, info, to-npy, plot, refused files and arguments, and a
fuzzer of mutated files: one line and a non-zero exit for anything that is not exactly a
sequence of records, never a traceback."""

import io
import os
import random
import re
import struct
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

try:
    import numpy as np
except ImportError:
    print("numpy is not installed: skipped (python3 -m pip install numpy matplotlib)")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import ndarray  # noqa: E402


def record(dims, values=()):
    b = struct.pack("<i", len(dims)) + struct.pack(f"<{len(dims)}i", *dims)
    return b + struct.pack(f"<{len(values)}f", *values)


def reference_shapes(data, itemsize=4):
    """The shapes of the records data holds, or None when it is not exactly a sequence of
    records: the format read on its own, apart from the tool."""
    def word(at):
        return int.from_bytes(data[at:at + 4], "little", signed=True)

    shapes, at = [], 0
    while at < len(data):
        if len(data) - at < 4:
            return None
        n = word(at)
        at += 4
        if not 0 <= n <= 64 or len(data) - at < 4 * n:
            return None
        dims = [word(at + 4 * k) for k in range(n)]
        at += 4 * n
        count = 1 if n and min(dims) > 0 else 0
        for d in dims:
            count *= d if count else 0
        if len(data) - at < count * itemsize:
            return None
        at += count * itemsize
        shapes.append(tuple(dims))
    return shapes or None


class ReadSizes:
    """open() for the tool that records how much each read asks for."""

    def __init__(self):
        self.largest = 0

    def __call__(self, path, mode="r", *args, **kwargs):
        f = open(path, mode, *args, **kwargs)
        read, sizes = f.read, self

        def checked_read(n=-1):
            sizes.largest = max(sizes.largest, n)
            return read(n)

        f.read = checked_read
        return f


class NdarrayTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "r.bin")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def run_tool(self, *argv, parsed=None):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            rc = ndarray.main(list(argv)) if parsed is None else ndarray.run(parsed)
        return rc, out.getvalue(), err.getvalue()

    def refused(self, err, what, rc, code=1):
        """One line naming the tool and the file, then what is wrong."""
        self.assertEqual(rc, code, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith(f"rozizade3-ndarray: {self.path}: "), err)
        self.assertIn(what, err)

    def test_reads_every_record_kind(self):
        # Shapes with a dim of 0 or below are headers without values, as fwrite_ndarray
        # writes them.
        self.write(record([2, 3], [0, 1, 2, 3, 4, 5]) + record([]) + record([3, 0])
                   + record([3, -2]) + record([4], [1, 2, 3, 4]) + record([1] * 64, [9]))
        recs = list(ndarray.read_records(self.path))
        self.assertEqual([d for d, _ in recs], [[2, 3], [], [3, 0], [3, -2], [4], [1] * 64])
        self.assertEqual(recs[0][1].shape, (2, 3))
        self.assertEqual(recs[0][1][1, 2], 5.0)
        self.assertIsNone(recs[1][1])  # an empty shape stores no value
        self.assertIsNone(recs[2][1])
        self.assertIsNone(recs[3][1])
        self.assertEqual(list(recs[4][1]), [1, 2, 3, 4])
        self.assertEqual(recs[5][1].size, 1)

    def test_refuses_a_structure_that_does_not_fit(self):
        good = record([2], [1, 2])
        cases = [  # (file, what the one line says)
            (b"", "empty file: no record"),
            (struct.pack("<i", 65) + struct.pack("<65i", *([1] * 65)) + b"\0" * 4,
             "record 0 claims 65 dims (0 to 64 allowed)"),
            (struct.pack("<i", -1) + good, "record 0 claims -1 dims"),
            (struct.pack("<i", 2**31 - 1), "record 0 claims 2147483647 dims"),
            (good + b"\0\0", "record 1 is truncated: its ndims lack 2 bytes"),
            # A value too many: its bytes (3.0f) are read as the next record's ndims.
            (good + record([2], [1, 2, 3]), "record 2 claims 1077936128 dims"),
            (record([2**31 - 1] * 64), "record 0 is truncated: its values lack"),
        ]
        for data, what in cases:
            self.write(data)
            for cmd in (["info"], ["to-npy", "-o", self.dir.name]):
                rc, out, err = self.run_tool(*cmd, self.path)
                self.refused(err, what, rc)
                self.assertEqual(out, "", "nothing is written for a refused file")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["r.bin"])

    def test_info(self):
        self.write(record([2, 2], [1, 2, 3, 4]) + record([]))
        rc, out, _ = self.run_tool("info", self.path)
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            "record 0: shape (2, 2), count 4, min 1, max 4, mean 2.5, std 1.11803",
            "record 1: shape (), count 0"])

    def test_dtype_is_a_number_type(self):
        self.write(struct.pack("<i", 1) + struct.pack("<i", 2) + struct.pack("<2i", -3, 7))
        for dtype in ("int33", "V3", "object", "U4", "S2", "", "f4,f4", "(2,)i4", "M8", "c8"):
            rc, out, err = self.run_tool("info", self.path, "--dtype", dtype)
            self.refused(err, "--dtype", rc, 2)
            self.assertEqual(out, "")
        for dtype in ("int32", "<i4", ">i4"):  # the file is little-endian whatever the name
            rc, out, err = self.run_tool("info", self.path, "--dtype", dtype)
            self.assertEqual(rc, 0, err)
            self.assertIn("count 2, min -3, max 7", out)
        rc, out, _ = self.run_tool("info", self.path, "--dtype", "uint16")
        self.assertEqual(rc, 1)  # 8 bytes hold 4 uint16 values, not 2

    def test_bad_arguments_are_one_line(self):
        for argv in (["info"], ["nope", "x"], ["info", "x", "--bogus"], ["plot", "x",
                     "--density", "cauchy"], []):
            err = io.StringIO()
            with redirect_stderr(err), redirect_stdout(io.StringIO()):
                with self.assertRaises(SystemExit) as stop:
                    ndarray.main(argv)
            self.assertEqual(stop.exception.code, 2)
            self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
            self.assertTrue(err.getvalue().startswith("rozizade3-ndarray: "), err.getvalue())

    def test_version_is_the_projects(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "CMakeLists.txt")) as f:
            version = re.search(r"project\(rozizade3 VERSION ([0-9.]+)", f.read()).group(1)
        out = io.StringIO()
        with redirect_stdout(out), self.assertRaises(SystemExit) as stop:
            ndarray.main(["--version"])
        self.assertEqual(stop.exception.code, 0)
        self.assertEqual(out.getvalue(), f"rozizade3-ndarray {version}\n")

    def test_truncated_record_names_the_record_and_missing_bytes(self):
        for data, missing in ((record([2, 2], [1, 2, 3, 4])[:-3], "values lack 3 bytes"),
                              (record([5])[:6], "dims lack 2 bytes"),
                              (b"\x01\x00", "ndims lack 2 bytes")):
            self.write(record([1], [7]) + data)
            rc, _, err = self.run_tool("info", self.path)
            self.assertEqual(rc, 1)
            self.assertIn("record 1 is truncated", err)
            self.assertIn(missing, err)

    def test_to_npy(self):
        self.write(record([2, 2], [1, 2, 3, 4]) + record([2], [5, 6]))
        rc, out, _ = self.run_tool("to-npy", self.path, "-o", self.dir.name)
        self.assertEqual(rc, 0)
        files = out.split()
        self.assertEqual(len(files), 2)
        np.testing.assert_array_equal(np.load(files[0]), [[1, 2], [3, 4]])
        self.assertEqual(np.load(files[1]).dtype, np.float32)

    def test_plot_writes_one_png_per_record(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        rng = np.random.default_rng(1)
        self.write(record([1000], rng.random(1000)) + record([1000], rng.standard_normal(1000)))
        rc, out, _ = self.run_tool("plot", self.path, "-o", self.dir.name)
        self.assertEqual(rc, 0)
        for png in out.split():
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_plot_plan_follows_what_a_record_holds(self):
        rng = np.random.default_rng(2)
        f32 = np.float32
        cases = [  # (dims, values, kind, curve)
            ([300, 400], rng.random(120000).astype(f32), "image", "uniform"),
            ([5000], rng.standard_normal(5000).astype(f32), "histogram", "normal"),
            ([5000], (rng.random(5000) * 7 + 3).astype(f32), "histogram", None),
            ([1000], np.sin(np.linspace(0, 6, 1000)).astype(f32), "line", None),
            ([1, 50], np.arange(50, dtype=f32), "line", None),
        ]
        for dims, values, kind, curve in cases:
            plan = ndarray.plot_plan(dims, values.reshape(dims))
            self.assertEqual((plan["kind"], plan["curve"]), (kind, curve), dims)
        # Integers: one bin per value over their own range.
        ints = rng.integers(-3, 9, 2000).astype(np.int32)
        plan = ndarray.plot_plan([2000], ints)
        self.assertEqual((plan["bins"], plan["range"], plan["curve"]), (12, (-3.5, 8.5), None))

    def test_errors_name_the_file_that_failed(self):
        self.write(record([2], [1, 2]))
        rc, _, err = self.run_tool("to-npy", self.path, "-o", "/proc/nope")
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith("rozizade3-ndarray: /proc/nope: "), err)
        rc, _, err = self.run_tool("info", os.path.join(self.dir.name, "missing.bin"))
        self.assertEqual(rc, 1)
        self.assertIn("missing.bin: ", err)

    def test_header_larger_than_the_file_is_reported_before_reading(self):
        self.write(record([100000, 100000]) + b"\x00" * 64)
        rc, _, err = self.run_tool("info", self.path)
        self.assertEqual(rc, 1)
        self.assertIn("record 0 is truncated: its values lack 39999999936 bytes", err)

    def test_fuzzed_files_are_read_exactly_or_refused_in_one_line(self):
        rng = random.Random(20261222)
        seeds = [
            record([3, 4], [i / 7 for i in range(12)]) + record([5], [1, -2, 3, -4, 5]),
            record([]) + record([2, 2, 2], range(8)) + record([]),
            record([1], [0]) * 3,  # zero values: read as ndims, they make 0-d records
            record([6], range(6)),
        ]
        interesting = [0, 1, 2, -1, 63, 64, 65, 2**31 - 1, -2**31, 1 << 20]
        verdicts = {True: 0, False: 0}
        sizes = ReadSizes()
        ndarray.open = sizes  # module globals come before the builtins
        self.addCleanup(delattr, ndarray, "open")
        info = ndarray.parser().parse_args(["info", self.path])  # parsed once: fast
        for n in range(3000):
            data = bytearray(rng.choice(seeds))
            kind = rng.randrange(5)
            if kind == 0:  # bit flips anywhere
                for _ in range(rng.randint(1, 3)):
                    data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
            elif kind == 1:  # a header word changed: every word of these files can be one
                at = 4 * rng.randrange(len(data) // 4)
                data[at:at + 4] = struct.pack("<i", rng.choice(interesting))
            elif kind == 2:  # truncated
                del data[rng.randrange(len(data)):]
            elif kind == 3:  # bytes over, or bytes in the middle
                at = rng.choice([len(data), rng.randrange(len(data))])
                data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 9)))
            else:  # bytes cut from the middle
                at = rng.randrange(len(data))
                del data[at:at + rng.randint(1, 8)]
            self.write(bytes(data))
            want = reference_shapes(bytes(data))
            sizes.largest = 0
            try:
                rc, out, err = self.run_tool(parsed=info)
            except BaseException as e:  # noqa: B902 - a traceback is the fault
                self.fail(f"mutation {n} ({kind}) of {bytes(data)!r}: {type(e).__name__}: {e}")
            what = f"mutation {n} ({kind}) of {bytes(data)!r}: rc {rc}, {out!r} {err!r}"
            # Python allocates what a read asks for: never more than the file (or one word).
            self.assertLessEqual(sizes.largest, max(len(data), 4), what)
            self.assertNotIn("Traceback", err, what)
            if want is None:
                self.assertNotEqual(rc, 0, what)
                self.assertEqual(out, "", what)
                self.assertEqual(err.count("\n"), 1, what)
                self.assertTrue(err.startswith(f"rozizade3-ndarray: {self.path}: "), what)
            else:
                self.assertEqual((rc, err), (0, ""), what)
                shapes = [tuple(int(d) for d in re.findall(r"-?\d+", line.split("shape ")[1]
                                                          .split(")")[0]))
                          for line in out.splitlines()]
                self.assertEqual(shapes, want, what)
            verdicts[want is not None] += 1
            if n % 10 == 0:  # to-npy gives the same verdict and one file per record
                outdir = os.path.join(self.dir.name, f"npy{n}")
                rc2, out2, _ = self.run_tool(
                    parsed=ndarray.parser().parse_args(["to-npy", self.path, "-o", outdir]))
                self.assertEqual(rc2 == 0, want is not None, what)
                self.assertEqual(len(out2.split()), len(want) if want else 0, what)
        # Both verdicts occur often enough for the table to mean something.
        self.assertGreater(min(verdicts.values()), 100, verdicts)

    def test_image_view_keeps_the_records_coordinates(self):
        cases = [  # (shape, strides, drawn shape, extent)
            ((5000, 5000), (5, 5), (1000, 1000), (-0.5, 4999.5, 4999.5, -0.5)),
            ((300, 400), (1, 1), (300, 400), (-0.5, 399.5, 299.5, -0.5)),
            ((2500, 999), (2, 1), (1250, 999), (-0.5, 998.5, 2499.5, -0.5)),
            ((2001, 10), (2, 1), (1001, 10), (-0.5, 9.5, 2001.5, -0.5)),
            ((3, 4, 5), (1, 1), (3, 20), (-0.5, 19.5, 2.5, -0.5)),
        ]
        for shape, strides, drawn, extent in cases:
            values = np.arange(np.prod(shape), dtype=np.float32).reshape(shape)
            img, got_extent, got_strides = ndarray.image_view(values)
            self.assertEqual((got_strides, img.shape, got_extent), (strides, drawn, extent))
            # A drawn pixel is the record's pixel at its own indices.
            r, c = img.shape[0] - 1, img.shape[1] - 1
            self.assertEqual(img[r, c], values.reshape(shape[0], -1)[r * strides[0],
                                                                     c * strides[1]])

    def test_plot_draws_images_with_equal_aspect_and_says_when_strided(self):
        try:
            import matplotlib
        except ImportError:
            self.skipTest("matplotlib is not installed")
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        for shape, strided in (((40, 60), False), ((2400, 30), True)):
            values = np.random.default_rng(3).random(shape).astype(np.float32)
            fig = ndarray.plot_record("r", 0, list(shape), values)
            ax = fig.axes[0]
            self.assertEqual(ax.get_aspect(), 1.0)
            self.assertEqual(ax.images[0].get_extent(),
                             [-0.5, shape[1] - 0.5, shape[0] - 0.5, -0.5])
            self.assertEqual("strided: 1 row in 2, 1 column in 1 drawn" in ax.get_title(), strided)
            plt.close(fig)

    def test_plot_survives_values_without_a_range(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        nan, inf = float("nan"), float("inf")
        self.write(record([2, 3], [nan] * 6) + record([2, 3], [inf, -inf, 1, 2, nan, 3])
                   + record([6], [nan] * 6) + record([6], [5] * 6))
        rc, out, err = self.run_tool("plot", self.path, "-o", self.dir.name)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(len(out.split()), 4)


if __name__ == "__main__":
    unittest.main()
