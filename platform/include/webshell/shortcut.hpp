// System-wide keyboard shortcuts of the "global-shortcut" service.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "webshell/app.hpp"

namespace webshell {

// Modifier flags (32 bits).
namespace KeyModifiers {
inline constexpr std::uint32_t NONE = 0x0;
inline constexpr std::uint32_t ALT = 0x1;
inline constexpr std::uint32_t CONTROL = 0x8;
inline constexpr std::uint32_t META = 0x40;
inline constexpr std::uint32_t SHIFT = 0x200;
inline constexpr std::uint32_t SUPER = 0x2000;
}  // namespace KeyModifiers

// The shell's number for a physical key, by its W3C UI Events code value.
namespace ComboKey {
inline constexpr std::uint8_t ArrowDown = 79;
inline constexpr std::uint8_t ArrowLeft = 80;
inline constexpr std::uint8_t ArrowRight = 81;
inline constexpr std::uint8_t ArrowUp = 82;
inline constexpr std::uint8_t Escape = 114;
inline constexpr std::uint8_t F11 = 170;
}  // namespace ComboKey

struct KeyCombo {
  std::uint32_t modifiers = 0;
  std::uint32_t id = 0;  // modifiers << 16 | key
  std::uint8_t key = 0;

  static KeyCombo make(std::uint32_t modifiers, std::uint8_t key) {
    return KeyCombo{modifiers, (modifiers << 16) | key, key};
  }
  bool operator==(const KeyCombo&) const = default;
};

enum class ComboState : std::uint8_t { Pressed, Released };

struct KeyComboEvent {
  std::uint32_t id = 0;
  ComboState state = ComboState::Pressed;
};

using KeyComboHandler =
    std::function<void(const ClientHandle& app, const KeyCombo& combo, const KeyComboEvent& event)>;

struct ShortcutService {
  ClientHandle app;
};

Result<ShortcutService> shortcut_service(const ClientHandle& app);

// Registers every combination system-wide, without auto-repeat, with one
// handler, called on the event-loop thread with Pressed and Released. Fails
// (and registers none) when any combination cannot be registered, for example
// because another program holds it.
Status register_key_combos(const ShortcutService& service, std::vector<KeyCombo> combos,
                           KeyComboHandler handler);

}  // namespace webshell
