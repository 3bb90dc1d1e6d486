// The element-wise part of the small vectors and square matrices, written once for every size.
//
// Each public type derives from one of these CRTP bases and keeps only what is its own (its
// constructors, determinant, inverse and geometry). The bases hold no virtuals and, for the
// matrices, the storage itself, so the public types stay plain float sequences. Sums and
// products run left to right ((a + b) + c) + d, which is the order every size defines.
#pragma once

#include "orvcu_common.hpp"

#include <math.h>

namespace orvcuda {
namespace detail {

// -- N-vectors: V provides operator[](const int&) with its own index fallback --
template <class V, int N>
struct vec_ops {
    ORVCU_HOST_DEVICE V operator+(const V& b) {
        V r;
        for (int k = 0; k < N; ++k) r[k] = self()[k] + b[k];
        return r;
    }
    ORVCU_HOST_DEVICE V operator-(const V& b) {
        V r;
        for (int k = 0; k < N; ++k) r[k] = self()[k] - b[k];
        return r;
    }
    // Each component times / divided by s (true divisions, no reciprocal).
    ORVCU_HOST_DEVICE V operator*(const float& s) {
        V r;
        for (int k = 0; k < N; ++k) r[k] = self()[k] * s;
        return r;
    }
    ORVCU_HOST_DEVICE V operator/(const float& s) {
        V r;
        for (int k = 0; k < N; ++k) r[k] = self()[k] / s;
        return r;
    }
    ORVCU_HOST_DEVICE V& operator+=(const V& b) { return self() = *this + b; }
    ORVCU_HOST_DEVICE V& operator-=(const V& b) { return self() = *this - b; }
    ORVCU_HOST_DEVICE V& operator*=(const float& s) { return self() = *this * s; }
    ORVCU_HOST_DEVICE V& operator/=(const float& s) { return self() = *this / s; }

  private:
    ORVCU_HOST_DEVICE V& self() { return static_cast<V&>(*this); }
};

// ((a0 b0 + a1 b1) + a2 b2) + a3 b3.
template <int N, class V>
ORVCU_HOST_DEVICE inline float vec_dot(const V& a, const V& b) {
    float s = a[0] * b[0];
    for (int k = 1; k < N; ++k) s += a[k] * b[k];
    return s;
}

// v / |v| component by component, or the zero vector when |v| is not above zero (NaN too).
template <int N, class V>
ORVCU_HOST_DEVICE inline V vec_normalize(const V& v) {
    V r;
    const float n = sqrtf(vec_dot<N>(v, v));
    if (n > 0.0f)
        for (int k = 0; k < N; ++k) r[k] = v[k] / n;
    return r;
}

// The projection of a onto the direction of b: u (a . u) with u = normalize(b).
template <int N, class V>
ORVCU_HOST_DEVICE inline V vec_proj(const V& a, const V& b) {
    V u = vec_normalize<N>(b);
    return u * vec_dot<N>(a, u);
}

template <int N, class V>
ORVCU_HOST_DEVICE inline V vec_negate(const V& v) {
    V r;
    for (int k = 0; k < N; ++k) r[k] = -v[k];
    return r;
}

// -- N x N matrices, column-major: position k = i + N j holds row i, column j --
// Policies: FoldIndex (operator() folds i + N j before its range check, otherwise each index
// is checked), DivReciprocal / DivEqReciprocal (m / s and m /= s multiply by q = 1 / s formed
// once, otherwise they divide every element).
template <class M, class V, int N, bool FoldIndex, bool DivReciprocal, bool DivEqReciprocal>
struct mat_ops {
    static constexpr int size = N * N;
    float m_[size];

    ORVCU_HOST_DEVICE mat_ops() {
        for (int k = 0; k < size; ++k) m_[k] = 0.0f;
    }

