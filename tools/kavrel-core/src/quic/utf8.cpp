#include "quic/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace kavrel_core::quic {

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: JSON from the service is nearly all ASCII.
    if (std::uint64_t word; i + sizeof word <= size) {
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range allowed for the second byte excludes overlong forms and surrogates
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    std::size_t valid = 1;
    for (; valid < length && i + valid < size; ++valid) {
      const std::uint8_t next = bytes[i + valid];
      const std::uint8_t min = valid == 1 ? low : 0x80;
      const std::uint8_t max = valid == 1 ? high : 0xBF;
      if (next < min || next > max) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, i);
    }
    if (valid < length) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    i += length;
  }
  return std::nullopt;
}

}  // namespace kavrel_core::quic
