// The floor of the end-to-end QUIC benchmark: a client that receives the feed's
// messages and does nothing with them. Plain ngtcp2 on a blocking UDP socket,
// with the TLS session, transport parameters and authentication line kavrel
// uses; it accepts every unidirectional stream, reads its 4-byte length and its
// JSON bytes into a buffer of their own and discards them: no decoding, no
// events, no drawing. Only the set-up (TLS credentials and session) and the
// library's stream close (ngtcp2 0.12 never closes the server's streams, which
// would stop the server after 100 messages) come from kavrel's QUIC code.
//
// It prints the CPU time it spent from the first message to the last; given a
// file, it also writes there the wall-clock time (nanoseconds since the epoch)
// at which each message was whole, one per line. With --terminal-frame BYTES
// RESULT_FILE first, it also writes a block of that many bytes to standard
// output (a pseudo-terminal) for every message, as kavrel writes its table, and
// prints its result to the file instead.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quic/stream_release.hpp"
#include "quic/tls.hpp"

namespace {

namespace quic = kavrel_core::quic;

// kavrel's transport parameters (quic/connection.cpp).
constexpr std::uint64_t max_idle_timeout = 30 * NGTCP2_SECONDS;
constexpr std::uint64_t peer_uni_streams = 100;
constexpr std::uint64_t uni_stream_window = 256 * 1024;
constexpr std::uint64_t bidi_stream_window = 64 * 1024;
constexpr std::uint64_t connection_window = 1024 * 1024;
// kavrel's authentication line without an API key.
constexpr std::string_view auth_line = "{\"action\":\"auth\",\"api_key\":\"\"}\n";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "quic_bare_client: " << message << "\n";
  std::exit(1);
}

std::int64_t process_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

ngtcp2_tstamp timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ngtcp2_tstamp>(now.tv_sec) * NGTCP2_SECONDS + static_cast<ngtcp2_tstamp>(now.tv_nsec);
}

void random_bytes(std::uint8_t* dest, std::size_t length) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length); }

ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  random_bytes(cid.data, length);
  return cid;
}

// One message stream as it comes in: the length, then the payload.
struct Message {
  std::array<std::uint8_t, 4> header{};
  std::size_t header_size = 0;
  std::string payload;
  std::size_t payload_size = 0;
};

struct Client {
  int socket = -1;
  ngtcp2_conn* conn = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  quic::TlsSession tls;
  ngtcp2_path_storage path{};
  std::int64_t control = -1;
  std::size_t auth_sent = 0;
  std::string reply;
  bool authenticated = false;
  std::unordered_map<std::int64_t, Message> messages;
  std::vector<std::int64_t> finished;  // streams whose last byte arrived, closed after the packet
  long received = 0;
  // What to do with each whole message.
  std::string frame;
  bool timed = false;
  std::vector<std::chrono::system_clock::time_point> arrivals;
  std::int64_t first_cpu = 0;
  std::array<std::uint8_t, 65536> packet{};
};

void on_message(Client& c) {
  if (c.timed) c.arrivals.push_back(std::chrono::system_clock::now());
  if (!c.frame.empty() && ::write(STDOUT_FILENO, c.frame.data(), c.frame.size()) < 0) fail("terminal write failed");
  if (c.received++ == 0) c.first_cpu = process_cpu_ns();
}

// Takes stream bytes into the message they belong to.
void take(Client& c, std::int64_t stream, const std::uint8_t* data, std::size_t length) {
  auto& m = c.messages[stream];
  while (length > 0 && m.header_size < m.header.size()) {
    m.header[m.header_size++] = *data++;
    --length;
    if (m.header_size == m.header.size()) {
      m.payload_size = (std::size_t{m.header[0]} << 24) | (std::size_t{m.header[1]} << 16) |
                       (std::size_t{m.header[2]} << 8) | m.header[3];
      m.payload.reserve(m.payload_size);
      if (m.payload_size == 0) on_message(c);
    }
  }
  if (length == 0 || m.header_size < m.header.size()) return;
  const std::size_t wanted = m.payload_size - m.payload.size();
  if (wanted == 0) return;  // bytes after the payload are not read
  const std::size_t n = std::min(wanted, length);
  m.payload.append(reinterpret_cast<const char*>(data), n);
  if (m.payload.size() == m.payload_size) on_message(c);
}

