#include "quic_url_lookup.hpp"

#include "name_lookup.hpp"

namespace kavrel_test {

quorvane_common::Result<kavrel_core::QuicTarget> resolve_quic_url(std::string_view url) {
  auto parsed = kavrel_core::parse_quic_url(url);
  if (!parsed) return quorvane_common::unexpected(std::move(parsed).error());
  if (parsed->address) return kavrel_core::QuicTarget{*parsed->address, parsed->host};
  return kavrel_core::first_address(*parsed,
                                    kavrel_core::look_up_now(parsed->host, parsed->port, kavrel_core::SocketKind::datagram));
}

}  // namespace kavrel_test
