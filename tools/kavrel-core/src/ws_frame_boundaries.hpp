#pragma once
// Where the server's data ends a unit the WebSocket layer reads in one piece: the
// HTTP head of the opening handshake, then each frame.
//
// The read-ahead under a plain WebSocket connection hands bytes on so that a read
// ends on such a boundary. The WebSocket layer then finds a whole frame where it
// looks for one and finishes a message in one read, instead of returning part of a
// frame and reading the rest in another trip through the scheduler. Boundaries
// only shape the pieces, never their bytes, and a piece is never empty: a stream
// that is not what they expect (a refused handshake, a broken frame) is still
// handed on exactly and at once, only in other pieces.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrel_core {

class WsFrameBoundaries {
 public:
  // How many of the `size` bytes at the current position to hand on at most: up
  // to the next boundary when it is within them, else all of them.
  std::size_t next_piece(const unsigned char* data, std::size_t size) const;

  // Records that the `size` bytes at `data`, the current position, were handed on.
  void advance(const unsigned char* data, std::size_t size);

  // Whether the `size` bytes at the current position begin with a whole message:
  // one complete, final, unmasked text or binary frame without extension bits,
  // which the WebSocket layer reads without asking for a byte more.
  bool whole_message_at(const unsigned char* data, std::size_t size) const;

 private:
  static constexpr std::size_t longest_header = 14;

  // How much of the head's closing "\r\n\r\n" has been matched; 4 once it has passed.
  std::size_t head_matched_ = 0;
  // The next frame's header, as far as it has been handed on.
  std::array<unsigned char, longest_header> header_{};
  std::size_t header_size_ = 0;
  // Payload bytes left of the frame being handed on.
  std::uint64_t payload_left_ = 0;
};

}  // namespace kavrel_core
