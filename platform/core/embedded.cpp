// Serving the embedded web files at the shell's local origin: the lookup order
// of a request path, brotli decoding and MIME types.
#include "webshell/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "webshell/url/url.hpp"

namespace webshell {

namespace {

// Size of the buffer each decoding step writes into, and the most input bytes one step is offered.
constexpr std::size_t kChunk = 4096;

// "/" + the components joined by "/": empty and "." components drop out, as
// in a file-system path; "\" separates too, as it does for the shell on
// Windows. None when a component is "..".
std::optional<std::string> key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The <= lets the last component after the final separator be read as well; for example, "a/b"
  // yields "/a/b", and "" yields one empty part and so the key "/".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Refusing ".." outright, rather than resolving it, keeps every key inside the table's root.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  // A path with only empty or "." components, such as "./", maps to the root key "/".
  if (key.empty()) key = "/";
  return key;
}

// Lowers ASCII letters only, without depending on the locale; every other byte passes unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

// Decodes a whole brotli stream into a new vector, and fails rather than returning partial output
// when the input is cut short, corrupt or followed by extra bytes.
Result<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return make_error("the brotli decoder could not be made");

  std::vector<std::uint8_t> out;
  // The compressed size is only a first reserve; insert grows the vector as the output outruns it.
  out.reserve(stream.size());
  std::array<std::uint8_t, kChunk> chunk;
  std::size_t offset = 0;
  for (;;) {
    // The stream lies in constant memory: each step reads at most one chunk
    // of it in place.
    std::size_t avail_in = std::min(kChunk, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder advances next_in by what it consumed, so offset follows it even when a step
    // takes less than it was offered.
    offset = static_cast<std::size_t>(next_in - stream.data());
    // What the step wrote, from the chunk's start up to next_out, is kept before the result is
    // examined.
    out.insert(out.end(), chunk.data(), next_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not what was stored.
        if (offset != stream.size()) return make_error("bytes follow the brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Needing more input once every byte has been given means the stream ends early.
        if (offset == stream.size()) return make_error("the brotli stream is cut short");
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The chunk filled up; the next pass starts a fresh chunk with the input that remains.
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return make_error(std::string("the brotli stream is corrupt: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

// For "/docs/": the trailing slash goes, the path decodes to "docs" and the key is "/docs", then
// "/docs", "/docs.html", "/docs/index.html" and "/index.html" are tried in that order.
std::optional<ServedFile> serve_local_path(const EmbeddedFileTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = url::percent_decode(path);
  // An empty path, as "/" becomes once its slash is cut, asks for the index page.
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  // Decoding comes before key_of, so an encoded "%2e%2e" component is refused as "..", too.
  const std::optional<std::string> key = key_of(decoded);
  if (!key) return std::nullopt;

  // The last candidate is a fallback: any path without ".." gets "/index.html" when the table
  // holds it.
  const std::string candidates[] = {*key, *key + ".html", *key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto content = table.get_file(candidate)) return ServedFile{candidate, std::move(*content)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot of the last component counts: "a.b/c" has no extension, and "x.tar.gz" is
  // looked up as "gz".
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Extensions compare without case, so "LOGO.PNG" gives "image/png".
  const std::string ext = lower(name.substr(dot + 1));

  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},       {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},        {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
      {"bmp", "image/bmp"},         {"txt", "text/plain"},      {"xml", "application/xml"},
      {"wasm", "application/wasm"}, {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},        {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},         {"wav", "audio/wav"},       {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"pdf", "application/pdf"},
  };
  for (const Type& t : kTypes) {
    if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace webshell
