// CPU runtime, streams and events: tracked handles over the stream queues (queue.hpp). An
// event record is a job on its stream, which keeps the real time at which the stream reached
// it; a wait for an event is a job that holds its stream until then.
#include "queue.hpp"
#include "state.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <vector>

// Implements the runtime's stream, event and memory-pool calls over job queues and one registry of
// live handles. A handle created here is the address of a heap record that the registry lists
// until it is destroyed. Calls that give a stream work check the handle and then issue a job on
// its queue; an event remembers the queue, ticket and mark of its latest record, which later waits
// and queries follow. The registry's mutex guards the handle tables and is not held while a queue
// is made, issued to, waited on or closed, because a queue's lock comes first.
struct CUstream_st {
    int device;
    unsigned int flags;
    int priority;
    std::shared_ptr<orvcuda::cpurt::internal::queue> q;
};

namespace orvcuda {
namespace cpurt {
namespace internal {
namespace {
// What one record of an event saw; a later record makes a new one, so a job still queued
// never writes over the record that replaced it.
struct event_mark {
    // Guards `when`: the time may be read only after this was loaded as true with acquire order.
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point when;
};

// Shares ownership of the mark, so the job can still write to it after the event was recorded
// again or destroyed.
struct record_work final : detail::queued_work {
    std::shared_ptr<event_mark> mark;
    explicit record_work(std::shared_ptr<event_mark> m) : mark(std::move(m)) {}
    void run() override {
        mark->when = std::chrono::steady_clock::now();
        // Stored after the time, with release order, so a thread that sees true also sees the
        // finished time without taking a lock.
        mark->done.store(true, std::memory_order_release);
    }
};

struct host_fn_work final : detail::queued_work {
    cudaHostFn_t fn;
    void* data;
    host_fn_work(cudaHostFn_t f, void* d) : fn(f), data(d) {}
    void run() override { fn(data); }
};

// A callback gets the device's error as its stream reached it.
struct callback_work final : detail::queued_work {
    cudaStreamCallback_t fn;
    // Handed back as the caller gave it, so a callback added under one of the default stream's
    // names receives that same name.
    cudaStream_t stream;
    void* data;
    callback_work(cudaStreamCallback_t f, cudaStream_t s, void* d) : fn(f), stream(s), data(d) {}
    void run() override { fn(stream, sticky_error(current_device()), data); }
};
}  // namespace
}  // namespace internal
}  // namespace cpurt
}  // namespace orvcuda

// The mark, queue and ticket describe one record and change together under the registry's mutex.
// Replacing them one by one without it could pair the mark of one record with the ticket of
// another.
struct CUevent_st {
    int device;
    unsigned int flags;
    std::shared_ptr<orvcuda::cpurt::internal::event_mark> mark;  // null until recorded
    std::shared_ptr<orvcuda::cpurt::internal::queue> q;          // where it was recorded
    // The record job's place in `q`; it means something only while `mark` is not null.
    std::uint64_t ticket;
};

namespace orvcuda {
namespace cpurt {

using namespace internal;

// Counts created streams only: the default stream has no entry in the registry, and a destroyed
// stream leaves it at once even if its queue still has work.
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
// On false the error is already set, so callers return the code without calling fail again. Takes
// the registry's mutex for a created stream, so it must not be called with that mutex held.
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
    // The handle is only a lookup key here and is not dereferenced, so one that was already
    // destroyed is refused without touching its memory.
    if (e != nullptr && r.events.count(e) != 0) return e;
    detail::fail(cudaErrorInvalidResourceHandle);
    return nullptr;
}
}  // namespace

// Dereferences the handle with no check and no lock: the caller must pass a live created stream,
// not null or another name of the default stream.
std::shared_ptr<queue> stream_queue(cudaStream_t stream) { return stream->q; }

