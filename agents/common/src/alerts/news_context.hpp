/*
 * Holds a symbol's news state together with the articles behind it, as plain values described for
 * the generic JSON code. Because array form identifies members by position alone, the order in the
 * structs and describe lists is part of the data format.
 */
#pragma once
// News bearing on one symbol, sent by the streaming transports. Both records are
// also accepted in JSON array form, members in declaration order.
#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/traits.hpp"
#include "alerts/time.hpp"

namespace quorvane_common::alerts {

struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  Instant article_time;
  std::vector<std::string> matched_keywords;
  bool operator==(const NewsContextArticle&) const = default;
};
// Inserting or reordering a member here shifts the meaning of the later array elements.
BOOST_DESCRIBE_STRUCT(NewsContextArticle, (), (provider, article_id, headline, article_time, matched_keywords))

struct NewsContext {
  std::string symbol;
  Instant timestamp;
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  // Absent means no sentiment is known, which is different from a sentiment of 0.
  std::optional<float> news_sentiment;
  bool operator==(const NewsContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(NewsContext, (),
                      (symbol, timestamp, has_breaking_news, articles, lookback_minutes, keywords, news_sentiment))

}  // namespace quorvane_common::alerts

namespace quorvane_common::json {
template <>
inline constexpr std::string_view record_name<alerts::NewsContextArticle> = "NewsContextArticle";
template <>
inline constexpr std::string_view record_name<alerts::NewsContext> = "NewsContext";
// Set separately for the nested article, since the flag belongs to one record type and is not
// inherited from its container.
template <>
inline constexpr bool array_form<alerts::NewsContextArticle> = true;
template <>
inline constexpr bool array_form<alerts::NewsContext> = true;
}  // namespace quorvane_common::json
