// The embedded web-file table: a perfect-hash map over constant brotli
// streams, with the content-security hashes of the pages.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "generated_data.hpp"
#include "perfect_hash.hpp"
#include "webshell/embedded.hpp"

namespace context {

class WebFileTable final : public webshell::EmbeddedFileTable {
 public:
  WebFileTable(phf::Map<webshell::EmbeddedFile> files, std::span<const webshell::SourceHash> global_hashes,
               phf::Map<PageHashes> page_hashes)
      : files_(files), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  void prepare() override {}
  std::optional<std::vector<std::uint8_t>> get_file(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const override;
  std::vector<webshell::SourceHash> script_hashes(std::string_view page) const override;

 private:
  phf::Map<webshell::EmbeddedFile> files_;
  std::span<const webshell::SourceHash> global_hashes_;
  phf::Map<PageHashes> page_hashes_;
};

// The table over the web files compiled into the program.
std::unique_ptr<webshell::EmbeddedFileTable> new_web_file_table();

}  // namespace context
