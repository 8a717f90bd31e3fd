#include "embedded_files.hpp"

namespace context {

std::optional<std::vector<std::uint8_t>> WebFileTable::get_file(std::string_view key) const {
  const webshell::EmbeddedFile* file = phf::find(files_, key);
  if (file == nullptr) return std::nullopt;
  // Decoded afresh on every call: the caller owns the buffer, nothing is
  // cached. A stream that does not decode is served as no file.
  auto decoded = webshell::decode_brotli(file->content);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> WebFileTable::list_files() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(files_.entries.size());
  for (const webshell::EmbeddedFile& file : files_.entries) out.emplace_back(file.path, file.content);
  return out;
}

std::vector<webshell::SourceHash> WebFileTable::script_hashes(std::string_view page) const {
  std::vector<webshell::SourceHash> out(global_hashes_.begin(), global_hashes_.end());
  if (const PageHashes* own = phf::find(page_hashes_, page)) {
    out.insert(out.end(), own->hashes.begin(), own->hashes.end());
  }
  return out;
}

std::unique_ptr<webshell::EmbeddedFileTable> new_web_file_table() {
  return std::make_unique<WebFileTable>(generated::WEB_FILES, generated::GLOBAL_HASHES,
                                        generated::PAGE_HASHES);
}

}  // namespace context
