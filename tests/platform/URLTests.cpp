// URLs (parsing, components, reference resolution), requests and responses.
#include "zel/platform/URL.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zel/platform/URLRequest.h"
#include "zel/platform/URLResponse.h"

namespace zel {
namespace {

URL url(std::string_view text) {
  auto parsed = URL::URLWithString(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(*URL::URLWithString("invalid:"));
}

// A URL's components on one line; absent ones are left out, and the raw path is shown only
// where it differs from the decoded one.
std::string parts(const URL& u) {
  std::string out;
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) out.append(out.empty() ? "" : " ").append(name).append("=").append(*value);
  };
  add("scheme", u.scheme());
  add("user", u.user());
  add("password", u.password());
  add("host", u.host());
  add("port", u.port() ? std::optional(std::to_string(*u.port())) : std::nullopt);
  add("path", u.path());
  if (u.percentEncodedPath() != u.path()) add("raw", u.percentEncodedPath());
  add("query", u.query());
  add("fragment", u.fragment());
  add("last", u.lastPathComponent());
  if (!u.pathExtension().empty()) add("ext", u.pathExtension());
  if (u.hasDirectoryPath()) add("dir", "yes");
  return out;
}

TEST(URLParsing, ComponentsOfValidText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://us%40er:p%3Ass@host.test:8443/dir/file.tar.gz?x=1&y#top",
       "scheme=https user=us@er password=p:ss host=host.test port=8443 path=/dir/file.tar.gz "
       "query=x=1&y fragment=top last=file.tar.gz ext=gz"},
      {"ftp://anon@h/", "scheme=ftp user=anon host=h path=/ last=/ dir=yes"},
      {"http://[::1]:8080/status", "scheme=http host=::1 port=8080 path=/status last=status"},
      {"http://[2001:db8::7]/", "scheme=http host=2001:db8::7 path=/ last=/ dir=yes"},
      // Ports: absent when empty or too large.
      {"http://h/", "scheme=http host=h path=/ last=/ dir=yes"},
      {"http://h:/", "scheme=http host=h path=/ last=/ dir=yes"},
      {"http://h:99999999999/", "scheme=http host=h path=/ last=/ dir=yes"},
      {"http://h:0/", "scheme=http host=h port=0 path=/ last=/ dir=yes"},
      {"http://127.0.0.1:80", "scheme=http host=127.0.0.1 port=80 path= last="},
      // No host without an authority or with an empty one.
      {"mailto:someone@example.test",
       "scheme=mailto path=someone@example.test last=someone@example.test ext=test"},
      {"file:///tmp/x", "scheme=file path=/tmp/x last=x"},
      // The path is decoded; a trailing slash is dropped from it, not from the raw path.
      {"http://h/a%20b/c%2Fd/%C3%A9",
       "scheme=http host=h path=/a b/c/d/\xc3\xa9 raw=/a%20b/c%2Fd/%C3%A9 last=\xc3\xa9"},
      {"http://h/a/b/", "scheme=http host=h path=/a/b raw=/a/b/ last=b dir=yes"},
      {"http://h/a/b", "scheme=http host=h path=/a/b last=b"},
      {"http://h?q", "scheme=http host=h path= query=q last="},
      {"http://h/a/photo.JPG", "scheme=http host=h path=/a/photo.JPG last=photo.JPG ext=JPG"},
      {"http://h/a.b/c", "scheme=http host=h path=/a.b/c last=c"},
      {"http://h/a/.profile", "scheme=http host=h path=/a/.profile last=.profile"},
      {"http://h/a/archive.tar.gz/",
       "scheme=http host=h path=/a/archive.tar.gz raw=/a/archive.tar.gz/ last=archive.tar.gz "
       "ext=gz dir=yes"},
      {"http://h/a/name.", "scheme=http host=h path=/a/name. last=name."},
      {"http://h/x.json?y=z.txt",
       "scheme=http host=h path=/x.json query=y=z.txt last=x.json ext=json"},
      // A query or fragment present but empty differs from an absent one; the query stays encoded.
      {"http://h/p", "scheme=http host=h path=/p last=p"},
      {"http://h/p?", "scheme=http host=h path=/p query= last=p"},
      {"http://h/p?#", "scheme=http host=h path=/p query= fragment= last=p"},
      {"http://h/p#f?x", "scheme=http host=h path=/p fragment=f?x last=p"},
      {"http://h/?a=%20b&c=d%26e", "scheme=http host=h path=/ query=a=%20b&c=d%26e last=/ dir=yes"},
      // Relative text without a base is a relative URL; text is kept as written.
      {"a/b", "path=a/b last=b"},
      {"HTTP://Example.COM/a/../b", "scheme=HTTP host=Example.COM path=/a/../b last=b"}};
  for (const auto& [text, expected] : cases) {
    const URL parsed = url(text);
    EXPECT_EQ(parts(parsed), expected) << text;
    EXPECT_EQ(parsed.absoluteString(), text);
    EXPECT_EQ(parsed.description(), text);
  }
}

