// The tray icon with its menu.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/icon.hpp"

namespace webshell {

struct MenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;
  bool checkable = false;  // a check entry
  // The start mark of a check entry; in a built tray the mark is inverted on each selection before
  // on_menu_selection runs.
  bool checked = false;
  std::optional<std::string> accelerator;
};

struct TrayMenu {
  std::vector<MenuEntry> entries;  // display order
};

struct MenuSelection {
  std::string id;
};

enum class TrayEventKind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };

struct TrayPointerEvent {
  std::string id;
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState button_state = ButtonState::Up;
  double x = 0, y = 0;  // pointer position
};

// The result of build_tray, and the first argument that a pointer handler receives.
struct TrayRef {
  ClientHandle app;
  std::string id;
};

using MenuSelectionHandler = std::function<void(const ClientHandle& app, const MenuSelection& selection)>;
using TrayPointerHandler = std::function<void(const TrayRef& tray, const TrayPointerEvent& event)>;

// Built by new_tray and filled in by the tray_... setters; build_tray takes it by value, together
// with the handlers, so the spec is used up by that call.
struct TraySpec {
  std::string id;
  std::optional<std::string> tooltip;
  // IconImage only refers to its pixels, so the spec does not keep them alive.
  std::optional<IconImage> icon;
  std::optional<TrayMenu> menu;
  bool left_click_opens_menu = true;
  MenuSelectionHandler on_menu_selection;
  TrayPointerHandler on_pointer_event;
};

// Both entry makers and new_tray_menu can fail: runtime.hpp lets tray operations run on the
// event-loop thread only and answers an error elsewhere.
Result<MenuEntry> new_menu_entry(const ClientHandle& app, std::string id, std::string label, bool enabled,
                                 std::optional<std::string> accelerator);
Result<MenuEntry> new_check_entry(const ClientHandle& app, std::string id, std::string label, bool enabled,
                                  bool checked, std::optional<std::string> accelerator);
Result<TrayMenu> new_tray_menu(const ClientHandle& app, std::vector<MenuEntry> entries);

// Takes no client handle and cannot fail; errors come only when build_tray runs.
TraySpec new_tray(std::string id);
void tray_tooltip(TraySpec& spec, std::string tooltip);
void tray_image(TraySpec& spec, IconImage icon);
void tray_menu(TraySpec& spec, TrayMenu menu);
void tray_left_click_opens_menu(TraySpec& spec, bool opens);
void tray_on_menu_selection(TraySpec& spec, MenuSelectionHandler handler);
void tray_on_pointer_event(TraySpec& spec, TrayPointerHandler handler);

// Shows the icon in the notification area until the program ends. The menu's
// check entries invert their mark on each selection before the handler runs.
Result<TrayRef> build_tray(TraySpec spec, const ClientHandle& app);

}  // namespace webshell
