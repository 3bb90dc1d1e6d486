// What the fiber scheduler and the memory fault handler share. Private to src/cpu.
#pragma once

#include <orvcu_platform.hpp>

#include <cstddef>
#include <cstdint>

namespace orvcuda {
namespace cpurt {
namespace detail {

// Before the calling OS thread first runs GPU threads: the process's handler for memory faults
// and the thread's alternate signal stack (none under the sanitizers, which own the signals).
void prepare_fault_handling();

// The stack of the GPU thread the calling OS thread runs: its guard [guard, base), its usable
// bytes [base, top) and the size it was asked for. False outside a GPU thread.
struct thread_stack {
    std::uintptr_t guard, base, top;
    std::size_t size;
};
bool gpu_thread_stack(thread_stack* s);

// The running GPU thread stops its grid with `code` and is dropped with its stack, without
// taking anything from the pool (so it may be called from a signal handler). Never returns.
[[noreturn]] void drop_gpu_thread(cudaError_t code);

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