TEST(URLParsing, InvalidTextOrBaseIsAbsent) {
  using namespace std::string_view_literals;
  for (const auto text :
       {""sv, "http://a b/"sv, "http://a/b c"sv, "http://a/%zz"sv, "http://a/%4"sv, "http://a/%"sv,
        "http://a/\x01"sv, "http://a/\x7f"sv, "http://a/\0b"sv, "http://a/\xc3\xa9"sv,
        "http://[::1/"sv, "http://[zz::1]/"sv, "http://a:8o/"sv, "http://a/#frag#again"sv,
        "http://a/<tag>"sv, "\\\\server\\share"sv}) {
    EXPECT_FALSE(URL::URLWithString(text).has_value()) << text;
  }
  EXPECT_FALSE(URL::URLWithString("a b", url("http://a/")).has_value());
  EXPECT_FALSE(URL::URLWithString("%zz", url("http://a/")).has_value());
  EXPECT_FALSE(URL::URLWithString("g", url("relative/base")).has_value());
}

struct Resolution {
  const char* reference;
  const char* expected;
  const char* base = "http://a/b/c/d;p?q";
};

void PrintTo(const Resolution& resolution, std::ostream* os) {
  *os << resolution.reference << " against " << resolution.base;
}

class URLResolution : public testing::TestWithParam<Resolution> {};

TEST_P(URLResolution, ResolvesAgainstTheBase) {
  const auto resolved = URL::URLWithString(GetParam().reference, url(GetParam().base));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->absoluteString(), GetParam().expected);
}

