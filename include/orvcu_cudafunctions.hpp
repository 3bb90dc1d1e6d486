// Runtime error reporting: the error trap, and the pieces every host wrapper of a kernel
// shares (scratch arrays released on every path, launch + synchronise + report).
#pragma once

#include "orvcu_common.hpp"

#include <cstdio>
#include <new>

namespace orvcuda {

// Reads and clears the calling thread's pending runtime error. With none, prints nothing and
// returns 0; otherwise prints "<msg> :<error text>" as one line and returns 1.
int cuda_errortrap(const char* msg);

namespace detail {

// Prints a wrapper's error line (a format with one %s) for code, and clears the pending error
// so that the failure is reported exactly once.
void report_error(const char* line, cudaError_t code);

// Waits for the device, then reports the pending error, if any, with the wrapper's line.
// Returns true when the launch ran cleanly.
bool sync_and_report(const char* line);

// n elements of T on the host and on the device for one call of a wrapper. Both halves are
// released on every path; a failed allocation leaves error() set and both pointers null, so no
// kernel is ever handed a null scratch pointer.
template <class T>
class scratch {
  public:
    explicit scratch(long long n) : n_(n) {
        host = new (std::nothrow) T[(std::size_t)n];
        if (host == nullptr) {
            error_ = cudaErrorMemoryAllocation;
            return;
        }
        error_ = cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(T) * (std::size_t)n);
        if (error_ != cudaSuccess) release();
    }
    ~scratch() { release(); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    bool ok() const { return error_ == cudaSuccess; }
    cudaError_t error() const { return error_; }
    cudaError_t to_device() {
        return cudaMemcpy(dev, host, sizeof(T) * (std::size_t)n_, cudaMemcpyHostToDevice);
    }
    cudaError_t to_host() {
        return cudaMemcpy(host, dev, sizeof(T) * (std::size_t)n_, cudaMemcpyDeviceToHost);
    }

    T* host = nullptr;
    T* dev = nullptr;

  private:
    void release() {
        delete[] host;
        host = nullptr;
        if (dev != nullptr) cudaFree(dev);
        dev = nullptr;
    }
    long long n_;
    cudaError_t error_ = cudaSuccess;
};

// Every copy of a wrapper goes through this: true on success, else the line is printed.
inline bool copy_ok(cudaError_t e, const char* line) {
    if (e == cudaSuccess) return true;
    report_error(line, e);
    return false;
}

#if ORVCU_CAN_LAUNCH
// Launch a grid-stride kernel, synchronise, report: the middle of every wrapper.
template <class Body, class... P, class... A>
bool launch_and_report(const char* line, void (*kernel)(P...), int blocks, int threads,
                       A&&... args) {
    launch_grid_stride<Body>(kernel, blocks, threads, std::forward<A>(args)...);
    return sync_and_report(line);
}
#endif

}  // namespace detail
}  // namespace orvcuda
