#!/usr/bin/env python3
"""Read, summarise, plot and convert rozizade3 ndarray record files.

A record is: int32 ndims; ndims int32 dims (when ndims > 0); then the values (when ndims > 0
and the element count is not zero), all little-endian with nothing in between. The count is
the product of the dims, 0 when a dim is <= 0, and 1 for an empty shape. Records follow each
other back to back. The element type is not stored; it is float32 unless --dtype says otherwise.

  ndarray.py info FILE            shape, count, min, max, mean, std of every record
  ndarray.py plot FILE [-o DIR]   a PNG per record: 2-D as an image with a colour bar and a
                                  histogram, 1-D as a line or a histogram; a density curve
                                  only where one fits
  ndarray.py to-npy FILE [-o DIR] every record as a .npy file

Needs numpy (and matplotlib for plot): python3 -m pip install numpy matplotlib
"""

import argparse
import os
import struct
import sys


class TruncatedRecord(Exception):
    def __init__(self, index, field, missing):
        super().__init__(f"record {index} is truncated: its {field} lack {missing} bytes")
        self.index, self.field, self.missing = index, field, missing


def element_count(dims):
    count = 1
    for d in dims:
        count = count * d if d > 0 and count != 0 else 0
    return count


def read_records(path, dtype="float32"):
    """Yields (shape, values) for each record; values is None when none are stored."""
    import numpy as np

    item = np.dtype(dtype).newbyteorder("<")
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        index = 0
        while True:
            head = f.read(4)
            if not head:
                return
            if len(head) < 4:
                raise TruncatedRecord(index, "ndims", 4 - len(head))
            (ndims,) = struct.unpack("<i", head)
            dims = []
            if ndims > 0:
                raw = f.read(4 * ndims)
                if len(raw) < 4 * ndims:
                    raise TruncatedRecord(index, "dims", 4 * ndims - len(raw))
                dims = list(struct.unpack(f"<{ndims}i", raw))
            count = element_count(dims)
            values = None
            if ndims > 0 and count != 0:
                want = count * item.itemsize
                left = size - f.tell()
                if want > left:  # before anything is read or allocated
                    raise TruncatedRecord(index, "values", want - left)
                raw = f.read(want)
                if len(raw) < want:
                    raise TruncatedRecord(index, "values", want - len(raw))
                values = np.frombuffer(raw, dtype=item).reshape(dims)
            yield dims, values
            index += 1


def cmd_info(args):
    import numpy as np

    for i, (dims, values) in enumerate(read_records(args.file, args.dtype)):
        shape = "(" + ", ".join(str(d) for d in dims) + ")"
        if values is None:
            print(f"record {i}: shape {shape}, count 0")
            continue
        v = values.astype(np.float64).ravel()
        print(f"record {i}: shape {shape}, count {v.size}, min {v.min():.6g}, max {v.max():.6g},"
              f" mean {v.mean():.6g}, std {v.std():.6g}")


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
    ax.hist(v, bins=plan["bins"], range=(lo, hi), density=True, color="#4c72b0", alpha=0.75,
            label=label)
    x = np.linspace(lo, hi, 400)
    if plan["curve"] == "uniform":
        ax.plot(x, np.ones_like(x), "r-", lw=1.5, label="uniform density on [0, 1]")
    elif plan["curve"] == "normal":
        ax.plot(x, np.exp(-x * x / 2) / np.sqrt(2 * np.pi), "r-", lw=1.5,
                label="standard normal density")
    ax.legend(loc="upper right")


def cmd_plot(args):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    os.makedirs(args.output, exist_ok=True)
    base = os.path.splitext(os.path.basename(args.file))[0]
    for i, (dims, values) in enumerate(read_records(args.file, args.dtype)):
        if values is None:
            continue
        plan = plot_plan(dims, values, args.density)
        v = values.astype(np.float64)
        flat = v.ravel()
        flat = flat[np.isfinite(flat)]
        label = f"record {i} ({values.size} values)"
        if plan["kind"] == "image":
            fig, (ax, hx) = plt.subplots(1, 2, figsize=(12, 5))
            img = v.reshape(v.shape[0], -1)
            # At most about 1000 x 1000 pixels are drawn: a stride, not an average.
            img = img[:: max(1, img.shape[0] // 1000), :: max(1, img.shape[1] // 1000)]
            shown = ax.imshow(img, aspect="auto", interpolation="nearest", cmap="viridis")
            fig.colorbar(shown, ax=ax)
            ax.set_title(f"{base}, record {i}, shape {tuple(dims)}")
            draw_histogram(hx, flat, plan, label)
        else:
            fig, ax = plt.subplots(figsize=(7, 4.5))
            if plan["kind"] == "line":
                ax.plot(np.arange(values.size), v.ravel(), "-", lw=1, label=label)
                ax.set_xlabel("index")
                ax.legend(loc="upper right")
            else:
                draw_histogram(ax, flat, plan, label)
            ax.set_title(f"{base}, record {i}, shape {tuple(dims)}")
        out = os.path.join(args.output, f"{base}_record{i}.png")
        fig.savefig(out, dpi=100)
        plt.close(fig)
        print(out)


def cmd_to_npy(args):
    import numpy as np

    os.makedirs(args.output, exist_ok=True)
    base = os.path.splitext(os.path.basename(args.file))[0]
    for i, (dims, values) in enumerate(read_records(args.file, args.dtype)):
        arr = values if values is not None else np.zeros([max(d, 0) for d in dims], args.dtype)
        out = os.path.join(args.output, f"{base}_record{i}.npy")
        np.save(out, arr)
        print(out)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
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
    args = p.parse_args(argv)
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("ndarray.py needs numpy: python3 -m pip install numpy matplotlib", file=sys.stderr)
        return 2
    try:
        args.fn(args)
    except TruncatedRecord as e:
        print(f"{args.file}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        # The file that failed: the input, or an output such as the -o folder.
        print(f"{e.filename or args.file}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
