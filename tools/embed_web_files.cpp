// Build-time generator of the embedded web-file table.
//
// usage: embed_web_files OUTPUT.cpp WEB_ROOT HASHED_PATH FILE...
//
// Every FILE (below WEB_ROOT) becomes an entry: its path from WEB_ROOT with a
// leading "/", and one brotli stream of its content (22-bit window). A hash
// key and displacement pairs are chosen so that every path has a slot of its
// own, and the entries are written in slot order. The plain content of the
// file at HASHED_PATH (for example "/main.js") gives the one content-security
// script hash that holds for every page. The output is a C++ source of
// constant data; it is rewritten only when its text changes.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "perfect_hash.hpp"
#include "write_if_changed.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct File {
  std::string path;  // "/index.html"
  Bytes plain;
  Bytes stream;
};

Bytes read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;  // only for inputs too large to bound
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                             out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The stream must give back the content exactly; checked here so that a
// broken encoder shows up in the build, not in a page.
void check_round_trip(const File& file) {
  Bytes back(file.plain.size());
  std::size_t size = back.size();
  const auto rc = BrotliDecoderDecompress(file.stream.size(), file.stream.data(), &size, back.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain.size() || back != file.plain) {
    throw std::runtime_error("brotli stream of " + file.path + " does not decode to its content");
  }
}

// "'sha256-<base64 of the digest>'", the hash-source form of a content-security policy.
std::string script_hash(const Bytes& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, plain.data(), plain.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

struct Layout {
  std::uint64_t key = 0;
  std::vector<context::phf::Displacement> displacements;
  std::vector<std::size_t> slot_of;  // file index -> slot
};

// Hash and displace: the keys fall into buckets by `g`; the largest buckets
// are placed first, each with the first displacement pair that sends all its
// keys to free, distinct slots. A key that leaves some bucket unplaceable is
// dropped for the next one. Five keys a bucket on average, as is usual.
std::optional<Layout> try_key(const std::vector<File>& files, std::uint64_t key) {
  using namespace context::phf;
  const std::size_t n = files.size();
  const std::size_t buckets = (n + 4) / 5;
  std::vector<Hashes> hashes;
  for (const File& f : files) hashes.push_back(hash(f.path, key));

  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  Layout layout{key, std::vector<Displacement>(buckets), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        bool ok = true;
        for (std::size_t i : members[b]) {
          const std::size_t s = displaced_slot(hashes[i], Displacement{d1, d2}, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < members[b].size(); ++k) {
          taken[slots[k]] = true;
          layout.slot_of[members[b][k]] = slots[k];
        }
        layout.displacements[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

Layout choose_layout(const std::vector<File>& files) {
  if (files.empty()) return Layout{};
  // A fixed sequence of candidate keys keeps the output reproducible.
  for (std::uint64_t i = 0; i < 1'000'000; ++i) {
    if (auto layout = try_key(files, context::phf::mix64(0x5a454c5141ULL + i))) return *layout;
  }
  throw std::runtime_error("no perfect-hash layout found");
}

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_' || c == '@' || c == ' ') {
      out += static_cast<char>(c);
    } else {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", c);  // three octal digits always end the escape
      out += oct;
    }
  }
  return out;
}

std::string byte_list(const Bytes& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
  }
  return out.str();
}

std::string generate(const std::vector<File>& files, const Layout& layout, const std::string& hash_text) {
  std::vector<const File*> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout.slot_of[i]] = &files[i];

  std::ostringstream out;
  out << "// Generated by tools/embed_web_files.cpp; do not edit.\n"
         "#include <cstdint>\n\n"
         "#include \"generated_data.hpp\"\n\n"
         "namespace context::generated {\n"
         "namespace {\n\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    out << "// " << escaped(by_slot[s]->path) << ": " << by_slot[s]->plain.size() << " bytes plain\n"
        << "constexpr std::uint8_t STREAM_" << s << "[] = {" << byte_list(by_slot[s]->stream) << "\n};\n\n";
  }
  if (!by_slot.empty()) {
    out << "constexpr webshell::EmbeddedFile FILES[] = {\n";
    for (std::size_t s = 0; s < by_slot.size(); ++s) {
      out << "    {\"" << escaped(by_slot[s]->path) << "\", STREAM_" << s << "},\n";
    }
    out << "};\n\n";
    out << "constexpr phf::Displacement DISPLACEMENTS[] = {\n";
    for (const auto& d : layout.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    out << "};\n\n";
  }
  out << "constexpr webshell::SourceHash HASHES[] = {\n"
      << "    {webshell::SourceHashKind::Script, \"" << hash_text << "\"},\n"
      << "};\n\n"
      << "}  // namespace\n\n";
  if (by_slot.empty()) {
    out << "constinit const phf::Map<webshell::EmbeddedFile> WEB_FILES{};\n";
  } else {
    out << "constinit const phf::Map<webshell::EmbeddedFile> WEB_FILES{" << layout.key
        << "ULL, DISPLACEMENTS, FILES};\n";
  }
  out << "constinit const std::span<const webshell::SourceHash> GLOBAL_HASHES{HASHES};\n"
      << "constinit const phf::Map<PageHashes> PAGE_HASHES{};\n\n"
      << "}  // namespace context::generated\n";
  return out.str();
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: embed_web_files OUTPUT.cpp WEB_ROOT HASHED_PATH FILE...\n";
    return 2;
  }
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  const fs::path output = argv[1];
  const fs::path root = fs::weakly_canonical(argv[2]);
  const std::string hashed_path = argv[3];

  std::vector<File> files;
  for (int i = 4; i < argc; ++i) {
    const fs::path file = fs::weakly_canonical(argv[i]);
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      throw std::runtime_error(file.string() + " is not below " + root.string());
    }
    File f;
    f.path = "/" + relative.generic_string();
    f.plain = read_file(file);
    f.stream = compress(f.plain);
    check_round_trip(f);
    files.push_back(std::move(f));
  }
  // Input order must not change the output.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].path == files[i - 1].path) throw std::runtime_error("duplicate path " + files[i].path);
  }

  const auto hashed =
      std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == hashed_path; });
  if (hashed == files.end()) throw std::runtime_error(hashed_path + " is not among the files");

  tools::write_if_changed(output, generate(files, choose_layout(files), script_hash(hashed->plain)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_web_files: " << e.what() << '\n';
    return 1;
  }
}
