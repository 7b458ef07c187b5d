#pragma once
// Closing a unidirectional stream the peer opened, once we are done with it.
//
// ngtcp2 0.12 never closes such a stream on its own (fixed in 0.13.1): each one
// stays in the connection's stream table, and since only a close gives the peer
// its stream credit back, a server stops after the first hundred messages.
// Extending the credit without closing keeps every stream's record alive, which
// grows memory with every message. Instead we close the stream with the library's
// own routine at the point where the fixed library does: when its last byte (or a
// reset) has arrived. We call it only after the application has dropped the stream.
#include <ngtcp2/ngtcp2.h>

#include <cstdint>

namespace kavrel_core::quic {

void release_finished_stream(ngtcp2_conn* conn, std::int64_t stream);

}  // namespace kavrel_core::quic
