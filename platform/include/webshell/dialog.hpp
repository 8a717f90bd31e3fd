// Native message boxes of the "dialog" service.
#pragma once

#include <cstdint>
#include <string>

#include "webshell/app.hpp"

namespace webshell {

enum class MessageKind : std::uint8_t { Info, Warning, Error };

struct MessageButtons {
  enum class Kind : std::uint8_t { Ok, OkCancelLabeled };
  Kind kind = Kind::Ok;
  std::string ok_label;      // OkCancelLabeled
  std::string cancel_label;  // OkCancelLabeled

  static MessageButtons ok() { return {}; }
  static MessageButtons ok_cancel_labeled(std::string ok, std::string cancel) {
    return {Kind::OkCancelLabeled, std::move(ok), std::move(cancel)};
  }
  bool operator==(const MessageButtons&) const = default;
};

struct DialogService {
  ClientHandle app;
};

// Title (default: the package name), message, kind (Info), buttons (Ok); no parent.
struct MessageBox {
  ClientHandle app;
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons;
};

Result<DialogService> dialog_service(const ClientHandle& app);
MessageBox new_message_box(const DialogService& service, std::string message);
void message_box_buttons(MessageBox& box, MessageButtons buttons);
void message_box_kind(MessageBox& box, MessageKind kind);
void message_box_title(MessageBox& box, std::string title);

// Shows the box and blocks the calling thread (any thread) until it closes.
// True only for the OK button; cancel, the close box and a box that fails to
// appear answer false.
bool show_blocking(const MessageBox& box);

}  // namespace webshell
