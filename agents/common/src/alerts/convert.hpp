#pragma once
// The conversion of an evaluated alert into the row the screen shows.
#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"
#include "alerts/rfc3339.hpp"

namespace quorvane_common::alerts {

AlertRow to_alert_row(const EvaluatedAlert& alert);

}  // namespace quorvane_common::alerts
