// The tray icon with its menu, on an X11 system tray (freedesktop.org system
// tray protocol, through GtkStatusIcon).
//
// - The image is a copy of the RGBA picture the TraySpec carries; the tooltip is plain text.
// - The menu shows the entries in the order given, without mnemonics; check
//   entries invert their own mark on every selection, before the selection
//   handler runs. It opens on a right click, and on a left click too only when
//   the TraySpec asks for it (left_click_opens_menu); it opens when the
//   button is released.
// - Pointer events on the icon: Click with Down on a press and Up on a
//   release of the left, middle or right button, DoubleClick (Down) on the
//   second press of a double click (after its own Click Down), Enter, Move
//   and Leave; other buttons are not reported. A button release that opens
//   the menu is reported before the menu opens.
// - The icon exists from build on, whether or not a tray host runs: it docks
//   into the host that owns the system-tray selection, into one that appears
//   later (a panel started after the program), and again into a host that
//   restarts. Without a host nothing is shown. Building never waits for one.
//
// Use, on the event-loop thread after gtk_init (the shell's Runtime sees
// to the thread):
//
//   auto entry = webshell::gtk::check_menu_entry(std::move(entry));
//   auto menu = webshell::gtk::check_tray_menu(std::move(entries));
//   ASSIGN_OR_RETURN(auto icon, webshell::gtk::TrayIcon::build(spec, {
//       .on_menu_selection = [app, h = spec.on_menu_selection](const MenuSelection& s) { if (h) h(app, s); },
//       .on_pointer_event = [ref = TrayRef{app, spec.id}, h = spec.on_pointer_event](
//                               const TrayPointerEvent& e) { if (h) h(ref, e); }}));
//   keep icon for as long as the icon is to be shown;
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/tray.hpp"

namespace webshell::gtk {

// A menu entry as the shell makes it: fails for an accelerator (a tray menu
// here has no keyboard accelerators).
Result<MenuEntry> check_menu_entry(MenuEntry entry);
// A menu of entries in display order: fails when two entries have the same id.
Result<TrayMenu> check_tray_menu(std::vector<MenuEntry> entries);

struct TrayCallbacks {
  std::function<void(const MenuSelection& selection)> on_menu_selection;
  std::function<void(const TrayPointerEvent& event)> on_pointer_event;
};

class TrayIcon {
 public:
  // Shows the icon (in whichever tray host there is or comes) until the
  // TrayIcon is destroyed. Fails without an X11 display, for an id already
  // shown by another live TrayIcon, for a menu with a repeated id and for an
  // image whose pixels do not match its size.
  static Result<std::unique_ptr<TrayIcon>> build(const TraySpec& spec, TrayCallbacks callbacks);

  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const;
  // The mark of a check entry, or nothing when no check entry has that id.
  std::optional<bool> checked(std::string_view entry_id) const;
  // The X window that shows the icon in the tray (a new one after a tray
  // host has gone).
  unsigned long x11_window() const;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webshell::gtk
