// Stream queues: work issued on a stream runs on the stream's own executor thread, in issue
// order; streams of a device overlap. Private to src/cpu.
#pragma once

#include "state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <emmintrin.h>

namespace orvcuda {
namespace cpurt {
namespace internal {

enum class queue_kind { legacy, blocking, non_blocking };

struct queue : std::enable_shared_from_this<queue> {
    queue(int d, queue_kind k) : device(d), kind(k) {}
    const int device;
    const queue_kind kind;
    // Written by issuers, under the lock.
    std::mutex mutex;
    std::condition_variable wake;  // the executor sleeps here when the queue is empty
    std::condition_variable done;  // waiters for a ticket sleep here
    detail::queued_work* head = nullptr;
    detail::queued_work* tail = nullptr;
    std::atomic<std::uint64_t> issued{0};  // tickets: the n-th job issued is n
    bool has_thread = false, sleeping = false, closed = false;
    // Written by the executor, each on a line of its own so that issuers and the executor do
    // not pass one line back and forth per job.
    alignas(64) std::atomic<std::uint64_t> completed{0};
    alignas(64) std::atomic<std::uint64_t> wake_at{~std::uint64_t(0)};  // least ticket awaited
    alignas(64) std::atomic<void*> returned{nullptr};  // storage of jobs that ran, for reuse
};

// The queue of a handle the caller has checked (the legacy stream under its names, the calling
// thread's per-thread stream, or a created stream); made on first use.
std::shared_ptr<queue> queue_of(cudaStream_t stream);
// A created stream's queue (objects.cpp).
std::shared_ptr<queue> stream_queue(cudaStream_t stream);
// A new queue for a created stream, counted on its device.
std::shared_ptr<queue> make_stream_queue(int device, bool non_blocking);
// The stream is gone: its executor ends once the work issued before runs.
void close_queue(const std::shared_ptr<queue>& q);

// Blocks until job `ticket` of q ran (at once on q's own executor or inside a grid, which would
// wait for themselves).
void wait_ticket(queue& q, std::uint64_t ticket);
// Waits for everything issued so far on q.
void drain(queue& q);
// Waits for the work a legacy-stream call is ordered after: the legacy stream and every
// blocking stream of the device, as issued now.
void wait_legacy(int device);
// Waits for the work issued on every queue of the device.
void drain_device(int device);
// Issues on `stream` a job that waits for job `ticket` of `other`; false when there is no memory
// for it.
bool issue_wait_for(cudaStream_t stream, const std::shared_ptr<queue>& other, std::uint64_t ticket);
// Issues `w` on q, as it is (no implicit ordering); returns its ticket.
std::uint64_t issue(queue& q, detail::queued_work* w);

// Issues a job of type W built from `a` on the stream, with the stream's implicit ordering;
// returns its queue and ticket, or a null queue when there is no memory for it.
struct issued {
    queue* q;
    std::uint64_t ticket;
};
template <class W, class... A>
issued issue_job(cudaStream_t stream, A&&... a) {
    const detail::work_slot slot = detail::reserve_work(stream, sizeof(W));
    if (slot.storage == nullptr) return {nullptr, 0};
    const std::uint64_t t =
        detail::issue_work(slot, new (slot.storage) W(static_cast<A&&>(a)...), false);
    return {static_cast<queue*>(slot.queue), t};
}

// The calling host thread's floating-point modes, and setting them (an executor starts each
// job from the modes its issuer had).
void capture_fp_modes(unsigned* mxcsr, unsigned short* x87);
void apply_fp_modes(unsigned mxcsr, unsigned short x87);
std::chrono::nanoseconds idle_spin();   // how long an idle thread spins before it sleeps
std::chrono::nanoseconds idle_yield();  // and then yields its core before it sleeps

// Waits for done() without sleeping: spins for idle_spin(), then yields the core for
// idle_yield(). True once done() holds; false when the time is up and the caller should sleep.
// Past its first microseconds the spin also yields now and then: where the thread that makes
// done() true shares the core (a busy machine puts a waiter and its executor on one), it would
// otherwise run only once the whole spin is over, and every handover between them would cost
// two spins. Seldom enough that a waiter on a core of its own rarely hears late.
template <class Done>
bool spin_then_yield(Done done) {
    using std::chrono::microseconds;
    const auto start = std::chrono::steady_clock::now();
    const auto spin_until = start + idle_spin();
    const auto yield_until = spin_until + idle_yield();
    auto share_at = start + microseconds(3);
    bool yielding = false;
    for (unsigned k = 0;; ++k) {
        if (done()) return true;
        if (!yielding && (k & 63) != 0) {  // while spinning, the clock every 64 turns
            _mm_pause();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < spin_until) {
            if (now >= share_at) {
                std::this_thread::yield();
                share_at = now + microseconds(6);
            } else {
                _mm_pause();
            }
        } else if (now < yield_until) {
            yielding = true;
            std::this_thread::yield();
        } else {
            return false;
        }
    }
}
bool launch_blocking();
// A pending injected worker-start failure moves with a launch to the thread whose team runs it.
int take_worker_start_faults();
void set_worker_start_faults(int n);  // CUDA_LAUNCH_BLOCKING=1: every launch waits for its grid

}  // namespace internal
}  // namespace cpurt
}  // namespace orvcuda
