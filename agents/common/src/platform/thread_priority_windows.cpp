#include "platform/thread_priority.hpp"

#include <windows.h>

namespace quorvane_common {

void lower_this_thread_priority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace quorvane_common
