#!/usr/bin/env python3
"""Read, summarise, plot and convert rozizade3 ndarray record files.

A record is: int32 ndims (0 to 64); ndims int32 dims; then the product of the dims values
(none for ndims 0 or a dim of 0 or below, as fwrite_ndarray writes them), all little-endian with nothing in between. Records follow
each other back to back and fill the file exactly. The element type is not stored; it is
float32 unless --dtype says otherwise. A file that breaks any of this is refused, in one line,
before anything is read or written.

  rozizade3-ndarray info FILE             shape, count, min, max, mean, std of every record
  rozizade3-ndarray plot FILE [-o DIR]    a PNG per record: 2-D as an image (equal aspect, axes
                                          in the record's indices) with a colour bar and a
                                          histogram, 1-D as a line or a histogram; a density
                                          curve only where one fits
  rozizade3-ndarray to-npy FILE [-o DIR]  every record as a .npy file

From a source tree: python3 tools/ndarray.py. Needs numpy (and matplotlib for plot):
python3 -m pip install numpy matplotlib
"""

import argparse
import itertools
import os
import struct
import sys

PROGRAM = "rozizade3-ndarray"
__version__ = "0.1.0"
MAX_DIMS = 64


class BadFile(Exception):
    """The file does not hold a valid sequence of records: one line of why."""


class BadDtype(Exception):
    """--dtype names no number type."""


class TruncatedRecord(BadFile):
    def __init__(self, index, field, missing):
        super().__init__(f"record {index} is truncated: its {field} lack {missing} bytes")
        self.index, self.field, self.missing = index, field, missing


def element_count(dims):
    count = 1
    for d in dims:
        count *= d
    return count


def element_type(name):
    """The little-endian numpy type for --dtype, or BadDtype: numbers only (bool, integers,
    floats), since the values are summarised and drawn."""
    import numpy as np

    try:
        item = np.dtype(name)
    except (TypeError, ValueError, SyntaxError):
        raise BadDtype(f"--dtype {name!r} is not a numpy element type") from None
    if item.kind not in "biuf" or item.fields is not None or item.subdtype is not None:
        raise BadDtype(f"--dtype {name!r} is not a number type (bool, integer or float)")
    return item.newbyteorder("<")


def scan_records(f, size, itemsize):
    """Yields (dims, offset of the values, count) for every record, from the headers alone:
    nothing is allocated from a header before it is checked against what is left of the file."""
    if size == 0:
        raise BadFile("empty file: no record")
    at = 0
    index = 0
    while at < size:
        f.seek(at)
        head = f.read(4)
        if len(head) < 4:
            raise TruncatedRecord(index, "ndims", 4 - len(head))
        (ndims,) = struct.unpack("<i", head)
        if ndims < 0 or ndims > MAX_DIMS:
            raise BadFile(f"record {index} claims {ndims} dims (0 to {MAX_DIMS} allowed)")
        at += 4
        if 4 * ndims > size - at:
            raise TruncatedRecord(index, "dims", 4 * ndims - (size - at))
        dims = list(struct.unpack(f"<{ndims}i", f.read(4 * ndims)))
        at += 4 * ndims
        # The library writes a shape with a dim of 0 or below as a header without values.
        count = element_count(dims) if ndims > 0 and min(dims) > 0 else 0
        want = count * itemsize
        if want > size - at:
            raise TruncatedRecord(index, "values", want - (size - at))
        yield dims, at, count
        at += want
        index += 1


def read_records(path, dtype="float32"):
    """Yields (shape, values) for each record; values is None when none are stored. The whole
    file's structure is checked before the first record is yielded."""
    import numpy as np

    item = element_type(dtype)
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        for _ in scan_records(f, size, item.itemsize):  # a first pass that keeps nothing
            pass
        for index, (dims, offset, count) in enumerate(scan_records(f, size, item.itemsize)):
            if count == 0:
                yield dims, None
                continue
            f.seek(offset)
            raw = f.read(count * item.itemsize)
            if len(raw) < count * item.itemsize:  # the file shrank while being read
                raise TruncatedRecord(index, "values", count * item.itemsize - len(raw))
            yield dims, np.frombuffer(raw, dtype=item).reshape(dims)


