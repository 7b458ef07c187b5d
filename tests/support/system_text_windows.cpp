#include "system_text.hpp"

#include <windows.h>

#include <stdlib.h>
#include <time.h>

namespace kavrel_test {

const int directory_read_error = ERROR_ACCESS_DENIED;

void set_env(const char* name, const char* value) { ::_putenv_s(name, value); }
void unset_env(const char* name) { ::_putenv_s(name, ""); }

void use_time_zone(const char* zone) {
  set_env("TZ", zone);
  ::_tzset();
}

std::optional<int> c_library_width(char32_t) { return std::nullopt; }

}  // namespace kavrel_test
