// Probe of the tray icon: tray_probe [--left-opens-menu]
// Builds the client's tray (id "tray", eight entries with "mute" a check
// entry) with a 32 x 32 test image and prints "built WINDOW" or
// "error: ..." (exit 4), then one line for each event until SIGTERM:
//   pointer KIND BUTTON STATE        (Click Left Down, Enter Left Up, ...)
//   select ID checked=0|1|-          (the mark as the handler sees it)

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "tray_icon.hpp"

namespace {

using namespace webshell;

const char* kind_name(TrayEventKind k) {
  switch (k) {
    case TrayEventKind::Click:
      return "Click";
    case TrayEventKind::DoubleClick:
      return "DoubleClick";
    case TrayEventKind::Enter:
      return "Enter";
    case TrayEventKind::Move:
      return "Move";
    case TrayEventKind::Leave:
      return "Leave";
  }
  return "?";
}

const char* button_name(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return "Left";
    case MouseButton::Right:
      return "Right";
    case MouseButton::Middle:
      return "Middle";
  }
  return "?";
}

std::unique_ptr<gtk::TrayIcon> g_icon;

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const bool left_opens_menu = argc > 1 && std::strcmp(argv[1], "--left-opens-menu") == 0;

  // A recognisable picture: a blue square with a white diagonal.
  static std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
      const bool line = x == y || x == y + 1;
      p[0] = line ? 255 : 30;
      p[1] = line ? 255 : 90;
      p[2] = line ? 255 : 200;
      p[3] = 255;
    }
  }

  struct E {
    const char* id;
    const char* label;
    bool check;
  };
  const E entries[] = {{"official_website", "Morvex官网", false},
                       {"contact_us", "客服中心", false},
                       {"full_screen", "全屏模式", false},
                       {"mute", "静音模式", true},
                       {"refresh", "刷新", false},
                       {"help", "使用帮助", false},
                       {"version", "版本 1.0.6(检查更新)", false},
                       {"quit", "退出", false}};
  std::vector<MenuEntry> made;
  for (const auto& e : entries) {
    auto entry = gtk::check_menu_entry(MenuEntry{e.id, e.label, true, e.check, false, std::nullopt});
    if (!entry) {
      std::cout << "error: " << entry.error().message << std::endl;
      return 4;
    }
    made.push_back(*entry);
  }
  auto menu = gtk::check_tray_menu(made);
  if (!menu) {
    std::cout << "error: " << menu.error().message << std::endl;
    return 4;
  }

  TraySpec spec = new_tray("tray");
  tray_tooltip(spec, "Zelqa游戏");
  tray_image(spec, IconImage{32, 32, pixels});
  tray_menu(spec, *menu);
  tray_left_click_opens_menu(spec, left_opens_menu);
  auto icon = gtk::TrayIcon::build(
      spec, {.on_menu_selection =
                 [](const MenuSelection& s) {
                   auto mark = g_icon->checked(s.id);
                   std::cout << "select " << s.id << " checked=" << (mark ? (*mark ? "1" : "0") : "-")
                             << std::endl;
                 },
             .on_pointer_event =
                 [](const TrayPointerEvent& e) {
                   std::cout << "pointer " << kind_name(e.kind) << " " << button_name(e.button) << " "
                             << (e.button_state == ButtonState::Down ? "Down" : "Up") << std::endl;
                 }});
  if (!icon) {
    std::cout << "error: " << icon.error().message << std::endl;
    return 4;
  }
  g_icon = std::move(*icon);
  std::cout << "built " << g_icon->x11_window() << std::endl;
  gtk_main();
  g_icon.reset();
  return 0;
}
