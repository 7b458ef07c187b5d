// The conversion of an evaluated alert into the row the screen shows: each
// variant, and each boundary of the number texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "alerts/convert.hpp"
#include "alerts/encode.hpp"

namespace quorvane_common::alerts {
void PrintTo(const AlertRow& row, std::ostream* os) { *os << encode_json(row); }
}  // namespace quorvane_common::alerts

namespace {

using namespace quorvane_common::alerts;
using namespace std::chrono;

const sys_seconds at = sys_days{year{2024} / 3 / 1} + hours{14} + minutes{30} + seconds{5};

// Whole seconds and nanoseconds apart: years far from 1970 overflow a count of
// nanoseconds, and a leap second has nanoseconds from 1,000,000,000 up.
Instant instant(sys_seconds second, std::uint32_t nanos) { return Instant{second.time_since_epoch().count(), nanos}; }

EvaluatedAlert squeeze_alert() {
  EvaluatedAlert alert;
  alert.symbol = "ABCD";
  alert.timestamp = at;
  alert.alert_type = AlertType::Squeeze;
  alert.price = 4.25;
  alert.volume = 1'200'000;
  alert.volume_ratio = 3.5;
  alert.session = TradingSession::Afterhours;
  Squeeze squeeze;
  squeeze.apex_bars = 5;
  squeeze.apex_price = 4.4;
  squeeze.spread_pct = 1.25;
  squeeze.apex_vs_vwap_pct = 7.3;
  squeeze.bar_timestamp = at - seconds{60};
  alert.details = squeeze;
  alert.quality_tier = QualityTier::B;
  alert.recommendation = TradeRecommendation::Caution;
  alert.confidence_score = 0.82;
  alert.reasoning = {"volume", "trend"};
  alert.total_points = 9;
  alert.previous_close = 4.0;
  return alert;
}

// The row of squeeze_alert(), written out member by member.
AlertRow squeeze_row() {
  AlertRow row;
  row.timestamp = at;
  row.symbol = "ABCD";
  row.alert_type = AlertType::Squeeze;
  row.alert_type_code = U'S';
  row.alert_type_display = "Squeeze";
  row.price = 4.25;
  row.move_amount = 4.4 - 4.25;
  row.move_percent = 7.3;
  row.volume = 1'200'000;
  row.volume_display = "1.2M";
  row.volume_ratio = 3.5;
  row.tier = QualityTier::B;
  row.tier_display = "B";
  row.details = "apex 5b, 1.2% spread";  // 1.25 is a tie: half to even
  row.recommendation = TradeRecommendation::Caution;
  row.confidence_score = 0.82;
  row.reasoning = {"volume", "trend"};
  return row;
}

HodBreak hod_break(std::uint32_t count, std::optional<Instant> first_break) {
  return HodBreak{4.0, 6.25, count, at - seconds{30}, first_break, 1.75};
}

// The row members every HOD break case shares.
void hod_row(AlertRow& row, std::uint32_t count) {
  row.alert_type = AlertType::HodBreak;
  row.alert_type_code = U'H';
  row.alert_type_display = "HOD Break";
  row.details = "Lvl: $4.00";
  row.move_amount = 4.25 - 4.0;
  row.move_percent = 6.25;
  row.bar_timestamp = at - seconds{30};
  row.break_count = count;
  row.acceleration_ratio = 1.75;
  row.move_from_close = (4.25 - 4.0) / 4.0 * 100.0;
}

struct ConvertCase {
  std::string name;
  std::function<void(EvaluatedAlert&)> given;
  std::function<void(AlertRow&)> expected;
};

std::vector<ConvertCase> convert_cases() {
  const auto volume = [](std::int64_t v, std::string text) -> ConvertCase {
    return {"volume " + std::to_string(v), [v](auto& a) { a.volume = v; },
            [v, text](auto& r) { r.volume = v, r.volume_display = text; }};
  };
  const auto float_text = [](std::int64_t shares, std::optional<double> short_percent, std::string text) -> ConvertCase {
    return {"float " + std::to_string(shares) + (short_percent ? " with short" : ""),
            [=](auto& a) { a.float_shares = shares, a.short_percent = short_percent; },
            [=](auto& r) { r.float_shares = shares, r.short_percent = short_percent, r.float_display = text; }};
  };
  const auto market_cap = [](double cap, std::string text) -> ConvertCase {
    return {"market cap " + std::to_string(cap), [cap](auto& a) { a.market_cap = cap; },
            [text](auto& r) { r.market_cap_display = text; }};
  };
  return {
      {"squeeze", [](auto&) {}, [](auto&) {}},
      {"micro squeeze",
       [](auto& a) {
         a.alert_type = AlertType::MicroSqueeze;
         a.details = MicroSqueeze{std::get<Squeeze>(a.details)};
       },
       [](auto& r) {
         r.alert_type = AlertType::MicroSqueeze;
         r.alert_type_code = U'M';
         r.alert_type_display = "Micro Squeeze";
       }},
      {"hod break, three breaks in 90 s: velocity 2.0",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(3, at - seconds{90});
       },
       [](auto& r) {
         hod_row(r, 3);
         r.break_velocity = 2.0;
       }},
      {"hod break, whole seconds truncated: 90.9 s counts as 90",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(3, at - milliseconds{90'900});
       },
       [](auto& r) {
         hod_row(r, 3);
         r.break_velocity = 2.0;
       }},
      {"hod break, first break in a leap second, which counts as the second after its :59: 89.4 s counts as 89",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(3, instant(at - seconds{91}, 1'600'000'000));
       },
       [](auto& r) {
         hod_row(r, 3);
         r.break_velocity = 3 / (89 / 60.0);
       }},
      {"hod break, one break: no velocity",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(1, at - seconds{90});
       },
       [](auto& r) { hod_row(r, 1); }},
      {"hod break, first break under a second ago: no velocity",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(3, at - milliseconds{999});
       },
       [](auto& r) { hod_row(r, 3); }},
      {"hod break, previous close 0: no move from close",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = hod_break(2, std::nullopt);
         a.previous_close = 0.0;
       },
       [](auto& r) {
         hod_row(r, 2);
         r.move_from_close.reset();
       }},
      {"lod break keeps no break count",
       [](auto& a) {
         a.alert_type = AlertType::LodBreak;
         a.details = LodBreak{4.5, 5.5, 4, at, at - seconds{90}};
       },
       [](auto& r) {
         r.alert_type = AlertType::LodBreak;
         r.alert_type_code = U'L';
         r.alert_type_display = "LOD Break";
         r.details = "Lvl: $4.50";
         r.move_amount = 4.25 - 4.5;
         r.move_percent = -5.5;
         r.bar_timestamp = at;
       }},
      {"label from alert_type, figures from details",
       [](auto& a) {
         a.alert_type = AlertType::HodBreak;
         a.details = LodBreak{4.5, 5.5, 4, std::nullopt, std::nullopt};
       },
       [](auto& r) {
         r.alert_type = AlertType::HodBreak;
         r.alert_type_code = U'H';
         r.alert_type_display = "HOD Break";
         r.details = "Lvl: $4.50";
         r.move_amount = 4.25 - 4.5;
         r.move_percent = -5.5;
       }},
      {"volume acceleration without price change",
       [](auto& a) {
         a.alert_type = AlertType::VolumeAcceleration;
         a.details = VolumeAcceleration{2.25, 100, 300, 900, 60, std::nullopt, at};
       },
       [](auto& r) {
         r.alert_type = AlertType::VolumeAcceleration;
         r.alert_type_code = U'V';
         r.alert_type_display = "Volume Accel";
         r.details = "2.2x accel";
         r.move_amount = 0;
         r.move_percent = 0;
         r.bar_timestamp = at;
       }},
      {"volume acceleration with price change",
       [](auto& a) {
         a.alert_type = AlertType::VolumeAcceleration;
         a.details = VolumeAcceleration{2.35, 100, 300, 900, 60, 3.25, std::nullopt};
       },
       [](auto& r) {
         r.alert_type = AlertType::VolumeAcceleration;
         r.alert_type_code = U'V';
         r.alert_type_display = "Volume Accel";
         r.details = "2.4x accel";
         r.move_amount = 0;
         r.move_percent = 3.25;
       }},
      {"top reversal",
       [](auto& a) {
         a.alert_type = AlertType::TopReversal;
         a.details = TopReversal{"strong", 18.5, 4.75, 3, {"rsi", "wick", "volume"}, 81.0, "fading"};
       },
       [](auto& r) {
         r.alert_type = AlertType::TopReversal;
         r.alert_type_code = U'T';
         r.alert_type_display = "Top Reversal";
         r.details = "3 signals";
         r.move_amount = 4.25 - 4.75;
         r.move_percent = 18.5;
         r.reversal_signals = {"rsi", "wick", "volume"};
       }},
      {"bottom reversal",
       [](auto& a) {
         a.alert_type = AlertType::BottomReversal;
         a.details = BottomReversal{"weak", 12.0, 3.9, 2, {"hammer"}, std::nullopt, "bouncing"};
       },
       [](auto& r) {
         r.alert_type = AlertType::BottomReversal;
         r.alert_type_code = U'B';
         r.alert_type_display = "Bottom Reversal";
         r.details = "1 signals";
         r.move_amount = 3.9 - 4.25;
         r.move_percent = -12.0;
         r.reversal_signals = {"hammer"};
       }},
      volume(999, "999"),
      volume(1000, "1K"),
      volume(999'999, "1000K"),
      volume(1'000'000, "1.0M"),
      volume(5'000'000'000, "5000.0M"),
      float_text(999, std::nullopt, "999"),
      float_text(1600, std::nullopt, "2K"),
      float_text(2'500'000, std::nullopt, "2.5M"),
      float_text(2'500'000'000, std::nullopt, "2.5B"),
      float_text(2'500'000'000, 12.6, "2.5B(13%)"),
      float_text(2'500'000'000, 12.5, "2.5B(12%)"),
      {"short percent without float",
       [](auto& a) { a.short_percent = 12.6; },
       [](auto& r) { r.short_percent = 12.6; }},
      market_cap(999.4, "$999"),
      market_cap(1'500.0, "$2K"),
      market_cap(2.5e8, "$250M"),
      market_cap(1.2e9, "$1.2B"),
      {"copied members",
       [](auto& a) {
         a.country = "US";
         a.company_name = "Abcd Inc";
         a.sector = "Tech";
         a.industry = "Software";
         a.data_source = "sip";
         a.reverse_split_date = at - days{30};
         a.historical_win_rate = 0.6;
         a.sample_size = 40;
       },
       [](auto& r) {
         r.country = "US";
         r.company_name = "Abcd Inc";
         r.sector = "Tech";
         r.industry = "Software";
         r.data_source = "sip";
         r.reverse_split_date = at - days{30};
         r.historical_win_rate = 0.6;
         r.sample_size = 40;
       }},
      {"news members",
       [](auto& a) {
         a.has_breaking_news = true;
         a.breaking_news_keywords = std::vector<std::string>{"fda"};
         a.news_sentiment = -0.25f;
         a.latest_news_ts = at + milliseconds{500};
         a.news_headline = "Approved";
         a.subscription_type = "pro";
       },
       [](auto& r) {
         r.has_breaking_news = true;
         r.breaking_news_keywords = {"fda"};
         r.news_sentiment = -0.25f;
         r.latest_news_ts = "2024-03-01T14:30:05.500+00:00";
         r.news_headline = "Approved";
         r.subscription_type = "pro";
       }},
      {"breaking news flag present but false", [](auto& a) { a.has_breaking_news = false; }, [](auto&) {}},
  };
}

TEST(Convert, EveryVariantAndNumberText) {
  for (const ConvertCase& c : convert_cases()) {
    SCOPED_TRACE(c.name);
    EvaluatedAlert alert = squeeze_alert();
    c.given(alert);
    AlertRow expected = squeeze_row();
    c.expected(expected);
    EXPECT_EQ(to_alert_row(alert), expected);
  }
}

TEST(Convert, Rfc3339TextInUtc) {
  const struct {
    Instant instant;
    std::string text;
  } cases[] = {
      {at, "2024-03-01T14:30:05+00:00"},
      {at + milliseconds{20}, "2024-03-01T14:30:05.020+00:00"},
      {at + microseconds{1}, "2024-03-01T14:30:05.000001+00:00"},
      {at + nanoseconds{123'456'789}, "2024-03-01T14:30:05.123456789+00:00"},
      {Instant{-1, 999'999'999}, "1969-12-31T23:59:59.999999999+00:00"},
      // The calendar's edges, and a leap second as second 60.
      {sys_days{year{0} / 1 / 1}, "0000-01-01T00:00:00+00:00"},
      {instant(sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}, 999'999'999),
       "9999-12-31T23:59:59.999999999+00:00"},
      {instant(sys_days{year{2016} / 12 / 31} + hours{23} + minutes{59} + seconds{59}, 1'500'000'000),
       "2016-12-31T23:59:60.500+00:00"},
      // A day beyond the years UTC can name, as an offset puts it: written at the
      // offset that brings it back.
      {sys_days{year{-1} / 12 / 31} + hours{23}, "0000-01-01T22:59:00+23:59"},
      {sys_days{year{10000} / 1 / 1} + hours{1}, "9999-12-31T01:01:00-23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.instant), c.text);
}

}  // namespace
