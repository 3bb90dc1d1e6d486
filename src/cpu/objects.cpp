// CPU runtime, streams and events: tracked handles. Work on a stream runs when it is issued,
// so a live stream is always idle and a recorded event always complete; an event keeps the
// real time at which it was recorded.
#include "state.hpp"

#include <chrono>
#include <new>

struct CUstream_st {
    int device;
    unsigned int flags;
    int priority;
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
    // The default stream, under each of its names.
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return true;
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
    for (auto it = r.pools.begin(); it != r.pools.end();) {
        const auto* pool = static_cast<const CUmemPoolHandle_st*>(*it);
        if (pool->device != device) {
            ++it;
            continue;
        }
        delete pool;  // its allocations are gone already
        it = r.pools.erase(it);
    }
}

bool pool_alive(const registry& r, const CUmemPoolHandle_st* pool) {
    if (pool == nullptr) return false;
    for (int d = 0; d < r.devices; ++d)
        if (pool == &r.default_pool[d]) return true;
    return r.pools.count(pool) != 0;
}

CUmemPoolHandle_st* live_pool(registry& r, cudaMemPool_t pool) {
    if (pool_alive(r, pool)) return pool;
    detail::fail(cudaErrorInvalidValue);
    return nullptr;
}
}  // namespace internal

}  // namespace cpurt
}  // namespace orvcuda

using namespace orvcuda::cpurt;
using namespace orvcuda::cpurt::internal;
using orvcuda::cpurt::detail::fail;

namespace {
// The stream's record; the default stream's (under any of its names) when it is one. Caller
// holds the mutex; null with the error set when the handle is not live.
const CUstream_st* stream_record(registry& r, cudaStream_t stream) {
    static const CUstream_st default_stream{0, cudaStreamDefault, 0};
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return &default_stream;
    if (r.streams.count(stream) != 0) return stream;
    fail(cudaErrorInvalidResourceHandle);
    return nullptr;
}
}  // namespace

