// Owning pointers for what GLib, GDK and WebKitGTK hand out: each releases
// its object once, the way the library asks, when it goes.
//
//   GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(...));  // a reference we own
//   auto kept = new_ref(borrowed_view);                          // a new reference to a borrowed object
//   GCharPtr text(g_markup_escape_text(...));                     // memory from g_malloc
#pragma once

#include <gdk/gdk.h>
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace webshell::gtk {

namespace detail {
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};
}  // namespace detail

// One reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, detail::Releaser<g_object_unref>>;

// A new reference to a GObject that someone else owns.
template <class T>
GObjectPtr<T> new_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Memory from g_malloc: strings and arrays.
template <class T>
using GMemoryPtr = std::unique_ptr<T, detail::Releaser<g_free>>;
using GCharPtr = GMemoryPtr<gchar>;

using GBytesPtr = std::unique_ptr<GBytes, detail::Releaser<g_bytes_unref>>;
using GPtrArrayPtr = std::unique_ptr<GPtrArray, detail::Releaser<g_ptr_array_unref>>;
using GUriPtr = std::unique_ptr<GUri, detail::Releaser<g_uri_unref>>;
using GdkEventPtr = std::unique_ptr<GdkEvent, detail::Releaser<gdk_event_free>>;

using UserScriptPtr = std::unique_ptr<WebKitUserScript, detail::Releaser<webkit_user_script_unref>>;
using ScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, detail::Releaser<webkit_script_message_reply_unref>>;

// New references to the boxed objects that someone else owns.
inline UserScriptPtr new_ref(WebKitUserScript* script) {
  return UserScriptPtr(webkit_user_script_ref(script));
}
inline ScriptMessageReplyPtr new_ref(WebKitScriptMessageReply* reply) {
  return ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply));
}

// The out-parameter of a call that may fail with a GError, freed with it:
//   GErrorSlot error;
//   if (!g_some_call(..., error.out())) use(error.message());
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ && error_->message ? error_->message : "?"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace webshell::gtk
