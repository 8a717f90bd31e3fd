/*
 * Tests the update HTTP client. parse_content_length is checked on its own; http_get runs against
 * a local ReleaseServer that serves routes from a JSON-like description and records each request
 * it receives. An HttpRequest carries the URL, the Accept and User-Agent headers and options. The
 * HttpResponse returns the status, the body and a transfer result whose error explains any
 * failure.
 */
#include "update/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "update/test_support.hpp"
#include "webshell/update/updater.hpp"

namespace {

using namespace updater_test;
using namespace webshell::update;

// Why the transfer failed; empty when it completed.
std::string failure(const HttpResponse& response) {
  return response.transfer ? std::string() : response.transfer.error().message;
}

// Only digits, optionally surrounded by spaces or tabs, are accepted. Signs, exponents, hex, inner
// separators and any value past UINT64_MAX give nullopt; 18446744073709551616 is one over.
TEST(ContentLength, OnlyAPlainDecimalNumber) {
  EXPECT_EQ(parse_content_length("1234"), 1234u);
  EXPECT_EQ(parse_content_length(" 0\t"), 0u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad :
       {"", " ", "+5", "-5", "1e3", "0x10", "12 34", "12,5", "18446744073709551616", "abc"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(HttpClientTest, SendsAcceptAndUserAgentAndReportsChunks) {
  // Each byte is i*31+7 cut to a char, so a dropped or misplaced chunk would change the 3 MiB
  // body.
  std::string payload(3 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 7);
  write_file(dir / "payload.bin", payload);
  ReleaseServer server(
      {{"routes", {{"/p", {{{"status", 200}, {"body_file", (dir / "payload.bin").string()}}}}}}}, dir.path());

  std::size_t seen = 0;
  std::optional<std::uint64_t> total;
  HttpRequest request;
  request.url = server.url("/p");
  request.accept = "application/octet-stream";
  request.user_agent = webshell::update::UPDATER_USER_AGENT;
  request.success_body_only = true;
  request.reserve_body = true;
  // on_chunk receives each chunk's size and the announced total. The sizes must add up to the
  // whole body, and the last total must equal it.
  request.on_chunk = [&](std::size_t n, std::optional<std::uint64_t> t) {
    seen += n;
    total = t;
  };
  HttpResponse response = http_get(request);
  ASSERT_TRUE(response.transfer.ok()) << failure(response);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.view(), payload);
  EXPECT_EQ(seen, payload.size());
  EXPECT_EQ(total, payload.size());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], webshell::update::UPDATER_USER_AGENT);
}

TEST_F(HttpClientTest, RefusedStatusDeliversNoBody) {
  ReleaseServer server({{"routes", {{"/p", {{{"status", 403}, {"body", "forbidden"}}}}}}}, dir.path());
  bool chunk_seen = false;
  HttpRequest request;
  request.url = server.url("/p");
  request.accept = "application/octet-stream";
  request.success_body_only = true;
  // With success_body_only, a non-success status fails the transfer and keeps the status, naming
  // it in the message. No chunk reaches the callback and the body stays empty.
  request.on_chunk = [&](std::size_t, std::optional<std::uint64_t>) { chunk_seen = true; };
  HttpResponse response = http_get(request);
  EXPECT_FALSE(response.transfer.ok());
  EXPECT_EQ(response.status, 403);
  EXPECT_NE(failure(response).find("403"), std::string::npos) << failure(response);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(chunk_seen);
}

TEST_F(HttpClientTest, PlainHttpIsRefusedUnlessAllowed) {
  HttpRequest request;
  // Nothing on port 9 is contacted: status 0 shows the request was refused before any response,
  // and the message names the protocol.
  request.url = "http://127.0.0.1:9/x";
  request.accept = "application/json";
  HttpResponse response = http_get(request);
  EXPECT_FALSE(response.transfer.ok());
  EXPECT_EQ(response.status, 0);
  EXPECT_NE(failure(response).find("protocol"), std::string::npos) << failure(response);
}

TEST_F(HttpClientTest, RedirectToPlainHttpIsRefused) {
  ReleaseServer server(
      {{"routes", {{"/r", {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/x"}}}}}}}}},
      dir.path());
  // Only the first hop goes to the test server; its Location points at plain HTTP, which the
  // client must refuse to follow.
  HttpRequest request;
  request.url = server.url("/r");
  request.accept = "application/json";
  HttpResponse response = http_get(request);
  EXPECT_FALSE(response.transfer.ok());
}

TEST_F(HttpClientTest, CertificateOfAnotherAuthorityIsRefused) {
  // localhost's certificate, signed by itself: neither a system root nor the
  // test build's authority vouches for it.
  const fs::path cert = dir / "self.pem", key = dir / "self.key";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  // Makes a fresh self-signed pair in the temp folder, valid for two days and naming localhost and
  // 127.0.0.1. Only the issuer is wrong, not the name.
  ASSERT_EQ(std::system(make.c_str()), 0);
  ReleaseServer server({{"routes", {{"/p", {{{"status", 200}, {"body", "{}"}}}}}}}, dir.path(), cert, key);
  HttpRequest request;
  request.url = server.url("/p");
  request.accept = "application/json";
  HttpResponse response = http_get(request);
  EXPECT_FALSE(response.transfer.ok());
  EXPECT_EQ(response.status, 0);
  // The TLS handshake fails before any HTTP request, so the server records none and no status is
  // set.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