// Priorities change nothing here, so the range is [0, 0] and every priority becomes 0.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
    if (leastPriority != nullptr) *leastPriority = 0;
    if (greatestPriority != nullptr) *greatestPriority = 0;
    return cudaSuccess;
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority) {
    (void)priority;  // clamped into the range
    if (stream == nullptr || flags > cudaStreamNonBlocking) return fail(cudaErrorInvalidValue);
    auto* s = new (std::nothrow) CUstream_st{current_device(), flags, 0};
    if (s == nullptr) return fail(cudaErrorMemoryAllocation);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.streams[s] = s->device;
    *stream = s;
    return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    return cudaStreamCreateWithPriority(stream, flags, 0);
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
    if (flags == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const CUstream_st* s = stream_record(r, stream);
    if (s == nullptr) return cudaErrorInvalidResourceHandle;
    *flags = s->flags;
    return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
    if (priority == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const CUstream_st* s = stream_record(r, stream);
    if (s == nullptr) return cudaErrorInvalidResourceHandle;
    *priority = s->priority;
    return cudaSuccess;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (live_event(r, event) == nullptr) return cudaErrorInvalidResourceHandle;
    if (flags > cudaEventWaitExternal) return fail(cudaErrorInvalidValue);
    return cudaSuccess;  // the event's work ran when it was issued: later work follows it
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                  void* userData, unsigned int flags) {
    if (callback == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    cudaError_t status = cudaSuccess;
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        status = r.grid_error[current_device()];  // seen, not taken
    }
    callback(stream, status, userData);  // unlocked: a callback may call the runtime
    return cudaSuccess;
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    if (fn == nullptr) return fail(cudaErrorInvalidValue);
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    fn(userData);
    return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
    return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return fail(cudaErrorInvalidResourceHandle);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.streams.erase(stream) == 0) return fail(cudaErrorInvalidResourceHandle);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // The default stream also waits for what other host threads run on the device.
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        wait_for_device(current_device());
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

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
    if (flags > cudaEventRecordExternal) return fail(cudaErrorInvalidValue);
    return cudaEventRecord(event, stream);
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

// -- Memory pools --
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
    if (memPool == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    if (device < 0 || device >= r.devices) return fail(cudaErrorInvalidDevice);
    *memPool = &r.default_pool[device];
    return cudaSuccess;
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) {
    if (memPool == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    if (device < 0 || device >= r.devices) return fail(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(r.mutex);
    *memPool = r.current_pool[device];
    return cudaSuccess;
}

cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) {
    registry& r = reg();
    if (device < 0 || device >= r.devices) return fail(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (live_pool(r, memPool) == nullptr) return cudaErrorInvalidValue;
    if (memPool->device != device) return fail(cudaErrorInvalidValue);
    r.current_pool[device] = memPool;
    return cudaSuccess;
}

cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps) {
    if (memPool == nullptr || poolProps == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    const cudaMemLocation& at = poolProps->location;
    if (poolProps->allocType != cudaMemAllocationTypePinned ||
        at.type != cudaMemLocationTypeDevice || at.id < 0 || at.id >= r.devices)
        return fail(cudaErrorInvalidValue);
    // Memory shared between processes needs handles that the cpu backend cannot export.
    if (poolProps->handleTypes != cudaMemHandleTypeNone) return fail(cudaErrorNotSupported);
    auto* pool = new (std::nothrow) CUmemPoolHandle_st;
    if (pool == nullptr) return fail(cudaErrorMemoryAllocation);
    pool->device = at.id;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.pools.insert(pool);
    *memPool = pool;
    return cudaSuccess;
}

// Live allocations from the pool stay valid; the pool is gone at once.
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (memPool == nullptr || r.pools.erase(memPool) == 0) return fail(cudaErrorInvalidValue);
    for (auto& a : r.live)
        if (a.second.pool == memPool) a.second.pool = nullptr;
    // A device whose current pool it was goes back to its default pool.
    for (int d = 0; d < max_devices; ++d)
        if (r.current_pool[d] == memPool) r.current_pool[d] = &r.default_pool[d];
    delete memPool;
    return cudaSuccess;
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep) {
    (void)minBytesToKeep;  // a pool keeps nothing back
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return live_pool(r, memPool) != nullptr ? cudaSuccess : cudaErrorInvalidValue;
}

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUmemPoolHandle_st* p = live_pool(r, memPool);
    if (p == nullptr) return cudaErrorInvalidValue;
    const int flag = *static_cast<const int*>(value);
    switch (attr) {
        case cudaMemPoolReuseFollowEventDependencies:
            p->reuse_follow_event_dependencies = flag;
            return cudaSuccess;
        case cudaMemPoolReuseAllowOpportunistic:
            p->reuse_allow_opportunistic = flag;
            return cudaSuccess;
        case cudaMemPoolReuseAllowInternalDependencies:
            p->reuse_allow_internal_dependencies = flag;
            return cudaSuccess;
        case cudaMemPoolAttrReleaseThreshold:
            p->release_threshold = *static_cast<const unsigned long long*>(value);
            return cudaSuccess;
        case cudaMemPoolAttrReservedMemHigh:
        case cudaMemPoolAttrUsedMemHigh:
            // A high-water mark may only be reset, to the current use.
            if (*static_cast<const unsigned long long*>(value) != 0)
                return fail(cudaErrorInvalidValue);
            p->used_high = p->used;
            return cudaSuccess;
        default:
            return fail(cudaErrorInvalidValue);
    }
}

cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const CUmemPoolHandle_st* p = live_pool(r, memPool);
    if (p == nullptr) return cudaErrorInvalidValue;
    auto* flag = static_cast<int*>(value);
    auto* bytes = static_cast<unsigned long long*>(value);
    switch (attr) {
        case cudaMemPoolReuseFollowEventDependencies:
            *flag = p->reuse_follow_event_dependencies;
            return cudaSuccess;
        case cudaMemPoolReuseAllowOpportunistic:
            *flag = p->reuse_allow_opportunistic;
            return cudaSuccess;
        case cudaMemPoolReuseAllowInternalDependencies:
            *flag = p->reuse_allow_internal_dependencies;
            return cudaSuccess;
        case cudaMemPoolAttrReleaseThreshold:
            *bytes = p->release_threshold;
            return cudaSuccess;
        case cudaMemPoolAttrReservedMemCurrent:
        case cudaMemPoolAttrUsedMemCurrent:
            *bytes = p->used;
            return cudaSuccess;
        case cudaMemPoolAttrReservedMemHigh:
        case cudaMemPoolAttrUsedMemHigh:
            *bytes = p->used_high;
            return cudaSuccess;
        default:
            return fail(cudaErrorInvalidValue);
    }
}