// Frees every stream and event of `device` (cudaDeviceReset).
void release_objects(int device) {
    registry& r = reg();
    std::vector<std::shared_ptr<queue>> closing;  // closed unlocked: the queues' lock comes first
    std::unique_lock<std::mutex> lock(r.mutex);
    // The registry maps each stream to its device, so streams of other devices are passed over
    // without reading their records.
    for (auto it = r.streams.begin(); it != r.streams.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        auto* s = static_cast<CUstream_st*>(const_cast<void*>(it->first));
        // The queue is moved out before the record is deleted; `closing` then keeps it alive until
        // it can be closed without the mutex.
        closing.push_back(std::move(s->q));
        delete s;
        it = r.streams.erase(it);
    }

    for (auto it = r.events.begin(); it != r.events.end();) {
        if (it->second != device) {
            ++it;
            continue;
        }
        // Drops only the event's own share of its mark; a record job still queued holds another
        // and can finish.
        delete static_cast<const CUevent_st*>(it->first);
        it = r.events.erase(it);
    }
    // Everything found in this set is deleted, so the default pools, which are elements of an
    // array in the registry, must never be entered in it.
    for (auto it = r.pools.begin(); it != r.pools.end();) {
        const auto* pool = static_cast<const CUmemPoolHandle_st*>(*it);
        if (pool->device != device) {
            ++it;
            continue;
        }
        delete pool;  // its allocations are gone already
        it = r.pools.erase(it);
    }
    lock.unlock();
    for (auto& q : closing) close_queue(q);
}

// Compares addresses and never reads `pool`, so a handle already destroyed may be passed. The
// caller holds the mutex, since `r.pools` is searched.
bool pool_alive(const registry& r, const CUmemPoolHandle_st* pool) {
    if (pool == nullptr) return false;
    // Default pools count only for devices that exist: with 2 devices, the addresses of
    // default_pool[0] and default_pool[1] are accepted and that of default_pool[2] is not.
    for (int d = 0; d < r.devices; ++d)
        if (pool == &r.default_pool[d]) return true;
    return r.pools.count(pool) != 0;
}

// Like live_event, it sets the error itself, so callers return cudaErrorInvalidValue without
// calling fail. They must call it before reading any member of the pool.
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
    // Stands in for a record the default stream does not have. Its device is a fixed 0 and its
    // queue is null, so callers may use only the flags and the priority.
    static const CUstream_st default_stream{0, cudaStreamDefault, 0, nullptr};
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return &default_stream;
    if (r.streams.count(stream) != 0) return stream;
    fail(cudaErrorInvalidResourceHandle);
    return nullptr;
}
}  // namespace

// Priorities change nothing here, so the range is [0, 0] and every priority becomes 0.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
    // Either pointer may be null, and that end of the range is then not reported.
    if (leastPriority != nullptr) *leastPriority = 0;
    if (greatestPriority != nullptr) *greatestPriority = 0;
    return cudaSuccess;
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority) {
    (void)priority;  // clamped into the range
    if (stream == nullptr || flags > cudaStreamNonBlocking) return fail(cudaErrorInvalidValue);
    const int device = current_device();
    auto* s = new (std::nothrow) CUstream_st{device, flags, 0, nullptr};
    // The queue is made before the registry's mutex is taken, which keeps the lock order used in
    // release_objects.
    if (s != nullptr) s->q = make_stream_queue(device, flags == cudaStreamNonBlocking);
    // Both failures end here: when the record itself could not be allocated, the delete acts on
    // null and does nothing.
    if (s == nullptr || s->q == nullptr) {
        delete s;
        return fail(cudaErrorMemoryAllocation);
    }
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The record is complete before it is listed, as other threads can find it from the moment the
    // mutex is released.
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
    // stream_record has already set the error.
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

namespace {
// Where an event's last record is, copied out under the registry's lock.
struct event_place {
    // Shared ownership lets a caller go on using the mark and the queue after the mutex is
    // released, even if the event is destroyed or recorded again meanwhile.
    std::shared_ptr<event_mark> mark;
    std::shared_ptr<queue> q;
    std::uint64_t ticket = 0;
};

// The event's place, or false with the error set when it is not live.
bool place_of(cudaEvent_t event, event_place* out) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUevent_st* e = live_event(r, event);
    if (e == nullptr) return false;
    // All three are copied under one lock, so they belong to the same record. For an event never
    // recorded, the mark and the queue are both null.
    out->mark = e->mark;
    out->q = e->q;
    out->ticket = e->ticket;
    return true;
}
}  // namespace

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    event_place at;
    if (!place_of(event, &at)) return cudaErrorInvalidResourceHandle;
    if (flags > cudaEventWaitExternal) return fail(cudaErrorInvalidValue);
    // An event never recorded, or complete, holds nothing up.
    if (at.mark == nullptr || at.mark->done.load(std::memory_order_acquire)) return cudaSuccess;
    // The wait is tied to the ticket copied above: recording the event again afterwards does not
    // move it. The calling thread does not wait for the event here; the job issued on `stream`
    // does.
    return issue_wait_for(stream, at.q, at.ticket) ? cudaSuccess : fail(cudaErrorMemoryAllocation);
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                  void* userData, unsigned int flags) {
    if (callback == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // The first `stream` picks the queue and the second is stored in the job for the callback. A
    // null queue in the result means that the job was not issued.
    return issue_job<callback_work>(stream, callback, stream, userData).q != nullptr
               ? cudaSuccess
               : fail(cudaErrorMemoryAllocation);
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    if (fn == nullptr) return fail(cudaErrorInvalidValue);
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    return issue_job<host_fn_work>(stream, fn, userData).q != nullptr
               ? cudaSuccess
               : fail(cudaErrorMemoryAllocation);
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
    return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

// As on a GPU, the call returns at once and the work issued before still runs.
cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return fail(cudaErrorInvalidResourceHandle);
    std::shared_ptr<queue> q;
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Erasing comes before any use of the record. When a handle is destroyed twice, even by
        // two threads at once, only one call finds the entry and goes on to delete; the other gets
        // the error.
        if (r.streams.erase(stream) == 0) return fail(cudaErrorInvalidResourceHandle);
        q = std::move(stream->q);
        delete stream;
    }
    // Closed after the block above has released the mutex. An event recorded on this stream may
    // hold the queue too, so it can still be waited for.
    close_queue(q);
    return cudaSuccess;
}