def cmd_info(args):
    import numpy as np

    for i, (dims, values) in enumerate(read_records(args.file, args.dtype)):
        shape = "(" + ", ".join(str(d) for d in dims) + ")"
        if values is None:
            print(f"record {i}: shape {shape}, count 0")
            continue
        v = values.astype(np.float64).ravel()
        with np.errstate(all="ignore"):  # infinities and NaNs give their own statistics
            print(f"record {i}: shape {shape}, count {v.size}, min {v.min():.6g},"
                  f" max {v.max():.6g}, mean {v.mean():.6g}, std {v.std():.6g}")


def fitting_curve(v, choice="auto"):
    """'uniform' (on [0, 1]) or 'normal' (standard) when the values look like one, else None."""
    if choice != "auto":
        return choice
    if v.size < 100:
        return None
    mean, std = float(v.mean()), float(v.std())
    if v.min() >= 0.0 and v.max() <= 1.0 and abs(mean - 0.5) < 0.05 and abs(std - 0.2887) < 0.03:
        return "uniform"
    if abs(mean) < 0.1 and abs(std - 1.0) < 0.1:
        return "normal"
    return None


def plot_plan(dims, values, choice="auto"):
    """How one record is drawn: {'kind': 'image' | 'line' | 'histogram', 'curve', 'range',
    'bins'}. A 2-D record is an image (with a histogram beside it); a 1-D record is a line when
    neighbours are close (a series) and a histogram when they are not (samples); integer records
    get one bin per integer over their own range; a density curve only where it fits."""
    import numpy as np

    v = values.ravel()
    integer = np.issubdtype(values.dtype, np.integer)
    finite = v.astype(np.float64)
    finite = finite[np.isfinite(finite)]
    plan = {"kind": "histogram", "curve": None, "range": (0.0, 1.0), "bins": 200}
    if len([d for d in dims if d > 1]) >= 2:
        plan["kind"] = "image"
    elif finite.size >= 2:
        spread = float(finite.std())
        step = float(np.abs(np.diff(finite)).mean())
        if spread == 0.0 or step < 0.5 * spread:
            plan["kind"] = "line"
    if finite.size == 0:
        return plan
    lo, hi = float(finite.min()), float(finite.max())
    if integer:
        lo, hi = float(np.floor(lo)), float(np.floor(hi))
        plan["bins"] = int(hi - lo) + 1 if hi - lo < 200 else 200
        plan["range"] = (lo - 0.5, hi + 0.5) if hi - lo < 200 else (lo, hi)
        return plan
    plan["curve"] = fitting_curve(finite, choice)
    if plan["curve"] == "uniform":
        plan["range"] = (0.0, 1.0)
    elif plan["curve"] == "normal":
        plan["range"] = (-5.0, 5.0)
    else:
        plan["range"] = (lo, hi) if hi > lo else (lo - 0.5, lo + 0.5)
    return plan


def draw_histogram(ax, v, plan, label):
    import numpy as np

    lo, hi = plan["range"]
    with np.errstate(all="ignore"):  # no finite value: an empty histogram
        ax.hist(v, bins=plan["bins"], range=(lo, hi), density=True, color="#4c72b0",
                alpha=0.75, label=label)
    x = np.linspace(lo, hi, 400)
    if plan["curve"] == "uniform":
        ax.plot(x, np.ones_like(x), "r-", lw=1.5, label="uniform density on [0, 1]")
    elif plan["curve"] == "normal":
        ax.plot(x, np.exp(-x * x / 2) / np.sqrt(2 * np.pi), "r-", lw=1.5,
                label="standard normal density")
    ax.legend(loc="upper right")


