// Stream queues. Each queue gets an executor thread at its first job (a program that never
// issues work starts none); the executor runs its jobs in order on a worker team of its own,
// spins a while when the queue runs dry (back-to-back launches then cost no wake-up) and
// sleeps after that. Small jobs live in nodes the queue recycles: no allocation per launch once
// a queue has run.
#include "queue.hpp"

#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

namespace orvcuda {
namespace cpurt {
namespace internal {
namespace {

constexpr std::size_t node_bytes = 256;  // a launch with a few arguments fits
constexpr std::align_val_t node_align{64};
// Jobs a queue holds before its issuer waits: bounds the memory a runaway loop of launches takes,
// as a GPU's launch queue does.
constexpr std::uint64_t max_queued = 4096;

thread_local queue* executing = nullptr;  // the queue whose job the calling thread runs

// Every device's legacy queue and created or per-thread queues, for the device-wide waits and
// the legacy stream's implicit ordering.
struct device_queues {
    std::shared_ptr<queue> legacy;
    std::vector<std::shared_ptr<queue>> others;
};
struct all_queues {
    std::mutex mutex;
    device_queues device[max_devices];
    std::atomic<queue*> legacy[max_devices] = {};
    std::atomic<int> blocking[max_devices] = {};  // blocking queues of the device, for the hot path
};

void before_fork();
void after_fork_parent();
void after_fork_child();
void drain_all();

all_queues& qs() {
    static all_queues* a = [] {
        pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child);
        return new all_queues;  // never destroyed: executors may run during exit
    }();
    return *a;
}

// Held around fork, so that the child finds the lists whole; the child's queues have no
// executor (its threads stayed in the parent) and forget the parent's unfinished work.
void before_fork() { qs().mutex.lock(); }
void after_fork_parent() { qs().mutex.unlock(); }
void reset_in_child(queue& q) {
    new (&q.mutex) std::mutex;
    new (&q.wake) std::condition_variable;
    new (&q.done) std::condition_variable;
    q.head = q.tail = nullptr;
    q.completed.store(q.issued.load());
    q.has_thread = q.sleeping = false;
    q.wake_at.store(~std::uint64_t(0));
}
void after_fork_child() {
    all_queues& a = qs();
    for (device_queues& d : a.device) {
        if (d.legacy) reset_in_child(*d.legacy);
        for (auto& q : d.others) reset_in_child(*q);
    }
    executing = nullptr;
    a.mutex.unlock();
}

// Recycled job storage: the executor pushes what ran onto its queue's list (it is the list's
// only pusher, so a take of the whole list cannot meet a half-done push of the same node), and
// an issuing thread takes the whole list into a cache of its own.
void push_returned(queue& q, void* node) {
    void* head = q.returned.load(std::memory_order_relaxed);
    do {
        *static_cast<void**>(node) = head;
    } while (!q.returned.compare_exchange_weak(head, node, std::memory_order_release,
                                               std::memory_order_relaxed));
}

void free_list(void* n) {
    while (n != nullptr) {
        void* next = *static_cast<void**>(n);
        ::operator delete(n, node_align);
        n = next;
    }
}

struct node_cache {
    void* nodes = nullptr;
    ~node_cache() { free_list(nodes); }
};
thread_local node_cache own_nodes;

void* take_node(queue& q) {
    void* n = own_nodes.nodes;
    if (n == nullptr) n = q.returned.exchange(nullptr, std::memory_order_acquire);
    if (n != nullptr) own_nodes.nodes = *static_cast<void**>(n);
    return n;
}

void release_storage(queue& q, detail::queued_work* w) {
    const bool pooled = w->pooled;
    w->~queued_work();
    if (pooled)
        push_returned(q, w);
    else
        ::operator delete(static_cast<void*>(w), node_align);
}

// Job `ticket` ran: the waiters are told once the least ticket one of them waits for has run,
// not after every job (a wake per job would cost each queued launch a system call).
void complete(queue& q, std::uint64_t ticket) {
    q.completed.store(ticket, std::memory_order_seq_cst);
    if (ticket >= q.wake_at.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.wake_at.store(~std::uint64_t(0));  // the waiters left waiting set it again
        q.done.notify_all();
    }
}

// Runs the jobs queued now, in order, unlocked; caller holds the lock, and holds it again after.
void run_batch(queue& q, std::unique_lock<std::mutex>& lock, std::uint64_t* started) {
    detail::queued_work* w = q.head;
    q.head = q.tail = nullptr;
    lock.unlock();
    while (w != nullptr) {
        detail::queued_work* const next = w->next;
        apply_fp_modes(w->mxcsr, w->x87);
        if (w->start_faults != 0) set_worker_start_faults(w->start_faults);
        w->run();
        release_storage(q, w);
        complete(q, ++*started);
        w = next;
    }
    lock.lock();
}

void serve(std::shared_ptr<queue> self) {
    queue& q = *self;
    current_device() = q.device;
    executing = &q;
    std::unique_lock<std::mutex> lock(q.mutex);
    std::uint64_t started = q.completed.load();
    for (;;) {
        if (q.head != nullptr) {
            run_batch(q, lock, &started);
            continue;
        }
        if (q.closed) break;
        lock.unlock();
        spin_then_yield([&] { return q.issued.load(std::memory_order_acquire) != started; });
        lock.lock();
        if (q.head == nullptr && !q.closed) {
            q.sleeping = true;
            q.wake.wait(lock, [&] { return q.head != nullptr || q.closed; });
            q.sleeping = false;
        }
    }
    q.has_thread = false;
    free_list(q.returned.exchange(nullptr));  // a closed queue's recycled nodes go with it
}

// A queue whose executor cannot be started runs its jobs on the issuing thread, in order.
void run_here(queue& q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    std::uint64_t started = q.completed.load();
    queue* const saved = executing;
    executing = &q;
    while (q.head != nullptr && !q.has_thread) run_batch(q, lock, &started);
    executing = saved;
}

// Caller holds q.mutex; false when no thread could be started.
bool start_executor(const std::shared_ptr<queue>& q) {
    static const bool at_exit = std::atexit(&drain_all) == 0;  // no job is cut off at exit
    (void)at_exit;
    try {
        std::thread(&serve, q).detach();
    } catch (...) {
        return false;
    }
    q->has_thread = true;
    return true;
}

std::shared_ptr<queue> new_queue(int device, queue_kind kind) {
    return std::shared_ptr<queue>(new (std::nothrow) queue(device, kind));
}

std::shared_ptr<queue> legacy_queue(int device) {
    all_queues& a = qs();
    std::lock_guard<std::mutex> lock(a.mutex);
    device_queues& d = a.device[device];
    if (!d.legacy) {
        d.legacy = std::make_shared<queue>(device, queue_kind::legacy);
        a.legacy[device].store(d.legacy.get());
    }
    return d.legacy;
}

void forget(const std::shared_ptr<queue>& q) {
    all_queues& a = qs();
    std::lock_guard<std::mutex> lock(a.mutex);
    auto& v = a.device[q->device].others;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == q) {
            if (q->kind == queue_kind::blocking) a.blocking[q->device].fetch_sub(1);
            v.erase(it);
            return;
        }
}

// The calling thread's per-thread default streams; they end with it, their work still run.
struct per_thread_queues {
    std::shared_ptr<queue> q[max_devices];
    ~per_thread_queues() {
        for (auto& p : q)
            if (p) close_queue(p);
    }
};

// A job that holds its queue until the work another queue issued before it has run.
struct wait_work final : detail::queued_work {
    std::shared_ptr<queue> other;
    std::uint64_t ticket;
    wait_work(std::shared_ptr<queue> o, std::uint64_t t) : other(std::move(o)), ticket(t) {}
    void run() override { wait_ticket(*other, ticket); }
};

void issue_wait(queue& q, const std::shared_ptr<queue>& other) {
    const std::uint64_t t = other->issued.load(std::memory_order_acquire);
    if (&q == other.get()) return;
    if (other->completed.load(std::memory_order_acquire) >= t) return;
    void* at = ::operator new(sizeof(wait_work), node_align, std::nothrow);
    if (at == nullptr) {
        wait_ticket(*other, t);  // no room for the job: the ordering still holds
        return;
    }
    issue(q, new (at) wait_work(other, t));
}

// The queues whose current work a legacy-stream job follows.
std::vector<std::shared_ptr<queue>> blocking_queues(int device) {
    std::vector<std::shared_ptr<queue>> out;
    all_queues& a = qs();
    std::lock_guard<std::mutex> lock(a.mutex);
    for (const auto& q : a.device[device].others)
        if (q->kind == queue_kind::blocking) out.push_back(q);
    return out;
}

void drain_all() {
    std::vector<std::shared_ptr<queue>> all;
    {
        all_queues& a = qs();
        std::lock_guard<std::mutex> lock(a.mutex);
        for (device_queues& d : a.device) {
            if (d.legacy) all.push_back(d.legacy);
            all.insert(all.end(), d.others.begin(), d.others.end());
        }
    }
    for (auto& q : all) drain(*q);
}

}  // namespace

std::shared_ptr<queue> queue_of(cudaStream_t stream) {
    const int device = current_device();
    if (stream == nullptr || stream == cudaStreamLegacy) return legacy_queue(device);
    if (stream == cudaStreamPerThread) {
        thread_local per_thread_queues mine;
        std::shared_ptr<queue>& q = mine.q[device];
        if (!q) q = make_stream_queue(device, false);
        return q;
    }
    return stream_queue(stream);
}

bool issue_wait_for(cudaStream_t stream, const std::shared_ptr<queue>& other,
                    std::uint64_t ticket) {
    if (other->completed.load(std::memory_order_acquire) >= ticket) return true;
    return issue_job<wait_work>(stream, other, ticket).q != nullptr;
}

std::shared_ptr<queue> make_stream_queue(int device, bool non_blocking) {
    auto q = new_queue(device, non_blocking ? queue_kind::non_blocking : queue_kind::blocking);
    if (!q) return q;
    all_queues& a = qs();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.device[device].others.push_back(q);
    if (!non_blocking) a.blocking[device].fetch_add(1);
    return q;
}

void close_queue(const std::shared_ptr<queue>& q) {
    forget(q);
    std::lock_guard<std::mutex> lock(q->mutex);
    q->closed = true;
    if (q->sleeping) q->wake.notify_all();
}

void wait_ticket(queue& q, std::uint64_t ticket) {
    // A queue's own executor, or a thread running part of a grid, would wait for itself.
    if (&q == executing || detail::running_grid()) return;
    if (spin_then_yield([&] { return q.completed.load(std::memory_order_acquire) >= ticket; }))
        return;
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (ticket < q.wake_at.load()) q.wake_at.store(ticket, std::memory_order_seq_cst);
        if (q.completed.load(std::memory_order_seq_cst) >= ticket) return;
        q.done.wait(lock);
    }
}

