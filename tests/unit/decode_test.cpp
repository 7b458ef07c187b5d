// Decoding of the alert records and the server message envelope: every rule of
// the reader, each exercised once on the record where it matters.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <variant>

#include "alerts/decode.hpp"
#include "alerts/encode.hpp"

namespace quorvane_common::alerts {
// Mismatches print as JSON rather than as bytes.
void PrintTo(const EvaluatedAlert& alert, std::ostream* os) { *os << encode_json(alert); }
// GoogleTest finds these overloads by argument-dependent lookup, so they have to sit in the
// namespace of the records, not in the unnamed namespace below.
void PrintTo(const AlertRow& row, std::ostream* os) { *os << encode_json(row); }
void PrintTo(const NewsContext& news, std::ostream* os) { *os << encode_json(news); }
// The envelope has its own encoder, so a mismatch prints with its type and data keys and not just
// as the inner record.
void PrintTo(const ServerMessage& message, std::ostream* os) { *os << encode_server_message(message); }
}  // namespace quorvane_common::alerts

namespace {

using namespace quorvane_common::alerts;
using namespace std::chrono;

// Builds an expected instant straight from calendar fields, without going through the date-time
// parser under test. The fraction is added as a signed duration, so it may also step back: the
// epoch with nanoseconds{-1} is 1969-12-31T23:59:59.999999999.
Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, nanoseconds fraction = {}) {
  return Instant{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + fraction};
}

// The text with `from` (which must occur) replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so `from` has to be specific enough to land on the
  // intended member. In the minimal alert, "type":"squeeze" with its opening quote skips
  // "alert_type":"squeeze" and hits the tag inside details. In the minimal row, 999 followed by a
  // comma matches the number but not the quoted "999" of volume_display.
  const auto at = text.find(from);
  // A base text edited without its cases fails here with the fragment named. Because the table is
  // built in full before the first case runs, one bad fragment stops all of them.
  if (at == std::string::npos) throw std::invalid_argument("not in the base text: " + from);
  return text.replace(at, from.size(), to);
}

// Kept apart from the alert because some cases search for this whole object and swap it for
// another one. It must stay above minimal_alert: globals in one source file are initialised from
// top to bottom, and minimal_alert concatenates this string.
const std::string squeeze_details =
    R"({"type":"squeeze","apex_bars":5,"apex_price":4.4,"high_slope":-0.02,"low_slope":0.03,"spread_pct":1.25,)"
    R"("vwap":4.1,"apex_vs_vwap_pct":7.3,"candles_analyzed":40,"shape":"wedge","message":"tightening"})";

// Every required member, no optional one.
const std::string minimal_alert =
    R"({"symbol":"ABCD","timestamp":"2024-03-01T14:30:05Z","alert_type":"squeeze","price":4.25,"volume":1200000,)"
    R"("volume_ratio":3.5,"session":"regular","details":)" +
    squeeze_details +
    R"(,"quality_tier":"A","recommendation":"TAKE","confidence_score":0.82,"reasoning":["volume","trend"],)"
    R"("evaluation_latency_us":350})";

// The record that minimal_alert must decode to. The two are a pair: a value changed in one has to
// change in the other, and also in the cases that search for it, such as 4.25 or 1200000. Members
// not assigned here keep their defaults, which is how the case with absent total_points expects 0.
EvaluatedAlert minimal_record() {
  EvaluatedAlert alert;
  alert.symbol = "ABCD";
  alert.timestamp = utc(2024, 3, 1, 14, 30, 5);
  alert.alert_type = AlertType::Squeeze;
  alert.price = 4.25;
  alert.volume = 1'200'000;
  alert.volume_ratio = 3.5;
  alert.session = TradingSession::Regular;
  Squeeze squeeze;
  squeeze.apex_bars = 5;
  squeeze.apex_price = 4.4;
  squeeze.high_slope = -0.02;
  squeeze.low_slope = 0.03;
  squeeze.spread_pct = 1.25;
  squeeze.vwap = 4.1;
  squeeze.apex_vs_vwap_pct = 7.3;
  squeeze.candles_analyzed = 40;
  squeeze.shape = "wedge";
  squeeze.message = "tightening";
  // The alternative stored here matters to later cases: they call std::get<Squeeze> on details to
  // change apex_bars or to build a MicroSqueeze, and that throws if another alternative is held.
  alert.details = squeeze;
  alert.quality_tier = QualityTier::A;
  alert.recommendation = TradeRecommendation::Take;
  alert.confidence_score = 0.82;
  alert.reasoning = {"volume", "trend"};
  alert.evaluation_latency_us = 350;
  return alert;
}