// RFC 3986 §5.4: normal and abnormal examples.
INSTANTIATE_TEST_SUITE_P(
    RFC3986, URLResolution,
    testing::Values(
        Resolution{"g:h", "g:h"}, Resolution{"g", "http://a/b/c/g"},
        Resolution{"./g", "http://a/b/c/g"}, Resolution{"g/", "http://a/b/c/g/"},
        Resolution{"/g", "http://a/g"}, Resolution{"//g", "http://g"},
        Resolution{"?y", "http://a/b/c/d;p?y"}, Resolution{"g?y", "http://a/b/c/g?y"},
        Resolution{"#s", "http://a/b/c/d;p?q#s"}, Resolution{"g#s", "http://a/b/c/g#s"},
        Resolution{"g?y#s", "http://a/b/c/g?y#s"}, Resolution{";x", "http://a/b/c/;x"},
        Resolution{"g;x", "http://a/b/c/g;x"}, Resolution{"g;x?y#s", "http://a/b/c/g;x?y#s"},
        Resolution{"", "http://a/b/c/d;p?q"}, Resolution{".", "http://a/b/c/"},
        Resolution{"./", "http://a/b/c/"}, Resolution{"..", "http://a/b/"},
        Resolution{"../", "http://a/b/"}, Resolution{"../g", "http://a/b/g"},
        Resolution{"../..", "http://a/"}, Resolution{"../../", "http://a/"},
        Resolution{"../../g", "http://a/g"}, Resolution{"../../../g", "http://a/g"},
        Resolution{"../../../../g", "http://a/g"}, Resolution{"/./g", "http://a/g"},
        Resolution{"/../g", "http://a/g"}, Resolution{"g.", "http://a/b/c/g."},
        Resolution{".g", "http://a/b/c/.g"}, Resolution{"g..", "http://a/b/c/g.."},
        Resolution{"..g", "http://a/b/c/..g"}, Resolution{"./../g", "http://a/b/g"},
        Resolution{"./g/.", "http://a/b/c/g/"}, Resolution{"g/./h", "http://a/b/c/g/h"},
        Resolution{"g/../h", "http://a/b/c/h"}, Resolution{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        Resolution{"g;x=1/../y", "http://a/b/c/y"}, Resolution{"g?y/./x", "http://a/b/c/g?y/./x"},
        Resolution{"g?y/../x", "http://a/b/c/g?y/../x"},
        Resolution{"g#s/./x", "http://a/b/c/g#s/./x"},
        Resolution{"g#s/../x", "http://a/b/c/g#s/../x"}, Resolution{"http:g", "http:g"}));

// Edges of merging paths and removing dot segments; without an authority a path may not start
// with "//" ("/." keeps it a path); the base's fragment is dropped; the authority is kept as
// written.
INSTANTIATE_TEST_SUITE_P(
    Edges, URLResolution,
    testing::Values(Resolution{"g", "http://a/g", "http://a"},
                    Resolution{"http://x/a/../b", "http://x/b", "http://a/b/c"},
                    Resolution{"?", "http://a/b?", "http://a/b?q"},
                    Resolution{"./g:h", "http://a/b/g:h", "http://a/b/"},
                    Resolution{"%7Euser/a%2Fb", "http://a/b/%7Euser/a%2Fb", "http://a/b/"},
                    Resolution{".//g", "foo:/.//g", "foo:/a"},
                    Resolution{"g", "http://a/b/g", "http://a/b/c#frag"},
                    Resolution{"g", "http://u:p@[::1]:80/g", "http://u:p@[::1]:80/x?y#z"},
                    Resolution{"//[::1]:9/x", "https://[::1]:9/x", "https://h/"}));

TEST(URLValue, FileURLEqualityAndResolvedComponents) {
  EXPECT_TRUE(url("file:///tmp/a.txt").isFileURL());
  EXPECT_TRUE(url("FILE:///tmp/a.txt").isFileURL());
  EXPECT_FALSE(url("http://h/").isFileURL());
  EXPECT_FALSE(url("tmp/a.txt").isFileURL());
  EXPECT_EQ(URL::URLWithString("c", url("http://h/a/b")), url("http://h/a/c"));
  EXPECT_NE(url("http://h/a"), url("http://h/a/"));
  EXPECT_NE(url("http://h/a"), url("HTTP://h/a"));
  EXPECT_EQ(parts(*URL::URLWithString("../v2/items?page=2", url("https://api.test/v1/users"))),
            "scheme=https host=api.test path=/v2/items query=page=2 last=items");
  EXPECT_EQ(parts(*URL::URLWithString("//[::1]:9/x", url("https://h/"))),
            "scheme=https host=::1 port=9 path=/x last=x");
}

const URL kRequestURL = *URL::URLWithString("http://127.0.0.1:8080/v1/items");

TEST(URLRequest, MethodAndHeaderFields) {
  URLRequest request(kRequestURL);
  request.setHTTPMethod("PATCH");
  EXPECT_EQ(request.httpMethod(), "PATCH");
  request.setHTTPMethod("");
  EXPECT_EQ(request.httpMethod(), "GET");

  // Setting replaces a field whatever its name's case; an absent value removes it.
  request.setValue("text/plain", "Content-Type");
  request.setValue("application/json", "content-type");
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-TYPE"), "application/json");
  request.setValue(std::nullopt, "CONTENT-type");
  EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_TRUE(request.allHTTPHeaderFields().empty());
  // Adding joins with a comma.
  request.addValue("gzip", "Accept-Encoding");
  request.addValue("br", "accept-encoding");
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Encoding"), "gzip, br");
}

TEST(URLRequest, CopiesAreIndependentAndCompareBySettings) {
  URLRequest original(kRequestURL);
  original.setHTTPBody(Data::copy(std::string_view("{}")));
  URLRequest copy = original;
  EXPECT_EQ(copy, original);
  copy.setValue("1", "X-Trace");
  copy.setTimeoutInterval(5);
  copy.setNetworkServiceType(NetworkServiceType::Background);
  EXPECT_NE(copy, original);
  EXPECT_FALSE(original.valueForHTTPHeaderField("X-Trace").has_value());
  EXPECT_EQ(original.timeoutInterval(), 60.0);

  URLRequest emptyBody = original;
  emptyBody.setHTTPBody(Data());
  EXPECT_NE(emptyBody, original);
  emptyBody.setHTTPBody(std::nullopt);
  EXPECT_FALSE(emptyBody.httpBody().has_value());
}

HTTPURLResponse responseWith(HTTPHeaders headers, int status = 200) {
  return HTTPURLResponse(kRequestURL, status, "HTTP/1.1", std::move(headers));
}

TEST(HTTPURLResponse, HeaderFieldsAndTheMIMETypeAndCharsetOfTheContentType) {
  const auto response = responseWith({{"X-Request-Id", "abc"}}, 404);
  EXPECT_EQ(response.statusCode(), 404);
  EXPECT_EQ(response.valueForHTTPHeaderField("x-request-id"), "abc");
  EXPECT_EQ(response.allHeaderFields().size(), 1u);
  EXPECT_FALSE(response.valueForHTTPHeaderField("X-Other").has_value());
  using Text = std::optional<std::string>;
  const std::vector<std::tuple<Text, Text, Text>> cases = {
      {" Application/JSON ; Charset=\"UTF-8\"", "application/json", "UTF-8"},
      {"text/html; q=1; charset=iso-8859-1", "text/html", "iso-8859-1"},
      {"image/png", "image/png", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt}};
  for (const auto& [header, mime, charset] : cases) {
    const auto response =
        header ? responseWith({{"content-type", *header}}) : responseWith(HTTPHeaders{});
    EXPECT_EQ(response.MIMEType(), mime) << header.value_or("<none>");
    EXPECT_EQ(response.textEncodingName(), charset) << header.value_or("<none>");
  }
}

TEST(HTTPURLResponse, ContentLengthOnlyWhenAValidNonNegativeInteger) {
  const auto length = [](std::string text) {
    return responseWith({{"Content-Length", std::move(text)}}).expectedContentLength();
  };
  EXPECT_EQ(length("0"), 0);
  EXPECT_EQ(length("1234"), 1234);
  EXPECT_EQ(length(" 42 "), 42);
  EXPECT_EQ(length("9223372036854775807"), INT64_MAX);
  for (const char* invalid : {"9223372036854775808", "99999999999999999999999", "abc", "-5", "+5",
                              "12abc", "1.5", "", "5, 5"}) {
    EXPECT_EQ(length(invalid), URLResponse::kUnknownLength) << invalid;
  }
  EXPECT_EQ(responseWith({}).expectedContentLength(), URLResponse::kUnknownLength);
}

}  // namespace
}  // namespace zel
