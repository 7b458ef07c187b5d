// Date-times at the calendar's edges, from the JSON text through the decoders,
// back out through the encoder, and onto the screen: every RFC 3339 date-time of
// the years 0000 to 9999 at any offset, kept to the nanosecond, with a leap second
// drawn as second 60.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "alerts/convert.hpp"
#include "alerts/decode.hpp"
#include "alerts/encode.hpp"
#include "display/cells.hpp"
#include "platform/calendar.hpp"
#include "system_text.hpp"

namespace quorvane_common::alerts {
// Mismatches print as RFC 3339 text rather than as bytes.
void PrintTo(const Instant& instant, std::ostream* os) { *os << format_rfc3339_utc(instant); }
}  // namespace quorvane_common::alerts

namespace {

using namespace quorvane_common::alerts;
using kavrel_test::use_time_zone;

// A zone two hours east of UTC, as a POSIX rule so that no zone files are needed.
constexpr const char* east = "XST-2";
constexpr const char* utc = "UTC0";

struct Case {
  std::string_view text;   // as received
  std::string_view utc;    // as written back: UTC, or the offset that keeps the year in 0000..9999
  std::string_view clock_utc;   // the time cells in UTC
  std::string_view clock_east;  // the time cells two hours east
  std::string_view split;  // the reverse-split cell: the UTC month and day
};

const Case cases[] = {
    {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00", "00:00:00", "02:00:00", "01/01"},
    // The earliest of all: in UTC the last day of the year before 0000.
    {"0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59", "00:01:00", "02:01:00", "12/31"},
    // 0000 is a leap year of the proleptic Gregorian calendar.
    {"0000-02-29T12:00:00.000000001Z", "0000-02-29T12:00:00.000000001+00:00", "12:00:00", "14:00:00", "02/29"},
    {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00", "00:00:00", "02:00:00", "01/01"},
    {"1600-01-01T00:00:00Z", "1600-01-01T00:00:00+00:00", "00:00:00", "02:00:00", "01/01"},
    // One nanosecond before and after the span of a signed 64-bit count of nanoseconds.
    {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191+00:00", "00:12:43", "02:12:43", "09/21"},
    {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808+00:00", "23:47:16", "01:47:16", "04/11"},
    {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999+00:00", "23:59:59", "01:59:59", "12/31"},
    {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00+00:00", "00:00:00", "02:00:00", "01/01"},
    // Offsets that cross a year boundary, either way.
    {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00+00:00", "00:30:00", "02:30:00", "01/01"},
    {"2025-01-01T00:30:00.25+01:00", "2024-12-31T23:30:00.250+00:00", "23:30:00", "01:30:00", "12/31"},
    // Leap seconds: second 60, in UTC and at an offset that crosses the year.
    {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00", "23:59:60", "01:59:60", "12/31"},
    {"2017-01-01T08:59:60.5+09:00", "2016-12-31T23:59:60.500+00:00", "23:59:60", "01:59:60", "12/31"},
    {"9999-12-31T00:00:00Z", "9999-12-31T00:00:00+00:00", "00:00:00", "02:00:00", "12/31"},
    // Two hours east it is already the year 10000.
    {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00", "23:59:59", "01:59:59", "12/31"},
    // The latest of all: in UTC a leap second of the first day of the year 10000.
    {"9999-12-31T23:59:60.999999999-23:59", "9999-12-31T23:59:60.999999999-23:59", "23:58:60", "01:58:60", "01/01"},
};

// The text with `from` (which must occur) replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("not in the base text: " + std::string(from));
  return text.replace(at, from.size(), to);
}

constexpr std::string_view base_time = "2024-03-01T14:30:05Z";

// An alert row with every date-time member set to the base time.
const std::string row_json =
    R"({"timestamp":"2024-03-01T14:30:05Z","bar_timestamp":"2024-03-01T14:30:05Z","symbol":"ABCD",)"
    R"("alert_type":"lod_break","alert_type_code":"L","alert_type_display":"LOD Break","price":2.5,)"
    R"("move_amount":-0.1,"move_percent":-3.5,"volume":999,"volume_display":"999","volume_ratio":0.5,"tier":"C",)"
    R"("tier_display":"C","details":"Lvl: $2.60","reverse_split_date":"2024-03-01T14:30:05Z",)"
    R"("recommendation":"PASS","confidence_score":0.1,"reasoning":["weak"]})";

// An evaluated alert with every date-time member it has, optional ones included.
const std::string alert_json =
    R"({"symbol":"ABCD","timestamp":"2024-03-01T14:30:05Z","alert_type":"hod_break","price":4.25,"volume":1200,)"
    R"("volume_ratio":3.5,"session":"regular","details":{"type":"hod_break","previous_hod":4.0,)"
    R"("percent_above_hod":6.25,"break_count":3,"bar_timestamp":"2024-03-01T14:30:05Z",)"
    R"("first_break_ts":"2024-03-01T14:30:05Z"},"quality_tier":"A","reverse_split_date":"2024-03-01T14:30:05Z",)"
    R"("latest_news_ts":"2024-03-01T14:30:05Z","recommendation":"TAKE","confidence_score":0.8,"reasoning":[],)"
    R"("evaluation_latency_us":1})";

const std::string news_json =
    R"({"symbol":"ABCD","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":true,"articles":[)"
    R"({"provider":"p","article_id":"1","headline":"h","article_time":"2024-03-01T14:30:05Z",)"
    R"("matched_keywords":[]}],"lookback_minutes":30,"keywords":["deal"]})";

std::string with_every_time(std::string text, std::string_view time) {
  while (text.find(base_time) != std::string::npos) text = with(text, base_time, time);
  return text;
}

}  // namespace

TEST(CalendarEdges, RowsDecodeRoundTripAndDraw) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_alert_row(with_every_time(row_json, c.text));
    ASSERT_TRUE(decoded) << decoded.error();
    const AlertRow& row = *decoded;
    ASSERT_TRUE(row.bar_timestamp && row.reverse_split_date);
    EXPECT_EQ(*row.bar_timestamp, row.timestamp);
    EXPECT_EQ(format_rfc3339_utc(row.timestamp), c.utc);

    const std::string written = encode_json(row);
    EXPECT_NE(written.find(R"("timestamp":")" + std::string(c.utc) + '"'), std::string::npos) << written;
    const auto again = decode_alert_row(written);
    ASSERT_TRUE(again) << again.error() << " in " << written;
    EXPECT_EQ(*again, row);
    EXPECT_EQ(decode_alert_row(with_every_time(row_json, c.utc)).value(), row);

    for (const auto& [zone, clock] : {std::pair{utc, c.clock_utc}, std::pair{east, c.clock_east}}) {
      SCOPED_TRACE(zone);
      use_time_zone(zone);
      EXPECT_EQ(kavrel_tui::time_cell(row.timestamp), "(" + std::string(clock) + ")");
      EXPECT_EQ(kavrel_tui::bar_time_cell(row.bar_timestamp), clock);
      EXPECT_EQ(kavrel_tui::reverse_split_cell(row.reverse_split_date), c.split);
      std::string line;
      kavrel_tui::append_main_line(line, row, kavrel_tui::make_theme());
      EXPECT_NE(line.find("(" + std::string(clock) + ")"), std::string::npos) << line;
      EXPECT_NE(line.find(" " + std::string(c.split) + " "), std::string::npos) << line;
    }
  }
  use_time_zone(utc);
}

TEST(CalendarEdges, EvaluatedAlertsAndNewsDecodeAndRoundTrip) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto alert = decode_evaluated_alert(with_every_time(alert_json, c.text));
    ASSERT_TRUE(alert) << alert.error();
    const auto& hod = std::get<HodBreak>(alert->details);
    EXPECT_EQ(hod.bar_timestamp, alert->timestamp);
    EXPECT_EQ(hod.first_break_ts, alert->timestamp);
    EXPECT_EQ(alert->reverse_split_date, alert->timestamp);
    EXPECT_EQ(alert->latest_news_ts, alert->timestamp);
    const auto alert_again = decode_evaluated_alert(encode_json(*alert));
    ASSERT_TRUE(alert_again) << alert_again.error();
    EXPECT_EQ(*alert_again, *alert);

    const AlertRow row = to_alert_row(*alert);
    EXPECT_EQ(row.timestamp, alert->timestamp);
    EXPECT_EQ(row.bar_timestamp, alert->timestamp);
    EXPECT_EQ(row.latest_news_ts, c.utc);
    EXPECT_FALSE(row.break_velocity);  // no time between the first break and this one

    const auto news = decode_news_context(with_every_time(news_json, c.text));
    ASSERT_TRUE(news) << news.error();
    EXPECT_EQ(news->articles.at(0).article_time, news->timestamp);
    EXPECT_EQ(format_rfc3339_utc(news->articles[0].article_time), c.utc);
    const auto news_again = decode_news_context(encode_json(*news));
    ASSERT_TRUE(news_again) << news_again.error();
    EXPECT_EQ(*news_again, *news);
  }
}

TEST(CalendarEdges, ALeapSecondHasItsOwnPlace) {
  const auto at = [](std::string_view text) { return decode_alert_row(with_every_time(row_json, text)).value().timestamp; };
  const Instant last_of_59 = at("2016-12-31T23:59:59.999999999Z");
  const Instant leap = at("2016-12-31T23:59:60Z");
  const Instant last_of_leap = at("2016-12-31T23:59:60.999999999Z");
  const Instant next_year = at("2017-01-01T00:00:00Z");
  EXPECT_LT(last_of_59, leap);
  EXPECT_LT(leap, last_of_leap);
  EXPECT_LT(last_of_leap, next_year);
  EXPECT_TRUE(leap.is_leap_second());
  EXPECT_EQ(leap.posix_second(), at("2016-12-31T23:59:59Z").posix_second());
}

TEST(CalendarEdges, WhatIsNoRfc3339DateTimeIsRefused) {
  const std::string_view refused[] = {
      "10000-01-01T00:00:00Z",      "-0001-01-01T00:00:00Z",      "0000-00-01T00:00:00Z",
      "0100-02-29T00:00:00Z",       "1900-02-29T00:00:00Z",       "2016-12-31T23:59:61Z",
      "2016-12-31T24:00:00Z",       "2016-12-31T23:60:00Z",       "2016-12-31T23:59:59+24:00",
      "2016-12-31T23:59:59+23:60",  "2016-12-31T23:59:59.Z",      "2016-12-31 23:59:59Z",
      "2016-12-31T23:59:59",        "2016-12-31T23:59:59+0100",   "+2016-12-31T23:59:59Z",
  };
  for (const std::string_view text : refused) {
    SCOPED_TRACE(text);
    // In an optional member too, the whole message is refused.
    const auto decoded = decode_alert_row(with(row_json, R"("bar_timestamp":"2024-03-01T14:30:05Z")",
                                               R"("bar_timestamp":")" + std::string(text) + '"'));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("invalid value: string \"" + std::string(text) +
                                            "\", expected an RFC 3339 date-time at line 1 column "))
        << decoded.error();
  }
}

// The system's broken-down time against the proleptic Gregorian calendar, on both
// sides of each end of the span a C runtime computes and of the times near them.
namespace {
void expect_civil(const std::optional<std::tm>& tm, std::time_t shown_seconds) {
  using namespace std::chrono;
  ASSERT_TRUE(tm);
  const sys_seconds shown{seconds(shown_seconds)};
  const auto day = floor<days>(shown);
  const year_month_day date{day};
  const hh_mm_ss clock{shown - day};
  EXPECT_EQ(tm->tm_year + 1900, int(date.year()));
  EXPECT_EQ(tm->tm_mon + 1, int(unsigned(date.month())));
  EXPECT_EQ(tm->tm_mday, int(unsigned(date.day())));
  EXPECT_EQ(tm->tm_hour, clock.hours().count());
  EXPECT_EQ(tm->tm_min, clock.minutes().count());
  EXPECT_EQ(tm->tm_sec, clock.seconds().count());
  EXPECT_EQ(tm->tm_wday, int(weekday(day).c_encoding()));
  EXPECT_EQ(tm->tm_yday, (day - sys_days{date.year() / January / 1}).count());
}
}  // namespace

TEST(CalendarEdges, BrokenDownTimeAgreesWithTheCivilCalendar) {
  const std::time_t times[] = {
      -62167219200,  // 0000-01-01T00:00:00Z
      -1,            0,           86399,       172799,      172800,     1709303405,
      32503507199,   32503507200, 32503679999, 32503680000, 253402300799,  // 9999-12-31T23:59:59Z
  };
  for (const auto& [zone, offset] : {std::pair{utc, 0}, std::pair{east, 7200}}) {
    use_time_zone(zone);
    for (const std::time_t time : times) {
      SCOPED_TRACE(std::to_string(time) + " in " + zone);
      expect_civil(quorvane_common::local_calendar_time(time), time + offset);
      expect_civil(quorvane_common::utc_calendar_time(time), time);
    }
  }
  use_time_zone(utc);
}
