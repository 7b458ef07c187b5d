#pragma once
// Background threads that must never hold up the screen ask for less of the CPU.
namespace quorvane_common {

// Lowers the calling thread's scheduling priority a little (nice 10 on POSIX
// systems, below normal on Windows). A failure leaves it as it was.
void lower_this_thread_priority();

}  // namespace quorvane_common