int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                     const std::uint8_t* data, std::size_t length, void* user_data, void*) {
  auto& c = *static_cast<Client*>(user_data);
  ngtcp2_conn_extend_max_offset(conn, length);
  ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
  if (stream == c.control) {
    c.reply.append(reinterpret_cast<const char*>(data), length);
    if (c.reply.find('\n') != std::string::npos) {
      if (c.reply.find("\"ok\"") == std::string::npos) fail("authentication refused: " + c.reply);
      c.authenticated = true;
    }
    return 0;
  }
  take(c, stream, data, length);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) c.finished.push_back(stream);
  return 0;
}

int stream_reset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t, void* user_data, void*) {
  static_cast<Client*>(user_data)->finished.push_back(stream);
  return 0;
}

int stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t stream, std::uint64_t, void* user_data, void*) {
  auto& c = *static_cast<Client*>(user_data);
  c.messages.erase(stream);
  if (!ngtcp2_conn_is_local_stream(conn, stream)) ngtcp2_conn_extend_max_streams_uni(conn, 1);
  return 0;
}

int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
  *cid = random_cid(length);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

void random_callback(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { random_bytes(dest, length); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Client*>(ref->user_data)->conn; }

void connect(Client& c, const sockaddr_in& server, gnutls_certificate_credentials_t credentials, const std::string& host) {
  c.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (c.socket < 0 || ::bind(c.socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(c.socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    fail("UDP socket failed");
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  ::getsockname(c.socket, reinterpret_cast<sockaddr*>(&local), &local_size);
  ngtcp2_path_storage_init(&c.path, reinterpret_cast<const sockaddr*>(&local), sizeof local,
                           reinterpret_cast<const sockaddr*>(&server), sizeof server, nullptr);

  c.conn_ref.get_conn = get_conn;
  c.conn_ref.user_data = &c;
  auto tls = quic::client_session(credentials, host, quic::alpn, &c.conn_ref);
  if (!tls) fail(tls.error());
  c.tls = std::move(*tls);

  ngtcp2_callbacks callbacks{};
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = random_callback;
  callbacks.get_new_connection_id = new_connection_id;
  callbacks.recv_stream_data = recv_stream_data;
  callbacks.stream_reset = stream_reset;
  callbacks.stream_close = stream_close;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_uni = peer_uni_streams;
  params.initial_max_stream_data_uni = uni_stream_window;
  params.initial_max_stream_data_bidi_local = bidi_stream_window;
  params.initial_max_data = connection_window;
  params.max_idle_timeout = max_idle_timeout;
  const auto dcid = random_cid(NGTCP2_MIN_INITIAL_DCIDLEN);
  const auto scid = random_cid(8);
  if (ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &c.path.path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                             nullptr, &c) != 0)
    fail("QUIC connection failed");
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls.get());
}

// Reads every datagram queued on the socket.
void receive(Client& c) {
  for (;;) {
    const auto n = ::recv(c.socket, c.packet.data(), c.packet.size(), 0);
    if (n < 0) return;
    ngtcp2_pkt_info info{};
    const int rv = ngtcp2_conn_read_pkt(c.conn, &c.path.path, &info, c.packet.data(), static_cast<std::size_t>(n),
                                        timestamp());
    if (rv != 0 && rv != NGTCP2_ERR_DISCARD_PKT) fail(fmt::format("QUIC read: {}", ngtcp2_strerror(rv)));
    for (const auto stream : c.finished) quic::release_finished_stream(c.conn, stream);
    c.finished.clear();
  }
}

// Sends what the connection has to send: the authentication line once, acknowledgements, credit.
void send(Client& c) {
  const auto now = timestamp();
  for (;;) {
    ngtcp2_ssize n = 0;
    ngtcp2_pkt_info info{};
    if (c.control >= 0 && c.auth_sent < auth_line.size()) {
      ngtcp2_vec data{reinterpret_cast<std::uint8_t*>(const_cast<char*>(auth_line.data())) + c.auth_sent,
                      auth_line.size() - c.auth_sent};
      ngtcp2_ssize accepted = -1;
      n = ngtcp2_conn_writev_stream(c.conn, nullptr, &info, c.packet.data(), c.packet.size(), &accepted,
                                    NGTCP2_WRITE_STREAM_FLAG_NONE, c.control, &data, 1, now);
      if (accepted > 0) c.auth_sent += static_cast<std::size_t>(accepted);
    } else {
      n = ngtcp2_conn_write_pkt(c.conn, nullptr, &info, c.packet.data(), c.packet.size(), now);
    }
    if (n < 0) fail(fmt::format("QUIC write: {}", ngtcp2_strerror(static_cast<int>(n))));
    if (n == 0) break;
    (void)::send(c.socket, c.packet.data(), static_cast<std::size_t>(n), 0);
  }
  ngtcp2_conn_update_pkt_tx_time(c.conn, now);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t terminal_frame = 0;
  const char* result_file = nullptr;
  if (argc >= 4 && std::string_view(argv[1]) == "--terminal-frame") {
    terminal_frame = std::stoul(argv[2]);
    result_file = argv[3];
    argc -= 3;
    argv += 3;
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: quic_bare_client [--terminal-frame BYTES RESULT_FILE] quic://IPV4:PORT MESSAGES "
                 "[ARRIVAL_TIMES_FILE]\n";
    return 2;
  }
  const std::string_view url = argv[1];
  const auto colon = url.rfind(':');
  if (!url.starts_with("quic://") || colon == std::string_view::npos) fail("a quic://IPV4:PORT URL is needed");
  const std::string host(url.substr(7, colon - 7));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(std::stoul(std::string(url.substr(colon + 1)))));
  if (::inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1) fail("a quic://IPV4:PORT URL is needed");
  const long messages = std::stol(argv[2]);

  auto credentials = quic::client_credentials();
  if (!credentials) fail(credentials.error());
  Client c;
  // A block of text the size of kavrel's frame, one line feed per 100 bytes.
  c.frame.assign(terminal_frame, 'x');
  for (std::size_t at = 99; at < c.frame.size(); at += 100) c.frame[at] = '\n';
  // Raw, as kavrel's terminal is: no output processing of the line feeds.
  if (terminal_frame > 0 && ::isatty(STDOUT_FILENO)) {
    termios raw{};
    ::tcgetattr(STDOUT_FILENO, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
  }
  c.timed = argc == 4;
  if (c.timed) c.arrivals.reserve(static_cast<std::size_t>(messages));
  connect(c, server, credentials->get(), host);

  while (c.received < messages) {
    if (c.control < 0 && ngtcp2_conn_get_handshake_completed(c.conn) &&
        ngtcp2_conn_open_bidi_stream(c.conn, &c.control, nullptr) != 0)
      fail("cannot open the control stream");
    send(c);
    const auto expiry = ngtcp2_conn_get_expiry(c.conn);
    const auto now = timestamp();
    const int wait_ms = expiry <= now ? 0 : static_cast<int>(std::min<ngtcp2_tstamp>((expiry - now) / NGTCP2_MILLISECONDS + 1, 1000));
    pollfd readable{c.socket, POLLIN, 0};
    if (::poll(&readable, 1, wait_ms) > 0) receive(c);
    if (ngtcp2_conn_get_expiry(c.conn) <= timestamp()) {
      if (const int rv = ngtcp2_conn_handle_expiry(c.conn, timestamp()); rv != 0)
        fail(fmt::format("QUIC timer: {}", ngtcp2_strerror(rv)));
    }
  }
  const auto cpu = process_cpu_ns() - c.first_cpu;
  if (result_file) {
    std::ofstream(result_file) << fmt::format("frames {} cpu_ns {}\n", messages, cpu);
  } else {
    fmt::print("frames {} cpu_ns {}\n", messages, cpu);
  }
  if (c.timed) {
    std::ofstream out(argv[3]);
    for (const auto& arrival : c.arrivals)
      out << std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count() << '\n';
  }
  // Leaving quietly: the feed sees the connection time out or its send fail, as with any client that goes.
  ngtcp2_conn_del(c.conn);
  ::close(c.socket);
  return 0;
}
