// The compiled-in web-file table and the default window icon, checked
// against the files on disk they were made from.
#include "embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "generated_data.hpp"
#include "webshell/embedded.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Root of the web folder, built from the source-directory macro; both the disk walk and the
// single-file reads below start here.
const fs::path kWebRoot = fs::path(ZELQA_SOURCE_DIR) / "web";

// Reads a whole file as raw bytes; binary mode keeps CR bytes as they are, which the line-end test
// relies on.
Bytes read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void; a missing file records a failure and yields an empty buffer.
  EXPECT_TRUE(in) << file;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below web/, by its path with a leading "/".
std::map<std::string, Bytes> files_on_disk() {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(kWebRoot)) {
    // Directories are skipped, so an empty subfolder adds no key.
    if (!entry.is_regular_file()) continue;
    // Keys are "/" plus the path relative to the web root with forward slashes, e.g.
    // web/assets/webshell.svg becomes "/assets/webshell.svg", the same form the table is looked up
    // with.
    files["/" + entry.path().lexically_relative(kWebRoot).generic_string()] = read_file(entry.path());
  }
  return files;
}

// The exact set of files the web folder must hold; adding or removing a file on disk fails the
// tests until this set, and the count of six further down, agree with it again.
const std::set<std::string> kPaths = {
    "/index.html",         "/main.js", "/styles.css", "/dialog.html", "/assets/javascript.svg",
    "/assets/webshell.svg"};

class WebFiles : public ::testing::Test {
 protected:
  std::unique_ptr<webshell::EmbeddedFileTable> table = context::new_web_file_table();
};

TEST_F(WebFiles, EveryFileOfTheWebFolderDecodesToItsContent) {
  const auto disk = files_on_disk();
  std::set<std::string> on_disk;
  for (const auto& [path, content] : disk) on_disk.insert(path);
  // Comparing the path sets first makes a stray or missing file fail before any content is
  // checked.
  ASSERT_EQ(on_disk, kPaths);
  for (const auto& [path, content] : disk) {
    const auto got = table->get_file(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, content) << path;
  }
}

TEST_F(WebFiles, KeysThatAreNotStoredPathsFindNothing) {
  // Each key differs from a stored path by case, a slash, whitespace, a dot segment or a missing
  // leading slash; lookup must match the stored string exactly, with no normalising.
  for (const char* key : {"/", "", "index.html", "/INDEX.html", "/Index.html", "/index.htm", "/index.html/",
                          "/index.html ", " /index.html", "/main.js\n", "/assets/", "/assets",
                          "/assets//webshell.svg", "/./main.js", "main.js", "/javascript.svg"}) {
    EXPECT_FALSE(table->get_file(key).has_value()) << '"' << key << '"';
  }
}

TEST_F(WebFiles, EveryCallDecodesIntoABufferOfItsOwn) {
  auto first = table->get_file("/main.js");
  auto second = table->get_file("/main.js");
  ASSERT_TRUE(first && second);
  // Distinct data pointers show each call hands back a fresh buffer rather than one shared between
  // callers.
  EXPECT_NE(first->data(), second->data());
  ASSERT_EQ(*first, *second);
  const Bytes original = *second;
  (*first)[0] ^= 0xff;
  first->push_back('x');
  EXPECT_EQ(*second, original);
  EXPECT_EQ(*table->get_file("/main.js"), original);
}

