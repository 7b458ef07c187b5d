#pragma once
// Evaluated alerts for tests that publish them.
#include <string>

#include "alerts/evaluated_alert.hpp"

namespace kavrel_test {

// An evaluated alert whose symbol and price tell it apart from others.
quorvane_common::alerts::EvaluatedAlert sample_alert(std::string symbol, double price);

}  // namespace kavrel_test