    // -- Element access; indices out of range select m(0,0) --
    ORVCU_HOST_DEVICE float& operator[](const int& k) { return m_[k >= 0 && k < size ? k : 0]; }
    ORVCU_HOST_DEVICE const float& operator[](const int& k) const {
        return m_[k >= 0 && k < size ? k : 0];
    }
    ORVCU_HOST_DEVICE float& operator()(const int& i, const int& j) { return m_[index(i, j)]; }
    ORVCU_HOST_DEVICE const float& operator()(const int& i, const int& j) const {
        return m_[index(i, j)];
    }
    ORVCU_HOST_DEVICE float& at(const int& i, const int& j) { return m_[index(i, j)]; }
    ORVCU_HOST_DEVICE const float& at(const int& i, const int& j) const { return m_[index(i, j)]; }

    // -- Element-wise arithmetic --
    ORVCU_HOST_DEVICE M operator+(const M& b) {
        M r;
        for (int k = 0; k < size; ++k) r.m_[k] = m_[k] + b.m_[k];
        return r;
    }
    ORVCU_HOST_DEVICE M operator-(const M& b) {
        M r;
        for (int k = 0; k < size; ++k) r.m_[k] = m_[k] - b.m_[k];
        return r;
    }
    ORVCU_HOST_DEVICE M operator*(const float& s) { return scaled(s); }
    ORVCU_HOST_DEVICE M operator/(const float& s) {
        return DivReciprocal ? scaled(1.0f / s) : divided(s);
    }
    ORVCU_HOST_DEVICE M& operator+=(const M& b) { return self() = *this + b; }
    ORVCU_HOST_DEVICE M& operator-=(const M& b) { return self() = *this - b; }
    ORVCU_HOST_DEVICE M& operator*=(const float& s) { return self() = scaled(s); }
    ORVCU_HOST_DEVICE M& operator/=(const float& s) {
        return self() = DivEqReciprocal ? scaled(1.0f / s) : divided(s);
    }

    // -- Products (the matrix on the left) --
    ORVCU_HOST_DEVICE V operator*(const V& v) {
        V r;
        for (int i = 0; i < N; ++i) {
            float s = m_[i] * v[0];
            for (int j = 1; j < N; ++j) s += m_[i + N * j] * v[j];
            r[i] = s;
        }
        return r;
    }
    ORVCU_HOST_DEVICE M operator*(const M& b) {
        M r;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                float s = m_[i] * b.m_[N * j];
                for (int l = 1; l < N; ++l) s += m_[i + N * l] * b.m_[l + N * j];
                r.m_[i + N * j] = s;
            }
        return r;
    }
    // All products come from the old elements (a *= a squares a).
    ORVCU_HOST_DEVICE M& operator*=(const M& b) { return self() = *this * b; }

    ORVCU_HOST_DEVICE M transpose() {
        M r;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) r.m_[i + N * j] = m_[j + N * i];
        return r;
    }

  protected:
    ORVCU_HOST_DEVICE static int index(int i, int j) {
        if (FoldIndex) {
            const int k = i + N * j;
            return k >= 0 && k < size ? k : 0;
        }
        return i >= 0 && i < N && j >= 0 && j < N ? i + N * j : 0;
    }
    ORVCU_HOST_DEVICE M& self() { return static_cast<M&>(*this); }
    ORVCU_HOST_DEVICE M scaled(float s) const {
        M r;
        for (int k = 0; k < size; ++k) r.m_[k] = m_[k] * s;
        return r;
    }
    ORVCU_HOST_DEVICE M divided(float s) const {
        M r;
        for (int k = 0; k < size; ++k) r.m_[k] = m_[k] / s;
        return r;
    }
    // Every element +infinity: the inverse of a singular matrix.
    ORVCU_HOST_DEVICE static M singular() {
        M r;
        for (int k = 0; k < size; ++k) r.m_[k] = finf;
        return r;
    }
    ORVCU_HOST_DEVICE void set_rows(const float* rows) {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) m_[i + N * j] = rows[N * i + j];
    }
    ORVCU_HOST_DEVICE void set_storage(const float* p) {
        for (int k = 0; k < size; ++k) m_[k] = p[k];
    }
};

template <class M>
ORVCU_HOST_DEVICE inline M mat_negate(const M& a) {
    M r;
    for (int k = 0; k < M::size; ++k) r[k] = -a[k];
    return r;
}

}  // namespace detail
}  // namespace orvcuda
