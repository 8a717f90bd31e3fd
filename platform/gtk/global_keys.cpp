// System-wide keyboard shortcuts: X11 key grabs on the root window.
#include "global_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "glib_ptr.hpp"
#include "user_time.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

// The modifiers a combination is made of.
constexpr unsigned kComboMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The lock keys a grab must not depend on: Caps Lock and Num Lock, whose
// modifier the keyboard map tells (Mod2 on every usual one).
std::vector<unsigned> lock_variants(Display* dpy) {
  unsigned num_lock = XkbKeysymToModifiers(dpy, XK_Num_Lock) & ~kComboMask & ~LockMask;
  if (num_lock == 0) num_lock = Mod2Mask;
  return {0, LockMask, num_lock, LockMask | num_lock};
}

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

// Every key of the keyboard that gives `keysym` without a level modifier,
// in any group: a keyboard may have two keys for it, and a new keyboard map
// may move it to another key.
std::vector<KeyCode> keycodes_of(GdkDisplay* display, KeySym keysym) {
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  std::vector<KeyCode> out;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), static_cast<guint>(keysym),
                                        &entries, &count)) {
    GMemoryPtr<GdkKeymapKey> owned(entries);
    for (gint i = 0; i < count; ++i) {
      if (entries[i].level != 0 || entries[i].keycode < 8 || entries[i].keycode > 255) continue;
      out.push_back(static_cast<KeyCode>(entries[i].keycode));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct Grab {
  KeyCombo combo;
  KeySym keysym = 0;
  unsigned mask = 0;
  std::vector<KeyCode> keycodes;  // grabbed now
  bool down = false;
};

// The (keycode, mask) pairs grabbed by this process: the X server lets one
// client grab the same key twice without complaint, so a second registration
// is caught here.
std::set<std::pair<KeyCode, unsigned>>& grabbed_in_process() {
  static std::set<std::pair<KeyCode, unsigned>> grabbed;
  return grabbed;
}

void ungrab_key(Display* dpy, Window root, KeyCode keycode, unsigned mask,
                const std::vector<unsigned>& locks) {
  for (unsigned variant : locks) XUngrabKey(dpy, keycode, mask | variant, root);
}

// Grabs one key in every lock variant, or none of them: 0, or the X error
// (BadAccess when another program holds it). Waits for the server's answer.
int grab_key(GdkDisplay* display, Window root, KeyCode keycode, unsigned mask,
             const std::vector<unsigned>& locks) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned variant : locks)
    XGrabKey(dpy, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
  const gint error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    gdk_x11_display_error_trap_push(display);
    ungrab_key(dpy, root, keycode, mask, locks);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  return error;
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
  std::vector<unsigned> locks;
  std::vector<Grab> grabs;
  KeyComboCallback handler;
  bool filtering = false;
  gulong keys_changed = 0;

  ~Impl() {
    if (keys_changed != 0) g_signal_handler_disconnect(gdk_keymap_get_for_display(display), keys_changed);
    if (filtering) gdk_window_remove_filter(nullptr, &Impl::filter, this);
    release_all();
    if (xdisplay != nullptr) XFlush(xdisplay);
  }

  void release_all() {
    for (auto& g : grabs) {
      for (KeyCode keycode : g.keycodes) {
        ungrab_key(xdisplay, root, keycode, g.mask, locks);
        grabbed_in_process().erase({keycode, g.mask});
      }
      g.keycodes.clear();
    }
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GdkFilterReturn result = GDK_FILTER_REMOVE;  // what a failed handler's event gets
    guarded("global shortcut handler failed",
            [&] { result = self->on_event(*static_cast<XEvent*>(native)); });
    return result;
  }

  static bool holds(const Grab& g, KeyCode keycode) {
    return std::find(g.keycodes.begin(), g.keycodes.end(), keycode) != g.keycodes.end();
  }

  GdkFilterReturn on_event(const XEvent& ev) {
    if (ev.type != KeyPress && ev.type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (ev.xkey.window != root) return GDK_FILTER_CONTINUE;
    const auto keycode = static_cast<KeyCode>(ev.xkey.keycode);
    if (ev.type == KeyPress) {
      const unsigned mask = ev.xkey.state & kComboMask;
      for (auto& g : grabs) {
        if (g.mask != mask || !holds(g, keycode)) continue;
        if (g.down) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
        g.down = true;
        // Windows that the handler brings forward carry the press's time.
        UserTimeScope press_time(static_cast<std::uint32_t>(ev.xkey.time));
        notify(g.combo, ComboState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      return GDK_FILTER_CONTINUE;
    }
    for (auto& g : grabs) {
      if (!g.down || !holds(g, keycode)) continue;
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

  // The keyboard map changed (another keyboard, xmodmap, setxkbmap): a key
  // symbol may now sit on other keys, and Num Lock on another modifier. The
  // grabs follow. A key that another program holds by now stays ungrabbed;
  // the combination still works through its other keys, if any.
  static void on_keys_changed(GdkKeymap*, gpointer data) {
    guarded("global shortcuts", [&] { static_cast<Impl*>(data)->regrab(); });
  }

  void regrab() {
    auto new_locks = lock_variants(xdisplay);
    if (new_locks != locks) {
      release_all();
      locks = std::move(new_locks);
    }
    for (auto& g : grabs) {
      const auto wanted = keycodes_of(display, g.keysym);
      if (wanted == g.keycodes) continue;
      std::vector<KeyCode> kept;
      for (KeyCode keycode : g.keycodes) {
        if (std::find(wanted.begin(), wanted.end(), keycode) != wanted.end()) {
          kept.push_back(keycode);
        } else {
          ungrab_key(xdisplay, root, keycode, g.mask, locks);
          grabbed_in_process().erase({keycode, g.mask});
        }
      }
      for (KeyCode keycode : wanted) {
        if (std::find(kept.begin(), kept.end(), keycode) != kept.end()) continue;
        if (grabbed_in_process().count({keycode, g.mask}) != 0) continue;
        if (grab_key(display, root, keycode, g.mask, locks) != 0) continue;
        kept.push_back(keycode);
        grabbed_in_process().insert({keycode, g.mask});
      }
      std::sort(kept.begin(), kept.end());
      g.keycodes = std::move(kept);
      g.down = false;
    }
    XFlush(xdisplay);
  }
};

GlobalKeys::GlobalKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalKeys::~GlobalKeys() = default;

Result<std::unique_ptr<GlobalKeys>> GlobalKeys::grab(std::vector<KeyCombo> combos, KeyComboCallback handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return make_error("global shortcuts need an X11 display");
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->xdisplay = GDK_DISPLAY_XDISPLAY(display);
  impl->root = DefaultRootWindow(impl->xdisplay);
  impl->handler = std::move(handler);

  impl->locks = lock_variants(impl->xdisplay);

  std::vector<Grab> wanted;
  for (const auto& combo : combos) {
    const KeyName* key = find_key(combo.key);
    if (key == nullptr) return make_error("the key of " + describe_combo(combo) + " is not supported");
    auto mask = x11_modifiers(combo.modifiers);
    if (!mask) return make_error("a modifier of " + describe_combo(combo) + " is not supported");
    Grab g{combo, key->keysym, *mask, keycodes_of(display, key->keysym), false};
    if (g.keycodes.empty()) return make_error("the keyboard has no key for " + describe_combo(combo));
    for (KeyCode keycode : g.keycodes) {
      bool twice = std::any_of(wanted.begin(), wanted.end(), [&](const Grab& o) {
        return o.mask == g.mask &&
               std::find(o.keycodes.begin(), o.keycodes.end(), keycode) != o.keycodes.end();
      });
      if (twice || grabbed_in_process().count({keycode, g.mask}) != 0) {
        return make_error(describe_combo(combo) + " is already registered");
      }
    }
    wanted.push_back(std::move(g));
  }

  // Presses only while a key is held, no release in between: without it each
  // repeat would look like a release and a new press.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->xdisplay, True, &supported);

  for (auto& g : wanted) {
    // Every key of the combination or none: the destructor of impl releases
    // what was grabbed before a refusal.
    std::vector<KeyCode> keycodes = std::move(g.keycodes);
    g.keycodes.clear();
    impl->grabs.push_back(g);
    Grab& grabbed = impl->grabs.back();
    for (KeyCode keycode : keycodes) {
      const int error = grab_key(display, impl->root, keycode, g.mask, impl->locks);
      if (error != 0) {
        const std::string why = error == BadAccess
                                    ? " is held by another program"
                                    : " cannot be grabbed (X error " + std::to_string(error) + ")";
        return make_error(describe_combo(g.combo) + why);
      }
      grabbed.keycodes.push_back(keycode);
      grabbed_in_process().insert({keycode, g.mask});
    }
  }
  impl->keys_changed = g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                                        G_CALLBACK(&Impl::on_keys_changed), impl.get());
  gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
  impl->filtering = true;
  return std::unique_ptr<GlobalKeys>(new GlobalKeys(std::move(impl)));
}

}  // namespace webshell::gtk