void drain(queue& q) { wait_ticket(q, q.issued.load(std::memory_order_acquire)); }

void wait_legacy(int device) {
    if (queue* l = qs().legacy[device].load()) drain(*l);
    if (qs().blocking[device].load() != 0)
        for (auto& q : blocking_queues(device)) drain(*q);
}

void drain_device(int device) {
    std::vector<std::shared_ptr<queue>> all;
    {
        all_queues& a = qs();
        std::lock_guard<std::mutex> lock(a.mutex);
        if (a.device[device].legacy) all.push_back(a.device[device].legacy);
        all.insert(all.end(), a.device[device].others.begin(), a.device[device].others.end());
    }
    for (auto& q : all) drain(*q);
}

std::uint64_t issue(queue& q, detail::queued_work* w) {
    capture_fp_modes(&w->mxcsr, &w->x87);
    w->next = nullptr;
    std::uint64_t ticket = 0;
    bool wake = false, inline_run = false;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        if (q.tail != nullptr)
            q.tail->next = w;
        else
            q.head = w;
        q.tail = w;
        ticket = q.issued.load() + 1;
        q.issued.store(ticket, std::memory_order_release);
        if (!q.has_thread && !start_executor(q.shared_from_this())) inline_run = true;
        wake = q.sleeping;
    }
    if (wake) q.wake.notify_one();
    if (inline_run) run_here(q);
    if (ticket % 64 == 0 && ticket > max_queued) wait_ticket(q, ticket - max_queued);
    return ticket;
}

}  // namespace internal

