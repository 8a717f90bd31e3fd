// Native message boxes: GTK message dialogs on the event-loop thread.
#include <future>

#include "gtk_runtime.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

GtkWidget* make_dialog(const MessageBox& box) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  const char* icon = "dialog-information-symbolic";
  if (box.kind == MessageKind::Warning) {
    type = GTK_MESSAGE_WARNING;
    icon = "dialog-warning-symbolic";
  }
  if (box.kind == MessageKind::Error) {
    type = GTK_MESSAGE_ERROR;
    icon = "dialog-error-symbolic";
  }
  // No parent: the box blocks only the thread that asked for it.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s", box.message.c_str());
  // GTK 3 message dialogs show no icon of their own kind; the box carries
  // the kind's icon beside its text, as native message boxes do.
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The OK button first, then the cancel button, left to right.
  if (box.buttons.kind == MessageButtons::Kind::OkCancelLabeled) {
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons.ok_label.c_str(), GTK_RESPONSE_OK);
    GtkWidget* cancel =
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    // The labels are shown as given, underscores included.
    gtk_button_set_use_underline(GTK_BUTTON(ok), FALSE);
    gtk_button_set_use_underline(GTK_BUTTON(cancel), FALSE);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Return answers OK, as the box's default button.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  return dialog;
}

// The answer of a box shown without a nested loop, given once: by its
// response, else (false) when the dialog goes unanswered.
class DialogAnswer {
 public:
  std::shared_future<bool> future() { return promise_.get_future().share(); }
  void give(bool ok) {
    if (given_) return;
    given_ = true;
    promise_.set_value(ok);
  }

 private:
  std::promise<bool> promise_;
  bool given_ = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<DialogAnswer*>(data)->give(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

bool GtkRuntime::do_run_message_box(const MessageBox& box) {
  assert_loop_thread("do_run_message_box");
  // Blocks the loop's caller, not the loop: the dialog runs a nested loop.
  gint response = GTK_RESPONSE_CANCEL;
  guarded("message box", [&] {
    GtkWidget* dialog = make_dialog(box);
    response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
  return response == GTK_RESPONSE_OK;
}

std::shared_future<bool> GtkRuntime::do_open_message_box(const MessageBox& box) {
  assert_loop_thread("do_open_message_box");
  // Shown without a nested loop, so that several boxes asked for by several
  // threads are answered independently.
  GtkWidget* dialog = make_dialog(box);
  auto* answer = new DialogAnswer();
  auto future = answer->future();
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), answer,
      [](gpointer data, GClosure*) {
        auto* owned = static_cast<DialogAnswer*>(data);
        owned->give(false);  // destroyed without an answer
        delete owned;
      },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return future;
}

}  // namespace webshell::gtk