// Counterpart of `with` for the expected side: the text edit and the record edit in a case each
// state a single difference from the minimal pair. The change gets a fresh record by reference, so
// cases can't affect one another.
template <class F>
EvaluatedAlert minimal_with(F change) {
  EvaluatedAlert alert = minimal_record();
  change(alert);
  return alert;
}

// Every optional member present, keys in a different order than declared.
const std::string full_alert = R"({
  "quality_tier": "B", "symbol": "XYZ", "timestamp": "2024-03-01T09:30:05.123456-05:00",
  "details": {"previous_hod": 10.5, "percent_above_hod": 1.9, "break_count": 3,
              "bar_timestamp": "2024-03-01T14:30:00Z", "first_break_ts": "2024-03-01T14:28:35Z",
              "acceleration_ratio": 2.25, "type": "hod_break"},
  "alert_type": "hod_break", "price": 10.7, "volume": 5400, "volume_ratio": 1.5, "session": "premarket",
  "data_source": "sip", "company_name": "Xyz \"Holdings\"\n", "industry": "Software", "sector": "Tech",
  "avg_volume": 1000, "gap_percent": -2.5, "previous_close": 10.0, "session_open": 10.1, "short_percent": 12.6,
  "market_cap": 1.2e9, "country": "US", "float_shares": 2500000000, "true_hod": 10.8, "watchlist_source": "gap",
  "reverse_split_date": "2023-12-01T00:00:00+00:00", "is_etf": false, "shortable_indicator": 1, "shortable_shares": 700,
  "dollar_volume": 57780.5, "has_breaking_news": true, "breaking_news_keywords": ["fda", "approval"],
  "news_sentiment": 0.75, "latest_news_ts": "2024-03-01T14:00:00.5Z", "news_headline": "Approved",
  "is_contract_news": true, "subscription_type": "pro", "recommendation": "CAUTION", "confidence_score": 0.5,
  "total_points": -7, "historical_win_rate": 0.61, "sample_size": 120, "reasoning": [],
  "evaluation_latency_us": 18446744073709551615
})";

// The record that full_alert must decode to. Assignments follow the key order of that text, not
// the declaration order, so the two can be compared line by line.
EvaluatedAlert full_record() {
  EvaluatedAlert alert;
  alert.quality_tier = QualityTier::B;
  alert.symbol = "XYZ";
  // The text gives 09:30:05.123456 at offset -05:00. Adding the five hours gives 14:30:05.123456
  // UTC, so this checks both the offset and a six-digit fraction.
  alert.timestamp = utc(2024, 3, 1, 14, 30, 5, microseconds{123456});
  // Positional initialisation, so the values depend on the declared order of the members. The two
  // instants are easy to swap: 14:30:00 is bar_timestamp and 14:28:35 is first_break_ts.
  alert.details = HodBreak{10.5, 1.9, 3, utc(2024, 3, 1, 14, 30, 0), utc(2024, 3, 1, 14, 28, 35), 2.25};
  alert.alert_type = AlertType::HodBreak;
  alert.price = 10.7;
  alert.volume = 5400;
  alert.volume_ratio = 1.5;
  alert.session = TradingSession::Premarket;
  alert.data_source = "sip";
  // In the raw string the backslashes are JSON escapes; here they are C++ escapes. The decoded
  // name therefore holds real quote characters and a real newline.
  alert.company_name = "Xyz \"Holdings\"\n";
  alert.industry = "Software";
  alert.sector = "Tech";
  alert.avg_volume = 1000;
  alert.gap_percent = -2.5;
  alert.previous_close = 10.0;
  alert.session_open = 10.1;
  alert.short_percent = 12.6;
  alert.market_cap = 1.2e9;
  alert.country = "US";
  // Above 2147483647, so a decoder that went through a signed 32-bit integer would not get this
  // value back.
  alert.float_shares = 2'500'000'000;
  alert.true_hod = 10.8;
  alert.watchlist_source = "gap";
  alert.reverse_split_date = utc(2023, 12, 1, 0, 0, 0);
  alert.is_etf = false;
  // The text has the integer 1, which must be accepted for a floating-point member.
  alert.shortable_indicator = 1.0;
  alert.shortable_shares = 700;
  alert.dollar_volume = 57780.5;
  alert.has_breaking_news = true;
  alert.breaking_news_keywords = std::vector<std::string>{"fda", "approval"};
  // 0.75 is exact in binary, so the float compares equal without any question of rounding.
  alert.news_sentiment = 0.75f;
  // A single fraction digit counts tenths of a second: .5 is 500 milliseconds, not 5 of some
  // smaller unit.
  alert.latest_news_ts = utc(2024, 3, 1, 14, 0, 0, milliseconds{500});
  alert.news_headline = "Approved";
  alert.is_contract_news = true;
  alert.subscription_type = "pro";
  alert.recommendation = TradeRecommendation::Caution;
  alert.confidence_score = 0.5;
  alert.total_points = -7;
  alert.historical_win_rate = 0.61;
  alert.sample_size = 120;
  // The text has an empty array. The member is required, but being present is enough; it need not
  // have elements.
  alert.reasoning = {};
  // 2^64-1, the largest unsigned 64-bit value. It fits neither a signed 64-bit integer nor,
  // exactly, a double, so the reader must parse it as unsigned.
  alert.evaluation_latency_us = 18446744073709551615u;
  return alert;
}

