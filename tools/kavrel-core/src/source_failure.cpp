#include "source_failure.hpp"

#include <fmt/format.h>

namespace kavrel_core {

std::string SourceFailure::text() const {
  if (!detail) return what;
  return fmt::format("{}: {}", what, *detail);
}

std::string SourceFailure::reason() const {
  switch (cause) {
    case Cause::NameNotFound: return "name not found";
    case Cause::Refused: return "connection refused";
    case Cause::Certificate: return "certificate not trusted";
    case Cause::HttpStatus: return fmt::format("HTTP {}", figure);
    case Cause::AuthRefused: return "API key refused";
    case Cause::Silence: return fmt::format("no data for {} s", figure);
    case Cause::NoQueue: return "no queue (setting up again)";
    case Cause::Other: break;
  }
  // The system's or the peer's own words come last, after the steps that led there.
  const std::string all = text();
  const auto last = all.rfind(": ");
  if (last == std::string::npos || last + 2 == all.size()) return what;
  return all.substr(last + 2);
}

SourceFailure silence_failure(std::chrono::seconds silent) {
  const auto seconds = static_cast<std::uint32_t>(silent.count());
  return {.what = fmt::format("No data from the alert service for {} s", seconds),
          .cause = SourceFailure::Cause::Silence,
          .figure = seconds};
}

}  // namespace kavrel_core