namespace detail {

work_slot reserve_work(cudaStream_t stream, std::size_t bytes) {
    using namespace internal;
    queue* q = nullptr;
    std::shared_ptr<queue> held;
    if (stream == nullptr || stream == cudaStreamLegacy) q = qs().legacy[current_device()].load();
    if (q == nullptr) {
        held = queue_of(stream);  // legacy and per-thread queues stay; a stream holds its own
        q = held.get();
    }
    if (q == nullptr) return {nullptr, nullptr, false};
    const bool pooled = bytes <= node_bytes;
    void* at = pooled ? take_node(*q) : nullptr;
    if (at == nullptr) at = ::operator new(pooled ? node_bytes : bytes, node_align, std::nothrow);
    return {q, at, pooled};
}

std::uint64_t issue_work(const work_slot& slot, queued_work* w, bool is_launch) {
    using namespace internal;
    queue& q = *static_cast<queue*>(slot.queue);
    w->pooled = slot.pooled;
    // The legacy stream and the blocking streams of a device wait for each other's earlier work.
    if (q.kind == queue_kind::blocking) {
        queue* l = qs().legacy[q.device].load();
        if (l != nullptr && l->completed.load() < l->issued.load())
            issue_wait(q, legacy_queue(q.device));
    } else if (q.kind == queue_kind::legacy && qs().blocking[q.device].load() != 0) {
        for (const auto& b : blocking_queues(q.device)) issue_wait(q, b);
    }
    if (is_launch) w->start_faults = take_worker_start_faults();
    const std::uint64_t ticket = issue(q, w);
    if (is_launch && launch_blocking()) wait_ticket(q, ticket);
    return ticket;
}

void wait_for_legacy_stream() {
    internal::wait_legacy(internal::current_device());
    internal::wait_for_running_grids(internal::current_device());
}

void wait_for_stream(cudaStream_t stream) {
    if (stream == nullptr || stream == cudaStreamLegacy)
        wait_for_legacy_stream();
    else
        internal::drain(*internal::queue_of(stream));
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
