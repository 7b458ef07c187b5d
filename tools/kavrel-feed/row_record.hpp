#pragma once
// The evaluated alert behind a display row, for publishing replayed rows to the
// RabbitMQ exchange: the record whose conversion (alerts/convert.hpp) gives the
// row back, its texts worked out again from the same figures.
#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"

namespace kavrel_feed {

// Figures a row leaves out (the session, the detector's own texts) take their
// defaults; those a row keeps only as text (the market cap, the squeeze's apex
// and spread, the acceleration) are read back from it.
quorvane_common::alerts::EvaluatedAlert evaluated_from_row(const quorvane_common::alerts::AlertRow& row);

}  // namespace kavrel_feed
