/*
 * Registers three global key combinations with one shared handler and acts on the main window for
 * each press. The handler keeps its own copy of the Alt + right arrow combination from
 * registration and compares whole combinations against it. Full-screen changes are chosen from two
 * live window queries made on each press.
 */
#include "shortcut.hpp"

#include <string>
#include <vector>

namespace client {

using webshell::ComboKey::Escape;
using webshell::ComboKey::F11;

webshell::Status register_shortcuts(const webshell::ClientHandle& app) {
  ASSIGN_OR_RETURN(auto service, webshell::shortcut_service(app));
  // Kept in a local so the same value both joins the registration list and is captured by the
  // handler for comparison.
  const auto back = webshell::KeyCombo::make(webshell::KeyModifiers::ALT, webshell::ComboKey::ArrowRight);
  std::vector<webshell::KeyCombo> combos{
      webshell::KeyCombo::make(webshell::KeyModifiers::NONE, F11),
      webshell::KeyCombo::make(webshell::KeyModifiers::NONE, Escape),
      back,
  };
  return webshell::register_key_combos(
      service, std::move(combos),
      [back](const webshell::ClientHandle& handle, const webshell::KeyCombo& combo,
             const webshell::KeyComboEvent& event) { handle_key_combo(handle, combo, event, back); });
}

void handle_key_combo(const webshell::ClientHandle& app, const webshell::KeyCombo& combo,
                      const webshell::KeyComboEvent& event, const webshell::KeyCombo& back) {
  // Only presses act; releases end here.
  if (event.state == webshell::ComboState::Released) return;
  auto main = webshell::find_window(app, "main");
  if (!main) return;

  // Both answers are taken on every press; a failed question counts as false.
  auto maximizable_answer = webshell::query_window(*main, webshell::WindowQuery::IsMaximizable);
  const bool maximizable = maximizable_answer.ok() && maximizable_answer.value();
  auto fullscreen_answer = webshell::query_window(*main, webshell::WindowQuery::IsFullscreen);
  const bool in_fullscreen = fullscreen_answer.ok() && fullscreen_answer.value();

  // F11 toggles full screen from the queried state, Escape only leaves it; when main is not
  // maximisable, both keys do nothing.
  if (combo.key == F11 && maximizable) {
    if (!webshell::send_window_op(*main, webshell::WindowOp::set_focus())) return;
    if (!webshell::send_window_op(*main, webshell::WindowOp::set_fullscreen(!in_fullscreen))) return;
  } else if (combo.key == Escape && maximizable) {
    if (!webshell::send_window_op(*main, webshell::WindowOp::set_focus())) return;
    if (!webshell::send_window_op(*main, webshell::WindowOp::set_fullscreen(false))) return;
  }

  // Compared as a whole combination, modifiers included, so a bare right arrow would not match.
  if (combo == back) (void)webshell::eval_script(*main, std::string(HISTORY_BACK_SCRIPT));
}

}  // namespace client
