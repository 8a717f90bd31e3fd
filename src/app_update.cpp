#include "app_update.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "webshell/dialog.hpp"
#include "webshell/update/updater.hpp"

namespace client {

namespace {
constexpr const char* NOTHING_NEW = "当前已是最新版本";
constexpr const char* UPDATE_OFFER = "发现新的版本，是否更新？";
constexpr const char* UPDATE_NOW = "立即更新";
constexpr const char* NOT_NOW = "暂不更新";
}  // namespace

webshell::Status check_update(webshell::ClientHandle handle, bool silent) {
  ASSIGN_OR_RETURN(auto updater, webshell::update::updater_service(handle));
  ASSIGN_OR_RETURN(auto release, webshell::update::check_release(updater));

  if (!release.has_value()) {
    if (silent) return {};
    ASSIGN_OR_RETURN(auto dialogs, webshell::dialog_service(handle));
    const webshell::MessageBox notice = webshell::new_message_box(dialogs, NOTHING_NEW);
    (void)webshell::show_blocking(notice);
    return {};
  }

  // A newer version is always offered, silent or not; nothing is fetched
  // before the user agrees.
  ASSIGN_OR_RETURN(auto dialogs, webshell::dialog_service(handle));
  webshell::MessageBox offer = webshell::new_message_box(dialogs, UPDATE_OFFER);
  webshell::message_box_buttons(offer, webshell::MessageButtons::ok_cancel_labeled(UPDATE_NOW, NOT_NOW));
  if (!webshell::show_blocking(offer)) return {};

  // The download shows nothing: the program stays usable meanwhile.
  RETURN_IF_ERROR(webshell::update::fetch_and_install_update(
      *release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {}));
  webshell::update::restart_app(handle);
}

}  // namespace client