// Also serves as the data value of the Alert messages, where one case counts columns through it.
// Changing the length of anything before the volume value moves the column expected there.
const std::string minimal_row =
    R"({"timestamp":"2024-03-01T14:30:05Z","symbol":"ABCD","alert_type":"lod_break","alert_type_code":"L",)"
    R"("alert_type_display":"LOD Break","price":2.5,"move_amount":-0.1,"move_percent":-3.5,"volume":999,)"
    R"("volume_display":"999","volume_ratio":0.5,"tier":"C","tier_display":"C","details":"Lvl: $2.60",)"
    R"("recommendation":"PASS","confidence_score":0.1,"reasoning":["weak"]})";

// The record that minimal_row must decode to. Optional members are left at their defaults, so the
// case also fails if the decoder fills in something the text lacks.
AlertRow minimal_row_record() {
  AlertRow row;
  row.timestamp = utc(2024, 3, 1, 14, 30, 5);
  row.symbol = "ABCD";
  row.alert_type = AlertType::LodBreak;
  // A 32-bit character, so the code can be one code point from outside ASCII; later tests use
  // U+00E9 and U+1F680.
  row.alert_type_code = U'L';
  row.alert_type_display = "LOD Break";
  row.price = 2.5;
  row.move_amount = -0.1;
  row.move_percent = -3.5;
  row.volume = 999;
  row.volume_display = "999";
  row.volume_ratio = 0.5;
  row.tier = QualityTier::C;
  row.tier_display = "C";
  row.details = "Lvl: $2.60";
  row.recommendation = TradeRecommendation::Pass;
  row.confidence_score = 0.1;
  row.reasoning = {"weak"};
  return row;
}

// Separate from `news` so that cases can remove it or replace it as a unit, and defined first
// because `news` concatenates it during initialisation. matched_keywords comes last, so cutting it
// together with its leading comma leaves valid JSON.
const std::string article = R"({"provider":"wire","article_id":"a1","headline":"Deal","article_time":"2024-03-01T13:00:00+01:00","matched_keywords":["deal"]})";
const std::string news =
    R"({"symbol":"ABCD","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":true,"articles":[)" + article +
    R"(],"lookback_minutes":30,"keywords":["deal"],"news_sentiment":0.5})";

// The record that `news` must decode to, filled by position. The article time 13:00 at +01:00
// becomes 12:00 UTC, which is also why the array-form case can write 12:00:00Z and expect the same
// article.
NewsContext news_record() {
  return NewsContext{"ABCD", utc(2024, 3, 1, 14, 30, 5), true,
                     {NewsContextArticle{"wire", "a1", "Deal", utc(2024, 3, 1, 12, 0, 0), {"deal"}}},
                     30, {"deal"}, 0.5f};
}

// Does for the news record what minimal_with does for the alert.
template <class F>
NewsContext news_with(F change) {
  NewsContext record = news_record();
  change(record);
  return record;
}

// Picks the entry point for a case, so that one table and one loop can cover decoders with
// different result types.
enum class Decoder { Evaluated, Row, News, Message };

