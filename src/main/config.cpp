/*
 * Turns a TOML file into a checked configuration, or into an error that says what is wrong and
 * where. The text is read whole, checked as UTF-8 and parsed; section decoders then look up keys
 * by name through small typed readers, so keys that are not looked up are ignored. The first
 * problem met ends the decoding, and no partly filled configuration is returned. A full load wraps
 * failures in an error chain naming the file, while a filter reload decodes just one section and
 * gives a one-line message. Pointers to tables and arrays lead into the parsed root, which must
 * stay alive while they are used.
 */
#include "main/config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "json/traits.hpp"
#include "platform/file_path.hpp"
#include "platform/whole_file.hpp"

namespace kavrel_tui {
namespace {

using quorvane_common::ErrorChain;
using quorvane_common::Result;
using quorvane_common::unexpected;

// A decoding failure: the problem and, where known, the place in the file.
struct TomlError {
  std::string what;
  // Empty when there is no node to point at, as for a missing required section.
  std::optional<toml::source_position> where;

  std::string text() const {
    // toml++ counts lines from 1 and uses 0 for an unknown position, so a zero line is treated
    // like no position at all.
    if (!where || !where->line) return what;
    return fmt::format("TOML parse error at line {}, column {}\n{}", where->line, where->column, what);
  }
};

// A reader returning Decoded<bool> has three outcomes: an error, false for an absent key, true for
// a stored value. Hence callers test `!read` for failure and `!*read` for absence, in that order.
template <class T>
using Decoded = Result<T, TomlError>;

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  return "none";
}

// `expected` completes the sentence, so callers pass it with its article: "invalid type: integer,
// expected a string". The position is that of the offending value.
TomlError invalid_type(const toml::node& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", type_name(node.type()), expected), node.source().begin};
}

// Each reader leaves `out` unchanged when the key is absent.
Decoded<bool> read_string(const toml::table& table, std::string_view key, std::string& out) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const auto* value = node->as_string();
  if (!value) return unexpected(invalid_type(*node, "a string"));
  out = value->get();
  return true;
}

// Reads into a local first, so an absent key leaves the optional as it was. A key present with
// empty text does set it, to an empty string.
Decoded<bool> read_string(const toml::table& table, std::string_view key, std::optional<std::string>& out) {
  std::string text;
  auto read = read_string(table, key, text);
  if (read && *read) out = std::move(text);
  return read;
}

Decoded<bool> read_bool(const toml::table& table, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const auto* value = node->as_boolean();
  if (!value) return unexpected(invalid_type(*node, "a boolean"));
  out = value->get();
  return true;
}

// toml++ gives every integer as int64; the range of the target type is checked here.
template <class T>
Decoded<bool> read_unsigned(const toml::table& table, std::string_view key, T& out, std::string_view type) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const auto* value = node->as_integer();
  if (!value) return unexpected(invalid_type(*node, type));
  const std::int64_t number = value->get();
  // The sign is tested before the cast, because -1 as an unsigned 64-bit number would be the
  // largest value there is. For a 16-bit target 65535 passes and 65536 is refused; for a 64-bit
  // one only the sign test can fail.
  if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
    return unexpected(TomlError{fmt::format("invalid value: integer `{}`, expected {}", number, type), node->source().begin});
  out = static_cast<T>(number);
  return true;
}

// The same with a bound of the setting's own below the type's.
template <class T>
Decoded<bool> read_unsigned_up_to(const toml::table& table, std::string_view key, T& out, std::string_view type,
                                  T most) {
  // The bound is checked on a local, so a number above `most` never reaches `out`. The bound
  // itself is allowed.
  T number{};
  auto read = read_unsigned(table, key, number, type);
  if (!read || !*read) return read;
  if (number > most)
    return unexpected(TomlError{fmt::format("invalid value: integer `{}`, expected at most {}", number, most),
                                table.get(key)->source().begin});
  out = number;
  return true;
}

