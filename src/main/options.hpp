#pragma once
// The command line: a few named options, each of which may also come from an
// environment variable or a built-in default.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace kavrel_tui {

inline constexpr const char* default_quic_url = "quic://localhost:4433";

struct Args {
  std::string config = "kavrel.toml";
  std::optional<std::string> rabbitmq_url;
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;
  std::string protocol = "ws";
  std::string quic_url = default_quic_url;
  std::optional<std::string> tier;
  std::optional<std::size_t> lines;
  bool standard = false;
};

// Help, version and usage errors end the program: the text to print, where, and
// the exit status (0 for help and version, 2 for a usage error).
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

// Reads the command line and, for options not given there, the environment.
std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv);

}  // namespace kavrel_tui
