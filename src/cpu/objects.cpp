// CPU runtime, streams and events: tracked handles. Work on a stream runs when it is issued,
// so a live stream is always idle and a recorded event always complete; an event keeps the
// real time at which it was recorded.
#include "state.hpp"

#include <chrono>
#include <new>

struct CUstream_st {
    int device;
    unsigned int flags;
};

struct CUevent_st {
    int device;
    unsigned int flags;
    bool recorded;
    std::chrono::steady_clock::time_point when;
};

namespace orvcuda {
namespace cpurt {

using namespace internal;

std::size_t live_streams() {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.streams.size();
}

std::size_t live_events() {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.events.size();
}

namespace detail {
bool stream_ok(cudaStream_t stream) {
    if (stream == nullptr) return true;
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.streams.count(stream) != 0) return true;
    fail(cudaErrorInvalidResourceHandle);
    return false;
}
}  // namespace detail

namespace internal {
namespace {
// The live event, or null with the error set. Caller holds the mutex.
CUevent_st* live_event(registry& r, cudaEvent_t e) {
    if (e != nullptr && r.events.count(e) != 0) return e;
    detail::fail(cudaErrorInvalidResourceHandle);
    return nullptr;
}
}  // namespace

// Frees every stream and event of `device` (cudaDeviceReset).
void release_objects(int device) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.streams.begin(); it != r.streams.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        delete static_cast<const CUstream_st*>(it->first);
        it = r.streams.erase(it);
    }
    for (auto it = r.events.begin(); it != r.events.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        delete static_cast<const CUevent_st*>(it->first);
        it = r.events.erase(it);
    }
}
}  // namespace internal

}  // namespace cpurt
}  // namespace orvcuda

using namespace orvcuda::cpurt;
using namespace orvcuda::cpurt::internal;
using orvcuda::cpurt::detail::fail;

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    if (stream == nullptr || flags > cudaStreamNonBlocking) return fail(cudaErrorInvalidValue);
    auto* s = new (std::nothrow) CUstream_st{current_device(), flags};
    if (s == nullptr) return fail(cudaErrorMemoryAllocation);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.streams[s] = s->device;
    *stream = s;
    return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
    return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (stream == nullptr) return fail(cudaErrorInvalidResourceHandle);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.streams.erase(stream) == 0) return fail(cudaErrorInvalidResourceHandle);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // The default stream also waits for what other host threads run on the device.
    if (stream == nullptr) wait_for_device(current_device());
    const cudaError_t e = take_grid_error(current_device());
    return e == cudaSuccess ? e : fail(e);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    return orvcuda::cpurt::detail::stream_ok(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (event == nullptr || flags > (cudaEventBlockingSync | cudaEventDisableTiming))
        return fail(cudaErrorInvalidValue);
    auto* e = new (std::nothrow) CUevent_st{current_device(), flags, false, {}};
    if (e == nullptr) return fail(cudaErrorMemoryAllocation);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.events[e] = e->device;
    *event = e;
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUevent_st* e = live_event(r, event);
    if (e == nullptr) return cudaErrorInvalidResourceHandle;
    e->recorded = true;
    e->when = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (live_event(r, event) == nullptr) return cudaErrorInvalidResourceHandle;
    const cudaError_t e = r.grid_error[current_device()];
    r.grid_error[current_device()] = cudaSuccess;
    return e == cudaSuccess ? e : fail(e);
}

cudaError_t cudaEventQuery(cudaEvent_t event) { return cudaEventSynchronize(event); }

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUevent_st* a = live_event(r, start);
    CUevent_st* b = a != nullptr ? live_event(r, end) : nullptr;
    if (b == nullptr) return cudaErrorInvalidResourceHandle;
    if (!a->recorded || !b->recorded || ((a->flags | b->flags) & cudaEventDisableTiming) != 0)
        return fail(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(b->when - a->when).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (event == nullptr || r.events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
    delete event;
    return cudaSuccess;
}
