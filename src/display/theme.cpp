/*
 * Builds the colour themes as compile-time constants and picks styles from them by tier, alert
 * type or sentiment. The colourblind and light variants start as copies of the default and
 * override single styles, while the colourless one starts empty. A caller first settles the
 * automatic choice from the environment, then asks for a theme by name and gets its own copy, with
 * the ASCII substitutions applied last.
 */
#include "display/theme.hpp"

#include "display/colours.hpp"

namespace kavrel_tui {
namespace {

using quorvane_common::alerts::AlertType;
using quorvane_common::alerts::QualityTier;

// Each of these characters is three bytes in UTF-8, which is why the box holds string views and
// not chars.
constexpr Box box_drawing{"┌", "┐", "└", "┘", "─", "│"};
constexpr Box ascii_box{"+", "+", "+", "+", "-", "|"};

constexpr Theme default_theme{.up = colour::green,
                              .down = colour::red,
                              .caution = colour::yellow,
                              .dim = colour::dim,
                              .volume = colour::blue,
                              .top = colour::magenta,
                              .bottom = colour::cyan,
                              .frame = colour::cyan,
                              .title = colour::bold,
                              .mark = colour::reverse,
                              .selected = colour::reverse,
                              .selection_marker = "▶",
                              .reset = colour::reset,
                              .box = box_drawing};

// Blue and orange stay apart for every kind of colour blindness; blue no longer
// tells a volume acceleration, sky blue does.
constexpr Theme colourblind_theme = [] {
  // Anything not overridden follows the default, so a change to `default_theme` shows here and in
  // the light theme too.
  Theme theme = default_theme;
  theme.up = colour::blue;
  theme.down = colour::orange;
  theme.volume = colour::bright_cyan;
  return theme;
}();

// On a white background: dark colours, no yellow, and plain text where the
// default theme dims it.
constexpr Theme light_theme = [] {
  Theme theme = default_theme;
  theme.up = colour::dark_green;
  theme.down = colour::dark_red;
  theme.caution = colour::dark_orange;
  // An empty style adds no escape sequence, so this text appears in the terminal's own colour.
  theme.dim = {};
  theme.volume = colour::dark_blue;
  theme.top = colour::dark_magenta;
  theme.bottom = colour::teal;
  theme.frame = colour::dark_blue;
  return theme;
}();

// No colour: bold for what matters, reverse for the mark.
constexpr Theme mono_theme = [] {
  // Starts from empty styles, not from the default, so a style added to Theme later stays
  // colourless here until it is set.
  Theme theme{};
  theme.up = colour::bold;
  theme.down = colour::bold;
  theme.title = colour::bold;
  theme.mark = colour::reverse;
  theme.selected = colour::reverse;
  theme.selection_marker = default_theme.selection_marker;
  theme.reset = colour::reset;
  theme.box = box_drawing;
  return theme;
}();

}  // namespace

std::string_view Theme::of_tier(QualityTier tier) const {
  switch (tier) {
    case QualityTier::A: return up;
    case QualityTier::B: return caution;
    case QualityTier::C: return dim;
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new tier is left unhandled.
  return dim;
}

std::string_view Theme::of_type(AlertType type) const {
  switch (type) {
    case AlertType::HodBreak: return up;
    case AlertType::LodBreak: return down;
    case AlertType::VolumeAcceleration: return volume;
    case AlertType::TopReversal: return top;
    case AlertType::BottomReversal: return bottom;
    case AlertType::Squeeze:
    case AlertType::MicroSqueeze: return caution;
  }
  return caution;
}

std::string_view Theme::of_sentiment(const std::optional<float>& sentiment) const {
  // Both bounds are inclusive. A missing sentiment, or a NaN, fails both tests and gets the
  // neutral style.
  if (sentiment && *sentiment >= 0.7f) return up;
  if (sentiment && *sentiment <= -0.7f) return down;
  return caution;
}

Theme make_theme(ThemeName name, bool ascii) {
  Theme theme = default_theme;
  switch (name) {
    case ThemeName::Default:
    case ThemeName::Auto: break;
    case ThemeName::Colourblind: theme = colourblind_theme; break;
    case ThemeName::Light: theme = light_theme; break;
    case ThemeName::Mono: theme = mono_theme; break;
  }
  // Applied after the theme is chosen, since choosing replaces the whole struct and would undo
  // these substitutions.
  if (ascii) {
    theme.box = ascii_box;
    theme.selection_marker = ">";
  }
  return theme;
}

// An explicit theme name wins over `no_color`. Call this before make_theme, which has no knowledge
// of the environment and would give Auto the coloured default.
ThemeName resolve_auto(ThemeName name, bool no_color) {
  if (name != ThemeName::Auto) return name;
  return no_color ? ThemeName::Mono : ThemeName::Default;
}

}  // namespace kavrel_tui