// An expected failure: the message starts with `text`; when `text` names a
// position the whole message must match.
struct Error {
  // Holds the expected text in the table and the complete message when it comes from a decoder, so
  // the two are not always compared as equals.
  std::string text;
  // Needed for `Expected` as a whole: a std::variant can be compared only if each of its
  // alternatives can.
  bool operator==(const Error&) const = default;
};

using Expected = std::variant<Error, EvaluatedAlert, AlertRow, NewsContext, ServerMessage>;

// The table fills these by position, so a reordered or inserted member changes the meaning of each
// row.
struct DecodeCase {
  std::string name;
  Decoder decoder;
  std::string input;
  Expected expected;
};

// Folds the result types of the four decoders into one. The record keeps its type as the active
// alternative, so a decoder returning the wrong kind of record can't compare equal.
template <class T>
Expected outcome(const quorvane_common::Result<T>& result) {
  if (!result) return Error{result.error()};
  return *result;
}

Expected decode(Decoder decoder, const std::string& input) {
  // No default branch, so compilers that check switches over enumerations can warn when a new
  // enumerator has no decoder.
  switch (decoder) {
    case Decoder::Evaluated: return outcome(decode_evaluated_alert(input));
    case Decoder::Row: return outcome(decode_alert_row(input));
    case Decoder::News: return outcome(decode_news_context(input));
    case Decoder::Message: return outcome(decode_server_message(input));
  }
  // Reached only for a value outside the enumeration. The text carries no position, so it can't
  // satisfy a case that expects an error either.
  return Error{"unknown decoder"};
}

