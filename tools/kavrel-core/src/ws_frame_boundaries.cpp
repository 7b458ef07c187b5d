#include "ws_frame_boundaries.hpp"

#include <algorithm>
#include <limits>

namespace kavrel_core {
namespace {

constexpr std::size_t head_end_size = 4;

// The head-end match after `byte`.
std::size_t match_head_end(std::size_t matched, unsigned char byte) {
  static constexpr unsigned char pattern[] = {'\r', '\n', '\r', '\n'};
  if (byte == pattern[matched]) return matched + 1;
  return byte == '\r' ? 1 : 0;
}

struct FrameHeader {
  std::size_t size = 0;  // 0 while the header is incomplete
  std::uint64_t payload = 0;
  bool masked = false;
  // The length in the shortest form that holds it, as the protocol requires.
  bool shortest_length = false;
};

FrameHeader parse_header(const unsigned char* data, std::size_t size) {
  if (size < 2) return {};
  const unsigned short_length = data[1] & 0x7f;
  const bool masked = (data[1] & 0x80) != 0;
  const std::size_t length_bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
  const std::size_t header = 2 + length_bytes + (masked ? 4 : 0);  // and a masking key
  if (size < header) return {};
  std::uint64_t payload = length_bytes == 0 ? short_length : 0;
  for (std::size_t i = 0; i < length_bytes; ++i) payload = (payload << 8) | data[2 + i];
  const bool shortest_length = length_bytes == 0 || (length_bytes == 2 && payload >= 126) ||
                               (length_bytes == 8 && payload > 0xffff && payload >> 63 == 0);
  return {header, payload, masked, shortest_length};
}

}  // namespace

std::size_t WsFrameBoundaries::next_piece(const unsigned char* data, std::size_t size) const {
  if (head_matched_ < head_end_size) {
    std::size_t matched = head_matched_;
    for (std::size_t i = 0; i < size; ++i) {
      matched = match_head_end(matched, data[i]);
      if (matched == head_end_size) return i + 1;
    }
    return size;
  }
  std::uint64_t left = payload_left_;
  if (header_size_ > 0 || left == 0) {
    // At a frame's start, or within its header: the header may span the pieces.
    std::array<unsigned char, longest_header> header = header_;
    const std::size_t added = std::min(size, longest_header - header_size_);
    std::copy_n(data, added, header.begin() + static_cast<std::ptrdiff_t>(header_size_));
    const FrameHeader parsed = parse_header(header.data(), header_size_ + added);
    if (parsed.size == 0) return size;
    const std::uint64_t header_left = parsed.size - header_size_;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    left = parsed.payload > most - header_left ? most : header_left + parsed.payload;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
}

void WsFrameBoundaries::advance(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (head_matched_ < head_end_size) {
      head_matched_ = match_head_end(head_matched_, *data++);
      --size;
      continue;
    }
    if (payload_left_ == 0) {
      header_[header_size_++] = *data++;
      --size;
      const FrameHeader parsed = parse_header(header_.data(), header_size_);
      if (parsed.size == 0) continue;
      header_size_ = 0;
      payload_left_ = parsed.payload;
      continue;
    }
    const std::uint64_t taken = std::min<std::uint64_t>(payload_left_, size);
    payload_left_ -= taken;
    data += taken;
    size -= static_cast<std::size_t>(taken);
  }
}

bool WsFrameBoundaries::whole_message_at(const unsigned char* data, std::size_t size) const {
  if (head_matched_ < head_end_size || header_size_ > 0 || payload_left_ > 0) return false;
  const FrameHeader header = parse_header(data, size);
  if (header.size == 0 || header.payload > size - header.size) return false;
  constexpr unsigned char fin = 0x80;
  constexpr unsigned char text = 0x1;
  constexpr unsigned char binary = 0x2;
  const bool final_data_frame = data[0] == (fin | text) || data[0] == (fin | binary);  // no extension bits
  // A masked frame or a length in a longer form than it needs is a protocol error
  // the layer answers by closing, which is left to the non-blocking read.
  return final_data_frame && !header.masked && header.shortest_length;
}

}  // namespace kavrel_core
