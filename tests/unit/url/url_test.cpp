#include "webshell/url/url.hpp"

#include <gtest/gtest.h>

namespace webshell::url {
namespace {

struct HrefCase {
  const char* input;
  const char* base;      // nullptr: no base
  const char* expected;  // nullptr: the parse fails
};

void check_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.input + (c.base ? std::string(" base: ") + c.base : ""));
    std::optional<Url> base;
    if (c.base) {
      auto parsed = parse_url(c.base);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      base = std::move(parsed).value();
    }
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    if (!c.expected) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), c.expected);
    // A serialised URL parses back to itself.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), c.expected);
  }
}

TEST(ParseUrl, SchemesAuthorityAndCleanup) {
  check_hrefs({
      {"https://www.Morvex.CN/pc.php?a=1#x", nullptr, "https://www.morvex.cn/pc.php?a=1#x"},
      {" \x01 \t http://ex\nample.com/a\tb \r\n", nullptr, "http://example.com/ab"},
      {"HTTP://EXAMPLE.COM:80/", nullptr, "http://example.com/"},
      {"https://example.com:443", nullptr, "https://example.com/"},
      {"https://example.com:0443/x", nullptr, "https://example.com/x"},
      {"https://example.com:8443/x", nullptr, "https://example.com:8443/x"},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h:0/", nullptr, "http://h:0/"},
      {"http://h:/", nullptr, "http://h/"},
      {"http://example.com:65536/", nullptr, nullptr},
      {"http://example.com:8o/", nullptr, nullptr},
      {"http://user:pa ss@host/", nullptr, "http://user:pa%20ss@host/"},
      {"http://a@b@c/", nullptr, "http://a%40b@c/"},
      {"http://:@host/", nullptr, "http://host/"},
      {"http://@host/", nullptr, "http://host/"},
      {"http://user@/x", nullptr, nullptr},
      {"http://a\\@b/", nullptr, "http://a/@b/"},
      {"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
      {"http:example.com/x", nullptr, "http://example.com/x"},
      {"https:////example.com///", nullptr, "https://example.com///"},
      {"http://", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"//example.com/", nullptr, nullptr},
      {"1http://x/", nullptr, nullptr},
  });
}

TEST(ParseUrl, Hosts) {
  check_hrefs({
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://1.2.3/", nullptr, "http://1.2.0.3/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://4294967296/", nullptr, nullptr},
      {"http://0x100000000/", nullptr, nullptr},
      {"http://256.0.0.1/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://1.2.3.09/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},
      {"http://1..2/", nullptr, nullptr},
      {"http://foo.0x1g/", nullptr, "http://foo.0x1g/"},
      {"http://example.com./", nullptr, "http://example.com./"},
      {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0::]/", nullptr, "http://[1::]/"},
      {"http://[ABCD:0:1:0:1:0:1:0]/", nullptr, "http://[abcd:0:1:0:1:0:1:0]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
      {"http://[1::2::3]/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[::1.2.3]/", nullptr, nullptr},
      {"http://[::01.2.3.4]/", nullptr, nullptr},
      {"http://[12345::]/", nullptr, nullptr},
      {"http://exa mple.com/", nullptr, nullptr},
      {"http://exa%20mple.com/", nullptr, nullptr},
      {"http://a<b/", nullptr, nullptr},
      {"http://a^b/", nullptr, nullptr},
      {"http://a|b/", nullptr, nullptr},
      {"http://%zz/", nullptr, nullptr},
      {"http://a%00b/", nullptr, nullptr},
      {"http://a\x01"
       "b/",
       nullptr, nullptr},
      {"http://%41.com/", nullptr, "http://a.com/"},
      {"http://a%2Eb/", nullptr, "http://a.b/"},
      {"http://under_score.example/", nullptr, "http://under_score.example/"},
      {"http://M\xC3\xBCnchen.DE/", nullptr, "http://xn--mnchen-3ya.de/"},
      {"http://xn--MNCHEN-3ya.de/", nullptr, "http://xn--mnchen-3ya.de/"},
      {"http://\xE6\xB8\xB8\xE6\x88\x8F\xE3\x80\x82\xE4\xB8\xAD\xE5\x9B\xBD/", nullptr,
       "http://xn--unup4y.xn--fiqs8s/"},
      {"http://%C3%BC.de/", nullptr, "http://xn--tda.de/"},
      {"http://%C3.de/", nullptr, nullptr},
      {"http://\xE2\x98\x95.us/", nullptr, "http://xn--53h.us/"},
      {"http://XN--LS8H.LA/", nullptr, "http://xn--ls8h.la/"},
      {"http://xn--a.com/", nullptr, nullptr},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://ab%C2%AD.com/", nullptr, "http://ab.com/"},
      {"http://%C2%AD/", nullptr, nullptr},
      {"http://a\xE2\x80\x8D"
       "b.com/",
       nullptr, nullptr},
      {"http://\xC3.de/", nullptr, nullptr},
      {"myapp://HOST/path", nullptr, "myapp://HOST/path"},
      {"sc://\xC3\xB1.test/", nullptr, "sc://%C3%B1.test/"},
      {"sc://a b/", nullptr, nullptr},
      {"sc://[::1]/", nullptr, "sc://[::1]/"},
      {"sc:///x", nullptr, "sc:///x"},
      {"sc://:99/", nullptr, nullptr},
  });
}

TEST(ParseUrl, PathsQueriesFragments) {
  check_hrefs({
      {"http://example.com/a/./b/../c", nullptr, "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/c", nullptr, "http://example.com/c"},
      {"http://example.com/a/.%2e/c/%2e", nullptr, "http://example.com/c/"},
      {"http://example.com/..", nullptr, "http://example.com/"},
      {"http://example.com/../../x", nullptr, "http://example.com/x"},
      {"http://example.com", nullptr, "http://example.com/"},
      {"http://example.com/a b<c>\"d`{e}^|", nullptr, "http://example.com/a%20b%3Cc%3E%22d%60%7Be%7D%5E|"},
      {"http://example.com/\xC3\xA9", nullptr, "http://example.com/%C3%A9"},
      {"http://example.com/\xFF", nullptr, "http://example.com/%EF%BF%BD"},
      {"http://example.com/foo%2", nullptr, "http://example.com/foo%2"},
      {"http://example.com/?q=a b'c<\"`", nullptr, "http://example.com/?q=a%20b%27c%3C%22`"},
      {"sc://example.com/?q=a'b", nullptr, "sc://example.com/?q=a'b"},
      {"http://example.com/?", nullptr, "http://example.com/?"},
      {"http://example.com/#a b`c<\"", nullptr, "http://example.com/#a%20b%60c%3C%22"},
      {"http://example.com/#", nullptr, "http://example.com/#"},
      {"http://example.com/?a#b?c#d", nullptr, "http://example.com/?a#b?c#d"},
      {"http://example.com/a\\b", nullptr, "http://example.com/a/b"},
      {"sc://example.com/a\\b", nullptr, "sc://example.com/a\\b"},
      {"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
      {"tel:+86 123", nullptr, "tel:+86 123"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
      {"data:text/plain,hi\x7F"
       "there",
       nullptr, "data:text/plain,hi%7Fthere"},
      {"about:blank", nullptr, "about:blank"},
      {"sc:", nullptr, "sc:"},
      {"sc:/.//p", nullptr, "sc:/.//p"},
      {"sc://h/..//p", nullptr, "sc://h//p"},
      {"sc:/a/../b", nullptr, "sc:/b"},
      {"file:///C:/Windows/../x", nullptr, "file:///C:/x"},
      {"file:///C:/..", nullptr, "file:///C:/"},
      {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
      {"file:c:\\foo", nullptr, "file:///c:/foo"},
      {"file://C|/x", nullptr, "file:///C:/x"},
      {"file://server/share", nullptr, "file://server/share"},
      {"file:", nullptr, "file:///"},
  });
}

TEST(ParseUrl, RelativeReferences) {
  const char* base = "https://www.morvex.cn/a/b/c?q#f";
  check_hrefs({
      {"d", base, "https://www.morvex.cn/a/b/d"},
      {"./d/", base, "https://www.morvex.cn/a/b/d/"},
      {"../d", base, "https://www.morvex.cn/a/d"},
      {"../../../../x", base, "https://www.morvex.cn/x"},
      {"/d", base, "https://www.morvex.cn/d"},
      {"\\d", base, "https://www.morvex.cn/d"},
      {"//other.com/x", base, "https://other.com/x"},
      {"?z", base, "https://www.morvex.cn/a/b/c?z"},
      {"#g", base, "https://www.morvex.cn/a/b/c?q#g"},
      {"", base, "https://www.morvex.cn/a/b/c?q"},
      {"https:d", base, "https://www.morvex.cn/a/b/d"},
      {"http:d", base, "http://d/"},
      {"mailto:x@y", base, "mailto:x@y"},
      {"#x", "mailto:a@b", "mailto:a@b#x"},
      {"x", "mailto:a@b", nullptr},
      {"c", "sc:/a/b", "sc:/a/c"},
      {"//h/p", "sc://x/y", "sc://h/p"},
      {"x", "file:///C:/a/b", "file:///C:/a/x"},
      {"/x", "file:///C:/a/b", "file:///C:/x"},
      {"//h/x", "file:///C:/a/b", "file://h/x"},
      {"..\\..\\..\\y", "file:///C:/a/b", "file:///C:/y"},
  });
}

TEST(ParseUrl, ComponentsAndAccessors) {
  const auto page = parse_url("https://user:pw@WWW.Morvex.cn:8443/login/qqcallback?m=Login&a=weixin#top");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->scheme, "https");
  EXPECT_EQ(page->username, "user");
  EXPECT_EQ(page->password, "pw");
  EXPECT_EQ(page->host, "www.morvex.cn");
  EXPECT_EQ(page->host_kind, HostKind::Domain);
  EXPECT_EQ(page->port, 8443);
  EXPECT_EQ(url_domain(*page), "www.morvex.cn");
  EXPECT_EQ(url_path(*page), "/login/qqcallback");
  EXPECT_EQ(url_query(*page), "m=Login&a=weixin");
  EXPECT_EQ(page->fragment, "top");
  EXPECT_EQ(page->origin(), "https://www.morvex.cn:8443");
  EXPECT_TRUE(page->is_special());

  struct Case {
    const char* input;
    HostKind kind;
    std::optional<std::string_view> domain;
    const char* path;
    const char* origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18443/pc.php", HostKind::Ipv4, std::nullopt, "/pc.php", "http://127.0.0.1:18443"},
      {"http://[::1]/", HostKind::Ipv6, std::nullopt, "/", "http://[::1]"},
      {"https://example.com", HostKind::Domain, "example.com", "/", "https://example.com"},
      {"mailto:a@b", HostKind::None, std::nullopt, "a@b", "null"},
      {"myapp://Host/x", HostKind::Opaque, std::nullopt, "/x", "null"},
      {"file:///tmp/x", HostKind::Empty, std::nullopt, "/tmp/x", "null"},
      {"blob:https://a.com:1/uuid", HostKind::None, std::nullopt, "https://a.com:1/uuid", "https://a.com:1"},
      {"blob:sc://a/uuid", HostKind::None, std::nullopt, "sc://a/uuid", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url_domain(*url), c.domain);
    EXPECT_EQ(url_path(*url), c.path);
    EXPECT_EQ(url_query(*url), "");
    EXPECT_FALSE(url->query.has_value());
    EXPECT_EQ(url->origin(), c.origin);
  }
  // An empty query is present but reads as the empty text, like none.
  const auto empty_query = parse_url("https://example.com/?");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(url_query(*empty_query), "");
}

}  // namespace
}  // namespace webshell::url
