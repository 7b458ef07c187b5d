#pragma once
// Alert rows of a test's own choosing, written as a file kavrel-feed --replay plays.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_row.hpp"
#include "temp_dir.hpp"

namespace kavrel_test {

// A tier-A high-of-day break of `symbol` at $5, which every filter key can be set to pass or hide.
quorvane_common::alerts::AlertRow replay_row(std::string symbol);

// One server message line per row.
std::filesystem::path write_replay(const TempDir& dir, std::string_view name,
                                   const std::vector<quorvane_common::alerts::AlertRow>& rows);

}  // namespace kavrel_test
