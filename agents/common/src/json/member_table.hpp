#pragma once
// Finds a record's member by its JSON key with one multiply, one table load and
// one compare: a perfect hash over the member names, found at compile time.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane_common::json {

// Length and a few characters of a key, packed; names that differ only elsewhere
// are told apart by the multiplier search below, or the build stops.
constexpr std::uint64_t key_signature(const char* key, std::size_t size) {
  if (size == 0) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(key[i])); };
  return size | byte(0) << 8 | byte(size > 1 ? 1 : 0) << 16 | byte(size / 2) << 24 | byte(size - 1) << 32 |
         byte(size > 2 ? size - 2 : 0) << 40;
}

template <std::size_t N>
class MemberTable {
 public:
  // Longest member name the fast comparison handles.
  static constexpr std::size_t max_name = 32;

  constexpr explicit MemberTable(const std::array<std::string_view, N>& names) : names_(names) {
    static_assert(N < 255, "too many members for one table");
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i].size() > max_name) throw "member name too long";
      for (std::size_t k = 0; k < names[i].size(); ++k) padded_[i][k] = names[i][k];
    }
    for (bits_ = std::bit_width(N) + 2; bits_ <= max_bits; ++bits_) {
      for (std::uint64_t attempt = 1; attempt < 4096; ++attempt) {
        multiplier_ = 0x9E3779B97F4A7C15ull * attempt | 1;
        if (fill()) return;
      }
    }
    throw "no perfect hash for these member names";  // only reachable at compile time
  }

  // The member's index, or -1 when the key names no member.
  constexpr int find(std::string_view key) const {
    const std::uint8_t slot = slots_[index_of(key.data(), key.size())];
    if (slot == 0 || names_[slot - 1] != key) return -1;
    return slot - 1;
  }

  // As find, comparing without branching on the length: `max_name` bytes from
  // the key's start must be readable (true inside the reader's padded input).
  int find_padded(std::string_view key) const {
    const std::uint8_t slot = slots_[index_of(key.data(), key.size())];
    if (slot == 0 || names_[slot - 1].size() != key.size()) return -1;
    return same_prefix(key.data(), slot - 1) ? slot - 1 : -1;
  }

  // Whether the raw key text starting at `key` (just after its opening quote) is
  // member `index`'s name: its bytes, then the closing quote. A name holds no
  // quote or backslash, so a match cannot be an escaped key.
  bool is_at(const char* key, std::size_t index) const {
    const std::size_t size = names_[index].size();
    return key[size] == '"' && same_prefix(key, index);
  }

  std::size_t size() const { return N; }
  std::string_view name(std::size_t index) const { return names_[index]; }

 private:
  // The first size-of-name bytes at `key` equal member `index`'s name.
  bool same_prefix(const char* key, std::size_t index) const {
    const std::size_t size = names_[index].size();
    const char* name = padded_[index];
#if defined(__SSE2__)
    const auto half = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto equal_low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(half(key), half(name))));
    const auto equal_high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(half(key + 16), half(name + 16))));
    const std::uint32_t equal = equal_low | equal_high << 16;
    const std::uint32_t wanted = size >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << size) - 1;
    return (equal & wanted) == wanted;
#else
    return std::memcmp(key, name, size) == 0;
#endif
  }

  static constexpr unsigned max_bits = 12;

  constexpr std::size_t index_of(const char* key, std::size_t size) const {
    return static_cast<std::size_t>((key_signature(key, size) * multiplier_) >> (64 - bits_));
  }

  constexpr bool fill() {
    for (std::size_t i = 0; i < std::size_t{1} << bits_; ++i) slots_[i] = 0;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint8_t& slot = slots_[index_of(names_[i].data(), names_[i].size())];
      if (slot != 0) return false;
      slot = static_cast<std::uint8_t>(i + 1);
    }
    return true;
  }

  std::array<std::string_view, N> names_;
  char padded_[N][max_name]{};
  std::array<std::uint8_t, std::size_t{1} << max_bits> slots_{};
  std::uint64_t multiplier_ = 0;
  unsigned bits_ = 0;
};

}  // namespace quorvane_common::json