// A text naming one of `choices` exactly, as what that name stands for.
template <class E, std::size_t N>
Decoded<bool> read_choice(const toml::table& table, std::string_view key, E& out,
                          const std::array<std::pair<std::string_view, E>, N>& choices) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const auto* value = node->as_string();
  if (!value) return unexpected(invalid_type(*node, "a string"));
  // The comparison is exact, including case: "Light" does not match "light".
  const auto found = std::ranges::find(choices, std::string_view(value->get()), [](const auto& c) { return c.first; });
  if (found != choices.end()) {
    out = found->second;
    return true;
  }
  std::string expected;
  // Two choices read as "`classic` or `quorum`"; with more, the names are joined into one list.
  if constexpr (N == 2) {
    expected = fmt::format("`{}` or `{}`", choices[0].first, choices[1].first);
  } else {
    std::vector<std::string_view> names;
    for (const auto& choice : choices) names.push_back(choice.first);
    expected = fmt::format("one of `{}`", fmt::join(names, "`, `"));
  }
  return unexpected(
      TomlError{fmt::format("unknown variant `{}`, expected {}", value->get(), expected), node->source().begin});
}

// In these tables the order matters only for error messages, which list the names as they stand
// here. A new enumerator needs a row before a file can name it.
constexpr std::array<std::pair<std::string_view, quorvane_common::rabbitmq::QueueType>, 2> queue_types{
    {{"classic", quorvane_common::rabbitmq::QueueType::Classic}, {"quorum", quorvane_common::rabbitmq::QueueType::Quorum}}};
constexpr std::array<std::pair<std::string_view, DisplayMode>, 2> display_modes{
    {{"compact", DisplayMode::Compact}, {"standard", DisplayMode::Standard}}};
constexpr std::array<std::pair<std::string_view, ThemeName>, 5> theme_names{{{"default", ThemeName::Default},
                                                                             {"colourblind", ThemeName::Colourblind},
                                                                             {"light", ThemeName::Light},
                                                                             {"mono", ThemeName::Mono},
                                                                             {"auto", ThemeName::Auto}}};
constexpr std::array<std::pair<std::string_view, Redraw>, 2> redraw_names{
    {{"full", Redraw::Full}, {"changes", Redraw::Changes}}};

// A figure of the [filter] table: an integer or a float, finite and not negative.
Decoded<bool> read_figure(const toml::table& table, std::string_view key, std::optional<double>& out) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  // Accepts both `5` and `5.0`, as TOML keeps integers and floats apart and people write either
  // for a price.
  double number = 0;
  if (const auto* integer = node->as_integer()) {
    number = static_cast<double>(integer->get());
  } else if (const auto* floating = node->as_floating_point()) {
    number = floating->get();
  } else {
    return unexpected(invalid_type(*node, "a number"));
  }
  // TOML allows `inf` and `nan` as floats. The finite test is needed for both: infinity is not
  // negative, and NaN compares false with 0. Zero passes.
  if (!std::isfinite(number) || number < 0)
    return unexpected(TomlError{fmt::format("invalid value: {} for `{}`, expected a number of at least 0", number, key),
                                node->source().begin});
  out = number;
  return true;
}

// An absent key gives a null pointer as a success, so callers must check the result first and the
// pointer second. An empty list is not null.
Decoded<const toml::array*> read_array(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return static_cast<const toml::array*>(nullptr);
  const auto* array = node->as_array();
  if (!array) return unexpected(invalid_type(*node, "a list"));
  return array;
}

Decoded<bool> read_string_list(const toml::table& table, std::string_view key, std::vector<std::string>& out) {
  auto array = read_array(table, key);
  if (!array) return unexpected(std::move(array).error());
  if (!*array) return false;
  // Collected aside, so an element of the wrong type leaves `out` untouched. On success the list
  // replaces what `out` held; it is not appended.
  std::vector<std::string> texts;
  for (const toml::node& element : **array) {
    const auto* text = element.as_string();
    if (!text) return unexpected(invalid_type(element, "a string"));
    texts.push_back(text->get());
  }
  out = std::move(texts);
  return true;
}