std::vector<DecodeCase> decode_cases() {
  // `with` takes its text by value, so each case starts again from the unchanged minimal alert.
  // The date cases can be checked by hand: 20:00:05 at +05:30 is 14:30:05 UTC, and 14:30:05 at
  // -23:59 is 14:29:05 on the next day.
  const std::string m = minimal_alert;
  return {
      // Records decode whole, in any key order, with absent optional members.
      {"minimal alert, total_points absent gives 0", Decoder::Evaluated, m, minimal_record()},
      {"every optional member, keys in any order, type last in details", Decoder::Evaluated, full_alert, full_record()},
      {"unknown keys at top level and inside details are skipped", Decoder::Evaluated,
       with(with(m, R"("price")", R"("x":{"a":[1,-2.5e3,null,true,"\u00e9"]},"price")"), R"("apex_bars")",
            R"("extra":[[]],"apex_bars")"),
       minimal_record()},
      {"an unknown value is still checked", Decoder::Evaluated, with(m, R"("price")", R"("x":[1,tru],"price")"),
       Error{"expected value"}},
      {"an unknown number is checked", Decoder::Evaluated, with(m, R"("price")", R"("x":01,"price")"),
       Error{"invalid number"}},
      {"escaped key names its member", Decoder::Evaluated, with(m, R"("price")", R"("pri\u0063e")"), minimal_record()},
      {"null leaves an optional member absent", Decoder::Evaluated,
       with(m, R"("price")", R"("company_name":null,"price")"), minimal_record()},
      {"null is not a value for a required member", Decoder::Evaluated, with(m, "4.25", "null"),
       Error{"invalid type: null, expected f64"}},
      // Missing and repeated members.
      {"missing required member", Decoder::Evaluated, with(m, R"("symbol":"ABCD",)", ""),
       Error{"missing field `symbol` at line 1 column 1"}},
      {"missing tag of details", Decoder::Evaluated, with(m, R"("type":"squeeze",)", ""), Error{"missing field `type`"}},
      {"missing member of the chosen variant", Decoder::Evaluated, with(m, R"("shape":"wedge",)", ""),
       Error{"missing field `shape`"}},
      {"repeated member", Decoder::Evaluated, with(m, R"("price":4.25)", R"("price":4.25,"price":4.25)"),
       Error{"duplicate field `price`"}},
      {"repeated member, the first null", Decoder::Evaluated,
       with(m, R"("price")", R"("country":null,"country":"US","price")"), Error{"duplicate field `country`"}},
      {"repeated tag", Decoder::Evaluated, with(m, R"("apex_bars")", R"("type":"squeeze","apex_bars")"),
       Error{"duplicate field `type`"}},
      // Numbers.
      {"integer for f64", Decoder::Evaluated, with(m, "4.25", "12"), minimal_with([](auto& a) { a.price = 12.0; })},
      {"fraction for i64", Decoder::Evaluated, with(m, "1200000", "1.5"),
       Error{"invalid type: floating point `1.5`, expected i64"}},
      {"i64 above 2^63-1", Decoder::Evaluated, with(m, "1200000", "9223372036854775808"),
       Error{"invalid value: integer `9223372036854775808`, expected i64"}},
      {"i64 at its limits", Decoder::Evaluated, with(m, "1200000", "-9223372036854775808"),
       minimal_with([](auto& a) { a.volume = std::numeric_limits<std::int64_t>::min(); })},
      {"i32 at -2^31", Decoder::Evaluated, with(m, R"("price")", R"("total_points":-2147483648,"price")"),
       minimal_with([](auto& a) { a.total_points = std::numeric_limits<std::int32_t>::min(); })},
      {"i32 above 2^31-1", Decoder::Evaluated, with(m, R"("price")", R"("sample_size":2147483648,"price")"),
       Error{"invalid value: integer `2147483648`, expected i32"}},
      {"u32 at 2^32-1", Decoder::Evaluated, with(m, R"("apex_bars":5)", R"("apex_bars":4294967295)"),
       minimal_with([](auto& a) { std::get<Squeeze>(a.details).apex_bars = 4294967295u; })},
      {"u32 above 2^32-1", Decoder::Evaluated, with(m, R"("apex_bars":5)", R"("apex_bars":4294967296)"),
       Error{"invalid value: integer `4294967296`, expected u32"}},
      {"u64 negative", Decoder::Evaluated, with(m, "350", "-1"), Error{"invalid value: integer `-1`, expected u64"}},
      {"number beyond f64", Decoder::Evaluated, with(m, "4.25", "1e400"), Error{"number out of range"}},
      {"f32 from an integer", Decoder::Evaluated, with(m, R"("price")", R"("news_sentiment":-1,"price")"),
       minimal_with([](auto& a) { a.news_sentiment = -1.0f; })},
      {"string for a number", Decoder::Evaluated, with(m, "4.25", R"("4.25")"),
       Error{R"(invalid type: string "4.25", expected f64)"}},
      // Enumerations and the tagged union.
      {"unknown quality tier", Decoder::Evaluated, with(m, R"("quality_tier":"A")", R"("quality_tier":"D")"),
       Error{"unknown variant `D`, expected one of `A`, `B`, `C`"}},
      {"enumeration strings are exact", Decoder::Evaluated, with(m, R"("TAKE")", R"("take")"),
       Error{"unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"}},
      {"unknown details tag", Decoder::Evaluated, with(m, R"("type":"squeeze")", R"("type":"pop")"),
       Error{"unknown variant `pop`, expected one of `hod_break`, `lod_break`, `volume_acceleration`, "
             "`top_reversal`, `bottom_reversal`, `squeeze`, `micro_squeeze`"}},
      {"alert type and details tag decode independently", Decoder::Evaluated,
       with(with(m, R"("alert_type":"squeeze")", R"("alert_type":"hod_break")"), squeeze_details,
            R"({"previous_lod":4.5,"type":"lod_break","percent_below_lod":5.5,"break_count":2})"),
       minimal_with([](auto& a) {
         // alert_type says hod_break while details holds a LodBreak, and decoding still succeeds:
         // the reader does not compare the two.
         a.alert_type = AlertType::HodBreak;
         // The replacement object has only three members besides its tag, so the last two stay
         // empty.
         a.details = LodBreak{4.5, 5.5, 2, std::nullopt, std::nullopt};
       })},
      {"tag in the middle of details", Decoder::Evaluated,
       with(with(m, R"("type":"squeeze",)", ""), R"("vwap")", R"("type":"micro_squeeze","vwap")"),
       minimal_with([](auto& a) { a.details = MicroSqueeze{std::get<Squeeze>(a.details)}; })},
      {"details not an object", Decoder::Evaluated, with(m, squeeze_details, "[]"),
       Error{"invalid type: sequence, expected an object tagged by `type`"}},
      // Strings, arrays and date-times.
      {"a single string for an array", Decoder::Evaluated, with(m, R"(["volume","trend"])", R"("volume")"),
       Error{R"(invalid type: string "volume", expected a sequence)"}},
      {"date-time with an offset and nine fraction digits", Decoder::Evaluated,
       with(m, "2024-03-01T14:30:05Z", "2024-03-01T20:00:05.000000001+05:30"),
       minimal_with([](auto& a) { a.timestamp = utc(2024, 3, 1, 14, 30, 5, nanoseconds{1}); })},
      {"date-time with the largest offset", Decoder::Evaluated,
       with(m, "2024-03-01T14:30:05Z", "2024-03-01T14:30:05-23:59"),
       minimal_with([](auto& a) { a.timestamp = utc(2024, 3, 2, 14, 29, 5); })},
      {"malformed date-time", Decoder::Evaluated, with(m, "2024-03-01T14:30:05Z", "2024-02-30T14:30:05Z"),
       Error{R"(invalid value: string "2024-02-30T14:30:05Z", expected an RFC 3339 date-time)"}},
      {"date-time without an offset", Decoder::Evaluated, with(m, "2024-03-01T14:30:05Z", "2024-03-01T14:30:05"),
       Error{R"(invalid value: string "2024-03-01T14:30:05", expected an RFC 3339 date-time)"}},
      // The text as a whole; positions.
      {"not an object", Decoder::Evaluated, "5", Error{"invalid type: integer `5`, expected struct EvaluatedAlert at line 1 column 1"}},
      {"trailing characters", Decoder::Evaluated, m + "}", Error{"trailing characters"}},
      {"broken structure", Decoder::Evaluated, with(m, R"(,"volume")", R"( "volume")"), Error{"invalid JSON structure"}},
      {"unclosed string", Decoder::Evaluated, "{\n  \"symbol\": \"AB", Error{"EOF while parsing a string at line 2 column 13"}},
      {"invalid UTF-8", Decoder::Evaluated, with(m, "ABCD", "AB\xC3("), Error{"invalid UTF-8 at line 1 column 14"}},
      {"empty input", Decoder::Evaluated, "", Error{"EOF while parsing a value at line 1 column 1"}},
      {"error position on a later line", Decoder::News, "{\n  \"symbol\": \"A\",\n  \"lookback_minutes\": -1\n}",
       Error{"invalid value: integer `-1`, expected u32 at line 3 column 23"}},

      // Alert rows.
      {"minimal row with its absent defaults", Decoder::Row, minimal_row, minimal_row_record()},
      {"row type code is one character", Decoder::Row, with(minimal_row, R"("L")", R"("\u00e9")"),
       [] {
         // There is no row counterpart of minimal_with, so this lambda is called on the spot to
         // change one member.
         AlertRow row = minimal_row_record();
         row.alert_type_code = U'\u00e9';
         return row;
       }()},
      {"row type code of two characters", Decoder::Row, with(minimal_row, R"("L")", R"("LL")"),
       Error{R"(invalid value: string "LL", expected a character)"}},
      {"row without its type code", Decoder::Row, with(minimal_row, R"("alert_type_code":"L",)", ""),
       Error{"missing field `alert_type_code`"}},

      // News contexts, object and array forms.
      {"news context", Decoder::News, news, news_record()},
      {"news context without articles", Decoder::News, with(news, article, ""),
       news_with([](auto& n) { n.articles.clear(); })},
      {"article without matched keywords", Decoder::News, with(news, R"(,"matched_keywords":["deal"])", ""),
       Error{"missing field `matched_keywords`"}},
      {"integer news sentiment", Decoder::News, with(news, "0.5", "2"),
       news_with([](auto& n) { n.news_sentiment = 2.0f; })},
      {"news context as arrays", Decoder::News,
       R"(["ABCD","2024-03-01T14:30:05Z",true,[["wire","a1","Deal","2024-03-01T12:00:00Z",["deal"]]],30,["deal"],null])",
       news_with([](auto& n) { n.news_sentiment.reset(); })},
      {"news context array too short", Decoder::News, R"(["ABCD","2024-03-01T14:30:05Z",true,[],30,["deal"]])",
       Error{"invalid length 6, expected struct NewsContext with 7 elements at line 1 column 1"}},
      {"article array too short", Decoder::News, with(news, article, R"(["wire","a1","Deal","2024-03-01T12:00:00Z"])"),
       Error{"invalid length 4, expected struct NewsContextArticle with 5 elements"}},

      // The envelope.
      {"ping", Decoder::Message, R"({"type":"Ping"})", ServerMessage{Ping{}}},
      {"ping with null data first", Decoder::Message, R"({"data":null,"type":"Ping"})", ServerMessage{Ping{}}},
      {"ping with data", Decoder::Message, R"({"type":"Ping","data":{}})", Error{"invalid type: map, expected null"}},
      {"ping with data first", Decoder::Message, R"({"data":[1],"type":"Ping"})",
       Error{"invalid type: sequence, expected null at line 1 column 9"}},
      {"status, data before type", Decoder::Message, R"({"data":{"connected":true},"type":"Status"})",
       ServerMessage{Status{true}}},
      {"status without connected", Decoder::Message, R"({"type":"Status","data":{}})",
       Error{"missing field `connected`"}},
      {"alert without data", Decoder::Message, R"({"type":"Alert"})", Error{"missing field `data`"}},
      {"message without type", Decoder::Message, R"({"data":{}})", Error{"missing field `type`"}},
      {"type is case sensitive", Decoder::Message, R"({"type":"ping"})",
       Error{"unknown variant `ping`, expected one of `Alert`, `NewsContext`, `Status`, `Ping`"}},
      {"repeated type", Decoder::Message, R"({"type":"Ping","type":"Ping"})", Error{"duplicate field `type`"}},
      {"repeated data", Decoder::Message, R"({"data":null,"data":null,"type":"Ping"})", Error{"duplicate field `data`"}},
      {"extra key beside type and data", Decoder::Message,
       R"({"type":"Status","id":[1,{"k":null}],"data":{"connected":false,"x":1}})", ServerMessage{Status{false}}},
      {"alert, type first", Decoder::Message, R"({"type":"Alert","data":)" + minimal_row + "}",
       ServerMessage{minimal_row_record()}},
      {"alert, data first", Decoder::Message, R"({"data":)" + minimal_row + R"(,"type":"Alert"})",
       ServerMessage{minimal_row_record()}},
      {"error inside data read first keeps its position", Decoder::Message,
       R"({"data":)" + with(minimal_row, "999,", "-0.5,") + R"(,"type":"Alert"})",
       Error{"invalid type: floating point `-0.5`, expected i64 at line 1 column 201"}},
      {"scalar data read first", Decoder::Message, R"({"data":5,"type":"Status"})",
       Error{"invalid type: integer `5`, expected struct Status at line 1 column 9"}},
      {"news context message", Decoder::Message, R"({"type":"NewsContext","data":)" + news + "}", ServerMessage{news_record()}},
      {"two-element array form", Decoder::Message, R"(["Status",{"connected":true}])", ServerMessage{Status{true}}},
      {"array form without data", Decoder::Message, R"(["Ping"])",
       Error{"invalid length 1, expected a two-element array of type and data"}},
      {"message neither object nor array", Decoder::Message, R"("Ping")",
       Error{R"(invalid type: string "Ping", expected enum ServerMessage)"}},
  };
}

