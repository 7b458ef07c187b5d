// The record of received alerts: lines the feed can replay, one file a day,
// owner-only files, clear errors, and a failing disk that stops only the record.
#include "record/alert_recorder.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "alerts/decode.hpp"
#include "captured_log.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_tui;
using namespace kavrel_test;
using namespace std::chrono;
namespace alerts = quorvane_common::alerts;
using quorvane_common::log::Level;

const system_clock::time_point day_one = sys_days{2026y / 12 / 14} + 23h + 59min + 58s + 125ms;

alerts::AlertRow row(std::string symbol) {
  alerts::AlertRow row;
  row.symbol = std::move(symbol);
  row.timestamp = sys_days{2026y / 12 / 14} + 15h;
  row.alert_type = alerts::AlertType::Squeeze;
  row.alert_type_code = U'S';
  row.price = 4.25;
  row.volume_display = "1.2M";
  row.tier = alerts::QualityTier::A;
  row.tier_display = "A";
  row.company_name = "Quote \"and\" backslash \\ inc.";
  return row;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string received_at(const std::string& line) {
  simdjson::dom::parser parser;
  std::string_view text;
  EXPECT_EQ(parser.parse(line)["received_at"].get_string().get(text), simdjson::SUCCESS) << line;
  return std::string(text);
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  TempDir dir;
};

TEST_F(RecorderTest, EveryRowAndNewsBecomesAServerMessageLineTheFeedReadsBack) {
  const auto path = dir.path() / "record.jsonl";
  alerts::NewsContext news;
  news.symbol = "ABCD";
  news.has_breaking_news = true;
  news.keywords = {"fda"};
  {
    auto recorder = AlertRecorder::open(path.string(), day_one);
    ASSERT_TRUE(recorder) << recorder.error().message;
    (*recorder)->record(row("ABCD"), day_one);
    (*recorder)->record(news, day_one + 1s);
    (*recorder)->record(row("EFGH"), day_one + 2s);
    (*recorder)->close();
  }
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u);
  auto first = alerts::decode_server_message(lines[0]);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::get<alerts::AlertRow>(*first), row("ABCD"));
  auto second = alerts::decode_server_message(lines[1]);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::get<alerts::NewsContext>(*second), news);
  EXPECT_EQ(received_at(lines[0]), "2026-12-14T23:59:58.125+00:00");
  EXPECT_EQ(received_at(lines[1]), "2026-12-14T23:59:59.125+00:00");
  EXPECT_TRUE(lines[2].starts_with(R"({"type":"Alert","data":{)")) << lines[2];
  // Owner-only.
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecorderTest, AnExistingFileIsAppendedToAndKeepsItsMode) {
  const auto path = dir.write("record.jsonl", "{\"type\":\"Ping\"}\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    auto recorder = AlertRecorder::open(path.string(), day_one);
    ASSERT_TRUE(recorder);
    (*recorder)->record(row("ABCD"), day_one);
  }  // going away writes what is queued too
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"type\":\"Ping\"}");
  EXPECT_TRUE(alerts::decode_server_message(lines[1]));
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(RecorderTest, ADateInThePathStartsAFileEachDay) {
  const std::string pattern = (dir.path() / "alerts-%Y-%m-%d.jsonl").string();
  {
    CapturedLog log(Level::Info);
    auto recorder = AlertRecorder::open(pattern, day_one);
    ASSERT_TRUE(recorder);
    (*recorder)->record(row("LATE"), day_one);
    (*recorder)->record(row("NEXT"), day_one + 2s);  // past midnight
    (*recorder)->record(row("MORE"), day_one + 3s);
    (*recorder)->close();
    const std::vector<std::string> expected = {"Recording alerts to " + (dir.path() / "alerts-2026-12-14.jsonl").string(),
                                               "Recording alerts to " + (dir.path() / "alerts-2026-12-15.jsonl").string()};
    EXPECT_EQ(log.messages(Level::Info), expected);
  }
  EXPECT_EQ(lines_of(dir.path() / "alerts-2026-12-14.jsonl").size(), 1u);
  const auto next = lines_of(dir.path() / "alerts-2026-12-15.jsonl");
  ASSERT_EQ(next.size(), 2u);
  EXPECT_NE(next[0].find("\"NEXT\""), std::string::npos);
}

TEST_F(RecorderTest, AnUnusablePathIsAClearError) {
  struct Case { std::string path; std::string cause; } cases[] = {
      {(dir.path() / "missing" / "record.jsonl").string(), "No such file or directory (os error 2)"},
      {dir.path().string(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto recorder = AlertRecorder::open(c.path, day_one);
    ASSERT_FALSE(recorder) << c.path;
    EXPECT_EQ(recorder.error().message, "Failed to open record file: " + c.path);
    EXPECT_EQ(recorder.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST_F(RecorderTest, AFailedWriteIsLoggedOnceAndStopsOnlyTheRecord) {
  CapturedLog log(Level::Info);
  auto recorder = AlertRecorder::open("/dev/full", day_one);
  ASSERT_TRUE(recorder);
  (*recorder)->record(row("ABCD"), day_one);
  ASSERT_TRUE(log.wait_for(Level::Error, "Recording stopped: cannot write /dev/full: No space left on device (os error 28)"));
  for (int i = 0; i < 100; ++i) (*recorder)->record(row("MORE"), day_one);
  (*recorder)->close();
  EXPECT_EQ(log.messages(Level::Error).size(), 1u);
}

}  // namespace
