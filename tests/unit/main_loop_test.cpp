#include "main/main_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/convert.hpp"
#include "alerts/decode.hpp"
#include "display/min_tier.hpp"
#include "main/config.hpp"
#include "main/version.hpp"
#include "plain_text.hpp"
#include "temp_dir.hpp"

using namespace kavrel_tui;
using namespace kavrel_core;
using namespace std::chrono;
namespace asio = boost::asio;
using kavrel_test::count_of;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::NewsContext;
using quorvane_common::alerts::NewsContextArticle;
using quorvane_common::alerts::QualityTier;

namespace {

AlertRow row_of(std::string symbol, QualityTier tier = QualityTier::C) {
  AlertRow row;
  row.symbol = std::move(symbol);
  row.tier = tier;
  row.tier_display = std::string(quorvane_common::alerts::to_string(tier));
  return row;
}

std::vector<std::string> symbols(const AlertDisplay& display) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < display.alerts().size(); ++i) result.push_back(display.alerts()[i].symbol);
  return result;
}

// The loop with real inputs: the alert channel, a pipe standing in for the
// terminal, and a display drawing into a string.
struct Loop {
  asio::io_context io;
  std::shared_ptr<AlertChannel> channel = make_alert_channel(io.get_executor());
  std::optional<EventSender> sender{std::in_place, channel};
  ShutdownSignal shutdown{io.get_executor()};
  int key_fds[2] = {-1, -1};
  std::optional<KeyReader> keys;
  std::ostringstream out;
  std::optional<AlertDisplay> display;
  MainLoopExtras extras;

  explicit Loop(DisplaySection config = compact(), std::ostream* sink = nullptr,
                AlertDisplay::Clock clock = &system_clock::now) {
    EXPECT_EQ(pipe(key_fds), 0);
    keys.emplace(io.get_executor(), key_fds[0]);
    display.emplace(config, parse_min_tier(config.min_tier), version_text, sink ? *sink : out, std::move(clock));
  }
  ~Loop() {
    keys.reset();
    close(key_fds[0]);
    if (key_fds[1] >= 0) close(key_fds[1]);
  }

  static DisplaySection compact() {
    DisplaySection config;
    config.display_mode = DisplayMode::Compact;
    config.display_lines = 3;
    config.audio_alerts = false;
    return config;
  }

