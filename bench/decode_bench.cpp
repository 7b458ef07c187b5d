// Strict typed decoding against simdjson's DOM parse of the same bytes, the
// floor: a DOM parse validates and indexes everything but builds no record. For
// comparison, the decoding a C++ programmer would otherwise reach for: Boost.JSON
// parsing into its value tree and converting that with value_to through the same
// Boost.Describe member lists (linked by this benchmark only).
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "alerts/convert.hpp"
#include "alerts/decode.hpp"
#include "alerts/encode.hpp"

// Boost.JSON's conversions of the alert's own types, found by argument-dependent
// lookup: what a program using value_to would write for them.
namespace quorvane_common::alerts {

using boost::json::result;
using boost::json::try_value_to_tag;

boost::system::error_code refused() { return boost::json::make_error_code(boost::json::error::exhausted_variants); }

result<Instant> tag_invoke(const try_value_to_tag<Instant>&, const boost::json::value& value) {
  Instant instant;
  const auto* text = value.if_string();
  if (!text || !parse_rfc3339(*text, instant)) return refused();
  return instant;
}

template <class E>
  requires json::Enumeration<E>
result<E> tag_invoke(const try_value_to_tag<E>&, const boost::json::value& value) {
  const auto* text = value.if_string();
  if (!text) return refused();
  const auto names = json::enum_names<E>;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *text) return static_cast<E>(i);
  return refused();
}

// The details union is tagged by a "type" key beside the members, which
// value_to's own conversion of a described class (every key a member) refuses.
template <class R>
result<R> members_from(const boost::json::object& object) {
  R record;
  bool ok = true;
  boost::mp11::mp_for_each<json::members_of<R>>([&](auto member) {
    auto& out = record.*member.pointer;
    using M = std::remove_cvref_t<decltype(out)>;
    if (const auto* found = object.if_contains(member.name)) {
      auto converted = boost::json::try_value_to<M>(*found);
      if (converted) out = std::move(*converted);
      else ok = false;
    } else if constexpr (!json::is_optional<M>) {
      ok = false;
    }
  });
  if (!ok) return refused();
  return record;
}

result<AlertDetails> tag_invoke(const try_value_to_tag<AlertDetails>&, const boost::json::value& value) {
  const auto* object = value.if_object();
  const auto* type = object ? object->if_contains("type") : nullptr;
  if (!type || !type->is_string()) return refused();
  result<AlertDetails> details = refused();
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<AlertDetails>>>([&](auto i) {
    using A = std::variant_alternative_t<i, AlertDetails>;
    if (type->get_string() != A::tag) return;
    if (auto alternative = members_from<A>(*object)) details = AlertDetails(std::move(*alternative));
  });
  return details;
}

}  // namespace quorvane_common::alerts

// Boost.JSON 1.81 leaves described classes with bases out by default and lets a
// program opt them in.
template <>
struct boost::json::is_described_class<quorvane_common::alerts::EvaluatedAlert> : std::true_type {};

