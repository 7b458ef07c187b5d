// Drawing the alert table: a full standard frame of 15 rows, and a burst of
// alerts each added and drawn (whole, and as changes only), against writing the same bytes to a null sink in
// the same run (the floor: what the bytes alone cost to hand to a stream); and
// what recording an alert costs the thread that draws; and what the [filter]
// table costs an alert with every key set; and what display.interactive costs an
// alert with a row selected (the table held still) and with the detail view open.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <streambuf>
#include <string>

#include "display/alert_display.hpp"
#include "display/min_tier.hpp"
#include "main/version.hpp"
#include "record/alert_recorder.hpp"

namespace {

using namespace std::chrono;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::AlertType;
using quorvane_common::alerts::QualityTier;
using kavrel_tui::AlertDisplay;
using kavrel_tui::DisplayConfig;
using kavrel_tui::DisplayMode;
constexpr std::string_view version = kavrel_tui::version_text;

// Counts what it is given and keeps nothing.
class NullBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;
  std::size_t flushes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes += static_cast<std::size_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return traits_type::not_eof(c);
  }
  int sync() override {
    ++flushes;
    return 0;
  }
};

AlertRow sample_row(int i) {
  AlertRow row;
  row.timestamp = sys_days{2024y / 3 / 15} + 14h + seconds(i);
  row.bar_timestamp = row.timestamp;
  row.symbol = "SYM" + std::to_string(i % 100);
  row.alert_type = static_cast<AlertType>(i % 7);
  row.alert_type_code = U"HLVTBSM"[i % 7];
  row.price = 12.345 + i;
  row.move_percent = 3.456;
  row.volume_display = "1.2M";
  row.volume_ratio = 3.46;
  row.tier = static_cast<QualityTier>(i % 3);
  row.tier_display = std::string(1, "ABC"[i % 3]);
  row.country = "USA";
  row.float_display = "12.5M";
  row.company_name = "Semiconductor Holdings Incorporated";
  row.sector = "Technology";
  row.industry = "Semiconductor Equipment & Materials";
  row.data_source = "benzinga";
  if (i % 2 == 0) {
    row.has_breaking_news = true;
    row.breaking_news_keywords = {"earnings", "fda", "merger"};
    row.news_headline = "Company announces results for the quarter ahead of expectations";
    row.news_sentiment = 0.8f;
  }
  return row;
}

DisplayConfig standard_config() {
  DisplayConfig config;
  config.display_mode = DisplayMode::Standard;
  config.display_lines = 15;
  config.max_alerts = 1000;
  config.audio_alerts = false;
  return config;
}

void set_zone() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

void BM_RenderFullStandardFrame(benchmark::State& state) {
  set_zone();
  NullBuffer sink;
  std::ostream out(&sink);
  AlertDisplay display(standard_config(), QualityTier::C, version, out);
  for (int i = 0; i < 40; ++i) display.add_alert(sample_row(i));
  sink.bytes = 0;
  for (auto _ : state) display.render();
  state.counters["bytes_per_frame"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_RenderFullStandardFrame);

// add_alert + render over 1,000 rows in turn, each a copy, as a row from the
// channel would be moved in, so every call changes the frame. `prepare` sets the
// display up once its list is full.
void add_alert_burst(benchmark::State& state, AlertRow (*make_row)(int), DisplayConfig config = standard_config(),
                     void (*prepare)(AlertDisplay&) = nullptr) {
  set_zone();
  NullBuffer sink;
  std::ostream out(&sink);
  AlertDisplay display(config, QualityTier::C, version, out);
  std::vector<AlertRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(make_row(i));
  if (prepare) {
    for (const auto& row : rows) display.add_alert(row);
    prepare(display);
    sink.bytes = 0;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    display.add_alert(rows[next]);
    next = (next + 1) % rows.size();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}

void BM_AddAlertBurst(benchmark::State& state) { add_alert_burst(state, sample_row); }
BENCHMARK(BM_AddAlertBurst);

// The same burst with display.redraw = "changes": each frame is still built,
// then set against the last one, and only the difference written.
void BM_AddAlertBurstChanges(benchmark::State& state) {
  DisplayConfig config = standard_config();
  config.redraw = kavrel_tui::Redraw::Changes;
  add_alert_burst(state, sample_row, config);
}
BENCHMARK(BM_AddAlertBurstChanges);

DisplayConfig interactive_config() {
  DisplayConfig config = standard_config();
  config.interactive = true;
  return config;
}

// display.interactive on and the table live: the news kept per symbol is counted.
void BM_AddAlertBurstInteractiveLive(benchmark::State& state) {
  add_alert_burst(state, sample_row, interactive_config(), [](AlertDisplay&) {});
}
BENCHMARK(BM_AddAlertBurstInteractiveLive);

// Paused, as before the views: the footer's count of new rows changes with every
// alert, so each frame builds its footer again, as a held view's does.
void BM_AddAlertBurstPaused(benchmark::State& state) {
  add_alert_burst(state, sample_row, standard_config(), [](AlertDisplay& display) { display.set_paused(true); });
}
BENCHMARK(BM_AddAlertBurstPaused);

// A row selected: the table holds still while every alert pushes the oldest row
// out of the full list and out of the held view.
void BM_AddAlertBurstSelectionHeld(benchmark::State& state) {
  add_alert_burst(state, sample_row, interactive_config(),
                  [](AlertDisplay& display) { display.move_selection(kavrel_tui::Movement::Down); });
}
BENCHMARK(BM_AddAlertBurstSelectionHeld);

// The detail view of the selected row in the rows' place.
void BM_AddAlertBurstDetailView(benchmark::State& state) {
  add_alert_burst(state, sample_row, interactive_config(), [](AlertDisplay& display) {
    display.move_selection(kavrel_tui::Movement::Down);
    display.open_detail();
  });
}
BENCHMARK(BM_AddAlertBurstDetailView);

// A [filter] table with every key set, through which every sample row passes, so
// the frames drawn are those of the plain burst; a twentieth of the rows are watched.
kavrel_tui::FilterConfig every_filter_key() {
  using quorvane_common::alerts::TradeRecommendation;
  kavrel_tui::FilterConfig filter;
  filter.min_price = 1;
  filter.max_price = 5000;
  filter.max_float = 1e12;
  filter.min_volume_ratio = 1;
  filter.types = {{AlertType::HodBreak, AlertType::LodBreak, AlertType::VolumeAcceleration, AlertType::TopReversal,
                   AlertType::BottomReversal, AlertType::Squeeze, AlertType::MicroSqueeze}};
  filter.recommendations = {{TradeRecommendation::Take, TradeRecommendation::Caution, TradeRecommendation::Pass}};
  for (int i = 0; i < 20; ++i) filter.mute_symbols.push_back("MUTE" + std::to_string(i));
  for (int i = 0; i < 5; ++i) filter.watchlist.push_back("sym" + std::to_string(i));
  filter.watchlist.push_back("AAPL");
  return filter;
}

AlertRow sample_row_with_float(int i) {
  AlertRow row = sample_row(i);
  row.float_shares = 12'500'000;
  return row;
}

// The same burst with every filter key set: add_alert + render plus the filter.
void BM_AddAlertBurstEveryFilterKey(benchmark::State& state) {
  set_zone();
  NullBuffer sink;
  std::ostream out(&sink);
  AlertDisplay display(standard_config(), QualityTier::C, version, out);
  display.set_filter(kavrel_tui::AlertFilter(every_filter_key()));
  std::vector<AlertRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(sample_row_with_float(i));
  std::size_t next = 0;
  for (auto _ : state) {
    display.add_alert(rows[next]);
    next = (next + 1) % rows.size();
  }
  if (display.filtered() != 0) state.SkipWithError("a row was hidden");
}
BENCHMARK(BM_AddAlertBurstEveryFilterKey);

// The filter's verdict alone, every key set, per alert.
void BM_FilterEveryKey(benchmark::State& state) {
  const kavrel_tui::AlertFilter filter(every_filter_key());
  std::vector<AlertRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(sample_row_with_float(i));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.judge(rows[next]));
    next = (next + 1) % rows.size();
  }
}
BENCHMARK(BM_FilterEveryKey);