  void send(ConsumerEvent event) { sender->send(std::move(event)); }
  void close_channel() { sender.reset(); }
  void type(std::string_view bytes) { ASSERT_EQ(write(key_fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_keys() {
    close(key_fds[1]);
    key_fds[1] = -1;
  }

  // Runs the loop on an io_context served by several threads, until it returns.
  // The caller's executor is no strand: the loop must keep to its own.
  void run(milliseconds period = hours(1), int threads = 2) {
    bool finished = false;
    asio::co_spawn(io, run_main_loop(*channel, *keys, *display, shutdown, period, extras),
                   [&](std::exception_ptr failure) {
                     EXPECT_FALSE(failure);
                     finished = true;
                   });
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([this] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    EXPECT_TRUE(finished);
  }

  // Closes the channel from inside the run time after a while, so inputs given
  // before are handled first.
  void close_channel_after(milliseconds delay) {
    asio::co_spawn(io, [this, delay]() -> asio::awaitable<void> {
      asio::steady_timer timer(io, delay);
      co_await timer.async_wait(asio::use_awaitable);
      close_channel();
    }, asio::detached);
  }

  std::size_t renders() const { return count_of(out.str(), "\x1b[" + std::to_string(display->block_height()) + "A"); }
};

}  // namespace

TEST(MainLoop, TierFilterBellAndCap) {
  using enum QualityTier;
  struct Case {
    std::string min_tier;
    bool audio;
    std::size_t max_alerts;
    std::vector<QualityTier> tiers;  // rows "1", "2", ... in this order
    std::vector<std::string> shown;
    std::size_t bells;
  } cases[] = {
      {"b", true, 10, {A, B, C}, {"2", "1"}, 1},
      {"A", true, 10, {C, B, A}, {"3"}, 1},
      {"AB", true, 10, {C, B}, {"2", "1"}, 0},
      {"C", false, 10, {A, C}, {"2", "1"}, 0},
      {"A", true, 10, {B}, {}, 0},
      {"C", true, 2, {C, B, C}, {"3", "2"}, 0},
      {"C", true, 0, {A, C}, {}, 1},  // inserted and dropped at once; bell and redraw still happen
  };
  for (const auto& c : cases) {
    DisplaySection config = Loop::compact();
    config.min_tier = c.min_tier;
    config.audio_alerts = c.audio;
    config.max_alerts = c.max_alerts;
    Loop loop(config);
    std::size_t passing = 0;
    for (std::size_t i = 0; i < c.tiers.size(); ++i) {
      loop.send(Row{row_of(std::to_string(i + 1), c.tiers[i])});
      if (c.tiers[i] <= parse_min_tier(c.min_tier)) ++passing;
    }
    loop.close_channel_after(milliseconds(100));  // the first tick is surely taken by then
    loop.run();
    const std::string written = loop.out.str();
    EXPECT_EQ(symbols(*loop.display), c.shown) << c.min_tier;
    EXPECT_EQ(count_of(written, "\a"), c.bells) << c.min_tier;
    EXPECT_EQ(loop.renders(), 1 + passing) << "the first tick, then one per shown alert";
    for (auto at = written.find('\a'); at != std::string::npos; at = written.find('\a', at + 1)) {
      EXPECT_EQ(written.compare(at + 1, 4, "\x1b[7A"), 0) << "the bell comes right before a redraw";
    }
    EXPECT_FALSE(loop.shutdown.is_set());
  }
}

TEST(MainLoop, NewsMarksMatchingRows) {
  const auto article_time = sys_days{2024y / 3 / 15} + 14h + 30min + 5s + 120ms;
  auto news = [&](std::string symbol, bool breaking, bool with_article, std::optional<float> sentiment) {
    NewsContext context;
    context.symbol = std::move(symbol);
    context.has_breaking_news = breaking;
    context.keywords = {"fda", "merger"};
    context.news_sentiment = sentiment;
    if (with_article) {
      context.articles.push_back(NewsContextArticle{"p", "1", "FDA approves drug", article_time, {}});
      context.articles.push_back(NewsContextArticle{"p", "2", "second", article_time, {}});
    }
    return News{context};
  };
  struct Case {
    std::string name;
    News news;
    bool marks;
    std::optional<std::string> headline;
    std::optional<std::string> time;
    std::optional<float> sentiment;
  } cases[] = {
      {"first article", news("ABC", true, true, -0.8f), true, "FDA approves drug", "2024-03-15T14:30:05.120+00:00", -0.8f},
      {"no articles", news("ABC", true, false, 0.1f), true, "Breaking news available", std::nullopt, 0.1f},
      {"sentiment absent keeps the row's", news("ABC", true, true, std::nullopt), true, "FDA approves drug",
       "2024-03-15T14:30:05.120+00:00", 0.5f},
      {"not breaking", news("ABC", false, true, -0.8f), false, "old", "2024-01-01T00:00:00+00:00", 0.5f},
      {"symbols match exactly", news("abc", true, true, -0.8f), false, "old", "2024-01-01T00:00:00+00:00", 0.5f},
  };
  for (const auto& c : cases) {
    Loop loop;
    AlertRow abc = row_of("ABC");
    abc.news_headline = "old";
    abc.latest_news_ts = "2024-01-01T00:00:00+00:00";
    abc.news_sentiment = 0.5f;
    abc.breaking_news_keywords = {"old"};
    loop.send(Row{abc});
    loop.send(Row{row_of("XYZ")});
    loop.send(Row{abc});
    loop.send(c.news);
    loop.close_channel_after(milliseconds(100));  // the first tick is surely taken by then
    loop.run();
    const auto& rows = loop.display->alerts();
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      EXPECT_EQ(rows[i].has_breaking_news, c.marks) << c.name;
      EXPECT_EQ(rows[i].news_headline, c.headline) << c.name;
      EXPECT_EQ(rows[i].latest_news_ts, c.time) << c.name;
      EXPECT_EQ(rows[i].news_sentiment, c.sentiment) << c.name;
      const std::vector<std::string> keywords = c.marks ? std::vector<std::string>{"fda", "merger"}
                                                        : std::vector<std::string>{"old"};
      EXPECT_EQ(rows[i].breaking_news_keywords, keywords) << c.name;
    }
    EXPECT_FALSE(rows[1].has_breaking_news) << c.name;
    EXPECT_EQ(loop.renders(), 1 + 3 + (c.marks ? 1 : 0)) << c.name << ": one redraw for the news, if it matched";
  }
}

TEST(MainLoop, NewsIsNotKeptForLaterRows) {
  Loop loop;
  NewsContext context;
  context.symbol = "NEW";
  context.has_breaking_news = true;
  loop.send(News{context});
  loop.send(Row{row_of("NEW")});
  loop.close_channel_after(milliseconds(100));
  loop.run();
  EXPECT_FALSE(loop.display->alerts()[0].has_breaking_news);
  EXPECT_EQ(loop.renders(), 1 + 1);
}

TEST(MainLoop, EvaluatedAlertsAreConvertedAndStatusEventsDropped) {
  Loop loop;
  quorvane_common::alerts::EvaluatedAlert alert;
  alert.symbol = "EVAL";
  alert.quality_tier = QualityTier::A;
  loop.send(Connected{});
  loop.send(Evaluated{alert});
  loop.send(Disconnected{});
  loop.send(Error{"broker gone"});
  loop.close_channel_after(milliseconds(100));
  loop.run();
  EXPECT_EQ(symbols(*loop.display), std::vector<std::string>{"EVAL"});
  EXPECT_EQ(loop.display->alerts()[0].tier, QualityTier::A);
  EXPECT_EQ(loop.renders(), 1 + 1);
}

TEST(MainLoop, EveryAlertAndNewsIsRecordedAndTheSourceStateReachesTheFooter) {
  kavrel_test::TempDir dir;
  auto recorder = AlertRecorder::open((dir.path() / "record.jsonl").string());
  ASSERT_TRUE(recorder);
  DisplaySection config = Loop::compact();
  config.show_connection = true;
  config.min_tier = "A";
  Loop loop(config);
  loop.extras.recorder = recorder->get();
  quorvane_common::alerts::EvaluatedAlert alert;
  alert.symbol = "EVAL";
  alert.quality_tier = QualityTier::A;
  NewsContext news;
  news.symbol = "ROW";
  news.has_breaking_news = true;
  loop.send(Connected{});
  loop.send(Evaluated{alert});
  loop.send(Row{row_of("ROW", QualityTier::C)});  // below the minimum tier: recorded, not shown
  loop.send(News{news});
  loop.send(Disconnected{});
  loop.close_channel_after(milliseconds(100));
  loop.run();
  (*recorder)->close();

  std::ifstream file(dir.path() / "record.jsonl");
  std::vector<quorvane_common::alerts::ServerMessage> recorded;
  for (std::string line; std::getline(file, line);) {
    auto message = quorvane_common::alerts::decode_server_message(line);
    ASSERT_TRUE(message) << message.error();
    recorded.push_back(*message);
  }
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(std::get<AlertRow>(recorded[0]), quorvane_common::alerts::to_alert_row(alert));
  EXPECT_EQ(std::get<AlertRow>(recorded[1]), row_of("ROW", QualityTier::C));
  EXPECT_EQ(std::get<NewsContext>(recorded[2]), news);

  EXPECT_EQ(symbols(*loop.display), std::vector<std::string>{"EVAL"});
  const std::string screen = loop.out.str();
  EXPECT_NE(screen.find("live"), std::string::npos);
  EXPECT_NE(screen.rfind("disconnected 0:00"), std::string::npos);
  EXPECT_GT(screen.rfind("disconnected 0:00"), screen.rfind("live"));
}

TEST(MainLoop, QuitKeysSetTheSignal) {
  struct Case { std::string bytes; bool quits; } cases[] = {
      {"q", true},  {"Q", true},           {"\x03", true},      {"\x1b", true},       {"\x1b[27;5u", true},
      {"c", false}, {"\x1b[A", false},     {"x\x1bOB", false},  {"\x1b" "c", false},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.type(c.bytes);
    // Without a quit key only the closed channel ends the loop.
    if (!c.quits) loop.close_channel_after(milliseconds(300));
    loop.run();
    EXPECT_EQ(loop.shutdown.is_set(), c.quits) << c.bytes;
  }
}

TEST(MainLoop, QuitLeavesQueuedEventsUnhandled) {
  Loop loop;
  loop.type("q");
  // Sent only once the loop waits, so the quit key is surely taken first.
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(loop.io, milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
    loop.send(Row{row_of("LATE")});
  }, asio::detached);
  loop.run();
  EXPECT_TRUE(loop.shutdown.is_set());
}

TEST(MainLoop, EndedKeyInputIsNotAQuit) {
  Loop loop;
  loop.close_keys();
  loop.close_channel_after(milliseconds(200));
  loop.run();
  EXPECT_FALSE(loop.shutdown.is_set());
}

TEST(MainLoop, NothingIsLostWhenInputsAreReadyTogether) {
  constexpr int count = 20'000;
  DisplaySection config = Loop::compact();
  config.display_lines = 1;
  config.max_alerts = count;
  std::ostream discard(nullptr);
  Loop loop(config, &discard);
  std::thread source([&] {
    for (int i = 0; i < count; ++i) loop.send(Row{row_of(std::to_string(i))});
    loop.close_channel();
  });
  std::thread typist([&] {
    for (int i = 0; i < 200; ++i) loop.type("x\x1b[A");
  });
  loop.run(milliseconds(1), 3);
  source.join();
  typist.join();
  const auto& rows = loop.display->alerts();
  ASSERT_EQ(rows.size(), std::size_t{count});
  for (int i = 0; i < count; ++i) ASSERT_EQ(rows[i].symbol, std::to_string(count - 1 - i));
  EXPECT_FALSE(loop.shutdown.is_set());
}

// A terminal that keeps each write (each flush) apart.
class Writes : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    current_.append(bytes, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) current_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  int sync() override {
    if (!current_.empty()) writes.push_back(std::exchange(current_, {}));
    return 0;
  }

