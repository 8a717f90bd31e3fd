// System-wide keyboard shortcuts: X11 key grabs on the root window.
#include "global_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "webshell/app.hpp"

namespace webshell::gtk {

namespace {

// The lock keys a grab must not depend on: Caps Lock and Num Lock (Mod2 on
// every usual keyboard map).
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers a combination is made of.
constexpr unsigned kComboMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct KeyName {
  std::uint8_t key;
  KeySym keysym;
  const char* name;
};
constexpr KeyName kKeys[] = {
    {ComboKey::F11, XK_F11, "F11"},
    {ComboKey::Escape, XK_Escape, "Escape"},
    {ComboKey::ArrowLeft, XK_Left, "ArrowLeft"},
    {ComboKey::ArrowRight, XK_Right, "ArrowRight"},
    {ComboKey::ArrowUp, XK_Up, "ArrowUp"},
    {ComboKey::ArrowDown, XK_Down, "ArrowDown"},
};

const KeyName* find_key(std::uint8_t key) {
  for (const auto& k : kKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// The X11 modifier mask of the shell's modifier flags, or nothing when a flag
// has no counterpart.
std::optional<unsigned> x11_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  std::uint32_t known = 0;
  auto map = [&](std::uint32_t flag, unsigned x11) {
    if (modifiers & flag) mask |= x11;
    known |= flag;
  };
  map(KeyModifiers::ALT, Mod1Mask);
  map(KeyModifiers::CONTROL, ControlMask);
  map(KeyModifiers::SHIFT, ShiftMask);
  map(KeyModifiers::SUPER, Mod4Mask);
  map(KeyModifiers::META, Mod4Mask);
  if (modifiers & ~known) return std::nullopt;
  return mask;
}

struct Grab {
  KeyCombo combo;
  KeyCode keycode = 0;
  unsigned mask = 0;
  bool down = false;
};

// The (keycode, mask) pairs grabbed by this process: the X server lets one
// client grab the same key twice without complaint, so a second registration
// is caught here.
std::set<std::pair<KeyCode, unsigned>>& grabbed_in_process() {
  static std::set<std::pair<KeyCode, unsigned>> grabbed;
  return grabbed;
}

void ungrab(Display* dpy, Window root, const Grab& g) {
  for (unsigned variant : kLockVariants) XUngrabKey(dpy, g.keycode, g.mask | variant, root);
}

}  // namespace

std::string describe_combo(const KeyCombo& combo) {
  std::string out;
  if (combo.modifiers & KeyModifiers::CONTROL) out += "Control+";
  if (combo.modifiers & KeyModifiers::ALT) out += "Alt+";
  if (combo.modifiers & KeyModifiers::SHIFT) out += "Shift+";
  if (combo.modifiers & KeyModifiers::SUPER) out += "Super+";
  if (combo.modifiers & KeyModifiers::META) out += "Meta+";
  const KeyName* key = find_key(combo.key);
  out += key ? std::string(key->name) : "key " + std::to_string(combo.key);
  return out;
}

struct GlobalKeys::Impl {
  GdkDisplay* display = nullptr;
  Display* xdisplay = nullptr;
  Window root = 0;
  std::vector<Grab> grabs;
  KeyComboCallback handler;
  bool filtering = false;

  ~Impl() {
    if (filtering) gdk_window_remove_filter(nullptr, &Impl::filter, this);
    for (const auto& g : grabs) {
      ungrab(xdisplay, root, g);
      grabbed_in_process().erase({g.keycode, g.mask});
    }
    if (xdisplay != nullptr) XFlush(xdisplay);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    try {
      return self->on_event(*static_cast<XEvent*>(native));
    } catch (const std::exception& e) {
      write_stderr(std::string("global shortcut handler failed: ") + e.what());
    } catch (...) {
      write_stderr("global shortcut handler failed");
    }
    return GDK_FILTER_REMOVE;
  }

  GdkFilterReturn on_event(const XEvent& ev) {
    if (ev.type != KeyPress && ev.type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (ev.xkey.window != root) return GDK_FILTER_CONTINUE;
    const auto keycode = static_cast<KeyCode>(ev.xkey.keycode);
    if (ev.type == KeyPress) {
      const unsigned mask = ev.xkey.state & kComboMask;
      for (auto& g : grabs) {
        if (g.keycode != keycode || g.mask != mask) continue;
        if (g.down) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
        g.down = true;
        notify(g.combo, ComboState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      return GDK_FILTER_CONTINUE;
    }
    for (auto& g : grabs) {
      if (g.keycode != keycode || !g.down) continue;
      g.down = false;
      notify(g.combo, ComboState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void notify(KeyCombo combo, ComboState state) {
    auto callback = handler;  // a copy: the handler may release these grabs
    if (callback) callback(combo, KeyComboEvent{combo.id, state});
  }
};

GlobalKeys::GlobalKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalKeys::~GlobalKeys() = default;

Result<std::unique_ptr<GlobalKeys>> GlobalKeys::grab(std::vector<KeyCombo> combos, KeyComboCallback handler,
                                                     bool on_loop_thread) {
  if (!on_loop_thread) return make_error("global shortcuts must be registered on the event-loop thread");
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return make_error("global shortcuts need an X11 display");
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->xdisplay = GDK_DISPLAY_XDISPLAY(display);
  impl->root = DefaultRootWindow(impl->xdisplay);
  impl->handler = std::move(handler);

  std::vector<Grab> wanted;
  for (const auto& combo : combos) {
    const KeyName* key = find_key(combo.key);
    if (key == nullptr) return make_error("the key of " + describe_combo(combo) + " is not supported");
    auto mask = x11_modifiers(combo.modifiers);
    if (!mask) return make_error("a modifier of " + describe_combo(combo) + " is not supported");
    KeyCode keycode = XKeysymToKeycode(impl->xdisplay, key->keysym);
    if (keycode == 0) return make_error("the keyboard has no key for " + describe_combo(combo));
    Grab g{combo, keycode, *mask, false};
    bool twice = std::any_of(wanted.begin(), wanted.end(),
                             [&](const Grab& o) { return o.keycode == g.keycode && o.mask == g.mask; });
    if (twice || grabbed_in_process().count({g.keycode, g.mask}) != 0) {
      return make_error(describe_combo(combo) + " is already registered");
    }
    wanted.push_back(g);
  }

  // Presses only while a key is held, no release in between: without it each
  // repeat would look like a release and a new press.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->xdisplay, True, &supported);

  for (const auto& g : wanted) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : kLockVariants) {
      XGrabKey(impl->xdisplay, g.keycode, g.mask | variant, impl->root, False, GrabModeAsync, GrabModeAsync);
    }
    const gint error = gdk_x11_display_error_trap_pop(display);  // waits for the server's answer
    if (error != 0) {
      // Release this combination's variants that did succeed, and the earlier
      // combinations (the destructor of impl does those).
      gdk_x11_display_error_trap_push(display);
      ungrab(impl->xdisplay, impl->root, g);
      gdk_x11_display_error_trap_pop_ignored(display);
      const std::string why = error == BadAccess
                                  ? " is held by another program"
                                  : " cannot be grabbed (X error " + std::to_string(error) + ")";
      return make_error(describe_combo(g.combo) + why);
    }
    impl->grabs.push_back(g);
    grabbed_in_process().insert({g.keycode, g.mask});
  }
  gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
  impl->filtering = true;
  return std::unique_ptr<GlobalKeys>(new GlobalKeys(std::move(impl)));
}

}  // namespace webshell::gtk
