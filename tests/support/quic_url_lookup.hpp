#pragma once
// A QUIC URL taken all the way to its server address at once, as the source
// does it in its steps: for the tests of those steps.
#include <string_view>

#include "quic/url.hpp"
#include "result.hpp"

namespace kavrel_test {

// An address literal is taken as it is; a host name goes through the system
// resolver (a blocking call) and only its first address is used.
quorvane_common::Result<kavrel_core::QuicTarget> resolve_quic_url(std::string_view url);

}  // namespace kavrel_test
