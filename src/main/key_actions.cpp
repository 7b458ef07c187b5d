/*
 * Turns one key press into calls on the alert display. An open search prompt takes the press
 * first; otherwise it is mapped to an action, and movements are split off because they move the
 * table's selection but scroll the detail view and the help. What remains goes through a switch,
 * where an open detail view makes some actions close it first or do nothing. Reloading filters and
 * handing off go through the extras, either of which may be absent, and report back as a notice.
 */
#include "main/key_actions.hpp"

#include "log/log.hpp"

namespace kavrel_tui {
namespace {

constexpr std::string_view target = "kavrel_tui";

// Newest is left out on purpose: it has its own case in act_on_key, which goes live instead of
// moving.
std::optional<Movement> movement_of(InteractiveKey key) {
  switch (key) {
    case InteractiveKey::Down: return Movement::Down;
    case InteractiveKey::Up: return Movement::Up;
    case InteractiveKey::PageDown: return Movement::PageDown;
    case InteractiveKey::PageUp: return Movement::PageUp;
    case InteractiveKey::Oldest: return Movement::Oldest;
    default: return std::nullopt;
  }
}

void reload_filters(AlertDisplay& display, const MainLoopExtras& extras) {
  if (!extras.reload_filter) return;
  auto filter = extras.reload_filter();
  if (!filter) {
    // Returning before set_filter is what keeps the old filter working when the file can't be
    // read.
    quorvane_common::log::warn(target, "Filters not reloaded, the ones in force stay: {}", filter.error());
    display.show_notice("filters kept: " + filter.error(), true);
    return;
  }
  quorvane_common::log::info(target, "Filters reloaded");
  display.set_filter(AlertFilter(*filter));
  display.show_notice("filters reloaded", false);
}

void prompt_key(AlertDisplay& display, const KeyPress& key) {
  if (key.code == KeyCode::Enter) {
    display.prompt_enter();
  } else if (key.code == KeyCode::Backspace) {
    // Any key not named here is swallowed, as act_on_key returns after this call whatever it did.
    // So p or / typed into the prompt is text, not an action.
    display.prompt_erase();
  } else if (key.code == KeyCode::Character && (key.modifiers & (modifier::control | modifier::alt)) == 0) {
    display.prompt_type(key.character);
  }
}

// o and y act on the selected row's symbol.
void act_on_symbol(AlertDisplay& display, const MainLoopExtras& extras, InteractiveKey key) {
  const ShownAlert* shown = display.selected();
  if (!shown) {
    display.show_nothing_selected();
    return;
  }
  // Handled before the hand-off check, so copying works with no command set.
  if (key == InteractiveKey::Copy) {
    display.copy_to_clipboard(shown->row.symbol);
    display.show_notice(shown->row.symbol + " copied", false);
    return;
  }
  if (!extras.handoff) {
    display.show_notice("no [handoff] command is set", true);
    return;
  }
  auto outcome = extras.handoff->hand_off(shown->row);
  display.show_notice(std::move(outcome.notice), outcome.problem);
}

}  // namespace

void act_on_key(AlertDisplay& display, const MainLoopExtras& extras, const KeyPress& key) {
  if (display.prompt_open()) {
    prompt_key(display, key);
    return;
  }
  const std::optional<InteractiveKey> action = interactive_key(key);
  const std::optional<Movement> movement = action ? movement_of(*action) : std::nullopt;
  // Stands before the test for an empty action, so that a key without one, such as x, closes the
  // help too. The closing key is used up: p closes the help and does not pause.
  if (display.screen() == AlertDisplay::Screen::Help) {
    if (movement && display.view_scrolls()) {
      display.scroll_view(*movement);
    } else {
      display.close_view();
    }
    return;
  }
  if (!action) return;
  const bool detail = display.screen() == AlertDisplay::Screen::Detail;
  if (movement) {
    if (detail) {
      display.scroll_view(*movement);
    } else {
      display.move_selection(*movement);
    }
    return;
  }
  switch (*action) {
    case InteractiveKey::Pause: display.set_paused(!display.paused()); break;
    case InteractiveKey::Mute: display.set_muted(!display.muted()); break;
    case InteractiveKey::ReloadFilters: reload_filters(display, extras); break;
    case InteractiveKey::Newest: display.go_live(); break;
    case InteractiveKey::Open:
      if (detail) {
        display.close_view();
      } else {
        display.open_detail();
      }
      break;
    case InteractiveKey::Back:
      if (detail) display.close_view();
      break;
    case InteractiveKey::Search:
      // The prompt opens over the table, so the detail view goes first.
      if (detail) display.close_view();
      display.open_prompt();
      break;
    case InteractiveKey::HandOff:
    case InteractiveKey::Copy: act_on_symbol(display, extras, *action); break;
    case InteractiveKey::Order:
      if (!detail) display.cycle_order();
      break;
    case InteractiveKey::Watch: display.toggle_watch(); break;
    case InteractiveKey::Help: display.show_help(); break;
    // Named instead of a default, so a compiler that warns about unhandled enumerators points here
    // when a key is added.
    case InteractiveKey::Down:
    case InteractiveKey::Up:
    case InteractiveKey::PageDown:
    case InteractiveKey::PageUp:
    case InteractiveKey::Oldest: break;  // movements, above
  }
}

}  // namespace kavrel_tui
