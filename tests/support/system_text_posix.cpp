#include "system_text.hpp"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

namespace kavrel_test {

const int directory_read_error = EISDIR;

void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }
void unset_env(const char* name) { ::unsetenv(name); }

void use_time_zone(const char* zone) {
  set_env("TZ", zone);
  ::tzset();
}

std::optional<int> c_library_width(char32_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return std::nullopt;
  const locale_t previous = ::uselocale(utf8);
  const int width = ::wcwidth(static_cast<wchar_t>(c));
  ::uselocale(previous);
  if (width < 0) return std::nullopt;
  return width;
}

}  // namespace kavrel_test
