// The perfect-hash lookup of the compiled-in tables (hash and displace).
//
// The build-time generator (tools/embed_web_files.cpp) and the run-time
// lookup both include this header, so the hash that chose the keys and
// displacements is, by construction, the hash that looks them up. Written by
// hand: a dozen lines that must stay identical on both sides, which no library
// guarantees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace context::phf {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Three 32-bit values of one keyed hash: `g` picks the displacement pair, `f1`
// and `f2` are displaced into a slot.
struct Hashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// The finaliser of splitmix64: every input bit reaches every output bit.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a over the bytes, seeded with the table's key, then mixed.
constexpr Hashes hash(std::string_view text, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h ^ static_cast<std::uint64_t>(text.size()));
  const std::uint64_t b = mix64(a ^ key);
  return Hashes{static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
                static_cast<std::uint32_t>(b)};
}

// Where a displacement pair sends a hash: d2 + f1 * d1 + f2, in wrapping
// 32-bit arithmetic, modulo the number of entries.
constexpr std::size_t displaced_slot(const Hashes& h, Displacement d, std::size_t entries) {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
  return static_cast<std::size_t>(mixed % static_cast<std::uint32_t>(entries));
}

// A read-only map over constant data: entries stored in slot order.
template <class Entry>
struct Map {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
};

// The one slot that `text` can be in, or none when the map has no
// displacement pairs (an empty map answers without hashing).
template <class Entry>
constexpr const Entry* candidate(const Map<Entry>& map, std::string_view text) {
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const Hashes h = hash(text, map.key);
  const Displacement d = map.displacements[h.g % map.displacements.size()];
  return &map.entries[displaced_slot(h, d, map.entries.size())];
}

// The entry whose path equals `text` byte for byte, or none. Only one slot is
// looked at.
template <class Entry>
constexpr const Entry* find(const Map<Entry>& map, std::string_view text) {
  const Entry* entry = candidate(map, text);
  return entry != nullptr && entry->path == text ? entry : nullptr;
}

}  // namespace context::phf
