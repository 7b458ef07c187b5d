#include "alerts/decode.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"

namespace quorvane_common::alerts {
namespace {

namespace od = json::od;

constexpr std::size_t ping = 3;

std::string expected_message() { return "enum ServerMessage"; }

// What a payload of each message type must be, for messages about it.
constexpr std::string (*expected_payload[])() = {&json::expected<AlertRow>, &json::expected<NewsContext>,
                                                 &json::expected<Status>, [] { return std::string{"null"}; }};

bool read_payload(std::size_t type, od::value& data, ServerMessage& out, json::Context& context) {
  switch (type) {
    case 0: return json::read(data, out.emplace<AlertRow>(), context);
    case 1: return json::read(data, out.emplace<NewsContext>(), context);
    case 2: return json::read(data, out.emplace<Status>(), context);
    default: {
      // The type first: a root value (data read before "type") is never null and
      // must not be asked.
      od::json_type kind;
      if (const auto code = data.type().get(kind)) return context.syntax(code);
      bool null = false;
      if (kind == od::json_type::null && !data.is_null().get(null) && null) {
        out.emplace<Ping>();
        return true;
      }
      return context.reject(data, simdjson::INCORRECT_TYPE, "null");
    }
  }
}

// {"type": ..., "data": ...} with the keys in either order. A "data" that comes
// first is kept as its text and decoded once the whole message has been read.
bool read_object(od::object& object, const char* where, ServerMessage& out, json::Context& context) {
  std::optional<std::size_t> type;
  bool has_data = false;
  bool data_is_null = false;
  std::string_view pending;  // the text of a "data" read before "type"
  for (auto entry : object) {
    od::field field;
    if (const auto code = std::move(entry).get(field)) return context.syntax(code);
    const auto key = context.key(field);
    if (!key) return false;
    od::value& value = field.value();
    if (key->name == "type") {
      if (type) return context.fail(key->at, json::duplicate_field("type"));
      std::size_t index = 0;
      if (!json::read_name(value, server_message_types, index, context)) return false;
      type = index;
    } else if (key->name == "data") {
      if (has_data) return context.fail(key->at, json::duplicate_field("data"));
      has_data = true;
      if (type) {
        if (!read_payload(*type, value, out, context)) return false;
        continue;
      }
      od::json_type kind;
      if (const auto code = value.type().get(kind)) return context.syntax(code);
      if (kind == od::json_type::object) {
        od::object inner;
        if (const auto code = value.get_object().get(inner)) return context.syntax(code);
        if (const auto code = inner.raw_json().get(pending)) return context.syntax(code);
      } else if (kind == od::json_type::array) {
        od::array inner;
        if (const auto code = value.get_array().get(inner)) return context.syntax(code);
        if (const auto code = inner.raw_json().get(pending)) return context.syntax(code);
      } else {
        pending = value.raw_json_token();
        bool null = false;
        data_is_null = !value.is_null().get(null) && null;
        if (!data_is_null && !context.skip(value)) return false;
      }
    } else if (!context.skip(value)) {
      return false;
    }
  }
  if (!type) return context.fail(where, json::missing_field("type"));
  if (!has_data) {
    if (*type != ping) return context.fail(where, json::missing_field("data"));
    out.emplace<Ping>();
    return context.finish();
  }
  if (pending.empty()) return context.finish();
  if (!context.finish()) return false;
  if (*type == ping && data_is_null) {
    out.emplace<Ping>();
    return true;
  }
  od::value data;
  return context.open(pending, data, expected_payload[*type]) && read_payload(*type, data, out, context) &&
         context.finish();
}

// ["<type>", <data>]
bool read_pair(od::array& array, const char* where, ServerMessage& out, json::Context& context) {
  std::size_t length = 0;
  std::size_t type = 0;
  for (auto element : array) {
    od::value value;
    if (const auto code = std::move(element).get(value)) return context.syntax(code);
    const bool ok = length == 0   ? json::read_name(value, server_message_types, type, context)
                    : length == 1 ? read_payload(type, value, out, context)
                                  : context.skip(value);
    if (!ok) return false;
    ++length;
  }
  if (length != 2)
    return context.fail(where, fmt::format("invalid length {}, expected a two-element array of type and data", length));
  return context.finish();
}

// A whole message: the object form or the two-element array form.
bool read_message(od::value& root, ServerMessage& out, json::Context& context) {
  const char* where = root.raw_json_token().data();
  od::object object;
  od::array array;
  if (!root.get_object().get(object)) return read_object(object, where, out, context);
  if (!root.get_array().get(array)) return read_pair(array, where, out, context);
  return context.reject(root, simdjson::INCORRECT_TYPE, expected_message());
}

}  // namespace

Result<EvaluatedAlert> decode_evaluated_alert(std::string_view json) { return json::read_json<EvaluatedAlert>(json); }

Result<AlertRow> decode_alert_row(std::string_view json) { return json::read_json<AlertRow>(json); }

Result<NewsContext> decode_news_context(std::string_view json) { return json::read_json<NewsContext>(json); }

Result<ServerMessage> decode_server_message(std::string_view json) {
  json::Context context{json};
  od::value root;
  // Built in place, holding the cheapest alternative until the payload is known;
  // one return of one object, so it is not moved on the way out.
  Result<ServerMessage> message{std::in_place, Ping{}};
  if (!context.open(context.text(), root, &expected_message) || !read_message(root, *message, context))
    message = unexpected(context.error());
  return message;
}

}  // namespace quorvane_common::alerts