// Each case takes one of three paths: an expected error is matched as text, an error where a
// record was expected is reported, and two records are compared.
TEST(Decode, EveryRuleOnItsRecord) {
  // Anchored at the end, so the position has to be the last thing in the message.
  const std::regex position{R"( at line \d+ column \d+$)"};
  for (const DecodeCase& c : decode_cases()) {
    // Adds the case name to each failure in this iteration; the assertions alone would not tell
    // which row failed.
    SCOPED_TRACE(c.name);
    const Expected actual = decode(c.decoder, c.input);
    if (const auto* want = std::get_if<Error>(&c.expected)) {
      const auto* got = std::get_if<Error>(&actual);
      // Fatal on purpose, because the pointer is dereferenced next. It ends the whole test, so
      // later cases don't run, unlike after the non-fatal checks below.
      ASSERT_NE(got, nullptr) << "decoded although it should fail with: " << want->text;
      // Checked even when the expected text gives no position, so a decoder that forgets to add
      // one fails.
      EXPECT_TRUE(std::regex_search(got->text, position)) << got->text;
      // Without a position in the expected text, " at line " must follow it directly. "missing
      // field `type`" then accepts any line and column, but no extra words in between.
      if (want->text.find(" at line ") != std::string::npos) EXPECT_EQ(got->text, want->text);
      else EXPECT_TRUE(got->text.starts_with(want->text + " at line ")) << got->text;
    } else if (const auto* got = std::get_if<Error>(&actual)) {
      // Non-fatal, so one unexpected error still lets the remaining cases run.
      ADD_FAILURE() << "failed: " << got->text;
    } else {
      // Equality of variants asks for the same alternative first and then for equal values.
      EXPECT_EQ(actual, c.expected);
    }
  }
}

