// Arbitrary bytes through decode_alert_row.
#include <cstddef>
#include <cstdint>

#include "alerts/decode.hpp"
#include "alerts/encode.hpp"
#include "round_trip.hpp"

using namespace quorvane_common::alerts;

// Input that does not decode is ignored. A decoded record must survive being encoded and decoded
// again, or check_round_trip aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = decode_alert_row(as_text(data, size));
  if (decoded) check_round_trip(*decoded, [](std::string_view text) { return decode_alert_row(text); },
                                [](const auto& record) { return encode_json(record); });
  return 0;
}
