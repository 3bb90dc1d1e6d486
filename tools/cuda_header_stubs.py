#!/usr/bin/env python3
"""Writes the cpu backend's one-line refusals for the CUDA toolkit headers it does not provide.

    tools/cuda_header_stubs.py [TOOLKIT_INCLUDE_DIR]   (default /usr/local/cuda/include)

Only the toolkit directory's file names are read. Every name gets a stub in
include/orvcu_cpu/cuda/ that fails with a line naming the header and what it belongs to, unless
that file is one of our own headers already (any file that is not such a stub). A name that no
rule below knows is reported and left alone: add a rule for it.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = os.path.join(HERE, "..", "include", "orvcu_cpu", "cuda")
MARK = "rozizade3 cpu backend: <"

# (pattern on the path below the include directory, what it belongs to); first match wins.
RULES = [
    (r"cublas", "cuBLAS"), (r"cufft", "cuFFT"), (r"curand", "cuRAND"),
    (r"cusolver", "cuSOLVER"), (r"cusparse", "cuSPARSE"), (r"cudnn", "cuDNN"),
    (r"nccl", "NCCL"), (r"nvblas", "NVBLAS"), (r"nvrtc", "NVRTC, runtime compilation"),
    (r"nvJitLink", "nvJitLink"), (r"nvvm", "NVVM"), (r"cupti|Openacc/|Openmp/", "CUPTI"),
    (r"nvperf", "the performance-counter API"), (r"nv_decode", "video decoding"),
    (r"cudalibxt", "the libraries' multi-GPU extension"),
    (r"texture_|surface_|channel_descriptor", "textures and surfaces"),
    (r"GL|EGL|VDPAU|_gl_|_egl_|_vdpau_", "graphics interop"),
    (r"cudaProfiler|cudaTypedefs|generated_cuda_meta", "the driver API"),
    (r"generated_", "the CUPTI callback metadata"),
    (r"fatbinary|cudart_platform", "the toolkit's internals"),
    (r"cuda_fp8|cuda_fp6|cuda_fp4", "the 8-, 6- and 4-bit floating-point types"),
    (r"awbarrier|pipeline", "the asynchronous barriers and copies"),
    (r"(^|/)mma\.h", "warp matrix operations"),
    (r"cuda_occupancy", "the occupancy calculator"),
    (r"driver_functions", "the 3-D memory helpers"),
    (r"library_types", "the libraries' data types"),
    (r"^crt/", "the toolkit's internals; include <cuda_runtime.h>"),
    (r"^nvtx3/", "NVTX"),
    (r"^nv/", "libcu++ target dispatch"),
    (r"^thrust/", "Thrust"), (r"^cub/", "CUB"), (r"^cuda/", "libcu++"),
    (r"^cooperative_groups/", "cooperative groups"),
]

# Directories whose headers are refused: (below the toolkit include dir, our name, and whether
# the files of nested directories are refused too). Those beside the top-level headers are on
# the default include path, so all of their files are; thrust/, cub/ and cuda/ are under cccl/,
# which no path names by default, so their entry headers are enough.
SUBDIRS = [("crt", "crt", True), ("nvtx3", "nvtx3", True), ("nv", "nv", True),
           ("Openacc", "Openacc", True), ("Openmp", "Openmp", True),
           ("cooperative_groups", "cooperative_groups", True),
           ("nccl_device", "nccl_device", True), ("cccl/thrust", "thrust", False),
           ("cccl/cub", "cub", False), ("cccl/cuda", "cuda", False), ("cccl/nv", "nv", False)]

# Ours, written by the runtime's side of the backend.
ELSEWHERE = {"driver_types.h"}

NAME = re.compile(r"^[A-Za-z0-9_.+-]+$")


def is_ours(path):
    if not os.path.exists(path):
        return False
    with open(path, encoding="utf-8") as f:
        return MARK not in f.readline()


def what(rel):
    for pattern, owner in RULES:
        if re.search(pattern, rel):
            return owner
    return None


def main():
    toolkit = sys.argv[1] if len(sys.argv) > 1 else "/usr/local/cuda/include"
    names = [(n, n) for n in os.listdir(toolkit) if os.path.isfile(os.path.join(toolkit, n))]
    for src, dst, deep in SUBDIRS:
        top = os.path.join(toolkit, src)
        for d, subdirs, files in os.walk(top):
            below = os.path.relpath(d, top)
            prefix = "" if below == "." else below.replace(os.sep, "/") + "/"
            names += [(f"{src}/{prefix}{n}", f"{dst}/{prefix}{n}") for n in files]
            if not deep:
                subdirs.clear()
    unknown, written = [], 0
    for src, rel in sorted(names):
        if not all(NAME.match(part) for part in rel.split("/")):
            continue
        target = os.path.join(OURS, rel)
        if rel in ELSEWHERE or is_ours(target):
            continue
        owner = what(rel)
        if owner is None:
            unknown.append(rel)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(f'#error "{MARK}{rel}> ({owner}) is not available on the cpu backend"\n')
        written += 1
    print(f"{written} refusals written")
    for rel in unknown:
        print(f"no rule for {rel}", file=sys.stderr)
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
