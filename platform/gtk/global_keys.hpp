// System-wide keyboard shortcuts on X11.
//
// Each combination is a passive key grab on the root window, made through
// GDK's X display in all four lock-key variants (none, Caps Lock, Num Lock,
// both), so that it fires whichever window has the focus and whatever the
// lock keys are. Every key that gives the combination's key symbol is
// grabbed, and the grabs follow the keyboard map when it changes (another
// keyboard, xmodmap, setxkbmap). A GDK event filter turns the grabbed key
// events into calls of one handler, on the event-loop thread:
// - Pressed once per press: the auto-repeat of a held key is swallowed (the
//   X server is asked for detectable auto-repeat, so a held key sends presses
//   only, and presses after the first are ignored until the release);
// - Released when the combination's key is let go, matched by key alone: the
//   modifier may be let go first (the Alt key's own release also arrives).
// The press handler runs inside a UserTimeScope with the press's time.
//
// Use, on the event-loop thread after gtk_init (the shell's Runtime sees to
// the thread):
//
//   ASSIGN_OR_RETURN(auto keys, webshell::gtk::GlobalKeys::grab(
//       std::move(combos),
//       [app, handler](const KeyCombo& combo, const KeyComboEvent& event) { handler(app, combo, event); }));
//   keep keys for as long as the combinations stay registered;
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/shortcut.hpp"

namespace webshell::gtk {

using KeyComboCallback = std::function<void(const KeyCombo& combo, const KeyComboEvent& event)>;

class GlobalKeys {
 public:
  // Grabs every combination, or none: fails (and releases what it grabbed)
  // without an X11 display, for a key or modifier
  // that has no X11 counterpart here, for a combination given twice or
  // already registered in this process, and when another program holds one
  // of them (the X server's BadAccess).
  static Result<std::unique_ptr<GlobalKeys>> grab(std::vector<KeyCombo> combos, KeyComboCallback handler);

  ~GlobalKeys();  // releases the grabs
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  struct Impl;

 private:
  explicit GlobalKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "Alt+ArrowRight", "F11": a combination as errors name it.
std::string describe_combo(const KeyCombo& combo);

}  // namespace webshell::gtk
