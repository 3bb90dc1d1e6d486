// A kernel of our own that uses rozizade3 in device code: each GPU thread draws a radius from
// its own generator, builds the point as a complex number and as a rotated 2-vector, and
// stores how far the two disagree plus the radius. The host then reduces the results and
// saves them as an ndarray record. A mirror of 3-vectors shows cuarray with an element type
// of the caller's choosing.
//
// Names are qualified on purpose: under nvcc, `using namespace orvcuda;` lets CUDA's own
// device min/max win over orvcuda::min/max, and makes fabs and nan ambiguous with <cmath>.
#include <rozizade3.hpp>

#include <cmath>
#include <cstdio>

ORVCU_KERNEL void orbit_kf(const orvcuda::cuarray<float>* angles, float* out) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < angles->length; i += stride) {
        int seed = i;
        const float r = 1.0f + orvcuda::dpr32_randf(&seed);  // in [1, 2]
        // The shared constants have device copies: device code takes them by reference too.
        const float t = orvcuda::mod(angles->data[i], 2.0f * orvcuda::pif);
        const orvcuda::cmp::cucomp64 z =
            orvcuda::cmp::exp(orvcuda::cmp::cucomp64(0.0f, t)) * r;  // r e^{it}
        orvcuda::cuvec2f v =
            orvcuda::cumat2f_rot_from_angle(t) * orvcuda::cuvec2f(r, 0.0f);  // the same point
        out[i] = (z - orvcuda::cmp::cucomp64(v.x, v.y)).mag() + r;
    }
}

// Lengths of 3-vectors that the host built, read through their mirror.
ORVCU_KERNEL void norms_kf(const orvcuda::cuarray<orvcuda::cuvec3f>* points, float* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < points->length) out[i] = orvcuda::cuvec3f_norm(points->data[i]);
}

// Reads a device copy of a shared constant, as any caller may.
ORVCU_KERNEL void pi_kf(double* out) { *out = orvcuda::mod(7.0, orvcuda::pi); }

int main() {
    const int n = 100000;
    orvcuda::cuarray<float> angles;
    angles.resize(n);
    for (int i = 0; i < n; ++i) angles.data[i] = 0.001f * (float)i;

    orvcuda::cuarray<float>* mirror = nullptr;
    float* out = nullptr;
    if (angles.device_send(&mirror) != 1 || cudaMalloc(&out, sizeof(float) * n) != cudaSuccess) {
        std::printf("could not set up the device data\n");
        return 1;
    }
    orvcuda::launch(orbit_kf, orvcuda::orvcu_defnblocks, orvcuda::orvcu_defnthreads,
                    (const orvcuda::cuarray<float>*)mirror, out);
    if (orvcuda::cuda_errortrap("orbit_kf:")) return 1;

    const float sum = orvcuda::dbuff_sum(out, n);
    float lo = 0, hi = 0;
    orvcuda::dbuff_minmax(out, n, &lo, &hi);

    // The same numbers on the host: r for every i, since both points agree to rounding.
    double want = 0;
    for (int i = 0; i < n; ++i) {
        int seed = i;
        want += 1.0f + orvcuda::dpr32_randf(&seed);
    }
    std::printf("sum %.3f (host %.3f), min %.6f, max %.6f\n", sum, want, lo, hi);
    bool ok = std::fabs(sum - want) < 1e-3 * want && lo >= 1.0f && hi <= 2.0001f;

    // 3-vectors (3, 4, 12 k) have length 13 k.
    orvcuda::cuarray<orvcuda::cuvec3f> points;
    points.resize(4);
    for (int k = 0; k < points.length; ++k)
        points.data[k] = orvcuda::cuvec3f(3.0f * k, 4.0f * k, 12.0f * k);
    orvcuda::cuarray<orvcuda::cuvec3f>* points_dev = nullptr;
    float norms[4] = {-1, -1, -1, -1};
    double pi_mod = 0;
    double* pi_dev = nullptr;
    ok = ok && points.device_send(&points_dev) == 1 &&
         cudaMalloc(&pi_dev, sizeof(double)) == cudaSuccess;
    if (ok) {
        orvcuda::launch(norms_kf, 1, 32, (const orvcuda::cuarray<orvcuda::cuvec3f>*)points_dev,
                        out);
        orvcuda::launch(pi_kf, 1, 1, pi_dev);
        cudaMemcpy(norms, out, sizeof norms, cudaMemcpyDeviceToHost);
        cudaMemcpy(&pi_mod, pi_dev, sizeof pi_mod, cudaMemcpyDeviceToHost);
    }
    for (int k = 0; k < 4; ++k) ok = ok && std::fabs(norms[k] - 13.0f * k) < 1e-4f;
    ok = ok && std::fabs(pi_mod - (7.0 - 2.0 * orvcuda::pi)) < 1e-12;
    std::printf("norms %.1f %.1f %.1f %.1f, mod(7, pi) %.6f\n", norms[0], norms[1], norms[2],
                norms[3], pi_mod);
    points.device_free(&points_dev);
    cudaFree(pi_dev);

    orvcuda::cuarray<float> values;
    values.resize(n);
    cudaMemcpy(values.data, out, sizeof(float) * n, cudaMemcpyDeviceToHost);
    orvcuda::cuarray<int> shape;
    shape.resize(1);
    shape.data[0] = n;
    FILE* fp = std::fopen("orbit.bin", "wb");
    const int written = orvcuda::fwrite_ndarray(fp, shape, values);
    if (fp != nullptr) std::fclose(fp);

    angles.device_free(&mirror);
    cudaFree(out);
    std::printf("%s\n", ok && written == 1 ? "example OK" : "example FAILED");
    return ok && written == 1 ? 0 : 1;
}
