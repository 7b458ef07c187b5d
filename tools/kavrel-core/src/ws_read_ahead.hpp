#pragma once
// The read-ahead under a plain WebSocket connection.
//
// It reads the socket in blocks of 64 KiB. The WebSocket layer asks for at most
// 1,536 bytes at a time, one system call per frame; in a burst one read here
// brings in many frames, which it then takes from memory, each read ending where
// a frame ends (WsFrameBoundaries), and a message already whole is read without
// a trip through the scheduler. What it costs: one more copy of each frame and a
// second look at its header. What it saves, measured end to end (bench/README.md,
// e2e_feed over WebSocket, taking turns with plain Beast reads on the same
// machine): 13.4-21.4 us of CPU per alert with it against 19.5-31.4 us without,
// lower in every pair. TLS reads in large blocks of its own, so only plain
// connections use it.
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <algorithm>
#include <cstddef>

#include "ws_frame_boundaries.hpp"

namespace kavrel_core {

template <class Next>
class WsReadAhead {
 public:
  using executor_type = typename Next::executor_type;

  explicit WsReadAhead(const executor_type& executor) : next_(executor) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(ReadOp<MutableBuffers>{*this, buffers},
                                                                            token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // A whole message is already here: the WebSocket layer's blocking read takes it
  // from memory without a trip through the scheduler, and never waits.
  bool message_ready() const { return boundaries_.whole_message_at(buffered(), ahead_.size()); }

  // The blocking side, for reads of a message that is already here. Nothing here
  // blocks: with nothing buffered a read fails instead of waiting on the socket,
  // which would hold up every other task of the event thread.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& error) {
    error = {};
    if (ahead_.size() == 0) {
      error = boost::asio::error::would_block;
      return 0;
    }
    return hand_on(buffers);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code error;
    const std::size_t size = read_some(buffers, error);
    if (error) throw boost::beast::system_error(error);
    return size;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& error) {
    return next_.write_some(buffers, error);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return next_.write_some(buffers);
  }

 private:
  static constexpr std::size_t block = 64 * 1024;

  template <class MutableBuffers>
  struct ReadOp {
    WsReadAhead& stream;
    MutableBuffers buffers;
    enum class Step { start, filled, deliver } step = Step::start;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code error = {}, std::size_t size = 0) {
      if (step == Step::start) {
        if (stream.ahead_.size() == 0 && boost::beast::buffer_bytes(buffers) != 0) {
          step = Step::filled;
          stream.next_.async_read_some(stream.ahead_.prepare(block), std::move(self));
        } else {
          // What is already here completes through the executor, never inside the call.
          step = Step::deliver;
          boost::asio::post(stream.next_.get_executor(), std::move(self));
        }
        return;
      }
      if (step == Step::filled) {
        stream.ahead_.commit(size);
        if (error && stream.ahead_.size() == 0) return self.complete(error, 0);
      }
      self.complete({}, stream.hand_on(buffers));
    }
  };

  const unsigned char* buffered() const { return static_cast<const unsigned char*>(ahead_.data().data()); }

  // Copies what is buffered into `buffers`, up to the next boundary.
  template <class MutableBuffers>
  std::size_t hand_on(const MutableBuffers& buffers) {
    const unsigned char* ahead = buffered();
    const std::size_t wanted = std::min(boost::beast::buffer_bytes(buffers), ahead_.size());
    const std::size_t copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(ahead, boundaries_.next_piece(ahead, wanted)));
    boundaries_.advance(ahead, copied);
    ahead_.consume(copied);
    return copied;
  }

  Next next_;
  boost::beast::flat_buffer ahead_;
  WsFrameBoundaries boundaries_;
};

// Closing a connection tears down the stream under the read-ahead.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, WsReadAhead<Next>& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}
// The blocking read fails a connection only on a message that was already here
// (invalid UTF-8, say). Its teardown must not wait for the server to end the
// connection, as the usual one does, or a server that never does would hold the
// event thread: the socket is closed at once and the read reports the failure.
template <class Next>
void teardown(boost::beast::role_type, WsReadAhead<Next>& stream, boost::beast::error_code& error) {
  auto& socket = stream.next_layer().socket();
  boost::beast::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  socket.close(error);
}

}  // namespace kavrel_core
