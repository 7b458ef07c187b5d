// The system's resolver on Windows: GetAddrInfoW from Winsock, wide so that a
// host name outside the ANSI code page reaches it whole. It returns a Winsock
// error code, so the text is the system's own for that code.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/error.hpp>

#include <cstring>
#include <memory>

#include "name_lookup.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;

// The error Asio's own resolver gives for the same status, as on POSIX systems;
// Winsock spells the EAI_ names with its own error codes.
boost::system::error_code asio_error(int status) {
  switch (status) {
    case EAI_AGAIN: return asio::error::host_not_found_try_again;
    case EAI_BADFLAGS: return asio::error::invalid_argument;
    case EAI_FAIL: return asio::error::no_recovery;
    case EAI_FAMILY: return asio::error::address_family_not_supported;
    case EAI_MEMORY: return asio::error::no_memory;
    case EAI_NONAME:
#if defined(EAI_NODATA) && (EAI_NODATA != EAI_NONAME)
    case EAI_NODATA:
#endif
      return asio::error::host_not_found;
    case EAI_SERVICE: return asio::error::service_not_found;
    case EAI_SOCKTYPE: return asio::error::socket_type_not_supported;
    default: return {status, boost::system::system_category()};
  }
}

asio::ip::address address_of(const ADDRINFOW& entry) {
  if (entry.ai_family == AF_INET6) {
    const auto& in6 = *reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return asio::ip::address_v6(bytes, in6.sin6_scope_id);
  }
  const auto& in4 = *reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
  asio::ip::address_v4::bytes_type bytes;
  std::memcpy(bytes.data(), &in4.sin_addr, bytes.size());
  return asio::ip::address_v4(bytes);
}

}  // namespace

LookupResult look_up_now(const std::string& host, std::uint16_t port, SocketKind kind) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = kind == SocketKind::stream ? IPPROTO_TCP : IPPROTO_UDP;
  const auto service = std::to_wstring(port);
  ADDRINFOW* found = nullptr;
  // Winsock is started by Asio's headers, which name_lookup.hpp includes.
  if (const int status = ::GetAddrInfoW(quorvane_common::wide_text(host).c_str(), service.c_str(), &hints, &found);
      status != 0) {
    return quorvane_common::unexpected(LookupFailure{asio_error(status), quorvane_common::system_error_text(status)});
  }
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> owner(found, &::FreeAddrInfoW);
  std::vector<asio::ip::address> addresses;
  for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) addresses.push_back(address_of(*entry));
  }
  return addresses;
}

}  // namespace kavrel_core
