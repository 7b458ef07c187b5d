/*
 * Invents an endless stream of stock alerts and news contexts, all driven by one seeded random
 * engine. For each message, a spacing is drawn and the clock moved, then either an alert or a news
 * context is built, encoded and returned with that spacing. Alerts move a per-symbol state of
 * price, day range, volume and break counts, so successive alerts for one symbol build on each
 * other. News flows both ways through the same state: an alert may start a story, and a breaking
 * news context leaves one that later alerts of the symbol carry. The order of random draws is part
 * of the output, so adding or moving a draw changes the messages that follow for a given seed.
 */
#include "synthetic_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <string_view>

#include "alerts/convert.hpp"
#include "alerts/encode.hpp"
#include "message_summary.hpp"

namespace kavrel_feed {
namespace {

namespace alerts = quorvane_common::alerts;
// The feed's own clock, in the years a count of nanoseconds holds; records take
// its time points as they are.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The sum is a signed 64-bit count of nanoseconds, which covers roughly the years 1678 to 2262; an
// instant outside that range would overflow.
Time time_of(alerts::Instant instant) {
  return Time{std::chrono::seconds{instant.unix_seconds} + std::chrono::nanoseconds{instant.nanos}};
}

using namespace std::chrono_literals;

// One fixed row of the universe. Its position there is also the index of its SymbolState, so the
// table must not be reordered separately from states_.
struct Company {
  std::string_view symbol;
  std::string_view name;
  std::string_view sector;
  std::string_view industry;
  std::string_view country;
  // Serves as the previous close; the session's opening price is drawn around it.
  double price;
  std::int64_t float_shares;
  double short_percent;  // negative: not known
  std::int64_t avg_volume;
  bool small_cap;        // momentum names alert more often and move more
  std::string_view reverse_split_date;  // empty: none
};

// clang-format off
constexpr Company universe[] = {
    {"GME",  "GameStop Corp.", "Consumer Cyclical", "Specialty Retail", "US", 24.50, 305'000'000, 21.3, 6'800'000, true, ""},
    {"AMC",  "AMC Entertainment Holdings, Inc.", "Communication Services", "Entertainment", "US", 4.90, 262'000'000, 18.2, 22'000'000, true, "2023-08-24T00:00:00Z"},
    {"TSLA", "Tesla, Inc.", "Consumer Cyclical", "Auto Manufacturers", "US", 182.30, 2'840'000'000, 2.9, 98'000'000, false, ""},
    {"NVDA", "NVIDIA Corporation", "Technology", "Semiconductors", "US", 875.20, 2'400'000'000, 1.1, 51'000'000, false, ""},
    {"PLTR", "Palantir Technologies Inc.", "Technology", "Software - Infrastructure", "US", 24.10, 2'050'000'000, 3.8, 61'000'000, false, ""},
    {"SOFI", "SoFi Technologies, Inc.", "Financial Services", "Credit Services", "US", 7.62, 1'020'000'000, 11.4, 39'000'000, false, ""},
    {"MARA", "Marathon Digital Holdings, Inc.", "Financial Services", "Capital Markets", "US", 21.35, 251'000'000, 24.7, 55'000'000, true, ""},
    {"RIOT", "Riot Platforms, Inc.", "Financial Services", "Capital Markets", "US", 12.44, 271'000'000, 17.9, 28'000'000, true, ""},
    {"NIO",  "NIO Inc.", "Consumer Cyclical", "Auto Manufacturers", "CN", 5.61, 1'710'000'000, 9.8, 47'000'000, false, ""},
    {"LCID", "Lucid Group, Inc.", "Consumer Cyclical", "Auto Manufacturers", "US", 3.12, 805'000'000, 20.1, 31'000'000, true, ""},
    {"RIVN", "Rivian Automotive, Inc.", "Consumer Cyclical", "Auto Manufacturers", "US", 10.87, 698'000'000, 12.6, 42'000'000, false, ""},
    {"SMCI", "Super Micro Computer, Inc.", "Technology", "Computer Hardware", "US", 1012.40, 51'000'000, 8.4, 9'300'000, false, ""},
    {"ARM",  "Arm Holdings plc", "Technology", "Semiconductors", "GB", 128.70, 98'000'000, 5.5, 18'000'000, false, ""},
    {"COIN", "Coinbase Global, Inc.", "Financial Services", "Financial Data & Stock Exchanges", "US", 243.10, 181'000'000, 7.1, 14'000'000, false, ""},
    {"HOOD", "Robinhood Markets, Inc.", "Financial Services", "Capital Markets", "US", 17.85, 706'000'000, 6.2, 21'000'000, false, ""},
    {"UPST", "Upstart Holdings, Inc.", "Financial Services", "Credit Services", "US", 27.40, 76'000'000, 31.5, 6'100'000, true, ""},
    {"CVNA", "Carvana Co.", "Consumer Cyclical", "Auto & Truck Dealerships", "US", 81.20, 106'000'000, 28.9, 5'200'000, true, ""},
    {"SOUN", "SoundHound AI, Inc.", "Technology", "Software - Application", "US", 6.84, 245'000'000, 22.4, 68'000'000, true, ""},
    {"BBAI", "BigBear.ai Holdings, Inc.", "Technology", "Information Technology Services", "US", 3.21, 124'000'000, 14.8, 19'000'000, true, ""},
    {"LUNR", "Intuitive Machines, Inc.", "Industrials", "Aerospace & Defense", "US", 8.93, 44'000'000, 26.2, 23'000'000, true, ""},
    {"RGTI", "Rigetti Computing, Inc.", "Technology", "Computer Hardware", "US", 1.74, 136'000'000, 9.6, 12'000'000, true, ""},
    {"IONQ", "IonQ, Inc.", "Technology", "Computer Hardware", "US", 10.22, 196'000'000, 17.3, 11'000'000, true, ""},
    {"ASTS", "AST SpaceMobile, Inc.", "Communication Services", "Telecom Services", "US", 3.05, 89'000'000, 23.9, 9'800'000, true, ""},
    {"SAVA", "Cassava Sciences, Inc.", "Healthcare", "Biotechnology", "US", 22.61, 41'000'000, 33.1, 2'100'000, true, ""},
    {"NVAX", "Novavax, Inc.", "Healthcare", "Biotechnology", "US", 4.71, 139'000'000, 35.6, 9'100'000, true, "2019-05-10T00:00:00Z"},
    {"OCGN", "Ocugen, Inc.", "Healthcare", "Biotechnology", "US", 1.38, 256'000'000, 12.2, 14'000'000, true, ""},
    {"HIMS", "Hims & Hers Health, Inc.", "Healthcare", "Health Information Services", "US", 14.96, 196'000'000, 16.5, 12'000'000, false, ""},
    {"TLRY", "Tilray Brands, Inc.", "Healthcare", "Drug Manufacturers - Specialty & Generic", "CA", 2.09, 752'000'000, 13.7, 33'000'000, true, ""},
    {"SNDL", "SNDL Inc.", "Healthcare", "Drug Manufacturers - Specialty & Generic", "CA", 1.86, 263'000'000, -1, 8'400'000, true, "2022-07-25T00:00:00Z"},
    {"MULN", "Mullen Automotive Inc.", "Consumer Cyclical", "Auto Manufacturers", "US", 0.4412, 9'400'000, 41.2, 54'000'000, true, "2024-02-01T00:00:00Z"},
    {"FFIE", "Faraday Future Intelligent Electric Inc.", "Consumer Cyclical", "Auto Manufacturers", "US", 0.2130, 38'000'000, 29.4, 71'000'000, true, "2023-08-21T00:00:00Z"},
    {"HOLO", "MicroCloud Hologram Inc.", "Technology", "Electronic Components", "CN", 2.64, 6'100'000, 7.9, 5'700'000, true, ""},
    {"NKLA", "Nikola Corporation", "Industrials", "Farm & Heavy Construction Machinery", "US", 0.71, 1'290'000'000, 19.8, 76'000'000, true, ""},
    {"SPCE", "Virgin Galactic Holdings, Inc.", "Industrials", "Aerospace & Defense", "US", 1.52, 394'000'000, 26.7, 24'000'000, true, ""},
    {"CLOV", "Clover Health Investments, Corp.", "Healthcare", "Healthcare Plans", "US", 0.93, 381'000'000, 8.1, 6'900'000, true, ""},
    {"BYND", "Beyond Meat, Inc.", "Consumer Defensive", "Packaged Foods", "US", 7.48, 61'000'000, 39.4, 3'600'000, true, ""},
    {"AAPL", "Apple Inc.", "Technology", "Consumer Electronics", "US", 171.20, 15'400'000'000, 0.7, 58'000'000, false, ""},
    {"AMD",  "Advanced Micro Devices, Inc.", "Technology", "Semiconductors", "US", 178.60, 1'610'000'000, 2.4, 63'000'000, false, ""},
    {"SNAP", "Snap Inc.", "Communication Services", "Internet Content & Information", "US", 11.42, 1'390'000'000, 5.9, 27'000'000, false, ""},
    {"DKNG", "DraftKings Inc.", "Consumer Cyclical", "Gambling", "US", 44.85, 467'000'000, 6.8, 9'900'000, false, ""},
};
// clang-format on

struct NewsTemplate {
  std::string_view headline;  // "{}" is the company name
  // An empty second entry means there is just one keyword; make_news drops it. The first entry
  // must be filled, because evaluate quotes the first keyword of a breaking story.
  std::array<std::string_view, 2> keywords;
  float sentiment;
};

// Each headline is used as a format string at run time, so a literal brace would have to be
// doubled. The keyword "contract" has an effect beyond display: enrich compares against it to flag
// contract news.
constexpr NewsTemplate news_templates[] = {
    {"{} Announces FDA Approval for Lead Candidate", {"FDA", "approval"}, 0.82f},
    {"{} Receives Buyout Offer at 45% Premium", {"buyout", "acquisition"}, 0.74f},
    {"{} Prices $25 Million Registered Direct Offering", {"offering", "dilution"}, -0.61f},
    {"{} Reports Record Quarterly Revenue and Raises Guidance", {"earnings", "guidance"}, 0.63f},
    {"{} Wins $120 Million Government Contract", {"contract", "government"}, 0.71f},
    {"{} Announces 1-for-20 Reverse Stock Split", {"reverse split", ""}, -0.42f},
    {"{} Enters Strategic Partnership with Major Cloud Provider", {"partnership", "AI"}, 0.55f},
    {"{} Receives Nasdaq Minimum Bid Price Deficiency Notice", {"delisting", "nasdaq"}, -0.48f},
    {"Short Seller Report Alleges Accounting Irregularities at {}", {"short report", ""}, -0.79f},
    {"{} Phase 2 Trial Meets Primary Endpoint", {"trial", "endpoint"}, 0.69f},
    {"{} Shares Halted Pending Material News", {"halt", ""}, 0.0f},
};

constexpr std::string_view providers[] = {"benzinga", "globenewswire", "prnewswire", "businesswire", "accesswire"};

// The first name doubles as the fallback when the random choice in signals() selects none, here
// and in bottom_signals.
constexpr std::string_view top_signals[] = {"rsi_divergence", "volume_climax", "shooting_star", "lower_high",
                                            "vwap_rejection", "upper_wick"};
constexpr std::string_view bottom_signals[] = {"hammer", "rsi_oversold", "volume_capitulation", "higher_low",
                                               "vwap_reclaim", "bullish_engulfing"};
constexpr std::string_view squeeze_shapes[] = {"symmetrical_triangle", "ascending_wedge", "bull_flag", "pennant"};

// Alert types with their relative frequencies, in AlertType order.
constexpr std::array<double, 7> type_weights = {25, 12, 20, 8, 8, 12, 15};

// A nominal interval between alerts of the simulated clock.
constexpr auto simulated_interval = 2s;
// Counted from the story's own time, not from the alert that first carries it. A story backdated
// by 5 minutes therefore stays breaking for 3 more.
constexpr auto breaking_news_lasts = 8min;

// A story attached to a symbol. It stays stored after it has gone stale, so users must check its
// age.
struct News {
  std::string headline;
  std::vector<std::string> keywords;
  float sentiment;
  Time time;
};

// What one symbol carries from alert to alert. The constructor fills the first six fields by
// position, so their order matters.
struct SymbolState {
  double price;
  double previous_close;
  double session_open;
  double hod;
  double lod;
  std::int64_t volume;
  // Counts over the whole stream; nothing resets these counts or the day range at a change of day.
  std::uint32_t hod_breaks = 0;
  std::uint32_t lod_breaks = 0;
  std::optional<Time> first_hod_break;
  std::optional<Time> first_lod_break;
  std::optional<News> news;
};

double round_price(double price) {
  const double scale = price < 1 ? 10000.0 : 100.0;
  return std::round(price * scale) / scale;
}

// Halves round away from zero, as std::round does; 0.7249 with two decimals becomes 0.72.
double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Looks at the time of day alone, so weekends and holidays get the same sessions as trading days.
alerts::TradingSession session_at(Time time) {
  // US equity hours in UTC (daylight saving time): 08:00 premarket, 13:30 open, 20:00 close.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time - std::chrono::floor<std::chrono::days>(time)).count();
  // The limits are minutes since midnight UTC, with the lower one included: 13:29:59 is minute 809
  // and still premarket, 13:30 is minute 810 and regular.
  if (minutes >= 8 * 60 && minutes < 13 * 60 + 30) return alerts::TradingSession::Premarket;
  if (minutes >= 13 * 60 + 30 && minutes < 20 * 60) return alerts::TradingSession::Regular;
  if (minutes >= 20 * 60) return alerts::TradingSession::Afterhours;
  // What remains is midnight to 08:00 UTC.
  return alerts::TradingSession::Unknown;
}

// Reads the leading year, month and day and ignores the rest, so "2023-08-24T00:00:00Z" gives
// midnight UTC of that day. Empty text, or text without three numbers, gives no date.
std::optional<Time> parse_date(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int year = 0, month = 0, day = 0;
  // The copy into a string supplies the terminating zero that sscanf needs and a string_view does
  // not promise.
  if (std::sscanf(std::string(text).c_str(), "%d-%d-%d", &year, &month, &day) != 3) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  return Time(std::chrono::sys_days(date));
}

// Holds the whole state of one stream. With a start time set, nothing outside the options feeds
// into it, so the same seed repeats the same messages under the same standard library; the
// library's distributions may differ between implementations.
class SyntheticSource final : public MessageSource {
 public:
  explicit SyntheticSource(SyntheticOptions options) : options_(options), random_(options.seed) {
    for (const auto& company : universe) {
      const double close = company.price;
      // A small cap opens with a standard deviation of 4 percent around its previous close, others
      // with 1 percent. At a close of 24.50 a one-deviation gap up opens at 25.48.
      const double open = round_price(close * (1 + normal(0, company.small_cap ? 0.04 : 0.01)));
      // Price, session open, high and low all start at the opening price. Volume starts at a
      // twentieth of the daily average: 6,800,000 gives 340,000.
      states_.push_back({open, close, open, open, open, company.avg_volume / 20});
    }
    // Without a start, clock_ is not read; advance_clock then asks the system clock.
    if (options.start) clock_ = time_of(*options.start);
  }

  // Does not run dry, so any limit on the number of messages must come from the caller.
  std::optional<FeedMessage> next() override {
    const double spacing = next_spacing();
    const Time now = advance_clock(spacing);
    // The counter is compared before it is incremented: with the initial gap of 10, ten alerts go
    // out and the eleventh message is a news context. The test of recent_ protects news_context,
    // which picks from that queue and needs an entry.
    FeedMessage message = (since_news_++ >= news_gap_ && !recent_.empty()) ? news_context(now) : alert(now);
    // Replaces the 1.0 that both builders put there, so the reported spacing matches the step the
    // simulated clock took.
    message.spacing = spacing;
    return message;
  }

 private:
  // These helpers build a new distribution per call, which keeps all random state inside random_.
  // Here the upper bound is excluded, while integer() includes both of its bounds.
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
  int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  double normal(double mean, double deviation) { return std::normal_distribution<double>(mean, deviation)(random_); }
  bool chance(double probability) { return uniform(0, 1) < probability; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(integer(0, static_cast<int>(N) - 1))];
  }

  // Steady alerts with some jitter; now and then a burst of alerts in quick
  // succession, as at the open, followed by a lull.
  double next_spacing() {
    // Turning bursts off leaves an average spacing of 1, with the same jitter as the quiet
    // stretches between bursts.
    if (!options_.bursts) return uniform(0.5, 1.5);
    // A value of 12 yields eleven short spacings and then, as the count reaches zero, one long one
    // as the lull.
    if (burst_left_ > 0) {
      --burst_left_;
      return burst_left_ == 0 ? uniform(2.5, 4.0) : uniform(0.02, 0.15);
    }
    // Starts a burst on about one in forty calls outside a burst. The call that starts it still
    // returns an ordinary spacing; the short ones begin with the next call.
    if (chance(1.0 / 40)) burst_left_ = integer(12, 30);
    return uniform(0.5, 1.5);
  }

  // In simulated mode a spacing of 1.25 moves the clock by 2.5 seconds, cut to whole milliseconds.
  // In real-time mode the spacing has no effect here, and the pace is up to whoever waits between
  // messages.
  Time advance_clock(double spacing) {
    if (!options_.start) return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    clock_ += std::chrono::duration_cast<std::chrono::milliseconds>(spacing * simulated_interval);
    return clock_;
  }

  std::size_t pick_company() {
    // Momentum names alert three times as often as large caps.
    std::vector<double> weights;
    // With 25 small caps and 15 others the weights add up to 90, so a given small cap comes up in
    // one alert of 30 on average and a given other company in one of 90.
    for (const auto& company : universe) weights.push_back(company.small_cap ? 3.0 : 1.0);
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_);
  }

  // Builds one alert in a fixed order: drift the price, let details() place it, copy the figures,
  // then enrich and evaluate. Later steps read what earlier ones wrote.
  FeedMessage alert(Time now) {
    const std::size_t index = pick_company();
    const Company& company = universe[index];
    SymbolState& state = states_[index];
    // The drawn number, 0 to 6, is cast straight to the enum, so type_weights must follow the
    // enum's numbering. The weights add up to 100, which lets each be read as a percentage.
    const auto type = static_cast<alerts::AlertType>(
        std::discrete_distribution<int>(type_weights.begin(), type_weights.end())(random_));

    // The price drifts; the alert type then places it where that alert happens.
    state.price = round_price(std::clamp(state.price * std::exp(normal(0, company.small_cap ? 0.012 : 0.004)),
                                         state.lod * 1.0001, state.hod * 0.9999));
    // Adds 0.2 to 3 percent of the daily average per alert, so the symbol's volume rises through
    // the stream.
    state.volume += static_cast<std::int64_t>(company.avg_volume * uniform(0.002, 0.03));

    alerts::EvaluatedAlert record;
    record.symbol = std::string(company.symbol);
    record.timestamp = now;
    record.alert_type = type;
    // May move state.price and the day's high or low, so it has to run before the price is copied
    // into the record.
    record.details = details(type, state, now);
    record.price = state.price;
    record.volume = state.volume;
    record.volume_ratio = round_to(uniform(1.3, company.small_cap ? 14.0 : 5.0), 2);
    record.session = session_at(now);
    record.data_source = "polygon";
    // Must come before evaluate, which reads the quality tier, short interest and news set here.
    enrich(record, company, state, now);
    evaluate(record, company);

    // A symbol is queued once per alert, so one that alerted twice among the last eight is twice
    // as likely to be picked for a news context.
    recent_.push_back(index);
    if (recent_.size() > 8) recent_.pop_front();

    const auto row = alerts::to_alert_row(record);
    const alerts::ServerMessage message{row};
    // The same record yields two texts: its alert row wrapped as the server message, and the full
    // record as JSON.
    return {alerts::encode_server_message(message), alerts::encode_json(record), summarize(message), 1.0};
  }

  // Fills the type-specific part of an alert. Breaks and reversals also set state.price to fit;
  // volume and squeeze alerts keep the drifted price.
  alerts::AlertDetails details(alerts::AlertType type, SymbolState& state, Time now) {
    // The start of the current minute: 13:31:42 gives 13:31:00.
    const auto bar = std::optional<Time>(std::chrono::floor<std::chrono::minutes>(now));
    switch (type) {
      case alerts::AlertType::HodBreak: {
        alerts::HodBreak hod;
        // Saved before the high is raised below; the percentage needs the old value.
        hod.previous_hod = state.hod;
        state.price = round_price(state.hod * (1 + uniform(0.0005, 0.025)));
        state.hod = state.price;
        // Worked out from the rounded price, so it agrees with the figures sent: 24.50 to 24.99 is
        // 0.49 / 24.50, or 2 percent.
        hod.percent_above_hod = round_to((state.price - hod.previous_hod) / hod.previous_hod * 100, 2);
        hod.break_count = ++state.hod_breaks;
        // Set by the first break and then kept, so later breaks report the same first time with a
        // growing count.
        if (!state.first_hod_break) state.first_hod_break = now;
        hod.first_break_ts = state.first_hod_break;
        hod.bar_timestamp = bar;
        if (chance(0.8)) hod.acceleration_ratio = round_to(uniform(1.1, 4.5), 2);
        return hod;
      }
      case alerts::AlertType::LodBreak: {
        alerts::LodBreak lod;
        lod.previous_lod = state.lod;
        state.price = round_price(state.lod * (1 - uniform(0.0005, 0.025)));
        state.lod = state.price;
        // Kept positive although the price fell: 10.00 to 9.80 gives 2.
        lod.percent_below_lod = round_to((lod.previous_lod - state.price) / lod.previous_lod * 100, 2);
        lod.break_count = ++state.lod_breaks;
        if (!state.first_lod_break) state.first_lod_break = now;
        lod.first_break_ts = state.first_lod_break;
        lod.bar_timestamp = bar;
        return lod;
      }
      case alerts::AlertType::VolumeAcceleration: {
        alerts::VolumeAcceleration volume;
        volume.acceleration_ratio = round_to(uniform(2.0, 12.0), 2);
        volume.window_seconds = static_cast<std::uint32_t>(pick_value({60, 120, 300}));
        volume.early_volume_avg = integer(2'000, 60'000);
        // Derived from the two values above so that the three agree: 10,000 times 2.5 is 25,000.
        volume.recent_volume_avg = static_cast<std::int64_t>(volume.early_volume_avg * volume.acceleration_ratio);
        // The window counts in units of ten seconds: an average of 25,000 over 60 seconds gives
        // 25,000 * 6 = 150,000. The windows offered are multiples of ten, so the integer division
        // loses nothing.
        volume.recent_volume_total = volume.recent_volume_avg * (volume.window_seconds / 10);
        if (chance(0.85)) volume.price_change_pct = round_to(normal(0.8, 1.6), 2);
        volume.bar_timestamp = bar;
        return volume;
      }
      case alerts::AlertType::TopReversal: {
        alerts::TopReversal top;
        // Places the price 1 to 6 percent under the high while leaving the high itself alone.
        state.price = round_price(state.hod * (1 - uniform(0.01, 0.06)));
        top.tier = chance(0.5) ? "strong" : "moderate";
        top.hod = state.hod;
        top.hod_breaks = state.hod_breaks;
        // The day's range relative to the low, plus 2 to 15 points: a high of 11 over a low of 10
        // gives 10, and an extra 5 makes it 15.
        top.gain_from_recent_low_pct = round_to((state.hod - state.lod) / state.lod * 100 + uniform(2, 15), 2);
        top.signals = signals(top_signals);
        top.rsi = round_to(uniform(70, 88), 1);
        top.message = fmt::format("Top reversal after {} breaks of the high", state.hod_breaks);
        return top;
      }
      case alerts::AlertType::BottomReversal: {
        alerts::BottomReversal bottom;
        state.price = round_price(state.lod * (1 + uniform(0.01, 0.06)));
        bottom.tier = chance(0.5) ? "strong" : "moderate";
        bottom.lod = state.lod;
        bottom.lod_breaks = state.lod_breaks;
        // Measured against the high, unlike the gain in a top reversal, which is measured against
        // the low.
        bottom.decline_from_recent_high_pct = round_to((state.hod - state.lod) / state.hod * 100 + uniform(2, 12), 2);
        bottom.signals = signals(bottom_signals);
        if (chance(0.9)) bottom.rsi = round_to(uniform(14, 31), 1);
        // Adding one keeps the text from saying "0 times" before the first break of the low.
        bottom.message = fmt::format("Bottom reversal off a low tested {} times", state.lod_breaks + 1);
        return bottom;
      }
      case alerts::AlertType::Squeeze:
      case alerts::AlertType::MicroSqueeze: {
        const bool micro = type == alerts::AlertType::MicroSqueeze;
        alerts::SqueezeFigures figures;
        figures.apex_bars = static_cast<std::uint32_t>(micro ? integer(2, 5) : integer(4, 14));
        figures.apex_price = round_price(state.price * (1 + uniform(0.002, micro ? 0.01 : 0.025)));
        // A falling upper line and a rising lower line, so the two converge as a squeeze requires.
        figures.high_slope = round_to(-uniform(0.001, 0.05), 4);
        figures.low_slope = round_to(uniform(0.001, 0.05), 4);
        figures.spread_pct = round_to(uniform(micro ? 0.2 : 0.8, micro ? 1.2 : 4.0), 2);
        // Averages half a percent below the price but varies by one percent, so it can land above;
        // apex_vs_vwap_pct is signed for that reason.
        figures.vwap = round_price(state.price * (1 - normal(0.005, 0.01)));
        figures.apex_vs_vwap_pct = round_to((figures.apex_price - figures.vwap) / figures.vwap * 100, 2);
        figures.candles_analyzed = static_cast<std::uint64_t>(integer(20, 60));
        figures.shape = std::string(pick(squeeze_shapes));
        figures.message = fmt::format("{} tightening toward ${:.2f}", micro ? "Micro squeeze" : "Squeeze", figures.apex_price);
        figures.bar_timestamp = bar;
        // Both types wrap the same figures; the wrapper must match the type passed in, which the
        // record also stores.
        if (micro) return alerts::MicroSqueeze{figures};
        return alerts::Squeeze{figures};
      }
    }
    // An enum can hold a value that no case names, so the function needs a return here; the cases
    // themselves all return.
    return alerts::HodBreak{};
  }

  template <std::size_t N>
  std::vector<std::string> signals(const std::string_view (&names)[N]) {
    std::vector<std::string> chosen;
    // Each name is kept with probability 0.45, in table order. With six names none is kept about
    // once in 36 tries (0.55 to the sixth power), and the first name then stands in so the list is
    // not empty.
    for (const auto& name : names)
      if (chance(0.45)) chosen.emplace_back(name);
    if (chosen.empty()) chosen.emplace_back(names[0]);
    return chosen;
  }

  // Adds company data, session figures and news to the record. It runs after details(), so the
  // price and high it reads include the move this alert made.
  void enrich(alerts::EvaluatedAlert& record, const Company& company, SymbolState& state, Time now) {
    const double tier_draw = uniform(0, 1);
    // One draw splits into 15 percent A, 35 percent B and 50 percent C.
    record.quality_tier = tier_draw < 0.15 ? alerts::QualityTier::A
                          : tier_draw < 0.5 ? alerts::QualityTier::B
                                            : alerts::QualityTier::C;
    record.company_name = std::string(company.name);
    record.industry = std::string(company.industry);
    record.sector = std::string(company.sector);
    record.avg_volume = company.avg_volume;
    record.previous_close = state.previous_close;
    record.session_open = state.session_open;
    // Both prices are fixed when the source is made, so a symbol's gap stays the same throughout
    // the stream.
    record.gap_percent = round_to((state.session_open - state.previous_close) / state.previous_close * 100, 2);
    // A negative table value means unknown and leaves the field unset, which also keeps short
    // interest out of the reasoning.
    if (company.short_percent >= 0) record.short_percent = company.short_percent;
    // Takes the float as 80 percent of all shares: a float of 305,000,000 gives 381,250,000
    // shares, worth 9,340,625,000 at 24.50.
    const double shares_outstanding = static_cast<double>(company.float_shares) * 1.25;
    record.market_cap = std::round(state.price * shares_outstanding);
    record.country = std::string(company.country);
    record.float_shares = company.float_shares;
    record.true_hod = state.hod;
    record.watchlist_source = company.small_cap ? "momentum_scanner" : "large_cap_movers";
    record.reverse_split_date = parse_date(company.reverse_split_date);
    record.is_etf = false;
    record.shortable_indicator = company.short_percent > 30 ? 1.0 : 3.0;
    record.shortable_shares = company.float_shares / 50;
    record.dollar_volume = std::round(state.price * static_cast<double>(state.volume));
    if (chance(0.15)) record.subscription_type = "pro";

    // News stays breaking for a few minutes only.
    const bool breaking = state.news && now - state.news->time < breaking_news_lasts;
    // The new story is dated 1 to 5 minutes back, inside the 8-minute limit, so the check below
    // attaches it to this very alert. The chance is drawn just when no story is breaking.
    if (!breaking && chance(0.02)) state.news = make_news(company, now - std::chrono::minutes(integer(1, 5)));
    // Checked afresh because the story may have been made a line earlier, or be an old one that
    // was not replaced.
    if (state.news && now - state.news->time < breaking_news_lasts) {
      record.has_breaking_news = true;
      record.breaking_news_keywords = state.news->keywords;
      record.news_sentiment = state.news->sentiment;
      record.latest_news_ts = state.news->time;
      record.news_headline = state.news->headline;
      record.is_contract_news = std::ranges::find(state.news->keywords, "contract") != state.news->keywords.end();
    }
  }

  // Draws a recommendation and confidence to suit the tier, then writes the reasons from figures
  // already in the record.
  void evaluate(alerts::EvaluatedAlert& record, const Company& company) {
    const double draw = uniform(0, 1);
    switch (record.quality_tier) {
      case alerts::QualityTier::A:
        record.recommendation = draw < 0.8 ? alerts::TradeRecommendation::Take : alerts::TradeRecommendation::Caution;
        record.confidence_score = round_to(uniform(0.72, 0.95), 2);
        break;
      case alerts::QualityTier::B:
        record.recommendation = draw < 0.2   ? alerts::TradeRecommendation::Take
                                : draw < 0.8 ? alerts::TradeRecommendation::Caution
                                             : alerts::TradeRecommendation::Pass;
        record.confidence_score = round_to(uniform(0.5, 0.75), 2);
        break;
      case alerts::QualityTier::C:
        record.recommendation = draw < 0.7 ? alerts::TradeRecommendation::Pass : alerts::TradeRecommendation::Caution;
        record.confidence_score = round_to(uniform(0.2, 0.5), 2);
        break;
    }
    // Rounded rather than cut: 0.29 * 100 can come out just under 29 in binary floating point, and
    // a plain cast would give 28.
    record.total_points = static_cast<std::int32_t>(std::lround(record.confidence_score * 100));
    // Win rate and sample size are set together; the reasoning below tests the first and then
    // reads both.
    if (chance(0.85)) {
      record.historical_win_rate = round_to(uniform(0.35, 0.72), 3);
      record.sample_size = integer(18, 420);
    }
    record.evaluation_latency_us = static_cast<std::uint64_t>(integer(150, 2500));

    record.reasoning.push_back(fmt::format("Volume {:.1f}x average", record.volume_ratio));
    if (record.short_percent && *record.short_percent > 15)
      record.reasoning.push_back(fmt::format("Short interest {:.0f}% of float", *record.short_percent));
    // A float of 44 million counts as low, one of 51 million does not.
    if (company.float_shares < 50'000'000) record.reasoning.push_back("Low float");
    // The keyword list has an entry here: enrich sets it together with the flag, from a story with
    // at least one keyword.
    if (record.has_breaking_news.value_or(false))
      record.reasoning.push_back(fmt::format("Breaking news: {}", record.breaking_news_keywords->front()));
    if (record.historical_win_rate)
      record.reasoning.push_back(fmt::format("Won {:.0f}% of {} similar setups", *record.historical_win_rate * 100,
                                             *record.sample_size));
    if (record.quality_tier == alerts::QualityTier::C) record.reasoning.push_back("Weak tape, below VWAP");
  }

  News make_news(const Company& company, Time time) {
    const auto& news = pick(news_templates);
    // The headline comes from a table entry chosen at run time, so fmt cannot check it while
    // compiling; fmt::runtime says so, and a bad format would throw.
    News made{fmt::format(fmt::runtime(news.headline), company.name), {}, news.sentiment, time};
    for (const auto keyword : news.keywords)
      if (!keyword.empty()) made.keywords.emplace_back(keyword);
    return made;
  }

  // Builds a news context for a recently alerted symbol. recent_ must not be empty, or the index
  // range would be invalid.
  FeedMessage news_context(Time now) {
    since_news_ = 0;
    // The next context follows after 8 to 16 alerts.
    news_gap_ = integer(8, 16);
    const std::size_t index = recent_[static_cast<std::size_t>(integer(0, static_cast<int>(recent_.size()) - 1))];
    const Company& company = universe[index];
    SymbolState& state = states_[index];

    alerts::NewsContext context;
    context.symbol = std::string(company.symbol);
    context.timestamp = now;
    context.lookback_minutes = static_cast<std::uint32_t>(pick_value({30, 60, 120}));
    context.has_breaking_news = chance(0.5);
    // Breaking news needs at least one article, because the newest one is read from the front of
    // the list further down.
    const int articles = context.has_breaking_news ? integer(1, 3) : integer(0, 2);
    for (int i = 0; i < articles; ++i) {
      // At most 6 minutes old, so a story passed on to the symbol's state is still within its 8
      // breaking minutes.
      const auto news = make_news(company, now - std::chrono::minutes(integer(0, 6)));
      alerts::NewsContextArticle article;
      article.provider = std::string(pick(providers));
      // Three letters of the provider and 32 random bits as eight hex digits; the mask keeps the
      // width fixed, as in "ben-0012ab34".
      article.article_id = fmt::format("{}-{:08x}", article.provider.substr(0, 3), random_() & 0xffffffffu);
      article.headline = news.headline;
      article.article_time = news.time;
      article.matched_keywords = news.keywords;
      // Articles may share keywords, so each is added once, in the order first seen.
      for (const auto& keyword : news.keywords)
        if (std::ranges::find(context.keywords, keyword) == context.keywords.end()) context.keywords.push_back(keyword);
      if (i == 0) context.news_sentiment = news.sentiment;
      context.articles.push_back(std::move(article));
    }
    // Newest article first, as the service sends them.
    std::ranges::sort(context.articles, std::greater{}, &alerts::NewsContextArticle::article_time);
    if (context.has_breaking_news) {
      const auto& latest = context.articles.front();
      // Replaces any earlier story, so the symbol's next alerts carry this one until it ages out.
      // It must be copied before context is moved into the message below.
      state.news = News{latest.headline, context.keywords, context.news_sentiment.value_or(0), time_of(latest.article_time)};
    }
    const alerts::ServerMessage message{std::move(context)};
    // A news context has no evaluated record behind it, so the second text stays empty.
    return {alerts::encode_server_message(message), std::nullopt, summarize(message), 1.0};
  }

  template <class T>
  T pick_value(std::initializer_list<T> items) {
    // Returns a copy because the list's storage ends with the caller's expression. The list must
    // not be empty.
    return *(items.begin() + integer(0, static_cast<int>(items.size()) - 1));
  }

  SyntheticOptions options_;
  std::mt19937_64 random_;
  // Parallel to universe: the same index names the same company in both.
  std::vector<SymbolState> states_;
  // Universe indices of up to eight latest alerts, oldest first.
  std::deque<std::size_t> recent_;
  Time clock_;
  int burst_left_ = 0;
  int since_news_ = 0;
  int news_gap_ = 10;
};

}  // namespace

// The options are captured by value, so the factory stays usable after the caller's copy is gone.
SourceFactory make_synthetic_sources(SyntheticOptions options) {
  return [options] { return std::make_unique<SyntheticSource>(options); };
}

}  // namespace kavrel_feed