// A list of an enumeration's JSON names; an empty one would let nothing through.
template <class E>
Decoded<bool> read_variant_list(const toml::table& table, std::string_view key, std::optional<std::vector<E>>& out,
                                std::string_view empty_advice) {
  std::vector<std::string> texts;
  auto read = read_string_list(table, key, texts);
  if (!read || !*read) return read;
  // The key is known to exist here, because the read above returned true.
  const toml::node& list = *table.get(key);
  if (texts.empty())
    return unexpected(TomlError{fmt::format("invalid value: `{}` is empty; {}", key, empty_advice), list.source().begin});
  // A name's index becomes the enumerator's value below, so the names must stand in the order of
  // the enumerators, which must count up from 0 without gaps.
  const auto names = quorvane_common::json::enum_names<E>;
  std::vector<E> values;
  // Walked by index because `texts` holds the list's elements one for one in order: when texts[2]
  // is unknown, element 2 of the array gives the position for the error.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto found = std::ranges::find(names, texts[i]);
    if (found == names.end())
      return unexpected(TomlError{fmt::format("unknown variant `{}` in `{}`, expected one of `{}`", texts[i], key,
                                              fmt::join(names, "`, `")),
                                  (*list.as_array())[i].source().begin});
    // Repeated names are kept as repeated values.
    values.push_back(static_cast<E>(found - names.begin()));
  }
  out = std::move(values);
  return true;
}

// A count that must be at least 1.
template <class T>
Decoded<bool> read_positive(const toml::table& table, std::string_view key, T& out) {
  T number{};
  // The type text is used only if the value is of another type, negative or too large; a plain 0
  // passes this read and gets its own message below.
  auto read = read_unsigned(table, key, number, fmt::format("a whole number of at least 1 for `{}`", key));
  if (!read || !*read) return read;
  if (number == 0)
    return unexpected(TomlError{fmt::format("invalid value: 0 for `{}`, expected at least 1", key),
                                table.get(key)->source().begin});
  out = number;
  return true;
}

// The section as a table: absent gives null, another type an error.
Decoded<const toml::table*> section(const toml::table& root, std::string_view key, bool required) {
  const toml::node* node = root.get(key);
  if (!node) {
    // No node exists to take a position from, so this error carries none.
    if (required) return unexpected(TomlError{fmt::format("missing field `{}`", key), std::nullopt});
    return static_cast<const toml::table*>(nullptr);
  }
  if (const auto* table = node->as_table()) return table;
  // The last name is the fallback for keys not compared above, so a new section needs its own line
  // here or its type error will speak of DisplayConfig.
  return unexpected(invalid_type(*node, fmt::format("struct {}",
                                                    key == "agent"        ? "AgentConfig"
                                                    : key == "connection" ? "ConnectionConfig"
                                                    : key == "rabbitmq"   ? "RabbitMQConfig"
                                                    : key == "record"     ? "RecordConfig"
                                                    : key == "filter"     ? "FilterConfig"
                                                    : key == "notify"     ? "NotifyConfig"
                                                    : key == "handoff"    ? "HandoffConfig"
                                                                          : "DisplayConfig")));
}

// Returns the error from the enclosing function and discards a success value, including whether
// the key was present. Code that needs that value calls the reader directly. The do/while makes it
// a single statement, so it can follow an `if` without braces.
#define KAVREL_TRY(expr)                                     \
  do {                                                       \
    if (auto result_ = (expr); !result_)                     \
      return unexpected(std::move(result_).error());         \
  } while (0)