// The same burst with East Asian text in every peer text cell (company, sector,
// headline, keywords): the cells are measured in display columns character by
// character instead of by the ASCII fast path.
AlertRow wide_text_row(int i) {
  AlertRow row = sample_row(i);
  row.symbol = "7203" + std::to_string(i % 10);
  row.company_name = "\u30C8\u30E8\u30BF\u81EA\u52D5\u8ECA\u682A\u5F0F\u4F1A\u793E";  // トヨタ自動車株式会社
  row.sector = "\u8F38\u9001\u7528\u6A5F\u5668";                                          // 輸送用機器
  row.industry = "\u81EA\u52D5\u8ECA\u30FB\u90E8\u54C1";                                  // 自動車・部品
  if (row.has_breaking_news) {
    row.breaking_news_keywords = {"\u6C7A\u7B97", "\u5897\u76CA", "\u914D\u5F53"};          // 決算, 増益, 配当
    row.news_headline =
        "\U0001F680 \u30C8\u30E8\u30BF\u3001\u901A\u671F\u306E\u55B6\u696D\u5229\u76CA\u304C\u904E\u53BB"
        "\u6700\u9AD8\u3092\u66F4\u65B0 \u2014 Toyota posts record operating profit";
  }
  return row;
}

void BM_AddAlertBurstWideText(benchmark::State& state) { add_alert_burst(state, wide_text_row); }
BENCHMARK(BM_AddAlertBurstWideText);

// The floor: the bytes of one full frame written to the same null sink, once
// per frame, with the same flush.
void BM_WriteFrameBytesOnly(benchmark::State& state) {
  set_zone();
  std::ostringstream captured;
  AlertDisplay display(standard_config(), QualityTier::C, version, captured);
  for (int i = 0; i < 40; ++i) display.add_alert(sample_row(i));
  captured.str("");
  display.render();
  const std::string frame = captured.str();
  NullBuffer sink;
  std::ostream out(&sink);
  for (auto _ : state) {
    out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    out.flush();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(frame.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_WriteFrameBytesOnly);

// The same bytes through a file stream to /dev/null: one write system call per frame.
void BM_WriteFrameBytesToDevNull(benchmark::State& state) {
  set_zone();
  std::ostringstream captured;
  AlertDisplay display(standard_config(), QualityTier::C, version, captured);
  for (int i = 0; i < 40; ++i) display.add_alert(sample_row(i));
  captured.str("");
  display.render();
  const std::string frame = captured.str();
  std::ofstream out("/dev/null", std::ios::binary);
  for (auto _ : state) {
    out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    out.flush();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_WriteFrameBytesToDevNull);

}  // namespace

// What recording costs the event thread per alert: the row encoded as a JSON
// line and queued for the recorder's own thread (which writes to /dev/null here).
void BM_RecordAlert(benchmark::State& state) {
  auto recorder = kavrel_tui::AlertRecorder::open("/dev/null");
  if (!recorder) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const AlertRow row = sample_row(7);
  const auto received = system_clock::now();
  for (auto _ : state) (*recorder)->record(row, received);
  (*recorder)->close();
}
BENCHMARK(BM_RecordAlert);

BENCHMARK_MAIN();
