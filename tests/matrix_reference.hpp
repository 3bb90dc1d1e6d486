// Independent double-precision references for the small-matrix tests.
#pragma once

#include "test_support.hpp"

#include <cmath>
#include <random>
#include <vector>

namespace orvtest {

// Column-major n x n matrices as plain vectors of doubles.
using dmat = std::vector<double>;

inline double ref_det(dmat a, int n) {
    double d = 1.0;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r + n * c]) > std::fabs(a[p + n * c])) p = r;
        if (a[p + n * c] == 0.0) return 0.0;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[c + n * k], a[p + n * k]);
            d = -d;
        }
        d *= a[c + n * c];
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r + n * c] / a[c + n * c];
            for (int k = c; k < n; ++k) a[r + n * k] -= f * a[c + n * k];
        }
    }
    return d;
}

inline dmat ref_mul(const dmat& a, const dmat& b, int n) {
    dmat r(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < n; ++l) r[i + n * j] += a[i + n * l] * b[l + n * j];
    return r;
}

// Inverse by the adjugate's definition through cofactors in double.
inline dmat ref_inverse(const dmat& a, int n) {
    dmat r(n * n);
    const double d = ref_det(a, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            dmat minor;
            for (int c = 0; c < n; ++c)
                for (int rr = 0; rr < n; ++rr)
                    if (rr != j && c != i) minor.push_back(a[rr + n * c]);
            const double cof = ((i + j) % 2 ? -1.0 : 1.0) * (n == 1 ? 1.0 : ref_det(minor, n - 1));
            r[i + n * j] = cof / d;
        }
    return r;
}

// A random well-conditioned matrix: a dominant diagonal of either sign plus noise.
inline std::vector<float> well_conditioned(int n, std::mt19937& gen) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> m(n * n);
    for (int k = 0; k < n * n; ++k) m[k] = u(gen);
    for (int i = 0; i < n; ++i) m[i + n * i] += (u(gen) < 0 ? -1.0f : 1.0f) * (float)(n + 1);
    return m;
}

inline dmat widen(const float* p, int n) { return dmat(p, p + n * n); }

// A row of a small-matrix table: the operation's input, and the slice of its float outputs
// that must equal `want` (within tol; 0 means the same bits).
template <class Input>
struct slice_row {
    Input in;
    int first, count;
    std::vector<float> want;
    float tol;
};

// Runs the table's inputs through eval on the host and in a kernel and checks every slice.
template <class Input, class Eval>
void check_table(const std::vector<slice_row<Input>>& rows, Eval eval) {
    std::vector<Input> in;
    for (const auto& r : rows) in.push_back(r.in);
    const auto got = host_and_device(eval, in);
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (int c = 0; c < rows[k].count; ++c) {
            const float want = rows[k].want[c];
            const float h = got.first[k].r[rows[k].first + c];
            const float d = got.second[k].r[rows[k].first + c];
            EXPECT_TRUE(close(h, want, rows[k].tol))
                << "host row " << k << " slot " << c << ": " << h << " want " << want;
            EXPECT_TRUE(close(d, want, rows[k].tol))
                << "device row " << k << " slot " << c << ": " << d << " want " << want;
        }
}

// The four matrix operations of a module's eval functor, by their op codes.
template <class Op>
struct matrix_ops {
    Op det, inverse, product, square;
};

// Random well-conditioned N x N matrices through eval on the host and in a kernel, checked
// against double-precision references: det (scalar in r[0]), inverse (and inverse x matrix =
// identity), product and square (matrix in r[4...]). Tolerances are relative to the value.
template <int N, class Input, class Eval, class Op>
void check_random_matrices(Eval eval, matrix_ops<Op> ops, unsigned seed, double tol) {
    std::mt19937 gen(seed);
    const Op order[] = {ops.det, ops.inverse, ops.product, ops.square};
    std::vector<Input> in;
    for (int t = 0; t < 200; ++t) {
        Input x{order[t % 4]};
        const auto a = well_conditioned(N, gen), b = well_conditioned(N, gen);
        std::copy(a.begin(), a.end(), x.a);
        std::copy(b.begin(), b.end(), x.b);
        in.push_back(x);
    }
    const auto got = host_and_device(eval, in);
    for (std::size_t t = 0; t < in.size(); ++t) {
        const dmat A = widen(in[t].a, N), B = widen(in[t].b, N);
        const Op o = in[t].o;
        for (const auto& out : {got.first[t], got.second[t]}) {
            if (o == ops.det) {
                const double d = ref_det(A, N);
                EXPECT_NEAR(out.r[0], d, tol * (std::fabs(d) + 1)) << "det " << t;
                continue;
            }
            const dmat want = o == ops.inverse  ? ref_inverse(A, N)
                              : o == ops.square ? ref_mul(A, A, N)
                                                : ref_mul(A, B, N);
            for (int k = 0; k < N * N; ++k)
                EXPECT_NEAR(out.r[4 + k], want[k], tol * (1 + std::fabs(want[k]))) << t;
            if (o == ops.inverse) {
                const dmat id = ref_mul(widen(out.r + 4, N), A, N);
                for (int k = 0; k < N * N; ++k)
                    EXPECT_NEAR(id[k], k % (N + 1) == 0 ? 1.0 : 0.0, tol) << "identity " << t;
            }
        }
    }
}

}  // namespace orvtest
