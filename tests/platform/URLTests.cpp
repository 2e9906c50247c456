#include "zel/platform/URL.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zel {
namespace {

URL url(std::string_view text) {
  auto parsed = URL::URLWithString(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(*URL::URLWithString("invalid:"));
}

// RFC 3986 §5.4: reference resolution against one base, normal and abnormal examples.
struct Resolution {
  const char* reference;
  const char* expected;
};

void PrintTo(const Resolution& resolution, std::ostream* os) {
  *os << resolution.reference;
}

class RFC3986Resolution : public testing::TestWithParam<Resolution> {};

TEST_P(RFC3986Resolution, ResolvesAgainstBase) {
  const URL base = url("http://a/b/c/d;p?q");
  const auto resolved = URL::URLWithString(GetParam().reference, base);
  ASSERT_TRUE(resolved.has_value()) << GetParam().reference;
  EXPECT_EQ(resolved->absoluteString(), GetParam().expected) << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Normal, RFC3986Resolution,
    testing::Values(Resolution{"g:h", "g:h"}, Resolution{"g", "http://a/b/c/g"},
                    Resolution{"./g", "http://a/b/c/g"}, Resolution{"g/", "http://a/b/c/g/"},
                    Resolution{"/g", "http://a/g"}, Resolution{"//g", "http://g"},
                    Resolution{"?y", "http://a/b/c/d;p?y"}, Resolution{"g?y", "http://a/b/c/g?y"},
                    Resolution{"#s", "http://a/b/c/d;p?q#s"}, Resolution{"g#s", "http://a/b/c/g#s"},
                    Resolution{"g?y#s", "http://a/b/c/g?y#s"}, Resolution{";x", "http://a/b/c/;x"},
                    Resolution{"g;x", "http://a/b/c/g;x"},
                    Resolution{"g;x?y#s", "http://a/b/c/g;x?y#s"},
                    Resolution{"", "http://a/b/c/d;p?q"}, Resolution{".", "http://a/b/c/"},
                    Resolution{"./", "http://a/b/c/"}, Resolution{"..", "http://a/b/"},
                    Resolution{"../", "http://a/b/"}, Resolution{"../g", "http://a/b/g"},
                    Resolution{"../..", "http://a/"}, Resolution{"../../", "http://a/"},
                    Resolution{"../../g", "http://a/g"}));

INSTANTIATE_TEST_SUITE_P(
    Abnormal, RFC3986Resolution,
    testing::Values(
        Resolution{"../../../g", "http://a/g"}, Resolution{"../../../../g", "http://a/g"},
        Resolution{"/./g", "http://a/g"}, Resolution{"/../g", "http://a/g"},
        Resolution{"g.", "http://a/b/c/g."}, Resolution{".g", "http://a/b/c/.g"},
        Resolution{"g..", "http://a/b/c/g.."}, Resolution{"..g", "http://a/b/c/..g"},
        Resolution{"./../g", "http://a/b/g"}, Resolution{"./g/.", "http://a/b/c/g/"},
        Resolution{"g/./h", "http://a/b/c/g/h"}, Resolution{"g/../h", "http://a/b/c/h"},
        Resolution{"g;x=1/./y", "http://a/b/c/g;x=1/y"}, Resolution{"g;x=1/../y", "http://a/b/c/y"},
        Resolution{"g?y/./x", "http://a/b/c/g?y/./x"},
        Resolution{"g?y/../x", "http://a/b/c/g?y/../x"},
        Resolution{"g#s/./x", "http://a/b/c/g#s/./x"},
        Resolution{"g#s/../x", "http://a/b/c/g#s/../x"}, Resolution{"http:g", "http:g"}));

TEST(URLResolution, ResolvedURLHasResolvedComponents) {
  const auto resolved = URL::URLWithString("../v2/items?page=2", url("https://api.test/v1/users"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->host(), "api.test");
  EXPECT_EQ(resolved->path(), "/v2/items");
  EXPECT_EQ(resolved->query(), "page=2");
}

TEST(URLResolution, AuthorityIsKeptAsWritten) {
  const auto fromBase = URL::URLWithString("g", url("http://u:p@[::1]:80/x?y#z"));
  ASSERT_TRUE(fromBase.has_value());
  EXPECT_EQ(fromBase->absoluteString(), "http://u:p@[::1]:80/g");

  const auto fromReference = URL::URLWithString("//[::1]:9/x", url("https://h/"));
  ASSERT_TRUE(fromReference.has_value());
  EXPECT_EQ(fromReference->absoluteString(), "https://[::1]:9/x");
  EXPECT_EQ(fromReference->host(), "::1");
  EXPECT_EQ(fromReference->port(), 9);
}

TEST(URLResolution, EdgesOfMergeAndDotRemoval) {
  const std::vector<std::pair<std::pair<const char*, const char*>, const char*>> cases = {
      {{"g", "http://a"}, "http://a/g"},
      {{"http://x/a/../b", "http://a/b/c"}, "http://x/b"},
      {{"?", "http://a/b?q"}, "http://a/b?"},
      {{"./g:h", "http://a/b/"}, "http://a/b/g:h"},
      {{"%7Euser/a%2Fb", "http://a/b/"}, "http://a/b/%7Euser/a%2Fb"},
      // Without an authority a path may not start with "//"; "/." keeps it a path.
      {{".//g", "foo:/a"}, "foo:/.//g"}};
  for (const auto& [input, expected] : cases) {
    const auto resolved = URL::URLWithString(input.first, url(input.second));
    ASSERT_TRUE(resolved.has_value()) << input.first;
    EXPECT_EQ(resolved->absoluteString(), expected) << input.first << " against " << input.second;
    EXPECT_EQ(resolved->host().has_value(), std::string_view(expected).starts_with("http://"));
  }
}

TEST(URLResolution, BaseFragmentIsDropped) {
  const auto resolved = URL::URLWithString("g", url("http://a/b/c#frag"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->absoluteString(), "http://a/b/g");
}

TEST(URLResolution, InvalidReferenceOrRelativeBaseIsAbsent) {
  EXPECT_FALSE(URL::URLWithString("a b", url("http://a/")).has_value());
  EXPECT_FALSE(URL::URLWithString("%zz", url("http://a/")).has_value());
  EXPECT_FALSE(URL::URLWithString("g", url("relative/base")).has_value());
}

TEST(URLParsing, InvalidTextIsAbsent) {
  const std::vector<std::string> invalid = {"",
                                            "http://a b/",
                                            "http://a/b c",
                                            "http://a/%zz",
                                            "http://a/%4",
                                            "http://a/%",
                                            "http://a/\x01",
                                            "http://a/\x7f",
                                            std::string("http://a/\0b", 11),
                                            "http://a/\xc3\xa9",
                                            "http://[::1/",
                                            "http://[zz::1]/",
                                            "http://a:8o/",
                                            "http://a/#frag#again",
                                            "http://a/<tag>",
                                            "\\\\server\\share"};
  for (const auto& text : invalid) {
    EXPECT_FALSE(URL::URLWithString(text).has_value()) << text;
  }
}

TEST(URLParsing, RelativeTextWithoutBaseIsARelativeURL) {
  const URL relative = url("a/b");
  EXPECT_FALSE(relative.scheme().has_value());
  EXPECT_FALSE(relative.host().has_value());
  EXPECT_EQ(relative.absoluteString(), "a/b");
  EXPECT_EQ(relative.path(), "a/b");
  EXPECT_EQ(relative.lastPathComponent(), "b");
}

TEST(URLParsing, TextIsKeptAsWritten) {
  const URL parsed = url("HTTP://Example.COM/a/../b");
  EXPECT_EQ(parsed.absoluteString(), "HTTP://Example.COM/a/../b");
  EXPECT_EQ(parsed.description(), parsed.absoluteString());
  EXPECT_EQ(parsed.scheme(), "HTTP");
  EXPECT_EQ(parsed.host(), "Example.COM");
}

TEST(URLComponents, AllPiecesOfAFullURL) {
  const URL full = url("https://us%40er:p%3Ass@host.test:8443/dir/file.tar.gz?x=1&y#top");
  EXPECT_EQ(full.scheme(), "https");
  EXPECT_EQ(full.user(), "us@er");
  EXPECT_EQ(full.password(), "p:ss");
  EXPECT_EQ(full.host(), "host.test");
  EXPECT_EQ(full.port(), 8443);
  EXPECT_EQ(full.path(), "/dir/file.tar.gz");
  EXPECT_EQ(full.query(), "x=1&y");
  EXPECT_EQ(full.fragment(), "top");
  EXPECT_EQ(full.pathExtension(), "gz");
  EXPECT_EQ(full.lastPathComponent(), "file.tar.gz");
}

TEST(URLComponents, UserWithoutPasswordAndNoUserInfo) {
  const URL userOnly = url("ftp://anon@h/");
  EXPECT_EQ(userOnly.user(), "anon");
  EXPECT_FALSE(userOnly.password().has_value());
  const URL none = url("ftp://h/");
  EXPECT_FALSE(none.user().has_value());
  EXPECT_FALSE(none.password().has_value());
}

TEST(URLComponents, IPv6HostHasNoBracketsAndKeepsPort) {
  const URL v6 = url("http://[::1]:8080/status");
  EXPECT_EQ(v6.host(), "::1");
  EXPECT_EQ(v6.port(), 8080);
  EXPECT_EQ(v6.path(), "/status");

  const URL noPort = url("http://[2001:db8::7]/");
  EXPECT_EQ(noPort.host(), "2001:db8::7");
  EXPECT_FALSE(noPort.port().has_value());
}

TEST(URLComponents, PortAbsentWhenEmptyMissingOrTooLarge) {
  EXPECT_FALSE(url("http://h/").port().has_value());
  EXPECT_FALSE(url("http://h:/").port().has_value());
  EXPECT_FALSE(url("http://h:99999999999/").port().has_value());
  EXPECT_EQ(url("http://h:0/").port(), 0);
  EXPECT_EQ(url("http://127.0.0.1:80").port(), 80);
  EXPECT_EQ(url("http://127.0.0.1:80").host(), "127.0.0.1");
}

TEST(URLComponents, HostAbsentWithoutAuthorityOrWhenEmpty) {
  EXPECT_FALSE(url("mailto:someone@example.test").host().has_value());
  EXPECT_FALSE(url("file:///tmp/x").host().has_value());
  EXPECT_EQ(url("mailto:someone@example.test").path(), "someone@example.test");
}

TEST(URLPath, DecodedPathVersusRawPath) {
  const URL spaced = url("http://h/a%20b/c%2Fd/%C3%A9");
  EXPECT_EQ(spaced.path(), "/a b/c/d/\xc3\xa9");
  EXPECT_EQ(spaced.percentEncodedPath(), "/a%20b/c%2Fd/%C3%A9");
  EXPECT_EQ(spaced.lastPathComponent(), "\xc3\xa9");
}

TEST(URLPath, TrailingSlashDroppedFromPathOnly) {
  const URL directory = url("http://h/a/b/");
  EXPECT_EQ(directory.path(), "/a/b");
  EXPECT_EQ(directory.percentEncodedPath(), "/a/b/");
  EXPECT_TRUE(directory.hasDirectoryPath());
  EXPECT_EQ(directory.lastPathComponent(), "b");

  const URL root = url("http://h/");
  EXPECT_EQ(root.path(), "/");
  EXPECT_TRUE(root.hasDirectoryPath());
  EXPECT_EQ(root.lastPathComponent(), "/");

  const URL file = url("http://h/a/b");
  EXPECT_FALSE(file.hasDirectoryPath());
}

TEST(URLPath, NoPathIsEmpty) {
  const URL bare = url("http://h?q");
  EXPECT_EQ(bare.path(), "");
  EXPECT_EQ(bare.percentEncodedPath(), "");
  EXPECT_FALSE(bare.hasDirectoryPath());
  EXPECT_EQ(bare.lastPathComponent(), "");
  EXPECT_EQ(bare.pathExtension(), "");
  EXPECT_EQ(bare.query(), "q");
}

TEST(URLPath, PathExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"http://h/a/photo.JPG", "JPG"},
      {"http://h/a.b/c", ""},
      {"http://h/a/.profile", ""},
      {"http://h/a/archive.tar.gz/", "gz"},
      {"http://h/a/name.", ""},
      {"http://h/x.json?y=z.txt", "json"},
      {"http://h/", ""}};
  for (const auto& [text, extension] : cases) {
    EXPECT_EQ(url(text).pathExtension(), extension) << text;
  }
}

TEST(URLQueryAndFragment, PresentButEmptyDiffersFromAbsent) {
  EXPECT_FALSE(url("http://h/p").query().has_value());
  EXPECT_EQ(url("http://h/p?").query(), "");
  EXPECT_EQ(url("http://h/p?#").query(), "");
  EXPECT_FALSE(url("http://h/p").fragment().has_value());
  EXPECT_EQ(url("http://h/p#").fragment(), "");
  EXPECT_EQ(url("http://h/p#f?x").fragment(), "f?x");
  EXPECT_FALSE(url("http://h/p#f?x").query().has_value());
}

TEST(URLQueryAndFragment, QueryStaysPercentEncoded) {
  EXPECT_EQ(url("http://h/?a=%20b&c=d%26e").query(), "a=%20b&c=d%26e");
}

TEST(URLValue, FileURLAndEquality) {
  EXPECT_TRUE(url("file:///tmp/a.txt").isFileURL());
  EXPECT_TRUE(url("FILE:///tmp/a.txt").isFileURL());
  EXPECT_FALSE(url("http://h/").isFileURL());
  EXPECT_FALSE(url("tmp/a.txt").isFileURL());

  const auto resolved = URL::URLWithString("c", url("http://h/a/b"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, url("http://h/a/c"));
  EXPECT_NE(url("http://h/a"), url("http://h/a/"));
  EXPECT_NE(url("http://h/a"), url("HTTP://h/a"));
}

}  // namespace
}  // namespace zel
