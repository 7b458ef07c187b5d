#pragma once
// How an attempt to receive alerts was lost, in the one shape every source
// tells it: what failed, the system's or the peer's own text, and whether
// another attempt can fare better. The source's log line and the footer's few
// words both come from it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "log/log.hpp"

namespace kavrel_core {

struct SourceFailure {
  // What the failure means to a user, as far as the source can tell.
  enum class Cause {
    Other,         // only the text says
    NameNotFound,  // the host's name does not resolve
    Refused,       // nothing takes connections at the address
    Certificate,   // the server's certificate is not trusted
    HttpStatus,    // the server answered the upgrade with the HTTP status `figure`
    AuthRefused,   // the alert service refused the API key
    Silence,       // nothing at all arrived for `figure` seconds
    NoQueue,       // the broker has no queue of the source's name
  };

  std::string what;    // what failed, in the source's words: "failed to connect to host:80"
  std::optional<std::string> detail;  // the system's or the peer's text, when there is one (maybe empty)
  Cause cause = Cause::Other;
  std::uint32_t figure = 0;
  bool worth_reconnecting = true;
  quorvane_common::log::Level level = quorvane_common::log::Level::Error;
  // The next attempt may go at once, without reconnect_delay: it goes elsewhere
  // (another broker address) after a connection that had been live.
  bool retry_at_once = false;

  // "what: detail", or `what` alone without a detail: the text of the source's log line.
  std::string text() const;
  // The footer's few words: "HTTP 401", "connection refused", "no data for 40 s";
  // for any other cause the innermost part of the text. Peer text may be in
  // them: whoever shows them makes them printable and cuts them to fit.
  std::string reason() const;
};

// The opt-in check that data still flows on a streaming connection: silent for
// the configured time, it is probed once, and given up when the probe brings
// nothing within this time either.
inline constexpr std::chrono::seconds probe_wait{10};

// A connection given up for its silence: "No data from the alert service for 40 s".
SourceFailure silence_failure(std::chrono::seconds silent);

}  // namespace kavrel_core
