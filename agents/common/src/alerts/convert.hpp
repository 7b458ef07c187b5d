#pragma once
// The conversion of an evaluated alert into the row the screen shows, and the
// number and time texts it uses.
#include <string>

#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"

namespace quorvane_common::alerts {

AlertRow to_alert_row(const EvaluatedAlert& alert);

// RFC 3339 in UTC with "+00:00" and fractional seconds only when not zero
// (3, 6 or 9 digits, as many as needed); see json/rfc3339.hpp for the instants
// a day beyond the years UTC can name.
std::string format_rfc3339_utc(Instant instant);

}  // namespace quorvane_common::alerts
