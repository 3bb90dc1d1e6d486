#include <orvcurarray.hpp>

#include <cstdio>
#include <new>

namespace orvcuda {
namespace {

// Saves the calling thread's current device, selects `device` (none for -1, which would only
// leave a pending error behind), and restores the saved device when it goes out of scope.
class device_scope {
  public:
    explicit device_scope(int device) {
        cudaGetDevice(&saved_);
        if (device >= 0) cudaSetDevice(device);
    }
    ~device_scope() { cudaSetDevice(saved_); }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;

  private:
    int saved_ = 0;
};

// A host temporary of n elements that never throws; null when n is 0 or allocation failed.
template <class U>
class host_temp {
  public:
    explicit host_temp(int n) : p_(n > 0 ? new (std::nothrow) U[(std::size_t)n] : nullptr) {}
    ~host_temp() { delete[] p_; }
    host_temp(const host_temp&) = delete;
    host_temp& operator=(const host_temp&) = delete;
    U* get() const { return p_; }
    bool ok(int n) const { return n <= 0 || p_ != nullptr; }

  private:
    U* p_;
};

template <class U>
cudaError_t to_device(U* dst, const U* src, int n) {
    return cudaMemcpy(dst, src, sizeof(U) * (std::size_t)(n > 0 ? n : 0), cudaMemcpyHostToDevice);
}
template <class U>
cudaError_t to_host(U* dst, const U* src, int n) {
    return cudaMemcpy(dst, src, sizeof(U) * (std::size_t)(n > 0 ? n : 0), cudaMemcpyDeviceToHost);
}
template <class U>
cudaError_t device_alloc(U** p, int n) {
    return cudaMalloc(reinterpret_cast<void**>(p), sizeof(U) * (std::size_t)(n > 0 ? n : 0));
}

// The GPU record of a, copied to the host; false when the copy failed.
template <class T>
bool fetch_record(const curarray<T>* a, curarray<T>* record) {
    return to_host(record, a->devptr, 1) == cudaSuccess;
}

// Releases every GPU buffer the host names, the two GPU tables named by `record` and the GPU
// record itself; a is left without a GPU side.
template <class T>
void free_gpu_side(curarray<T>* a, const curarray<T>& record) {
    for (int j = 0; j < a->N; ++j) {
        cudaFree(a->devarr[j]);
        a->devarr[j] = nullptr;
    }
    cudaFree(record.devarr);
    cudaFree(record.Narr);
    cudaFree(a->devptr);
    a->devptr = nullptr;
    a->device = -1;
}

template <class T>
void free_host_tables(curarray<T>* a) {
    delete[] a->Narr;
    delete[] a->hostarr;
    delete[] a->devarr;
    a->Narr = nullptr;
    a->hostarr = nullptr;
    a->devarr = nullptr;
}

}  // namespace

template <class T>
int curarray_init(curarray<T>* a, int N) {
    if (a == nullptr) return -1;
    if (a->Narr != nullptr || a->hostarr != nullptr || a->devarr != nullptr || a->devptr != nullptr)
        curarray_release(a);
    if (N < 0) return -1;
    int current = 0;
    cudaGetDevice(&current);
    a->Narr = new (std::nothrow) int[(std::size_t)N];
    a->hostarr = new (std::nothrow) T*[(std::size_t)N];
    a->devarr = new (std::nothrow) T*[(std::size_t)N];
    if (N > 0 && (a->Narr == nullptr || a->hostarr == nullptr || a->devarr == nullptr)) {
        free_host_tables(a);
        return -1;
    }
    a->device = current;
    a->N = N;
    for (int j = 0; j < N; ++j) {
        a->Narr[j] = 0;
        a->hostarr[j] = nullptr;
        a->devarr[j] = nullptr;
    }
    return 1;
}

template <class T>
int curarray_device_new(curarray<T>* a) {
    if (a == nullptr) return -1;
    if (a->devptr != nullptr) curarray_device_delete(a);
    cudaGetDevice(&a->device);
    const int N = a->N;
    curarray<T> record;
    record.device = a->device;
    record.N = N;
    bool ok = device_alloc(&record.Narr, N) == cudaSuccess &&
              to_device(record.Narr, a->Narr, N) == cudaSuccess;
    for (int j = 0; j < N; ++j) {
        cudaFree(a->devarr[j]);
        a->devarr[j] = nullptr;
        const int n = a->Narr[j];
        if (ok && n > 0)
            ok = device_alloc(&a->devarr[j], n) == cudaSuccess &&
                 to_device(a->devarr[j], a->hostarr[j], n) == cudaSuccess;
    }
    ok = ok && device_alloc(&record.devarr, N) == cudaSuccess &&
         to_device(record.devarr, a->devarr, N) == cudaSuccess &&
         device_alloc(&a->devptr, 1) == cudaSuccess &&
         to_device(a->devptr, &record, 1) == cudaSuccess;
    if (ok) return 1;
    // Undo everything; the runtime's error stays pending for the caller to see.
    free_gpu_side(a, record);
    return -2;
}

template <class T>
int curarray_push(curarray<T>* a) {
    if (a == nullptr || a->devptr == nullptr) return -1;
    device_scope scope(a->device);
    const int N = a->N;
    curarray<T> record;
    host_temp<T*> gpu_addr(N);
    host_temp<int> gpu_len(N);
    int status = 1;
    if (!gpu_addr.ok(N) || !gpu_len.ok(N)) {
        status = -3;
    } else if (!fetch_record(a, &record) ||
               to_host(gpu_addr.get(), record.devarr, N) != cudaSuccess ||
               to_host(gpu_len.get(), record.Narr, N) != cudaSuccess) {
        status = -2;  // without the GPU tables nothing can be reconciled safely
    } else {
        for (int j = 0; j < N; ++j) {
            const int n = a->Narr[j];
            if (n != gpu_len.get()[j] || a->devarr[j] != gpu_addr.get()[j]) {
                // The buffer the host owns; it is the one the GPU table names whenever both
                // sides agree, and the only one still allocated when they do not.
                cudaFree(a->devarr[j]);
                a->devarr[j] = nullptr;
                if (n > 0 && device_alloc(&a->devarr[j], n) != cudaSuccess) {
                    a->devarr[j] = nullptr;
                    status = -4;
                }
            }
            // The GPU length table records what really is there.
            gpu_len.get()[j] = a->devarr[j] != nullptr ? n : 0;
            if (a->devarr[j] != nullptr && to_device(a->devarr[j], a->hostarr[j], n) != cudaSuccess)
                status = -5;
        }
        record.device = a->device;
        record.N = N;
        record.devptr = nullptr;
        record.hostarr = nullptr;
        if (to_device(record.Narr, gpu_len.get(), N) != cudaSuccess ||
            to_device(record.devarr, a->devarr, N) != cudaSuccess ||
            to_device(a->devptr, &record, 1) != cudaSuccess) {
            // The GPU tables may now name buffers that no longer exist: rather than leave a
            // GPU side that a kernel, a pull or the next push would misread, remove it. The
            // host knows every buffer it owns, so nothing leaks; device_new builds it again.
            free_gpu_side(a, record);
            status = -6;
        }
    }
    cuda_errortrap("curarray_push cuda error:");
    return status;
}

template <class T>
int curarray_pull(curarray<T>* a) {
    if (a == nullptr || a->devptr == nullptr) return -1;
    device_scope scope(a->device);
    cuda_errortrap("dbg1");
    const int N = a->N;
    curarray<T> record;
    const bool have_record = fetch_record(a, &record);
    host_temp<T*> gpu_addr(N);
    host_temp<int> gpu_len(N);
    cuda_errortrap("dbg2");
    if (!gpu_addr.ok(N) || !gpu_len.ok(N)) return -3;
    const bool have_tables = have_record &&
                             to_host(gpu_addr.get(), record.devarr, N) == cudaSuccess &&
                             to_host(gpu_len.get(), record.Narr, N) == cudaSuccess;
    cuda_errortrap("dbg3");
    if (!have_tables) return -2;
    int status = 1;
    for (int j = 0; j < N; ++j) {
        const int m = gpu_len.get()[j];
        a->devarr[j] = gpu_addr.get()[j];
        // No GPU buffer (a push could not allocate one): the GPU has nothing to give, and the
        // host's data stays as it is.
        if (a->devarr[j] == nullptr && m <= 0 && a->Narr[j] > 0) continue;
        if (a->Narr[j] != m) {
            delete[] a->hostarr[j];
            a->hostarr[j] = nullptr;
            a->Narr[j] = 0;
            if (m > 0) {
                a->hostarr[j] = new (std::nothrow) T[(std::size_t)m];
                if (a->hostarr[j] != nullptr)
                    a->Narr[j] = m;
                else
                    status = -4;  // length 0 and no buffer: nothing later touches it
            }
        }
        if (a->hostarr[j] != nullptr && a->devarr[j] != nullptr) {
            if (to_host(a->hostarr[j], a->devarr[j], a->Narr[j]) != cudaSuccess) status = -5;
            char tag[50];
            std::snprintf(tag, sizeof tag, "%d dbg %d", j, a->Narr[j]);
            cuda_errortrap(tag);
        }
    }
    return status;
}

template <class T>
int curarray_device_delete(curarray<T>* a) {
    if (a == nullptr || a->devptr == nullptr) return 1;
    device_scope scope(a->device);
    curarray<T> record;
    // The two GPU tables are named only inside the GPU record: without it nothing is released,
    // so that a later delete (or release) can still free everything.
    if (!fetch_record(a, &record)) return -2;
    free_gpu_side(a, record);
    return 1;
}

template <class T>
void curarray_resize_array(curarray<T>* a, int j, int n) {
    if (a == nullptr || j < 0 || j >= a->N || a->Narr[j] == n) return;
    const int old = a->Narr[j];
    if (n <= 0) {
        delete[] a->hostarr[j];
        a->hostarr[j] = nullptr;
        a->Narr[j] = 0;
        return;
    }
    T* fresh = new (std::nothrow) T[(std::size_t)n];
    if (fresh == nullptr) return;
    const int keep = a->hostarr[j] == nullptr ? 0 : old < n ? old : n;
    for (int k = 0; k < keep; ++k) fresh[k] = a->hostarr[j][k];
    for (int k = keep; k < n; ++k) fresh[k] = T(0);
    delete[] a->hostarr[j];
    a->hostarr[j] = fresh;
    a->Narr[j] = n;
}

template <class T>
void curarray_release(curarray<T>* a) {
    if (a == nullptr) return;
    device_scope scope(a->device);
    if (a->devptr != nullptr && curarray_device_delete(a) != 1) {
        // The GPU record is unreadable: free the buffers the host knows; the two GPU tables
        // are lost with it.
        for (int j = 0; j < a->N; ++j) cudaFree(a->devarr[j]);
        cudaFree(a->devptr);
        a->devptr = nullptr;
    }
    a->device = -1;
    if (a->hostarr != nullptr)
        for (int j = 0; j < a->N; ++j) delete[] a->hostarr[j];
    free_host_tables(a);
    a->N = 0;
}

#define ORVCU_CURARRAY_INSTANTIATE(T)                               \
    template int curarray_init<T>(curarray<T>*, int);               \
    template int curarray_device_new<T>(curarray<T>*);              \
    template int curarray_push<T>(curarray<T>*);                    \
    template int curarray_pull<T>(curarray<T>*);                    \
    template int curarray_device_delete<T>(curarray<T>*);           \
    template void curarray_resize_array<T>(curarray<T>*, int, int); \
    template void curarray_release<T>(curarray<T>*);
ORVCU_CURARRAY_INSTANTIATE(int)
ORVCU_CURARRAY_INSTANTIATE(float)
ORVCU_CURARRAY_INSTANTIATE(double)
#undef ORVCU_CURARRAY_INSTANTIATE

// -- Self-test --

ORVCU_KERNEL void test_orvcurarray1_kf1(curarray<int>* a) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < a->N; i += stride)
        for (int k = 0; k < a->Narr[i]; ++k) a->devarr[i][k] = k;
}

void test_orvcurarray1() {
    orvcuda::detail::say("test_orvcurarray1:\n");
    curarray<int>* a = new (std::nothrow) curarray<int>;
    if (a == nullptr) return;
    curarray_init(a, 100);
    curarray_device_new(a);
    const cudaError_t e = cudaGetLastError();
    if (e != cudaSuccess) orvcuda::detail::say("debug error trap 1: %s\n", cudaGetErrorString(e));
    for (int j = 0; j < 100; ++j) curarray_resize_array(a, j, 5);
    curarray_push(a);
    curarray_pull(a);
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5 && j < a->N; ++j)
        orvcuda::detail::say("array[%d], size %d\n", j, a->Narr[j]);
    for (int j = 0; j < 100; ++j) {
        curarray_resize_array(a, j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(a);
    curarray_pull(a);
    if (a->devptr != nullptr) launch(test_orvcurarray1_kf1, 128, 1, a->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(a);
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5 && j < a->N; ++j)
        orvcuda::detail::say("array[%d], size %d\n", j, a->Narr[j]);
    curarray_release(a);
    delete a;
    cuda_errortrap("debug: error trap 3");
}

}  // namespace orvcuda
