#pragma once
// The newest news context of each symbol that a kept row has, for the detail
// view. A symbol's context goes when its last row leaves the list, so what is
// kept stays bounded by the list's cap.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "alerts/news_context.hpp"

namespace kavrel_tui {

class KeptNews {
 public:
  void row_added(const std::string& symbol);
  void row_dropped(const std::string& symbol);
  // Kept only while a row of its symbol is; the symbol is compared as rows hold it.
  void keep(quorvane_common::alerts::NewsContext context);
  const quorvane_common::alerts::NewsContext* find(const std::string& symbol) const;

 private:
  struct Symbol {
    std::size_t rows = 0;
    std::optional<quorvane_common::alerts::NewsContext> news;
  };
  std::unordered_map<std::string, Symbol> symbols_;
};

}  // namespace kavrel_tui
