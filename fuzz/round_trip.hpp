#pragma once
// What every fuzz target checks beyond "no crash, no leak, no sanitizer report":
// a decoded record, written back as JSON, decodes to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

[[noreturn]] inline void fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n%s\n%s\n", what, first.c_str(), second.c_str());
  std::abort();
}

template <class Record, class Decode, class Encode>
void check_round_trip(const Record& record, Decode decode, Encode encode) {
  const std::string text = encode(record);
  const auto again = decode(text);
  if (!again) fail("written record does not decode:", again.error(), text);
  // A float beyond f32 decodes as infinity, which JSON writes as null: such a
  // record cannot come back equal, only stable from then on.
  if (text.find("null") == std::string::npos) {
    if (!(*again == record)) fail("written record decodes differently:", text, encode(*again));
    return;
  }
  const std::string second = encode(*again);
  const auto third = decode(second);
  if (!third) fail("rewritten record does not decode:", third.error(), second);
  if (encode(*third) != second) fail("rewritten record is not stable:", second, encode(*third));
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