namespace {
// The queue of a checked handle; null for the legacy stream, which is waited for as a whole.
std::shared_ptr<queue> checked_queue(cudaStream_t stream) {
    // Expects a handle that stream_ok accepted, since a created stream is dereferenced below
    // without another lookup.
    if (stream == nullptr || stream == cudaStreamLegacy) return nullptr;
    if (stream == cudaStreamPerThread) return queue_of(stream);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Copied under the mutex because cudaStreamDestroy moves this pointer out under it; the copy
    // keeps the queue alive while the caller drains it.
    return stream->q;
}

// A synchronising call's result: the device's sticky error, pending again for the caller.
cudaError_t sync_result(int device) {
    // Callers that wait do so before they come here, so an error raised by the work they waited
    // for is included.
    const cudaError_t e = sticky_error(device);
    return e == cudaSuccess ? e : fail(e);
}
}  // namespace

// Sees the work every host thread issued on the stream before the call.
cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    const int device = current_device();
    // A null queue selects the legacy wait, which takes the device and not a single queue.
    if (const std::shared_ptr<queue> q = checked_queue(stream))
        drain(*q);
    else
        wait_legacy(device);
    return sync_result(device);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    std::shared_ptr<queue> q = checked_queue(stream);
    // A query, unlike a synchronise, needs a queue to look at even for the legacy stream, so the
    // null from checked_queue is replaced by that stream's own queue.
    if (q == nullptr) q = queue_of(stream);
    // With 5 jobs issued and 4 completed the stream is not ready; at 5 and 5 it is, and an unused
    // stream at 0 and 0 is ready too.
    if (q->completed.load(std::memory_order_acquire) < q->issued.load(std::memory_order_acquire))
        return cudaErrorNotReady;  // not an error: nothing is left pending
    return sync_result(current_device());
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    // The two flags are the bits 1 and 2, so 0 to 3 pass, and 4, the interprocess flag, is
    // refused.
    if (event == nullptr || flags > (cudaEventBlockingSync | cudaEventDisableTiming))
        return fail(cudaErrorInvalidValue);
    // Starts with no mark, which the other calls read as nothing to wait for: a query or a
    // synchronise goes straight to the device's error, and only cudaEventElapsedTime refuses such
    // an event.
    auto* e = new (std::nothrow) CUevent_st{current_device(), flags, nullptr, nullptr, 0};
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
    event_place at;
    // Only checks that the event is live before a job is issued for it; the copied place is not
    // used.
    if (!place_of(event, &at)) return cudaErrorInvalidResourceHandle;
    // A new mark for each record leaves the old one to jobs and callers that still hold it.
    auto mark = std::make_shared<event_mark>();
    // Issued without the registry's mutex. Until the fields below are set, other threads still see
    // the event's previous record.
    const issued done = issue_job<record_work>(stream, mark);
    if (done.q == nullptr) return fail(cudaErrorMemoryAllocation);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Looked up again because the event may have been destroyed while the mutex was free. The job
    // already issued then still runs and writes to the mark it owns.
    CUevent_st* e = live_event(r, event);
    if (e == nullptr) return cudaErrorInvalidResourceHandle;  // destroyed meanwhile
    e->mark = std::move(mark);
    // An owning reference, so that the queue outlives cudaStreamDestroy for as long as the event
    // names it.
    e->q = done.q->shared_from_this();
    e->ticket = done.ticket;
    return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
    // The flags are checked and then have no effect: an external record is handled as a plain one.
    if (flags > cudaEventRecordExternal) return fail(cudaErrorInvalidValue);
    return cudaEventRecord(event, stream);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    event_place at;
    if (!place_of(event, &at)) return cudaErrorInvalidResourceHandle;
    // The test also protects `*at.q`, which is null until the event is recorded. The ticket was
    // copied, so a later record by another thread does not lengthen this wait.
    if (at.mark != nullptr) wait_ticket(*at.q, at.ticket);
    return sync_result(current_device());
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    event_place at;
    if (!place_of(event, &at)) return cudaErrorInvalidResourceHandle;
    if (at.mark != nullptr && !at.mark->done.load(std::memory_order_acquire))
        return cudaErrorNotReady;
    return sync_result(current_device());
}

