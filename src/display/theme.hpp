#pragma once
// How the table looks: the style of each kind of text and the characters of the
// box. Every view draws through a Theme, so a new view takes its styles from the
// one in force instead of naming colours. "default" is the table's own look.
#include <optional>
#include <string_view>

#include "alerts/enums.hpp"
#include "display/display_settings.hpp"

namespace kavrel_tui {

struct Box {
  std::string_view top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

// Each style is the escape sequences that start it (empty: the terminal's own
// text); `reset` ends every styled span.
struct Theme {
  std::string_view up;       // tier A, HOD breaks, good news, a live source
  std::string_view down;     // LOD breaks, bad news, a lost source
  std::string_view caution;  // tier B, squeezes, neutral news, waiting, problems
  std::string_view dim;      // tier C, times, labels, the column header, the company line, the footer
  std::string_view volume;   // volume accelerations
  std::string_view top;      // top reversals
  std::string_view bottom;   // bottom reversals
  std::string_view frame;    // the box
  std::string_view title;
  std::string_view mark;  // a watched symbol, over its tier's style
  // A selected row, highlighted whole over its own styles, and the sign at its
  // start, for views that let the user pick a row.
  std::string_view selected;
  std::string_view selection_marker;
  std::string_view reset;
  Box box;

  std::string_view of_tier(quorvane_common::alerts::QualityTier tier) const;
  std::string_view of_type(quorvane_common::alerts::AlertType type) const;
  // The headline's style: good at 0.7 and above, bad at -0.7 and below.
  std::string_view of_sentiment(const std::optional<float>& sentiment) const;
};

// `name` Auto is taken as Default here: it is resolved where the environment is known.
Theme make_theme(ThemeName name = ThemeName::Default, bool ascii = false);

// "auto": no colour when NO_COLOR is set (to anything but an empty text).
ThemeName resolve_auto(ThemeName name, bool no_color);

}  // namespace kavrel_tui