Decoded<FilterConfig> decode_filter(const toml::table& root) {
  FilterConfig filter;
  auto section_table = section(root, "filter", false);
  if (!section_table) return unexpected(std::move(section_table).error());
  const toml::table* table = *section_table;
  // Without the section the defaults of FilterConfig stand; this is not an error.
  if (!table) return filter;
  KAVREL_TRY(read_figure(*table, "min_price", filter.min_price));
  KAVREL_TRY(read_figure(*table, "max_price", filter.max_price));
  KAVREL_TRY(read_figure(*table, "max_float", filter.max_float));
  KAVREL_TRY(read_figure(*table, "min_volume_ratio", filter.min_volume_ratio));
  // Compared only once both figures are read, and only if both are set. Equal bounds pass: 5 and 5
  // is accepted, 6 and 5 is refused, with the position of `min_price`.
  if (filter.min_price && filter.max_price && *filter.min_price > *filter.max_price)
    return unexpected(TomlError{fmt::format("invalid value: `min_price` {} is above `max_price` {}", *filter.min_price,
                                            *filter.max_price),
                                table->get("min_price")->source().begin});
  KAVREL_TRY(read_variant_list(*table, "types", filter.types, "leave it out to show every type"));
  KAVREL_TRY(read_variant_list(*table, "recommendations", filter.recommendations,
                               "leave it out to show every recommendation"));
  KAVREL_TRY(read_string_list(*table, "mute_symbols", filter.mute_symbols));
  KAVREL_TRY(read_string_list(*table, "watchlist", filter.watchlist));
  KAVREL_TRY(read_bool(*table, "watchlist_only", filter.watchlist_only));
  return filter;
}

// A command's time is bounded, and the bound must stay in the clock's reach.
constexpr std::uint64_t max_notify_timeout_ms = 86'400'000;

// The required `command` of a table that runs one: the program and its arguments.
Decoded<bool> read_command(const toml::table& table, std::vector<std::string>& command) {
  auto read = read_string_list(table, "command", command);
  if (!read) return unexpected(std::move(read).error());
  // The missing key has no position of its own, so the error points to the start of its table.
  if (!*read) return unexpected(TomlError{"missing field `command`", table.source().begin});
  // The emptiness test must come first, as front() on an empty vector is undefined. Only the
  // program's name must be non-empty; arguments may be empty texts.
  if (command.empty() || command.front().empty())
    return unexpected(TomlError{"invalid value: `command` names no program, expected [\"program\", \"argument\", ...]",
                                table.get("command")->source().begin});
  return true;
}

Decoded<bool> read_timeout(const toml::table& table, std::uint64_t& timeout_ms) {
  KAVREL_TRY(read_positive(table, "timeout_ms", timeout_ms));
  // The number is already in `timeout_ms` when this bound is tested. That does no harm because
  // both callers return the error and drop the struct they were filling.
  if (timeout_ms > max_notify_timeout_ms)
    return unexpected(TomlError{fmt::format("invalid value: {} for `timeout_ms`, expected at most {} (a day)",
                                            timeout_ms, max_notify_timeout_ms),
                                table.get("timeout_ms")->source().begin});
  return true;
}

Decoded<NotifyConfig> decode_notify(const toml::table& root) {
  NotifyConfig notify;
  auto section_table = section(root, "notify", false);
  if (!section_table) return unexpected(std::move(section_table).error());
  const toml::table* table = *section_table;
  if (!table) return notify;
  // Once the section is present its command is required, so an empty [notify] table is an error
  // while an absent one is not.
  KAVREL_TRY(read_command(*table, notify.command));
  // read_variant_list fills an optional, which here tells an absent key from a given list: when
  // absent, the tiers NotifyConfig starts with are kept.
  std::optional<std::vector<quorvane_common::alerts::QualityTier>> tiers;
  KAVREL_TRY(read_variant_list(*table, "tiers", tiers, "leave [notify] out to run no command"));
  if (tiers) notify.tiers = std::move(*tiers);
  KAVREL_TRY(read_positive(*table, "max_running", notify.max_running));
  KAVREL_TRY(read_timeout(*table, notify.timeout_ms));
  KAVREL_TRY(read_positive(*table, "max_per_minute", notify.max_per_minute));
  return notify;
}

Decoded<HandoffConfig> decode_handoff(const toml::table& root) {
  HandoffConfig handoff;
  auto section_table = section(root, "handoff", false);
  if (!section_table) return unexpected(std::move(section_table).error());
  const toml::table* table = *section_table;
  if (!table) return handoff;
  // Shares its command and timeout rules with [notify], so a change in those helpers affects both
  // sections.
  KAVREL_TRY(read_command(*table, handoff.command));
  KAVREL_TRY(read_positive(*table, "max_running", handoff.max_running));
  KAVREL_TRY(read_timeout(*table, handoff.timeout_ms));
  return handoff;
}

