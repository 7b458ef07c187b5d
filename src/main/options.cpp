#include "main/options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <utility>

#include "main/config.hpp"
#include "main/version.hpp"
#include "platform/environment.hpp"

namespace kavrel_tui {
namespace {

constexpr const char* about = "Kavrel - Real-time terminal display of trading alerts";
constexpr const char* long_about =
    "Kavrel - Real-time terminal display of trading alerts\n\n"
    "Displays HOD breaks, LOD breaks, volume acceleration, and reversal alerts in a scrolling terminal view. "
    "Connects to RabbitMQ to consume enriched alerts.";

// Digits only: the parser would otherwise take "+5", "0x10" or "-1" as numbers.
std::optional<std::size_t> parse_unsigned(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The help line of an option, with where its value may also come from.
std::string help_text(std::string_view help, std::string_view env, std::string_view default_value = {}) {
  std::string text(help);
  if (!env.empty()) text += fmt::format(" [env: {}=]", env);
  if (!default_value.empty()) text += fmt::format(" [default: {}]", default_value);
  return text;
}

// CLI11 lets a flag take an attached value: "--standard=false" clears it and
// "--help=x" still prints help. These flags take no value, so one attached with
// "=" is a usage error like any other. The arguments are looked at in order, up
// to "--": a help or version flag that comes first still wins.
std::optional<std::string> flag_with_value(int argc, const char* const* argv) {
  static constexpr std::string_view flags[] = {"--standard", "--help", "--version", "-h", "-V"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    for (const std::string_view flag : flags) {
      if (arg == flag && flag != "--standard") return std::nullopt;
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
        return fmt::format("unexpected value '{}' for '{}' found; no more were expected", arg.substr(flag.size() + 1),
                           flag);
    }
  }
  return std::nullopt;
}

std::string usage_error(const std::string& message) {
  return fmt::format("error: {}\n\nUsage: kavrel [OPTIONS]\n\nFor more information, try '--help'.\n", message);
}

}  // namespace

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv) {
  Args args;
  CLI::App app{about, std::string(program_name)};
  app.set_help_flag("-h", "Print help (see more with '--help')");
  app.set_help_all_flag("--help", "Print help (see a summary with '-h')");
  app.set_version_flag("-V,--version", fmt::format("{} {}", program_name, version_text), "Print version");
  app.get_formatter()->column_width(36);

  std::string lines_text;
  // Each with the environment variable it falls back to.
  const std::pair<CLI::Option*, const char*> from_environment[] = {
      {app.add_option("-c,--config", args.config, help_text("Path to configuration file", "QUORVANE_CONFIG", args.config))
           ->option_text("<CONFIG>"),
       "QUORVANE_CONFIG"},
      {app.add_option("--rabbitmq-url", args.rabbitmq_url, help_text("RabbitMQ URL (overrides config file)", "RABBITMQ_URL"))
           ->option_text("<RABBITMQ_URL>"),
       "RABBITMQ_URL"},
      {app.add_option("--websocket-url", args.websocket_url,
                      help_text("WebSocket URL (overrides RabbitMQ connection) e.g., wss://localhost/api/ws/alerts",
                                "WEBSOCKET_URL"))
           ->option_text("<WEBSOCKET_URL>"),
       "WEBSOCKET_URL"},
      {app.add_option("--api-key", args.api_key, help_text("API key for authentication", "API_KEY"))
           ->option_text("<API_KEY>"),
       "API_KEY"},
      {app.add_option("--protocol", args.protocol,
                      help_text("Transport protocol: ws (default) or quic", "PROTOCOL", args.protocol))
           ->option_text("<PROTOCOL>"),
       "PROTOCOL"},
      {app.add_option("--quic-url", args.quic_url, help_text("QUIC URL (used when --protocol quic)", "QUIC_URL", args.quic_url))
           ->option_text("<QUIC_URL>"),
       "QUIC_URL"},
  };
  app.add_option("-t,--tier", args.tier, "Minimum quality tier to display (A, B, or C)")->option_text("<TIER>");
  app.add_option("-n,--lines", lines_text, "Number of alert lines to display")
      ->option_text("<LINES>")
      ->check(CLI::Validator(
          [](std::string& value) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
              return fmt::format("invalid digit found in string '{}'", value);
            // Digits only: what does not parse is too large for a machine word.
            const auto lines = parse_unsigned(value);
            if (!lines || *lines > max_display_lines) return fmt::format("{} is not in 0..={}", value, max_display_lines);
            return std::string{};
          },
          "", "unsigned integer"));
  app.add_flag("--standard", args.standard, "Use standard display mode (2 lines per alert with company info)");

  if (const auto message = flag_with_value(argc, argv)) return ParseExit{usage_error(*message), true, 2};
  try {
    app.parse(argc, argv);
    // The parser would read the variables narrow, through the ANSI code page on
    // Windows; an empty one counts as unset, as there.
    for (const auto& [option, name] : from_environment) {
      if (option->count() != 0) continue;
      const auto value = quorvane_common::environment_variable(name);
      if (!value || value->empty()) continue;
      option->add_result(*value);
      option->run_callback();
    }
  } catch (const CLI::CallForAllHelp&) {
    app.description(long_about);
    return ParseExit{app.help("", CLI::AppFormatMode::All), false, 0};
  } catch (const CLI::CallForHelp&) {
    return ParseExit{app.help(), false, 0};
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{std::string(version.what()) + "\n", false, 0};
  } catch (const CLI::ParseError& error) {
    return ParseExit{usage_error(error.what()), true, 2};
  }
  if (!lines_text.empty()) args.lines = parse_unsigned(lines_text);
  return args;
}

}  // namespace kavrel_tui