namespace {

using namespace quorvane_common::alerts;

// A typical evaluated alert as published, every optional member present.
const std::string evaluated_alert = R"json({"symbol":"NVAX","timestamp":"2024-03-01T09:31:12.482913-05:00","alert_type":"hod_break","price":12.87,"volume":4823115,"volume_ratio":6.42,"session":"regular","details":{"type":"hod_break","previous_hod":12.64,"percent_above_hod":1.82,"break_count":3,"bar_timestamp":"2024-03-01T14:31:00Z","first_break_ts":"2024-03-01T14:29:41.250Z","acceleration_ratio":2.35},"data_source":"polygon_sip","quality_tier":"A","company_name":"Novavax, Inc.","industry":"Biological Products (No Diagnostic Substances)","sector":"Healthcare","avg_volume":2811402,"gap_percent":8.74,"previous_close":11.42,"session_open":12.05,"short_percent":18.6,"market_cap":1843000000.0,"country":"US","float_shares":140211000,"true_hod":12.91,"watchlist_source":"premarket_gappers","reverse_split_date":"2019-05-10T00:00:00Z","is_etf":false,"shortable_indicator":1.5,"shortable_shares":2400000,"dollar_volume":62073490.05,"has_breaking_news":true,"breaking_news_keywords":["fda","approval","vaccine","emergency use"],"news_sentiment":0.82,"latest_news_ts":"2024-03-01T14:12:05Z","news_headline":"Novavax receives FDA emergency use authorization for updated COVID-19 vaccine formula","is_contract_news":false,"subscription_type":"premium","recommendation":"TAKE","confidence_score":0.87,"total_points":14,"historical_win_rate":0.64,"sample_size":212,"reasoning":["Third HOD break in 90 seconds with accelerating volume","Relative volume 6.4x on breaking FDA news","Float under 150M with 18.6% short interest","Gap held above session open"],"evaluation_latency_us":412})json";

// A typical "Alert" message of the streaming transports: the same alert as a row.
const std::string alert_message = [] {
  const auto alert = decode_evaluated_alert(evaluated_alert);
  if (!alert) {
    std::fprintf(stderr, "the benchmark's alert does not decode: %s\n", alert.error().c_str());
    std::abort();
  }
  return encode_server_message(to_alert_row(*alert));
}();

template <class Decode>
void decode(benchmark::State& state, const std::string& text, Decode decode_text) {
  for (auto _ : state) {
    auto result = decode_text(text);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void dom_parse(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded{text};
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("DOM parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// For reference: every value of the same bytes visited once through simdjson's
// On-Demand API, with nothing checked beyond what the API checks and no record
// built. It shows what a walk of On-Demand values costs before any typing.
bool visit(simdjson::ondemand::value value, std::size_t& sum) {
  namespace od = simdjson::ondemand;
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field) || !visit(field.value(), sum)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      for (auto entry : array) {
        od::value element;
        if (std::move(entry).get(element) || !visit(element, sum)) return false;
      }
      return true;
    }
    case od::json_type::number: {
      double number = 0;
      sum += static_cast<std::size_t>(value.get_double().get(number) == simdjson::SUCCESS);
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      sum += text.size();
      return true;
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case od::json_type::null: return true;
  }
  return true;
}

void on_demand_walk(benchmark::State& state, const std::string& text) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded{text};
  for (auto _ : state) {
    simdjson::ondemand::document document;
    simdjson::ondemand::value root;
    std::size_t sum = 0;
    if (parser.iterate(padded).get(document) || document.get_value().get(root) || !visit(root, sum))
      state.SkipWithError("On-Demand walk failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EvaluatedAlert_Decode(benchmark::State& state) { decode(state, evaluated_alert, decode_evaluated_alert); }
void BM_EvaluatedAlert_BoostJson(benchmark::State& state) {
  for (auto _ : state) {
    auto alert = boost::json::try_value_to<EvaluatedAlert>(boost::json::parse(evaluated_alert));
    if (!alert) state.SkipWithError("Boost.JSON's conversion failed");
    benchmark::DoNotOptimize(alert);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * evaluated_alert.size()));
}
void BM_EvaluatedAlert_DomParse(benchmark::State& state) { dom_parse(state, evaluated_alert); }
void BM_AlertMessage_Decode(benchmark::State& state) { decode(state, alert_message, decode_server_message); }
void BM_AlertMessage_DomParse(benchmark::State& state) { dom_parse(state, alert_message); }
void BM_EvaluatedAlert_OnDemandWalk(benchmark::State& state) { on_demand_walk(state, evaluated_alert); }

// Repeated, and the least time of the repetitions kept: these machines are
// shared, and interference only ever adds time.
BENCHMARK(BM_EvaluatedAlert_Decode)->Repetitions(15);
BENCHMARK(BM_EvaluatedAlert_DomParse)->Repetitions(15);
BENCHMARK(BM_AlertMessage_Decode)->Repetitions(15);
BENCHMARK(BM_AlertMessage_DomParse)->Repetitions(15);
BENCHMARK(BM_EvaluatedAlert_OnDemandWalk)->Repetitions(15);
BENCHMARK(BM_EvaluatedAlert_BoostJson)->Repetitions(15);

// Shows the aggregates of the repetitions and keeps each benchmark's least CPU
// time per record.
class LeastTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        aggregates.push_back(run);
      } else if (!run.error_occurred) {
        const double time = run.GetAdjustedCPUTime();
        const auto [it, added] = least.emplace(run.run_name.function_name, time);
        if (!added && time < it->second) it->second = time;
      }
    }
    if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
  }
  std::map<std::string, double> least;  // ns per record
};

}  // namespace

int main(int argc, char** argv) {
  // The comparison counts only if Boost.JSON builds the same record.
  const auto ours = decode_evaluated_alert(evaluated_alert);
  const auto theirs = boost::json::try_value_to<EvaluatedAlert>(boost::json::parse(evaluated_alert));
  if (!ours || !theirs || *ours != *theirs) {
    std::fprintf(stderr, "Boost.JSON's conversion does not give the same record\n");
    return 1;
  }
  // Repetitions of the decode and of its floor take turns, so that a noisy spell
  // on the shared machine falls on both instead of on one of them.
  std::vector<char*> args{argv, argv + argc};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  LeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nLeast CPU time of the repetitions, per record:\n");
  const struct {
    const char* record;
    std::size_t size;
  } records[] = {{"EvaluatedAlert", evaluated_alert.size()}, {"AlertMessage", alert_message.size()}};
  for (const auto& [record, size] : records) {
    const auto decode = reporter.least.find(std::string{"BM_"} + record + "_Decode");
    const auto dom = reporter.least.find(std::string{"BM_"} + record + "_DomParse");
    if (decode == reporter.least.end() || dom == reporter.least.end()) continue;
    std::printf("%-15s %5zu bytes  decode %6.0f ns (%5.0f MB/s)  DOM parse %6.0f ns (%5.0f MB/s)  ratio %.2f (guard <= 2.0)\n",
                record, size, decode->second, size * 1e3 / decode->second, dom->second, size * 1e3 / dom->second,
                decode->second / dom->second);
    const auto walk = reporter.least.find(std::string{"BM_"} + record + "_OnDemandWalk");
    if (walk != reporter.least.end())
      std::printf("%-15s %5zu bytes  untyped On-Demand walk %6.0f ns, ratio to the DOM parse %.2f\n", record, size,
                  walk->second, walk->second / dom->second);
    const auto boost_json = reporter.least.find(std::string{"BM_"} + record + "_BoostJson");
    if (boost_json != reporter.least.end())
      std::printf("%-15s %5zu bytes  Boost.JSON parse + value_to %6.0f ns, %.2f x kavrel's decode\n", record, size,
                  boost_json->second, boost_json->second / decode->second);
  }
  benchmark::Shutdown();
}
