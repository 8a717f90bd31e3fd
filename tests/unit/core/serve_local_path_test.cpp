// The local origin's lookup order over a file table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "webshell/embedded.hpp"

namespace {

using webshell::EmbeddedFileTable;
using webshell::serve_local_path;

// A table of plain files that records every key it is asked for.
class RecordingTable : public EmbeddedFileTable {
 public:
  // Each file holds its own path as content, so a test can check that the bytes served belong to
  // the key served.
  explicit RecordingTable(std::vector<std::string> paths) {
    for (auto& p : paths) files_[p] = std::vector<std::uint8_t>(p.begin(), p.end());
  }
  void prepare() override {}
  std::optional<std::vector<std::uint8_t>> get_file(std::string_view key) const override {
    // Every key is recorded before the search, misses included, so the order test sees each key
    // tried in turn.
    asked.emplace_back(key);
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const override {
    return {};
  }
  std::vector<webshell::SourceHash> script_hashes(std::string_view) const override { return {}; }

  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

// Both "/guide" and "/guide.html" are present, so a request for "/guide" shows that the bare path
// comes before the ".html" form. "/docs" exists only as "/docs/index.html".
const std::vector<std::string> kSite = {"/index.html", "/main.js",         "/about.html", "/docs/index.html",
                                        "/a b.html",   "/assets/logo.svg", "/guide",      "/guide.html"};

struct Case {
  const char* request;
  const char* served;  // nullptr: nothing served
};

TEST(ServeLocalPath, ServesTheFirstKeyThatHits) {
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/main.js", "/main.js"},
      {"/main.js/", "/main.js"},  // one trailing "/" dropped
      {"/about", "/about.html"},  // + ".html"
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},  // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/guide", "/guide"},     // the path itself comes first
      {"/a%20b", "/a b.html"},  // escapes decoded
      {"/%61ssets/logo.svg", "/assets/logo.svg"},
      {"/assets%2Flogo.svg", "/assets/logo.svg"},
      {"//main.js", "/main.js"},  // empty and "." components drop out
      {"/./assets//logo.svg", "/assets/logo.svg"},
      {"/nothing", "/index.html"},  // any path that names no file: the start page
      {"/nothing/deeper/", "/index.html"},
      {"/MAIN.JS", "/index.html"},       // letter case counts
      {"/bad%zzescape", "/index.html"},  // a broken escape stays as it is
      {"/../main.js", nullptr},          // ".." is refused, escaped or not
      {"/assets/../main.js", nullptr},
      {"/%2e%2e/main.js", nullptr},
      {"/..", nullptr},
      {"/..%5Cmain.js", nullptr},
  };
  for (const Case& c : cases) {
    RecordingTable table(kSite);
    const auto served = serve_local_path(table, c.request);
    if (c.served == nullptr) {
      EXPECT_FALSE(served.has_value()) << c.request;
      // A refused path is turned away before any lookup, so the table records nothing. This holds
      // for "..", whether written plainly, as "%2e%2e", or followed by an escaped backslash.
      EXPECT_TRUE(table.asked.empty()) << c.request;
      continue;
    }
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->key, c.served) << c.request;
    // Content equal to the key shows the bytes came from that very entry and not from the start
    // page.
    EXPECT_EQ(std::string(served->content.begin(), served->content.end()), c.served) << c.request;
  }
}

// For "/nothing" the lookup tries the path, then the path plus ".html", then the path plus
// "/index.html", and finally the start page. For "/docs" it stops at the third key, which hits.
TEST(ServeLocalPath, TriesTheFourKeysInOrder) {
  RecordingTable table(kSite);
  ASSERT_TRUE(serve_local_path(table, "/nothing").has_value());
  EXPECT_EQ(table.asked,
            (std::vector<std::string>{"/nothing", "/nothing.html", "/nothing/index.html", "/index.html"}));

  RecordingTable docs(kSite);
  ASSERT_TRUE(serve_local_path(docs, "/docs").has_value());
  EXPECT_EQ(docs.asked, (std::vector<std::string>{"/docs", "/docs.html", "/docs/index.html"}));
}

// The start page is only the last key tried. Without "/index.html" in the table, both a miss and
// the root request yield nothing.
TEST(ServeLocalPath, NothingWhenTheTableHasNoStartPage) {
  RecordingTable table({"/main.js"});
  EXPECT_FALSE(serve_local_path(table, "/nothing").has_value());
  EXPECT_FALSE(serve_local_path(table, "/").has_value());
}

// Only an extension in the last path component counts, in either letter case (".PNG" gives
// image/png). A dot in a directory name, an unknown extension or none at all gives
// application/octet-stream.
TEST(MimeTypeFor, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/assets/webshell.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/photo.jpeg", "image/jpeg"},
      {"/font.woff2", "font/woff2"},
      {"/module.wasm", "application/wasm"},
      {"/README", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(webshell::mime_type_for(path), mime) << path;
}

}  // namespace
