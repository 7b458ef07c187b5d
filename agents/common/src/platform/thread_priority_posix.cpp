#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane_common {

void lower_this_thread_priority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

}  // namespace quorvane_common