def image_view(values, limit=1000):
    """(pixels, extent, (row stride, column stride)) of a record drawn as an image: the first
    dim down, the others across; at most about limit x limit pixels are drawn (a stride, not an
    average), and extent puts every drawn pixel at its own indices in the record."""
    img = values.reshape(values.shape[0], -1)
    sy, sx = max(1, img.shape[0] // limit), max(1, img.shape[1] // limit)
    img = img[::sy, ::sx]
    extent = (-0.5, img.shape[1] * sx - 0.5, img.shape[0] * sy - 0.5, -0.5)
    return img, extent, (sy, sx)


def plot_record(base, i, dims, values, density="auto"):
    """The figure of one record."""
    import matplotlib.pyplot as plt
    import numpy as np

    plan = plot_plan(dims, values, density)
    with np.errstate(all="ignore"):
        v = values.astype(np.float64)
    flat = v.ravel()
    flat = flat[np.isfinite(flat)]
    label = f"record {i} ({values.size} values)"
    title = f"{base}, record {i}, shape {tuple(dims)}"
    if plan["kind"] == "image":
        fig, (ax, hx) = plt.subplots(1, 2, figsize=(12, 5))
        img, extent, (sy, sx) = image_view(v)
        if (sy, sx) != (1, 1):
            title += f"\nstrided: 1 row in {sy}, 1 column in {sx} drawn"
        # Non-finite pixels are left blank rather than stretching the colour scale.
        shown = ax.imshow(np.ma.masked_invalid(img), aspect="equal", interpolation="nearest",
                          cmap="viridis", extent=extent)
        fig.colorbar(shown, ax=ax)
        ax.set_xlabel("index 1" if len(dims) == 2 else "indices 1.. (flattened)")
        ax.set_ylabel("index 0")
        ax.set_title(title, fontsize=10)
        draw_histogram(hx, flat, plan, label)
    else:
        fig, ax = plt.subplots(figsize=(7, 4.5))
        if plan["kind"] == "line":
            ax.plot(np.arange(values.size), v.ravel(), "-", lw=1, label=label)
            ax.set_xlabel("index")
            ax.legend(loc="upper right")
        else:
            draw_histogram(ax, flat, plan, label)
        ax.set_title(title)
    return fig


def cmd_plot(args):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    records = read_records(args.file, args.dtype)
    first = next(records)  # the whole structure is checked before any output
    os.makedirs(args.output, exist_ok=True)
    base = os.path.splitext(os.path.basename(args.file))[0]
    for i, (dims, values) in enumerate(itertools.chain([first], records)):
        if values is None:
            continue
        fig = plot_record(base, i, dims, values, args.density)
        out = os.path.join(args.output, f"{base}_record{i}.png")
        try:
            fig.savefig(out, dpi=100)
        finally:
            plt.close(fig)
        print(out)


def cmd_to_npy(args):
    import numpy as np

    item = element_type(args.dtype)
    records = read_records(args.file, args.dtype)
    first = next(records)  # the whole structure is checked before any output
    os.makedirs(args.output, exist_ok=True)
    base = os.path.splitext(os.path.basename(args.file))[0]
    for i, (dims, values) in enumerate(itertools.chain([first], records)):
        if values is not None:
            arr = values
        elif dims and min(dims) <= 0:
            # A header without values (a dim of 0 or below): an empty array of that rank, since
            # numpy cannot hold some such shapes (negative dims, or others past its size limit).
            arr = np.zeros([0] * len(dims), item)
        else:
            arr = np.zeros(dims, item)
        out = os.path.join(args.output, f"{base}_record{i}.npy")
        np.save(out, arr)
        print(out)


class Parser(argparse.ArgumentParser):
    def error(self, message):  # one line, not usage and a message
        print(f"{PROGRAM}: {message} (--help for usage)", file=sys.stderr)
        sys.exit(2)


def fail(path, what, code=1):
    print(f"{PROGRAM}: {path}: {what}", file=sys.stderr)
    return code


def parser():
    p = Parser(prog=PROGRAM, description=__doc__.split("\n")[0])
    p.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    sub = p.add_subparsers(dest="command", required=True)
    for name, fn in (("info", cmd_info), ("plot", cmd_plot), ("to-npy", cmd_to_npy)):
        s = sub.add_parser(name)
        s.add_argument("file")
        s.add_argument("--dtype", default="float32", help="element type (default float32)")
        if name != "info":
            s.add_argument("-o", "--output", default=".", help="output folder")
        if name == "plot":
            s.add_argument("--density", choices=("auto", "uniform", "normal"), default="auto")
        s.set_defaults(fn=fn)
    return p


def run(args):
    """Runs a parsed command line: 0, or one line on standard error and the exit status."""
    try:
        import numpy  # noqa: F401
    except ImportError:
        return fail(args.file, "needs numpy: python3 -m pip install numpy matplotlib", 2)
    if args.command == "plot":
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            return fail(args.file, "plot needs matplotlib: python3 -m pip install matplotlib", 2)
    try:
        element_type(args.dtype)
        args.fn(args)
    except BadDtype as e:
        return fail(args.file, e, 2)
    except BadFile as e:
        return fail(args.file, e)
    except MemoryError:
        return fail(args.file, "not enough memory for its records")
    except OSError as e:
        # The file that failed: the input, or an output such as the -o folder.
        return fail(e.filename or args.file, e.strerror or e)
    except Exception as e:  # a last resort: one line, never a traceback
        return fail(args.file, f"{type(e).__name__}: {e}")
    return 0


def main(argv=None):
    return run(parser().parse_args(argv))


if __name__ == "__main__":
    sys.exit(main())
