// Probe of the global shortcuts: keys_probe [--stay] COMBO... (F11, Escape, alt+Right,
// ctrl+shift+Up, ...). Prints "registered" or "error: ..." (exit 3), then one
// line "Pressed ID" or "Released ID" for each call of the handler, until
// SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <iostream>
#include <map>
#include <sstream>

#include "global_keys.hpp"

namespace {

using namespace webshell;

KeyCombo parse(const std::string& text) {
  static const std::map<std::string, std::uint32_t> mods = {{"alt", KeyModifiers::ALT},
                                                            {"ctrl", KeyModifiers::CONTROL},
                                                            {"shift", KeyModifiers::SHIFT},
                                                            {"super", KeyModifiers::SUPER},
                                                            {"meta", KeyModifiers::META}};
  static const std::map<std::string, std::uint8_t> keys = {
      {"F11", ComboKey::F11},          {"Escape", ComboKey::Escape}, {"Left", ComboKey::ArrowLeft},
      {"Right", ComboKey::ArrowRight}, {"Up", ComboKey::ArrowUp},    {"Down", ComboKey::ArrowDown}};
  std::uint32_t modifiers = 0;
  std::stringstream in(text);
  std::string part, last;
  while (std::getline(in, part, '+')) {
    if (!last.empty()) modifiers |= mods.at(last);
    last = part;
  }
  auto key = keys.find(last);
  // An unknown name becomes a key number the shell does not map (for the error path).
  return KeyCombo::make(modifiers,
                        key != keys.end() ? key->second : static_cast<std::uint8_t>(std::stoi(last)));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // --stay: keep the X connection after a failed registration (so that the
  // server does not release leftovers on exit).
  const bool stay = argc > 1 && std::string(argv[1]) == "--stay";
  std::vector<KeyCombo> combos;
  for (int i = stay ? 2 : 1; i < argc; ++i) combos.push_back(parse(argv[i]));
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto keys = gtk::GlobalKeys::grab(combos, [](const KeyCombo&, const KeyComboEvent& event) {
    std::cout << (event.state == ComboState::Pressed ? "Pressed " : "Released ") << event.id << std::endl;
  });
  if (!keys) {
    std::cout << "error: " << keys.error().message << std::endl;
    if (stay) gtk_main();
    return 3;
  }
  std::cout << "registered" << std::endl;
  gtk_main();
  keys->reset();
  return 0;
}
