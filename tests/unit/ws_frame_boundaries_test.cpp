#include "ws_frame_boundaries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using kavrel_core::WsFrameBoundaries;
using namespace std::string_literals;

namespace {

const std::string handshake_head =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A frame with `payload` bytes, its length in the shortest form the protocol allows
// unless `long_form` asks for the 64-bit one; `masked` adds a masking key.
std::string frame(std::size_t payload, bool masked = false, bool long_form = false) {
  std::string bytes(1, '\x81');
  const char mask_bit = masked ? '\x80' : '\0';
  if (payload < 126 && !long_form) {
    bytes += static_cast<char>(mask_bit | static_cast<char>(payload));
  } else if (payload <= 0xffff && !long_form) {
    bytes += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) bytes += static_cast<char>((payload >> shift) & 0xff);
  } else {
    bytes += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((static_cast<std::uint64_t>(payload) >> shift) & 0xff);
  }
  if (masked) bytes += "KEY!";
  for (std::size_t i = 0; i < payload; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

struct Stream {
  std::string bytes;
  std::set<std::size_t> boundaries;  // where each unit ends

  void add(const std::string& unit) {
    bytes += unit;
    boundaries.insert(bytes.size());
  }
};

Stream handshake_and_frames() {
  Stream stream;
  stream.add(handshake_head);
  for (const std::string& unit :
       {frame(1185), frame(0), frame(125), frame(126), frame(40000), frame(5, true), frame(300, true),
        frame(70, false, true), frame(2000)}) {
    stream.add(unit);
  }
  return stream;
}

// Hands the stream on as a read-ahead does: bytes arrive `arrival` at a time once
// everything arrived before has been handed on, and each read asks for `request`.
std::vector<std::string> hand_on(const std::string& bytes, std::size_t arrival, std::size_t request) {
  WsFrameBoundaries boundaries;
  std::vector<std::string> pieces;
  std::size_t arrived = 0;
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (position == arrived) arrived = std::min(bytes.size(), arrived + arrival);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + position;
    const std::size_t piece = boundaries.next_piece(data, std::min(request, arrived - position));
    if (piece == 0) {
      ADD_FAILURE() << "an empty piece at " << position;
      break;
    }
    boundaries.advance(data, piece);
    pieces.push_back(bytes.substr(position, piece));
    position += piece;
  }
  return pieces;
}

}  // namespace

TEST(WsFrameBoundaries, WholeStreamComesOutOneUnitPerRead) {
  const Stream stream = handshake_and_frames();
  const auto pieces = hand_on(stream.bytes, stream.bytes.size(), stream.bytes.size());
  std::vector<std::size_t> ends;
  std::size_t position = 0;
  for (const auto& piece : pieces) ends.push_back(position += piece.size());
  EXPECT_EQ(ends, std::vector<std::size_t>(stream.boundaries.begin(), stream.boundaries.end()));
}

TEST(WsFrameBoundaries, PiecesNeverCrossABoundaryHoweverTheBytesArrive) {
  const Stream stream = handshake_and_frames();
  struct Case {
    std::size_t arrival;
    std::size_t request;
  };
  // Byte by byte splits every header; 3 and 7 split the 16- and 64-bit lengths;
  // 1,536 is what the WebSocket layer asks for.
  for (const Case c : {Case{1, 1536}, Case{3, 1536}, Case{7, 1536}, Case{65536, 1536}, Case{65536, 100},
                       Case{1000, 1}}) {
    SCOPED_TRACE(testing::Message() << "arrival " << c.arrival << ", request " << c.request);
    const auto pieces = hand_on(stream.bytes, c.arrival, c.request);
    std::string joined;
    for (const auto& piece : pieces) {
      const std::size_t start = joined.size();
      joined += piece;
      const auto next_boundary = stream.boundaries.upper_bound(start);
      ASSERT_NE(next_boundary, stream.boundaries.end());
      EXPECT_LE(joined.size(), *next_boundary) << "a piece from " << start << " crosses the boundary";
    }
    EXPECT_EQ(joined, stream.bytes);
  }
}

TEST(WsFrameBoundaries, ARefusedHandshakeIsHandedOnWithoutWaiting) {
  // After a refusal the body is no frame: whatever its bytes say, every byte that
  // is there must go on at once, or a server keeping the connection open would
  // leave the handshake waiting for bytes that never come.
  const std::string bytes = "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\n\x81\xff\x00"s;
  const auto pieces = hand_on(bytes, bytes.size(), 1536);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], "\x81\xff\x00"s);
}

TEST(WsFrameBoundaries, AWholeMessageIsOnlyAFinalCompleteDataFrame) {
  // A blocking read of anything else would want bytes that may not have come yet.
  const std::string text = frame(1185);
  std::string binary = text;
  binary[0] = '\x82';
  std::string fragment = text;
  fragment[0] = '\x01';
  std::string ping = frame(4);
  ping[0] = '\x89';
  std::string close = frame(2);
  close[0] = '\x88';
  std::string extension_bit = text;
  extension_bit[0] = '\xc1';
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"text", text, true},
      {"binary", binary, true},
      {"text with a 64-bit length", frame(70000, false, true), true},
      {"empty text", frame(0), true},
      {"text missing its last byte", text.substr(0, text.size() - 1), false},
      {"header only", text.substr(0, 4), false},
      {"first fragment", fragment, false},
      {"ping", ping, false},
      {"close", close, false},
      {"masked text", frame(10, true), false},
      {"short text with a 16-bit length", frame(10, false, true).replace(1, 9, std::string("\x7e\x00\x0a", 3)), false},
      {"short text with a 64-bit length", frame(70, false, true), false},
      {"extension bit", extension_bit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameBoundaries boundaries;
    const auto* head = reinterpret_cast<const unsigned char*>(handshake_head.data());
    EXPECT_FALSE(boundaries.whole_message_at(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()))
        << "during the handshake";
    boundaries.advance(head, handshake_head.size());
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(boundaries.whole_message_at(data, c.bytes.size()), c.whole);
    // Within a frame nothing begins a message, whatever the bytes look like.
    const std::string next = frame(3) + text;
    boundaries.advance(reinterpret_cast<const unsigned char*>(next.data()), 2);
    EXPECT_FALSE(boundaries.whole_message_at(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  }
}