TEST_F(WebFiles, ListGivesTheSixStoredStreamsInSlotOrder) {
  const auto disk = files_on_disk();
  const auto listed = table->list_files();
  // One stored stream per file, six in all, listed in the order of the generated entries.
  ASSERT_EQ(listed.size(), 6u);
  std::set<std::string> paths;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& [path, stream] = listed[i];
    paths.insert(std::string(path));
    // Stored content: the compressed stream, which decodes to the file.
    const Bytes& plain = disk.at(std::string(path));
    // Every stored stream must be shorter than its file, so compression pays off for each one.
    EXPECT_LT(stream.size(), plain.size()) << path;
    const auto decoded = webshell::decode_brotli(stream);
    ASSERT_TRUE(decoded.ok()) << path << ": " << decoded.error().message;
    EXPECT_EQ(decoded.value(), plain) << path;
    // Each path hashes straight to its own slot.
    EXPECT_EQ(context::phf::candidate(context::generated::WEB_FILES, path),
              &context::generated::WEB_FILES.entries[i])
        << path;
  }
  EXPECT_EQ(paths, kPaths);
  // The six entries are placed with a displacement list of just two values.
  EXPECT_EQ(context::generated::WEB_FILES.displacements.size(), 2u);
}

TEST_F(WebFiles, EveryPageGetsTheOneHashOfMainJs) {
  const Bytes main_js = read_file(kWebRoot / "main.js");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, main_js.data(), main_js.size());
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer holds the 44 base64
  // characters of a 32-byte digest plus one.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = "'sha256-" + std::string(b64) + "'";
  // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
  ASSERT_EQ(expected.size(), 53u);

  // Pages, a script, an unknown path, the empty key and "/" all get the same single entry, so the
  // hash list does not depend on the page key.
  for (const char* page : {"/index.html", "/dialog.html", "/main.js", "/nowhere.html", "", "/"}) {
    const auto hashes = table->script_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, webshell::SourceHashKind::Script);
    EXPECT_EQ(hashes[0].text, expected);
  }
}

TEST(PerfectHashMap, AMapWithoutDisplacementsFindsNothing) {
  // The generated PAGE_HASHES map has no displacement pairs, so no key, not even the empty one,
  // reaches an entry.
  EXPECT_EQ(context::phf::find(context::generated::PAGE_HASHES, "/index.html"), nullptr);
  EXPECT_EQ(context::phf::find(context::generated::PAGE_HASHES, ""), nullptr);
  // Entries without displacement pairs are unreachable too.
  static constexpr context::PageHashes kOne[] = {{"/index.html", {}}};
  // One entry but an empty displacement list: the entry exists, yet find still returns null, so
  // lookup needs a displacement before it reads any slot.
  const context::phf::Map<context::PageHashes> no_pairs{42, {}, kOne};
  EXPECT_EQ(context::phf::find(no_pairs, "/index.html"), nullptr);
}

// A one-entry table over a stream of the test's own making.
struct OneFile {
  // Declared before file and table because members are built in declaration order and both are
  // initialised from this stream.
  Bytes stream;
  webshell::EmbeddedFile file[1];
  context::phf::Displacement pairs[1] = {{0, 0}};
  context::WebFileTable table;

  // Gives a table whose only stored path is "/f.txt", so any stream, good or damaged, can be
  // decoded through get_file.
  explicit OneFile(Bytes s)
      : stream(std::move(s)),
        file{{"/f.txt", stream}},
        table({7, pairs, file}, context::generated::GLOBAL_HASHES, {}) {}
};

// Compresses at quality 5 with a 2^22-byte window; size starts as the encoder's upper bound for
// the input, is overwritten with the real stream length, and the buffer is trimmed to it.
Bytes compress(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  Bytes out(size);
  EXPECT_TRUE(
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(WebFileTable, StreamsLargerThanOneChunkDecodeWhole) {
  Bytes plain;
  // Mostly noise, so that the stream stays large too.
  std::uint32_t x = 2463534242u;
  // 40000 bytes in which every third is 'a' and the rest come from the shift-and-xor steps, so the
  // compressed stream stays well above 4096 bytes.
  for (int i = 0; i < 40000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    plain.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 'a' : x));
  }
  const Bytes stream = compress(plain);
  ASSERT_GT(stream.size(), 4096u);  // several input chunks as well as output chunks
  OneFile one(stream);
  // The whole content must come back, so every chunk is joined; "/g.txt" still finds nothing.
  EXPECT_EQ(one.table.get_file("/f.txt"), plain);
  EXPECT_FALSE(one.table.get_file("/g.txt").has_value());
}