// The difference of the two marks' times in milliseconds: marks reached at 10.0 ms and 12.5 ms
// give 2.5, and swapping the events gives -2.5. The mutex is held throughout, so neither event can
// be destroyed or recorded again between the checks and the subtraction.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUevent_st* a = live_event(r, start);
    // The second lookup is skipped when the first fails, so a null `b` covers both cases and the
    // error is set once.
    CUevent_st* b = a != nullptr ? live_event(r, end) : nullptr;
    if (b == nullptr) return cudaErrorInvalidResourceHandle;
    if (a->mark == nullptr || b->mark == nullptr ||
        ((a->flags | b->flags) & cudaEventDisableTiming) != 0)
        return fail(cudaErrorInvalidResourceHandle);
    // Both flags must be seen as true before either time is read. Unlike cudaEventQuery, this call
    // leaves the not-ready error pending.
    if (!a->mark->done.load(std::memory_order_acquire) ||
        !b->mark->done.load(std::memory_order_acquire))
        return fail(cudaErrorNotReady);
    *ms = std::chrono::duration<float, std::milli>(b->mark->when - a->mark->when).count();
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
    // Hands out the address of an array element, so the mutex is not taken; cudaDeviceGetMemPool
    // takes it because the current pool can change.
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
    // Read only after live_pool accepted the handle. A pool can serve only the device it was
    // created for.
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
    // cudaDeviceSetMemPool and release_objects match pools by this device, so it is set before the
    // pool is listed.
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
    // Default pools are not in this set, so an attempt to destroy one ends here with an error.
    if (memPool == nullptr || r.pools.erase(memPool) == 0) return fail(cudaErrorInvalidValue);
    // Detaches the live allocations first, as they would otherwise keep pointers to a deleted
    // pool. This visits every live allocation, whatever pool it came from.
    for (auto& a : r.live)
        if (a.second.pool == memPool) a.second.pool = nullptr;
    // A device whose current pool it was goes back to its default pool.
    for (int d = 0; d < max_devices; ++d)
        if (r.current_pool[d] == memPool) r.current_pool[d] = &r.default_pool[d];
    // Deleted last, when no allocation and no device's current pool refers to it.
    delete memPool;
    return cudaSuccess;
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep) {
    (void)minBytesToKeep;  // a pool keeps nothing back
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Only the handle is checked; live_pool sets the error when it is not live.
    return live_pool(r, memPool) != nullptr ? cudaSuccess : cudaErrorInvalidValue;
}

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    CUmemPoolHandle_st* p = live_pool(r, memPool);
    if (p == nullptr) return cudaErrorInvalidValue;
    // Read before the attribute is known, so `value` must point to at least an int in every case.
    // The attributes that count bytes read it again at their full width.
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
            // One counter serves both high-water marks, so resetting either resets both: with 300
            // bytes in use and a high of 900, the high becomes 300.
            p->used_high = p->used;
            return cudaSuccess;
        // The two current-use attributes also end here, as they can be read but not set.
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
    // Two views of the caller's storage, of which one is written: the reuse attributes need room
    // for an int and the others for an unsigned long long.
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
        // Reserved and used memory are the same number, because a pool keeps nothing back.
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
