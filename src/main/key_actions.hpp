#pragma once
// What the keys of display.interactive do, by the view on screen: the search
// prompt takes a symbol's characters first, the help closes on any key but a
// scroll key it needs, and every other key acts on the table or the detail view.
// The quit keys never come here: the main loop takes them before anything else.
#include "display/alert_display.hpp"
#include "main/keys.hpp"
#include "main/main_loop.hpp"

namespace kavrel_tui {

void act_on_key(AlertDisplay& display, const MainLoopExtras& extras, const KeyPress& key);

}  // namespace kavrel_tui