TEST(WebFileTable, AStreamThatDoesNotDecodeGivesNone) {
  const Bytes good = compress(read_file(kWebRoot / "styles.css"));
  // The undamaged stream decodes correctly, so each failure below comes from its damage alone.
  ASSERT_EQ(OneFile(good).table.get_file("/f.txt"), read_file(kWebRoot / "styles.css"));

  // Half the stream: the input runs out before the stream ends.
  Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes trailing = good;
  // A single extra zero byte after a complete stream must also be rejected, not ignored.
  trailing.push_back(0);
  Bytes bad_header = good;
  bad_header[0] = 0xff;  // an invalid window-size code followed by nonsense
  bad_header[1] = 0xff;
  const std::map<std::string, Bytes> cases = {
      {"cut short", cut}, {"bytes after the end", trailing}, {"empty", {}}, {"bad header", bad_header}};
  for (const auto& [name, stream] : cases) {
    OneFile one(stream);
    // Every kind of damage gives no value at all rather than partial content.
    EXPECT_FALSE(one.table.get_file("/f.txt").has_value()) << name;
  }
}

TEST(DefaultWindowIcon, IsThePixelsOfThe32PixelIconFile) {
  const webshell::IconImage& icon = context::DEFAULT_WINDOW_ICON;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string file = std::string(ZELQA_SOURCE_DIR) + "/icons/32x32.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
  // Setting the format after the header is read makes libpng convert whatever the file stores to
  // 8-bit RGBA, so its bytes compare directly with the icon's.
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  png_image_free(&image);

  ASSERT_EQ(pixels.size(), 4096u);
  // The first four bytes pin the row order: the icon begins with the top-left pixel.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 4, icon.rgba.begin()));  // top-left pixel first
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin()));
  // The picture has both see-through corners and an opaque middle.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha of the pixel at row 16, column 16: (16·32 + 16)·4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// The web files are served byte for byte: their line ends are part of them.
TEST(WebFolder, LineEndsAreAsStored) {
  for (const auto& [path, content] : files_on_disk()) {
    const std::string text(content.begin(), content.end());
    const auto lf = std::count(text.begin(), text.end(), '\n');
    const auto cr = std::count(text.begin(), text.end(), '\r');
    // dialog.html must use CR LF throughout: equal counts, the first CR starts a CR LF pair, and
    // every LF follows a CR.
    if (path == "/dialog.html") {
      EXPECT_GT(lf, 0) << path;
      EXPECT_EQ(cr, lf) << path;
      EXPECT_EQ(text.find("\r\n"), text.find('\r')) << path;
      for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; ++i) {
        // After each LF is checked, the search resumes one byte past it.
        ASSERT_EQ(text[i - 1], '\r') << path << " at " << i;
      }
    } else if (path == "/assets/javascript.svg") {
      // This SVG has no line ends at all.
      EXPECT_EQ(lf + cr, 0) << path;
    } else {
      // Every other file uses bare LF.
      EXPECT_GT(lf, 0) << path;
      EXPECT_EQ(cr, 0) << path;
    }
  }
}

TEST(ServeLocalPath, TheCompiledInFiles) {
  const auto table = context::new_web_file_table();
  // "/" resolves to the index page, with the same bytes get_file returns for it.
  const auto root = webshell::serve_local_path(*table, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, "/index.html");
  EXPECT_EQ(root->content, table->get_file("/index.html"));
  // An extensionless path gets ".html" added; an unknown path falls back to the index page.
  EXPECT_EQ(webshell::serve_local_path(*table, "/dialog")->key, "/dialog.html");
  EXPECT_EQ(webshell::serve_local_path(*table, "/assets/webshell.svg")->key, "/assets/webshell.svg");
  EXPECT_EQ(webshell::serve_local_path(*table, "/no/such/page")->key, "/index.html");
}

}  // namespace
