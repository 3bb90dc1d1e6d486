#!/usr/bin/env python3
"""Tests of tools/ndarray.py: reading, info, to-npy, plot, truncated records."""

import io
import os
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


class NdarrayTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "r.bin")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def run_tool(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            rc = ndarray.main(list(argv))
        return rc, out.getvalue(), err.getvalue()

    def test_reads_every_record_kind(self):
        self.write(record([2, 3], [0, 1, 2, 3, 4, 5]) + record([3, 0]) + record([3, -2])
                   + record([]) + record([4], [1, 2, 3, 4]))
        recs = list(ndarray.read_records(self.path))
        self.assertEqual([d for d, _ in recs], [[2, 3], [3, 0], [3, -2], [], [4]])
        self.assertEqual(recs[0][1].shape, (2, 3))
        self.assertEqual(recs[0][1][1, 2], 5.0)
        self.assertIsNone(recs[1][1])
        self.assertIsNone(recs[3][1])  # an empty shape stores no value
        self.assertEqual(list(recs[4][1]), [1, 2, 3, 4])

    def test_info(self):
        self.write(record([2, 2], [1, 2, 3, 4]) + record([3, 0]))
        rc, out, _ = self.run_tool("info", self.path)
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            "record 0: shape (2, 2), count 4, min 1, max 4, mean 2.5, std 1.11803",
            "record 1: shape (3, 0), count 0"])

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
        self.assertTrue(err.startswith("/proc/nope: "), err)
        rc, _, err = self.run_tool("info", os.path.join(self.dir.name, "missing.bin"))
        self.assertEqual(rc, 1)
        self.assertIn("missing.bin: ", err)

    def test_header_larger_than_the_file_is_reported_before_reading(self):
        self.write(record([100000, 100000]) + b"\x00" * 64)
        rc, _, err = self.run_tool("info", self.path)
        self.assertEqual(rc, 1)
        self.assertIn("record 0 is truncated: its values lack 39999999936 bytes", err)


if __name__ == "__main__":
    unittest.main()
