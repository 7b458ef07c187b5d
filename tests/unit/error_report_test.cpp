/*
 * Pins the exact text made from an error message and its list of causes, and the order that list
 * takes when context is added.
 */
#include "main/error_report.hpp"

#include <gtest/gtest.h>

using kavrel_tui::format_error_report;
using quorvane_common::ErrorChain;

TEST(ErrorReport, Layouts) {
  struct Case {
    ErrorChain error;
    const char* report;
  };
  // A single cause is indented by four spaces and has no number. With two causes they are numbered
  // from 0, and later lines of a cause are indented by seven spaces, the width of "    1: ", so
  // they line up under its text. An empty line inside a cause stays empty, without indent.
  const Case cases[] = {
      {ErrorChain("Failed to enable raw mode"), "Error: Failed to enable raw mode\n"},
      {ErrorChain("Failed to load config from k.toml", {"Failed to read config: k.toml"}),
       "Error: Failed to load config from k.toml\n\nCaused by:\n    Failed to read config: k.toml\n"},
      {ErrorChain("Failed to load config from k.toml",
                  {"Failed to parse config: k.toml", "TOML parse error at line 1, column 1\nmissing field `agent`"}),
       "Error: Failed to load config from k.toml\n\nCaused by:\n"
       "    0: Failed to parse config: k.toml\n"
       "    1: TOML parse error at line 1, column 1\n"
       "       missing field `agent`\n"},
      {ErrorChain("outer", {"first line\n\nthird line"}),
       "Error: outer\n\nCaused by:\n    first line\n\n    third line\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_error_report(c.error), c.report);
}

TEST(ErrorReport, ContextPutsTheOldMessageFirstAmongTheCauses) {
  ErrorChain error = ErrorChain("Failed to create RabbitMQ pool", {"connection refused"}).context("Failed to create alert consumer");
  EXPECT_EQ(error.message, "Failed to create alert consumer");
  EXPECT_EQ(error.causes, (std::vector<std::string>{"Failed to create RabbitMQ pool", "connection refused"}));
}
