#pragma once
// What the generic JSON reader needs to know about a record beyond its member
// list (Boost.Describe): which non-optional members may be absent and keep their
// default value.
#include <span>
#include <string_view>

namespace quorvane_common::alerts {

template <class Record>
inline constexpr std::span<const std::string_view> absent_defaults{};

}  // namespace quorvane_common::alerts
