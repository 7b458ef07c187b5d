#pragma once
// What the generic JSON reader needs to know about a record beyond its member
// list (Boost.Describe): which non-optional members may be absent and keep their
// default value, the record's name for messages, and whether it may also come as
// a JSON array of its members in declaration order.
#include <span>
#include <string_view>

namespace quorvane_common::alerts {

template <class Record>
inline constexpr std::span<const std::string_view> absent_defaults{};

template <class Record>
inline constexpr std::string_view record_name{};

template <class Record>
inline constexpr bool array_form = false;

}  // namespace quorvane_common::alerts
