// Embedded web files served at the shell's local origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

enum class SourceHashKind : std::uint8_t { Script, Style };

struct SourceHash {
  SourceHashKind kind;
  std::string_view text;  // "'sha256-...'"
};

struct EmbeddedFile {
  std::string_view path;                  // "/index.html"
  std::span<const std::uint8_t> content;  // one brotli stream
};

// The shell reaches the embedded files only through this interface.
class EmbeddedFileTable {
 public:
  virtual ~EmbeddedFileTable() = default;
  virtual void prepare() = 0;
  // Plain content of the file whose path equals `key` exactly, decoded afresh;
  // none when no path matches or the stream does not decode.
  virtual std::optional<std::vector<std::uint8_t>> get_file(std::string_view key) const = 0;
  // Every entry with its stored (compressed) content.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const = 0;
  virtual std::vector<SourceHash> script_hashes(std::string_view page) const = 0;
};

struct ServedFile {
  std::string key;  // the key that hit, e.g. "/index.html"
  std::vector<std::uint8_t> content;
};

// The local origin's lookup for a request path (as it appears in the request
// URL, percent-escapes included): drop one trailing "/", decode
// percent-escapes, "index.html" for an empty path; form the key "/" + the
// path's components joined by "/"; then try the key, the key + ".html", the
// key + "/index.html", and last "/index.html", so that the root and every
// path that names no file get the start page. A path with a ".." component
// is refused (none).
std::optional<ServedFile> serve_local_path(const EmbeddedFileTable& table, std::string_view request_path);

// Decodes one complete brotli stream (RFC 7932) through fixed 4,096-byte
// input and output chunks into a new buffer whose initial capacity is the
// stream's length. An error when the stream is corrupt, cut short or
// followed by further bytes.
Result<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream);

// MIME type by file extension, for serving.
std::string_view mime_type_for(std::string_view path);

}  // namespace webshell
