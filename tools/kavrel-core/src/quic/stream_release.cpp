#include "quic/stream_release.hpp"

#include <ngtcp2/version.h>

// The library's internal stream lookup and close, present in its static archive
// (the shared library does not export them). Only versions with the fault use them.
#if NGTCP2_VERSION_NUM < 0x000d01
extern "C" {
struct ngtcp2_strm;
ngtcp2_strm* ngtcp2_conn_find_stream(ngtcp2_conn* conn, std::int64_t stream_id);
int ngtcp2_conn_close_stream(ngtcp2_conn* conn, ngtcp2_strm* strm);
}
#endif

namespace kavrel_core::quic {

void release_finished_stream(ngtcp2_conn* conn, std::int64_t stream) {
#if NGTCP2_VERSION_NUM < 0x000d01
  if (auto* record = ngtcp2_conn_find_stream(conn, stream)) (void)ngtcp2_conn_close_stream(conn, record);
#else
  // The library has closed it by itself once its last byte arrived.
  (void)conn;
  (void)stream;
#endif
}

}  // namespace kavrel_core::quic