// Only [agent] and [display] must be present, though they may be empty. Sections are decoded in a
// fixed order, so a file with several mistakes reports the first in this order, not the first in
// the file.
Decoded<Config> decode(const toml::table& root) {
  Config config;

  auto agent = section(root, "agent", true);
  if (!agent) return unexpected(std::move(agent).error());
  // A required section that decoded without error is never null, so the double dereference needs
  // no check.
  KAVREL_TRY(read_string(**agent, "id", config.agent.id));
  KAVREL_TRY(read_string(**agent, "log_level", config.agent.log_level));

  auto connection = section(root, "connection", false);
  if (!connection) return unexpected(std::move(connection).error());
  if (const toml::table* table = *connection) {
    KAVREL_TRY(read_string(*table, "websocket_url", config.connection.websocket_url));
    KAVREL_TRY(read_string(*table, "quic_url", config.connection.quic_url));
    KAVREL_TRY(read_string(*table, "protocol", config.connection.protocol));
    KAVREL_TRY(read_string(*table, "api_key", config.connection.api_key));
    // Goes through a local so that the setting is assigned only when the key is present; otherwise
    // it keeps its own default instead of this 0.
    std::uint32_t stale_after_s = 0;
    auto stale = read_positive(*table, "stale_after_s", stale_after_s);
    if (!stale) return unexpected(std::move(stale).error());
    if (*stale) config.connection.stale_after_s = stale_after_s;
  }

  auto rabbitmq = section(root, "rabbitmq", false);
  if (!rabbitmq) return unexpected(std::move(rabbitmq).error());
  if (const toml::table* table = *rabbitmq) {
    // A present section gives its keys working defaults; a missing one leaves them empty.
    config.rabbitmq.alerts_exchange = "quorvane.alerts.evaluated";
    config.rabbitmq.prefetch_count = 10;
    // The reads must follow the two assignments above: a key in the file then replaces its
    // default, and an absent one leaves it. In the other order the defaults would overwrite the
    // file's values.
    KAVREL_TRY(read_string(*table, "url", config.rabbitmq.url));
    KAVREL_TRY(read_string(*table, "alerts_exchange", config.rabbitmq.alerts_exchange));
    KAVREL_TRY(read_unsigned(*table, "prefetch_count", config.rabbitmq.prefetch_count, "u16"));
    KAVREL_TRY(read_string_list(*table, "urls", config.rabbitmq.urls));
    KAVREL_TRY(read_choice(*table, "queue_type", config.rabbitmq.queue_type, queue_types));
  }

  auto display = section(root, "display", true);
  if (!display) return unexpected(std::move(display).error());
  // Required like [agent], so it cannot be null here. Keys left out keep the values DisplayConfig
  // starts with.
  const toml::table& d = **display;
  KAVREL_TRY(read_unsigned(d, "max_alerts", config.display.max_alerts, "usize"));
  KAVREL_TRY(read_string(d, "min_tier", config.display.min_tier));
  KAVREL_TRY(read_bool(d, "audio_alerts", config.display.audio_alerts));
  KAVREL_TRY(read_unsigned(d, "update_interval_ms", config.display.update_interval_ms, "u64"));
  KAVREL_TRY(read_unsigned_up_to(d, "display_lines", config.display.display_lines, "usize", max_display_lines));
  KAVREL_TRY(read_choice(d, "display_mode", config.display.display_mode, display_modes));
  KAVREL_TRY(read_bool(d, "always_on_top", config.display.always_on_top));
  KAVREL_TRY(read_bool(d, "show_connection", config.display.show_connection));
  KAVREL_TRY(read_bool(d, "fit_terminal", config.display.fit_terminal));
  KAVREL_TRY(read_bool(d, "interactive", config.display.interactive));
  KAVREL_TRY(read_choice(d, "theme", config.display.theme, theme_names));
  KAVREL_TRY(read_bool(d, "ascii", config.display.ascii));
  KAVREL_TRY(read_choice(d, "redraw", config.display.redraw, redraw_names));
  KAVREL_TRY(read_bool(d, "synchronized_output", config.display.synchronized_output));

  auto record = section(root, "record", false);
  if (!record) return unexpected(std::move(record).error());
  // A [record] table without `path` is accepted and changes nothing.
  if (const toml::table* table = *record) KAVREL_TRY(read_string(*table, "path", config.record.path));

  auto filter = decode_filter(root);
  // These three decoders return whole structs, so each failure is passed on by hand before the
  // value is moved into place.
  if (!filter) return unexpected(std::move(filter).error());
  config.filter = std::move(filter).value();
  auto notify = decode_notify(root);
  if (!notify) return unexpected(std::move(notify).error());
  config.notify = std::move(notify).value();
  auto handoff = decode_handoff(root);
  if (!handoff) return unexpected(std::move(handoff).error());
  config.handoff = std::move(handoff).value();
  return config;
}

