/*
 * Tests minisign checking of downloaded packages. verify_package takes the package bytes, a base64
 * public key and a base64 signature file. Each test signs the fixture's package through the sign
 * helper, with the test key or a freshly made other key. The tests cover both signature
 * algorithms, tampered data and trusted comments, malformed keys and signatures, and Windows line
 * ends.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "update/download.hpp"
#include "update/test_support.hpp"

namespace {

using namespace updater_test;
using webshell::update::verify_package;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package = dir / "package.bin";
    // A text head plus 1000 bytes of i*7 cut to a char, written to package.bin so the signing tool
    // can read it.
    data = "MZ pretend installer\n";
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    write_file(package, data);
  }
  TempDir dir;
  fs::path package;
  std::string data;
  std::string pubkey = test_pubkey_base64();
};

TEST_F(MinisignTest, AcceptsBothAlgorithmsOfTheRightKey) {
  // legacy=false gives the prehashed form and legacy=true the older one. decode_signature must
  // report which was used, and both must verify with the same key.
  for (bool legacy : {false, true}) {
    const std::string signature = sign(package, test_keys() / "minisign.key", legacy);
    auto decoded = webshell::update::decode_signature(signature);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->prehashed, !legacy);
    EXPECT_EQ(decoded->trusted_comment, "zelqa test package");
    auto st = verify_package(data, pubkey, signature);
    EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "prehashed: ") << st.error().message;
  }
}

TEST_F(MinisignTest, RefusesAnotherKeyATamperedByteAndAnEditedTrustedComment) {
  const std::string good = sign(package, test_keys() / "minisign.key");

  const std::string other = sign(package, make_other_key(dir.path()));
  EXPECT_FALSE(verify_package(data, pubkey, other).ok());

  // Flipping the low bit of the first, middle or last byte, or appending one byte, must each break
  // the signature.
  for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
    std::string tampered = data;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_FALSE(verify_package(tampered, pubkey, good).ok()) << "byte " << at;
  }
  EXPECT_FALSE(verify_package(data + "x", pubkey, good).ok());

  // The trusted comment is covered by the global signature. The edit goes
  // into the right key's signature (the other signing above rewrote the
  // signature file), so only that check can refuse it.
  auto file = webshell::update::base64_decode(good);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(verify_package(data, pubkey, base64(*file)).ok());
  const auto pos = file->find("zelqa test package");
  ASSERT_NE(pos, std::string::npos);
  // Swaps "zelqa" for "ZELQA". The data signature still matches, so the exact error shows the
  // global signature over the trusted comment was checked.
  file->replace(pos, 5, "ZELQA");
  auto edited = verify_package(data, pubkey, base64(*file));
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error().message, "the trusted comment's signature does not match");
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string good_sig = sign(package, test_keys() / "minisign.key");
  const std::string key_file = read_file(test_keys() / "minisign.pub");
  const std::string sig_file = read_file(package.string() + ".minisig");
  // Splits on '\n' and drops any text after the last one, so a file of N complete lines gives N
  // entries.
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  };
  const auto key_lines = lines_of(key_file);
  const auto sig_lines = lines_of(sig_file);
  // A public key file is a comment line and a key line. A signature file has four lines, with the
  // trusted comment third and its signature fourth.
  ASSERT_EQ(key_lines.size(), 2u);
  ASSERT_EQ(sig_lines.size(), 4u);

  struct Case {
    const char* what;
    std::string key;
    std::string sig;
  };
  // The key line stays valid, so only the comment's bytes are at fault.
  const std::string bad_utf8 = "untrusted comment: \xff\xfe\n" + key_lines[1] + "\n";
  // Keys must be strict base64 of the whole key file, with padding and no line breaks, decoding to
  // UTF-8 with both lines complete; a signature's first two lines offered as a key are refused.
  // Signatures must be base64, carry the lowercase trusted comment prefix, have nothing after the
  // last line and not be empty.
  const std::vector<Case> cases = {
      {"key not base64", "not base64!", good_sig},
      {"key with a line break in its base64", base64(key_file).insert(10, "\n"), good_sig},
      {"key without padding", base64(key_file).substr(0, base64(key_file).find('=')), good_sig},
      {"key not UTF-8", base64(bad_utf8), good_sig},
      {"key without comment line", base64(key_lines[1] + "\n"), good_sig},
      {"key line cut short", base64(key_lines[0] + "\n" + key_lines[1].substr(0, 40) + "\n"), good_sig},
      {"key is a signature", base64(sig_lines[0] + "\n" + sig_lines[1] + "\n"), good_sig},
      {"signature not base64", base64(key_file), "%%%"},
      {"signature without trusted comment", base64(key_file),
       base64(sig_lines[0] + "\n" + sig_lines[1] + "\n")},
      {"signature with a wrong trusted prefix", base64(key_file),
       base64(sig_lines[0] + "\n" + sig_lines[1] + "\nTrusted comment: x\n" + sig_lines[3] + "\n")},
      {"signature with extra text after it", base64(key_file), base64(sig_file + "junk\n")},
      {"empty signature", base64(key_file), ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_package(data, c.key, c.sig).ok()) << c.what;
  }

  // Windows line ends are read like the minisign tool reads them.
  std::string crlf;
  for (const auto& l : sig_lines) crlf += l + "\r\n";
  // The same four lines, each ended by CRLF instead of LF, still verify.
  EXPECT_TRUE(verify_package(data, base64(key_file), base64(crlf)).ok());
}

}  // namespace
