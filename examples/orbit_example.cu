// A kernel of our own that uses rozizade3 in device code: each GPU thread draws a radius from
// its own generator, builds the point as a complex number and as a rotated 2-vector, and
// stores how far the two disagree plus the radius. The host then reduces the results and
// saves them as an ndarray record.
#include <rozizade3.hpp>

#include <cmath>
#include <cstdio>

using namespace orvcuda;

ORVCU_KERNEL void orbit_kf(const cuarray<float>* angles, float* out) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < angles->length; i += stride) {
        int seed = i;
        const float r = 1.0f + dpr32_randf(&seed);  // in [1, 2]
        const float t = angles->data[i];
        const cmp::cucomp64 z = cmp::exp(cmp::cucomp64(0.0f, t)) * r;  // r e^{it}
        cuvec2f v = cumat2f_rot_from_angle(t) * cuvec2f(r, 0.0f);      // the same point
        out[i] = (z - cmp::cucomp64(v.x, v.y)).mag() + r;
    }
}

int main() {
    const int n = 100000;
    cuarray<float> angles;
    angles.resize(n);
    for (int i = 0; i < n; ++i) angles.data[i] = 0.001f * (float)i;

    cuarray<float>* mirror = nullptr;
    float* out = nullptr;
    if (angles.device_send(&mirror) != 1 || cudaMalloc(&out, sizeof(float) * n) != cudaSuccess) {
        std::printf("could not set up the device data\n");
        return 1;
    }
    launch(orbit_kf, orvcu_defnblocks, orvcu_defnthreads, (const cuarray<float>*)mirror, out);
    if (cuda_errortrap("orbit_kf:")) return 1;

    const float sum = dbuff_sum(out, n);
    float lo = 0, hi = 0;
    dbuff_minmax(out, n, &lo, &hi);

    // The same numbers on the host: r for every i, since both points agree to rounding.
    double want = 0;
    for (int i = 0; i < n; ++i) {
        int seed = i;
        want += 1.0f + dpr32_randf(&seed);
    }
    std::printf("sum %.3f (host %.3f), min %.6f, max %.6f\n", sum, want, lo, hi);
    const bool ok = std::fabs(sum - want) < 1e-3 * want && lo >= 1.0f && hi <= 2.0001f;

    cuarray<float> values;
    values.resize(n);
    cudaMemcpy(values.data, out, sizeof(float) * n, cudaMemcpyDeviceToHost);
    cuarray<int> shape;
    shape.resize(1);
    shape.data[0] = n;
    FILE* fp = std::fopen("orbit.bin", "wb");
    const int written = fwrite_ndarray(fp, shape, values);
    if (fp != nullptr) std::fclose(fp);

    angles.device_free(&mirror);
    cudaFree(out);
    std::printf("%s\n", ok && written == 1 ? "example OK" : "example FAILED");
    return ok && written == 1 ? 0 : 1;
}