#undef KAVREL_TRY

// Checks the whole text strictly, so that bad bytes are reported as an encoding problem and not as
// a TOML syntax error. An empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0x80 fits none of the patterns and gives 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves just the payload bits of the lead: for three bytes 0x7F >> 3 is 0x0F.
    std::uint32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, which fits in one byte, so it is refused as overlong. F4 90 80 80 gives
    // 0x110000 and fails the upper limit in the next test.
    const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A failure to read is passed on with its own text; only text that was read gets the encoding
// check.
Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto text = quorvane_common::read_whole_file(path);
  if (text && !valid_utf8(*text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

std::vector<std::string> RabbitMQConfig::addresses() const {
  std::vector<std::string> all;
  // The result is never empty: with neither setting given it holds the empty `url`. An empty `url`
  // is left out as soon as `urls` has an entry.
  if (!url.empty() || urls.empty()) all.push_back(url);
  // `url` comes first and the rest keep their order: url "a" with urls "b", "a", "b" gives "a",
  // "b".
  for (const auto& other : urls) {
    // The same node twice would cost a second wait for nothing.
    if (std::ranges::find(all, other) == all.end()) all.push_back(other);
  }
  return all;
}

// Failures to read and to parse carry different headlines, and a value of the wrong type counts as
// a parse failure.
Result<Config, ErrorChain> Config::load(const std::filesystem::path& path) {
  const std::string shown = quorvane_common::path_text(path);
  auto text = read_file(path);
  if (!text) return unexpected(ErrorChain(fmt::format("Failed to read config: {}", shown), {text.error()}));

  const auto parse_failure = [&](const TomlError& error) {
    return unexpected(ErrorChain(fmt::format("Failed to parse config: {}", shown), {error.text()}));
  };
  // Declared outside the try block because decoding needs it afterwards. Only the parser's
  // exception is caught; the decoders report through their return values.
  toml::table root;
  try {
    root = toml::parse(*text, shown);
  } catch (const toml::parse_error& error) {
    return parse_failure(TomlError{std::string(error.description()), error.source().begin});
  }
  auto config = decode(root);
  if (!config) return parse_failure(config.error());
  return std::move(config).value();
}

// Decodes [filter] alone: the rest of the file must still be valid TOML, but wrong values in other
// sections go unnoticed here. A file without the section gives a default filter, not an error.
Result<FilterConfig, std::string> reload_filter(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return unexpected(std::move(text).error());
  const auto one_line = [](const TomlError& error) {
    if (!error.where || !error.where->line) return error.what;
    return fmt::format("line {}, column {}: {}", error.where->line, error.where->column, error.what);
  };
  toml::table root;
  try {
    root = toml::parse(*text, quorvane_common::path_text(path));
  } catch (const toml::parse_error& error) {
    return unexpected(one_line(TomlError{std::string(error.description()), error.source().begin}));
  }
  auto filter = decode_filter(root);
  if (!filter) return unexpected(one_line(filter.error()));
  return std::move(filter).value();
}

}  // namespace kavrel_tui