 private:
  std::string current_;
};

// With redraw = "changes", the frames of alerts that were already waiting go
// out together once they are all taken; whole frames go one write each.
TEST(MainLoop, TheChangesOfAlertsAlreadyWaitingGoInOneWrite) {
  for (const Redraw redraw : {Redraw::Changes, Redraw::Full}) {
    DisplaySection config = Loop::compact();
    config.redraw = redraw;
    Writes terminal;
    std::ostream out(&terminal);
    // A clock that stands still: the first tick, whenever it comes, changes nothing on screen.
    Loop loop(config, &out, [] { return sys_days{2024y / 3 / 15} + 9h; });
    loop.display->print_header();
    const std::size_t header_writes = terminal.writes.size();
    for (const std::string symbol : {"AAA", "BBB", "CCC", "DDD", "EEE"}) loop.send(Row{row_of(symbol)});
    loop.close_channel_after(milliseconds(200));
    loop.run();
    const std::vector<std::string> frames(terminal.writes.begin() + static_cast<std::ptrdiff_t>(header_writes),
                                          terminal.writes.end());
    if (redraw == Redraw::Changes) {
      ASSERT_EQ(frames.size(), 1u);
      for (const std::string symbol : {"AAA", "BBB", "CCC", "DDD", "EEE"})
        EXPECT_NE(frames[0].find(symbol), std::string::npos) << symbol;
    } else {
      // The first tick's and each alert's.
      EXPECT_EQ(frames.size(), 6u);
    }
  }
}

// A redraw period beyond what the clock can count (any setting above about
// 9.2e12 ms) gives the first tick and then none: the deadline must not wrap
// into the past, which would fire the timer back to back.
TEST(MainLoop, APeriodTooLongForTheClockTicksOnceAndNeverAgain) {
  const milliseconds periods[] = {milliseconds(9'223'372'036'855), milliseconds(9'300'000'000'000),
                                  milliseconds(std::numeric_limits<std::int64_t>::max()), hours(24 * 365 * 1000)};
  for (const milliseconds period : periods) {
    Loop loop;
    loop.send(Row{row_of("ONE")});
    loop.close_channel_after(milliseconds(200));
    loop.run(period);
    EXPECT_EQ(loop.renders(), 1u + 1u) << period.count() << " ms: the first tick and the alert, nothing more";
  }
}
