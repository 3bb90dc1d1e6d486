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
// A fault while the worker runs a region that leaves threadIdx alone (orvcu_quiet_region): the
// block is dropped as drop_gpu_thread drops it, printing nothing; its range keeps the block and
// `what`, and the block runs again on the fiber path to name the thread (run_region_blocks).
[[noreturn]] void drop_quiet_region(cudaError_t code, const char* what);

// While on, device code's printf (and the puts and putchar a compiler makes of it) prints
// nothing on the calling thread: a block run again must not repeat its output.
void mute_device_output(bool on);
bool device_output_muted();
// The line of a fault whose thread is not known: block and address alone.
void print_unplaced_fault_line(const char* what, uint3 block);

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
