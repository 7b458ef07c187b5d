/*
 * Builds alert rows with fixed contents apart from the symbol, and writes them through the
 * server's message encoder, one to a line.
 */
#include "replay_file.hpp"

#include <chrono>

#include "alerts/encode.hpp"

namespace kavrel_test {

using namespace std::chrono;
using quorvane_common::alerts::AlertRow;

AlertRow replay_row(std::string symbol) {
  AlertRow row;
  // A fixed time, 14:30 UTC on 4 March 2024, keeps the output the same from run to run.
  row.timestamp = sys_days{2024y / 3 / 4} + 14h + 30min;
  row.symbol = std::move(symbol);
  row.alert_type = quorvane_common::alerts::AlertType::HodBreak;
  row.alert_type_code = U'H';
  row.alert_type_display = "HOD Break";
  // The display strings are not computed from the numbers: changing volume from 1'000'000 means
  // changing "1.0M" by hand as well.
  row.price = 5;
  row.volume = 1'000'000;
  row.volume_display = "1.0M";
  row.volume_ratio = 3;
  row.tier = quorvane_common::alerts::QualityTier::A;
  row.tier_display = "A";
  row.float_shares = 10'000'000;
  row.float_display = "10.0M";
  row.company_name = "Company";
  row.recommendation = quorvane_common::alerts::TradeRecommendation::Take;
  return row;
}

std::filesystem::path write_replay(const TempDir& dir, std::string_view name, const std::vector<AlertRow>& rows) {
  std::string lines;
  for (const auto& row : rows) {
    lines += quorvane_common::alerts::encode_server_message(row);
    lines += '\n';
  }
  return dir.write(name, lines);
}

}  // namespace kavrel_test