// Found by fuzzing: a "data" value buffered before "type" was indexed on its own
// with the rest of the message still behind it, and a broken array inside it
// sent the reader past the end of its buffer.
TEST(Decode, ABufferedDataValueIsReadOnItsOwn) {
  // KAVREL_SOURCE_DIR has to be defined as a string literal by the build, which lets the test find
  // the seed from any working directory.
  std::ifstream file(std::string(KAVREL_SOURCE_DIR) + "/fuzz/seeds/server_message/buffered-data-with-broken-array.json");
  // Stream buffer iterators copy the bytes as they are; formatted extraction would skip whitespace
  // and shift the columns.
  const std::string input{std::istreambuf_iterator<char>(file), {}};
  ASSERT_TRUE(input.starts_with(R"({"data":{)"));
  const auto decoded = decode_server_message(input);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(std::regex_search(decoded.error(), std::regex{R"( at line 1 column \d+$)"})) << decoded.error();
}

// Whatever the encoder writes, the decoders read back as the same record.
TEST(Decode, ReadsBackWhatTheEncoderWrites) {
  NewsContext arrays_and_floats = news_record();
  // 0.1f has no exact binary form, so the encoder has to write enough digits for the same float to
  // come back.
  arrays_and_floats.news_sentiment = 0.1f;
  // Covers the awkward values at once: a control character, a quote and a backslash that all need
  // escaping, an empty headline, an empty keyword list, and an instant one nanosecond before 1970,
  // where the fraction must not be handled as if time were positive.
  arrays_and_floats.articles.push_back(NewsContextArticle{"x", "\x01\"\\", "", utc(1970, 1, 1, 0, 0, 0, nanoseconds{-1}), {}});
  AlertRow row = minimal_row_record();
  row.alert_type_code = U'\U0001F680';
  // In a row this member is text, not an instant, so +00:00 must survive as written and not turn
  // into Z.
  row.latest_news_ts = "2024-03-01T14:00:00+00:00";
  // Close to the upper end of a signed 64-bit count of nanoseconds since 1970, which runs out in
  // April 2262, and with all nine fraction digits in use.
  row.bar_timestamp = utc(2261, 12, 31, 23, 59, 59, nanoseconds{999'999'999});

  for (const EvaluatedAlert& alert : {minimal_record(), full_record()}) {
    const auto decoded = decode_evaluated_alert(encode_json(alert));
    // Fatal, because the result is dereferenced on the next line.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, alert);
  }
  const auto decoded_row = decode_alert_row(encode_json(row));
  ASSERT_TRUE(decoded_row) << decoded_row.error();
  EXPECT_EQ(*decoded_row, row);
  // Shared in memory, the keywords are still a plain array in JSON.
  row.breaking_news_keywords = {"fda", "merger"};
  // Looks at the text itself, since a round trip alone would also pass if encoder and decoder
  // agreed on some other shape.
  EXPECT_NE(encode_json(row).find(R"("breaking_news_keywords":["fda","merger"],)"), std::string::npos);
  EXPECT_EQ(decode_alert_row(encode_json(row)).value(), row);
  const auto decoded_news = decode_news_context(encode_json(arrays_and_floats));
  ASSERT_TRUE(decoded_news) << decoded_news.error();
  EXPECT_EQ(*decoded_news, arrays_and_floats);

  // One message for each of the four envelope types. The row still has the keywords added above,
  // so they are also checked inside an envelope.
  for (const ServerMessage& message : {ServerMessage{row}, ServerMessage{arrays_and_floats}, ServerMessage{Status{true}},
                                       ServerMessage{Ping{}}}) {
    const std::string text = encode_server_message(message);
    const auto decoded = decode_server_message(text);
    ASSERT_TRUE(decoded) << decoded.error() << " in " << text;
    EXPECT_EQ(*decoded, message);
  }
  // Exact text, because the decoder is more lenient than the encoder: it would also accept a Ping
  // with null data, so reading back can't show that the key is left out.
  EXPECT_EQ(encode_server_message(Ping{}), R"({"type":"Ping"})");
  // Fixes the key order too. With type written first, the reader knows what data is before it gets
  // there and need not buffer it.
  EXPECT_EQ(encode_server_message(Status{true}), R"({"type":"Status","data":{"connected":true}})");
}

}  // namespace
