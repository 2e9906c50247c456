// Platform values: errors, data, header fields, the class registry, JSON reading and writing,
// the parameter values sent in requests; URLs (parsing, components, reference resolution),
// requests and responses; the notification centre.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>

#include "support/AssertionCapture.h"
#include "zel/platform/ClassLookup.h"
#include "zel/platform/Data.h"
#include "zel/platform/Error.h"
#include "zel/platform/HTTPHeaders.h"
#include "zel/platform/Json.h"
#include "zel/platform/NotificationCenter.h"
#include "zel/platform/ParameterDictionary.h"
#include "zel/platform/URL.h"
#include "zel/platform/URLRequest.h"
#include "zel/platform/URLResponse.h"

namespace zel {
namespace {

TEST(Error, DescriptionFallsBackToThePlatformDefaultUnderlyingErrorsNestUserInfoKeepsOrder) {
  const Error bare(NSURLErrorDomain, -1001);
  EXPECT_EQ(bare.localizedDescription(),
            "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1001.)");
  EXPECT_FALSE(bare.localizedFailureReason().has_value());
  EXPECT_FALSE(bare.userInfo().has_value());

  const Error withReason("d", 1,
                         ErrorUserInfo{{NSLocalizedFailureReasonErrorKey, std::string("R")}});
  EXPECT_EQ(withReason.localizedDescription(), "The operation couldn\u2019t be completed. R");
  EXPECT_EQ(withReason.localizedFailureReason(), "R");
  const Error described("d", 1,
                        ErrorUserInfo{{NSLocalizedDescriptionKey, std::string("D")},
                                      {NSLocalizedFailureReasonErrorKey, std::string("R")}});
  EXPECT_EQ(described.localizedDescription(), "D");
  // A description of the wrong type is not used.
  const Error wrongType("d", 2, ErrorUserInfo{{NSLocalizedDescriptionKey, std::int64_t{5}}});
  EXPECT_EQ(wrongType.localizedDescription(),
            "The operation couldn\u2019t be completed. (d error 2.)");

  // Absent user information differs from an empty one.
  const Error empty("d", 1, ErrorUserInfo{});
  ASSERT_TRUE(empty.userInfo().has_value());
  EXPECT_TRUE(empty.userInfo()->empty());
  EXPECT_FALSE(Error("d", 1) == empty);

  // Underlying errors nest; copies share their representation.
  const Error inner("org.chromium.net.ErrorDomain", -118);
  const Error outer(NSURLErrorDomain, -1005, ErrorUserInfo{{NSUnderlyingErrorKey, inner}});
  EXPECT_TRUE(outer.underlyingError().value().isSameInstance(inner));
  EXPECT_EQ(outer.underlyingError()->code(), -118);

  const Error copy = outer;
  EXPECT_TRUE(copy.isSameInstance(outer));
  const Error rebuilt(NSURLErrorDomain, -1005, ErrorUserInfo{{NSUnderlyingErrorKey, Error(inner)}});
  EXPECT_FALSE(rebuilt.isSameInstance(outer));
  EXPECT_EQ(rebuilt, outer);
  EXPECT_EQ(outer.description(),
            "Error Domain=NSURLErrorDomain Code=-1005 \"The operation couldn\u2019t be completed. "
            "(NSURLErrorDomain error -1005.)\"");

  // User information keeps insertion order and replaces in place.
  ErrorUserInfo info;
  info.set("b", std::string("1"));
  info.set("a", std::int64_t{2});
  info.set("b", true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(std::holds_alternative<bool>(*info.find("b")));
  EXPECT_FALSE(info.string("b").has_value());
  EXPECT_TRUE(info.erase("b"));
  EXPECT_FALSE(info.erase("b"));
  EXPECT_EQ(info.size(), 1u);
}

TEST(Data, CopiesShareBytesAndSlicesStayInBounds) {
  const Data body = Data::copy("hello world");
  const Data copy = body;
  EXPECT_EQ(copy.data(), body.data());
  EXPECT_EQ(body.subdata(6, 5).stringView(), "world");
  EXPECT_EQ(body.subdata(6, 500).stringView(), "world");
  EXPECT_TRUE(body.subdata(11, 1).empty());
  EXPECT_EQ(Data(), Data::copy(""));
  EXPECT_FALSE(body == Data::copy("hello"));
}

TEST(HTTPHeaders, NamesMatchCaseInsensitivelyAndKeepTheirFirstSpelling) {
  HTTPHeaders headers;
  headers.set("Content-Type", std::string("text/plain"));
  headers.set("content-type", std::string("application/json"));
  headers.add("Accept", "a/b");
  headers.add("ACCEPT", "c/d");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.begin()->first, "Content-Type");
  EXPECT_EQ(headers.value("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(headers.value("accept"), "a/b, c/d");
  headers.set("Content-type", std::nullopt);
  EXPECT_FALSE(headers.contains("Content-Type"));
  EXPECT_FALSE(headerNameEquals("Accept", "Accept-"));
  EXPECT_EQ(headers, (HTTPHeaders{{"accept", "a/b, c/d"}}));

  // Copies share their fields until one changes; then only that one changes, on any thread.
  const HTTPHeaders original = headers;
  std::vector<HTTPHeaders> copies(4, original);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    writers.emplace_back([&copies, &original, i] {
      copies[i].add("Accept", std::to_string(i));
      copies[i].set("X-Copy", std::to_string(i));
      EXPECT_EQ(original.value("Accept"), "a/b, c/d");
    });
  }
  for (auto& writer : writers) writer.join();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].value("Accept"), "a/b, c/d, " + std::to_string(i));
    EXPECT_EQ(copies[i].value("X-Copy"), std::to_string(i));
  }
  EXPECT_EQ(original, (HTTPHeaders{{"accept", "a/b, c/d"}}));
  HTTPHeaders moved = std::move(copies[0]);
  moved.erase("X-Copy");
  EXPECT_EQ(copies[1].value("X-Copy"), "1");
}

struct LookupBase {
  virtual ~LookupBase() = default;
};
struct LookupDerived : LookupBase {};
struct LookupOther {};

TEST(ClassLookup, FindsRegisteredTypesByNameAndMatchesTheDynamicType) {
  EXPECT_FALSE(classFromString("ClassLookupTest.Unregistered"));
  registerClass("ClassLookupTest.Base", typeid(LookupBase));
  registerClass("ClassLookupTest.Derived", typeid(LookupDerived));
  EXPECT_EQ(classFromString("ClassLookupTest.Derived"), std::type_index(typeid(LookupDerived)));
  registerClass("ClassLookupTest.Replaced", typeid(LookupBase));
  registerClass("ClassLookupTest.Replaced", typeid(LookupOther));
  EXPECT_EQ(classFromString("ClassLookupTest.Replaced"), std::type_index(typeid(LookupOther)));

  const std::unique_ptr<LookupBase> object = std::make_unique<LookupDerived>();
  EXPECT_TRUE(isKindOfClassNamed(*object, "ClassLookupTest.Derived"));
  EXPECT_FALSE(isKindOfClassNamed(*object, "ClassLookupTest.Base"));
  EXPECT_TRUE(isKindOfClassNamed(LookupBase{}, "ClassLookupTest.Base"));
  EXPECT_FALSE(isKindOfClassNamed(LookupOther{}, "ClassLookupTest.Nothing"));
}

void expectReaderError(std::string_view text, JSONReadingOptions options = {}) {
  auto result = jsonObjectWithData(text, options);
  ASSERT_FALSE(result.ok()) << text;
  EXPECT_EQ(result.error().domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(result.error().code(), 3840);
  EXPECT_TRUE(result.error().userInfo()->string(NSDebugDescriptionErrorKey).has_value());
}

TEST(Json, RefusesMalformedTextReadsNumbersAsThePlatformAndWritesTextThatReadsBack) {
  for (const char* text : {"", "   ", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "nul", "{'a':1}",
                           "[1] [2]", "/* c */ {}", "\"unterminated", "42", "\"text\""}) {
    expectReaderError(text);
  }
  // Invalid UTF-8 in a string and a lone continuation byte.
  expectReaderError("[\"\xC3\x28\"]");
  expectReaderError("[\"\x80\"]");
  EXPECT_EQ(jsonObjectWithData("42", {.allowFragments = true}).value().as_int64(), 42);

  // Nesting is accepted up to the limit and refused beyond.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(jsonObjectWithData(nested(kJSONMaxDepth)).ok());
  expectReaderError(nested(kJSONMaxDepth + 1));
  expectReaderError(nested(100000));  // must not overflow the stack

  // Numbers read as the platform reader yields them.
  auto read = [](const char* text) { return jsonObjectWithData(text).value().as_array().at(0); };
  EXPECT_EQ(jsonInt64(read("[true]")), 1);
  EXPECT_EQ(jsonInt64(read("[12.9]")), 12);
  EXPECT_EQ(jsonInt64(read("[-12.9]")), -12);
  EXPECT_EQ(jsonInt64(read("[9223372036854775807]")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(jsonInt64(read("[18446744073709551615]")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(jsonInt64(read("[1e300]")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(jsonInt64(read("[-1e300]")), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(jsonInt64(read("[\"7\"]")).has_value());
  EXPECT_EQ(jsonDouble(read("[true]")), 1.0);
  EXPECT_TRUE(jsonIsNumber(read("[false]")));
  EXPECT_FALSE(jsonIsNumber(read("[\"1\"]")));

  // Written compactly, reading back the same; a null member is written, not dropped.
  boost::json::value value = {{"a", 1}, {"n", nullptr}, {"b", {true, nullptr, "x\"y"}}};
  EXPECT_EQ(jsonString(value), R"({"a":1,"n":null,"b":[true,null,"x\"y"]})");
  EXPECT_EQ(jsonObjectWithData(jsonData(value)).value(), value);
  // Doubles in their shortest form (not "1.5E0"), big unsigned values exactly, no NaN.
  boost::json::value numbers = {
      1.5, 2.0, 0.1, -0.0, 1e21, UINT64_MAX, INT64_MIN, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(jsonString(numbers),
            "[1.5,2,0.1,-0,1e+21,18446744073709551615,-9223372036854775808,null]");
  const boost::json::value text(std::string_view("a\n\x01\\/\xC3\xA9", 7));
  EXPECT_EQ(jsonString(text), "\"a\\n\\u0001\\\\/\xC3\xA9\"");
  EXPECT_EQ(jsonObjectWithData("[" + jsonString(text) + "]").value().at(0), text);
}

enum PlainEnum { kPlain = 3 };

TEST(ParameterDictionary, ValuesAreSentByTheirTextualDescriptionOrAsTypedJson) {
  EXPECT_EQ(ParameterValue(INT64_MIN).description(), "-9223372036854775808");
  EXPECT_EQ(ParameterValue(UINT64_MAX).description(), "18446744073709551615");
  EXPECT_EQ(ParameterValue(2.0).description(), "2");
  EXPECT_EQ(ParameterValue(0.1 + 0.2).description(), "0.3");
  EXPECT_EQ(ParameterValue(true).description(), "1");
  EXPECT_EQ(ParameterValue(nullptr).description(), "<null>");
  EXPECT_EQ(ParameterValue(Data::copy(std::string_view("ab"))).description(),
            "{length = 2, bytes = 0x6162}");
  EXPECT_EQ(ParameterValue::json(boost::json::parse(R"({"k":[1,"x"]})")).description(),
            R"({"k":[1,"x"]})");
  // A literal must not decay to a boolean; pointers, characters and plain enums are refused
  // at compile time rather than sent as "1".
  EXPECT_EQ(ParameterValue("yes").description(), "yes");
  static_assert(!std::is_constructible_v<ParameterValue, char>);
  static_assert(!std::is_constructible_v<ParameterValue, const char8_t*>);
  static_assert(!std::is_constructible_v<ParameterValue, const std::string*>);
  static_assert(!std::is_constructible_v<ParameterValue, PlainEnum>);
  EXPECT_EQ(ParameterValue(std::uint64_t{7}), ParameterValue(7));
  // As JSON, values keep their types; bytes have none.
  EXPECT_EQ(ParameterValue(5).jsonValue(), boost::json::value(5));
  EXPECT_EQ(ParameterValue(false).jsonValue(), boost::json::value(false));
  EXPECT_EQ(ParameterValue(nullptr).jsonValue(), boost::json::value(nullptr));
  EXPECT_EQ(ParameterValue("t").jsonValue(), boost::json::value("t"));
  EXPECT_FALSE(ParameterValue(Data::copy(std::string_view("x"))).jsonValue().has_value());
}

TEST(ParameterDictionary, KeepsInsertionOrderAndReplacesInPlace) {
  ParameterDictionary params{{"b", 1}, {"a", 2}, {"b", 3}};
  ASSERT_EQ(params.size(), 2u);
  params.set("c", "x");
  params.set("a", "y");
  std::vector<std::string> order;
  for (const auto& [name, value] : params) order.push_back(name + "=" + value.description());
  EXPECT_EQ(order, (std::vector<std::string>{"b=3", "a=y", "c=x"}));
  EXPECT_TRUE(params.erase("b"));
  EXPECT_FALSE(params.erase("b"));
  EXPECT_EQ(params.find("b"), nullptr);
  EXPECT_EQ(params.find("a")->description(), "y");
}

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

TEST(URLParsing, ComponentsOfValidTextNoURLFromInvalidTextFileURLsAndEquality) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://us%40er:p%3Ass@host.test:8443/dir/file.tar.gz?x=1&y#top",
       "scheme=https user=us@er password=p:ss host=host.test port=8443 path=/dir/file.tar.gz "
       "query=x=1&y fragment=top last=file.tar.gz ext=gz"},
      {"ftp://anon@h/", "scheme=ftp user=anon host=h path=/ last=/ dir=yes"},
      {"http://[::1]:8080/status", "scheme=http host=::1 port=8080 path=/status last=status"},
      // Ports: absent when empty or too large.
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
      {"http://h/a.b/c", "scheme=http host=h path=/a.b/c last=c"},
      {"http://h/a/.profile", "scheme=http host=h path=/a/.profile last=.profile"},
      {"http://h/a/name.", "scheme=http host=h path=/a/name. last=name."},
      {"http://h/x.json?y=z.txt",
       "scheme=http host=h path=/x.json query=y=z.txt last=x.json ext=json"},
      // A query or fragment present but empty differs from an absent one; the query stays encoded.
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

  // Invalid text or base: no URL.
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

  // File URLs by scheme, in any case; equality of resolved URLs; components of resolved ones.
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

// RFC 3986 §5.4 examples, one per rule of merging paths and removing dot segments; then edges:
// a base without a path, without an authority (a path may not start with "//", "/." keeps it a
// path), with a fragment (dropped) or with an authority kept as written.
INSTANTIATE_TEST_SUITE_P(
    RFC3986AndEdges, URLResolution,
    testing::Values(Resolution{"g:h", "g:h"}, Resolution{"g", "http://a/b/c/g"},
                    Resolution{"./g", "http://a/b/c/g"}, Resolution{"g/", "http://a/b/c/g/"},
                    Resolution{"/g", "http://a/g"}, Resolution{"//g", "http://g"},
                    Resolution{"?y", "http://a/b/c/d;p?y"},
                    Resolution{"#s", "http://a/b/c/d;p?q#s"},
                    Resolution{"g?y#s", "http://a/b/c/g?y#s"}, Resolution{"", "http://a/b/c/d;p?q"},
                    Resolution{".", "http://a/b/c/"}, Resolution{"..", "http://a/b/"},
                    Resolution{"../g", "http://a/b/g"}, Resolution{"../../../g", "http://a/g"},
                    Resolution{"/./g", "http://a/g"}, Resolution{"/../g", "http://a/g"},
                    Resolution{"..g", "http://a/b/c/..g"}, Resolution{"./g/.", "http://a/b/c/g/"},
                    Resolution{"g/../h", "http://a/b/c/h"},
                    Resolution{"g?y/../x", "http://a/b/c/g?y/../x"},
                    Resolution{"g#s/../x", "http://a/b/c/g#s/../x"}, Resolution{"http:g", "http:g"},
                    Resolution{"g", "http://a/g", "http://a"},
                    Resolution{"http://x/a/../b", "http://x/b", "http://a/b/c"},
                    Resolution{"?", "http://a/b?", "http://a/b?q"},
                    Resolution{"./g:h", "http://a/b/g:h", "http://a/b/"},
                    Resolution{"%7Euser/a%2Fb", "http://a/b/%7Euser/a%2Fb", "http://a/b/"},
                    Resolution{".//g", "foo:/.//g", "foo:/a"},
                    Resolution{"g", "http://a/b/g", "http://a/b/c#frag"},
                    Resolution{"g", "http://u:p@[::1]:80/g", "http://u:p@[::1]:80/x?y#z"}));

const URL kRequestURL = *URL::URLWithString("http://127.0.0.1:8080/v1/items");

HTTPURLResponse responseWith(HTTPHeaders headers) {
  return HTTPURLResponse(kRequestURL, 200, "HTTP/1.1", std::move(headers));
}

// Header fields are HTTPHeaders, tested there.
TEST(URLRequestAndResponse, RequestMethodCopiesAndComparisonResponseContentTypeAndLength) {
  URLRequest original(kRequestURL);
  original.setHTTPMethod("PATCH");
  EXPECT_EQ(original.httpMethod(), "PATCH");
  original.setHTTPMethod("");
  EXPECT_EQ(original.httpMethod(), "GET");
  original.setHTTPBody(Data::copy(std::string_view("{}")));
  URLRequest copy = original;
  EXPECT_EQ(copy, original);
  copy.setValue("1", "X-Trace");
  copy.setTimeoutInterval(5);
  EXPECT_NE(copy, original);
  EXPECT_FALSE(original.valueForHTTPHeaderField("X-Trace").has_value());
  EXPECT_EQ(original.timeoutInterval(), 60.0);

  URLRequest emptyBody = original;
  emptyBody.setHTTPBody(Data());
  EXPECT_NE(emptyBody, original);
  emptyBody.setHTTPBody(std::nullopt);
  EXPECT_FALSE(emptyBody.httpBody().has_value());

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

  const auto length = [](std::string text) {
    return responseWith({{"Content-Length", std::move(text)}}).expectedContentLength();
  };
  EXPECT_EQ(length("0"), 0);
  EXPECT_EQ(length(" 42 "), 42);
  EXPECT_EQ(length("9223372036854775807"), INT64_MAX);
  for (const char* invalid :
       {"9223372036854775808", "abc", "-5", "+5", "12abc", "1.5", "", "5, 5"}) {
    EXPECT_EQ(length(invalid), URLResponse::kUnknownLength) << invalid;
  }
  EXPECT_EQ(responseWith({}).expectedContentLength(), URLResponse::kUnknownLength);
}

class NotificationCenterTest : public ::testing::Test {
 protected:
  // An observer that records "label:name" for each notification it gets.
  ScopedObserver record(std::optional<std::string> name, const void* sender, std::string label) {
    return ScopedObserver(center, center.addObserverForName(std::move(name), sender,
                                                            [this, label](const Notification& n) {
                                                              seen.push_back(label + ":" + n.name);
                                                            }));
  }

  NotificationCenter center;
  std::vector<std::string> seen;
};

TEST_F(NotificationCenterTest, FiltersByNameAndSenderAndDeliversOnThePostingThread) {
  int senderA = 0, senderB = 0;
  const auto any = record(std::nullopt, nullptr, "any");
  const auto named = record("Done", nullptr, "named");
  const auto fromA = record(std::nullopt, &senderA, "fromA");
  const auto namedFromB = record("Done", &senderB, "namedFromB");
  center.postNotificationName("Done", &senderA);
  center.postNotificationName("Done", &senderB);
  center.postNotificationName("Other", nullptr);
  center.postNotificationName("Other", &senderA);
  EXPECT_EQ(seen, (std::vector<std::string>{"any:Done", "named:Done", "fromA:Done", "any:Done",
                                            "named:Done", "namedFromB:Done", "any:Other",
                                            "any:Other", "fromA:Other"}));

  std::thread::id deliveredOn;
  Notification delivered;
  ScopedObserver observer(center,
                          center.addObserverForName("N", nullptr, [&](const Notification& n) {
                            deliveredOn = std::this_thread::get_id();
                            delivered = n;
                          }));
  std::thread poster([&] { center.postNotification(Notification{"N", &senderA, {{"count", 7}}}); });
  const auto postedOn = poster.get_id();
  poster.join();
  EXPECT_EQ(deliveredOn, postedOn);
  EXPECT_EQ(delivered.object, &senderA);
  EXPECT_EQ(std::any_cast<int>(delivered.userInfo.at("count")), 7);
}

TEST_F(NotificationCenterTest,
       RemovalIsIdempotentScopedObserversRemoveAndBlocksMayChangeObservers) {
  NotificationCenter other;
  const auto token = center.addObserverForName(
      "N", nullptr, [&](const Notification&) { seen.push_back("token"); });
  EXPECT_TRUE(token.isValid());
  other.removeObserver(token);  // another centre's token removes nothing here
  center.removeObserver(ObserverToken{});
  center.postNotificationName("N", nullptr);
  center.removeObserver(token);
  center.removeObserver(token);
  EXPECT_FALSE(center.addObserverForName("N", nullptr, nullptr).isValid());
  {
    ScopedObserver first = record("N", nullptr, "scoped");
    ScopedObserver moved(std::move(first));
    EXPECT_FALSE(first.token().isValid());
    first = std::move(moved);
    center.postNotificationName("N", nullptr);
  }
  center.postNotificationName("N", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"token", "scoped:N"}));

  // Blocks may remove themselves and later observers, throw, post and add observers.
  seen.clear();
  test::AssertionCapture capture;
  ObserverToken self, later;
  self = center.addObserverForName("N", nullptr, [&](const Notification&) {
    seen.push_back("self");
    center.removeObserver(self);
    center.removeObserver(later);
  });
  const auto middle = record("N", nullptr, "middle");
  later = center.addObserverForName("N", nullptr,
                                    [&](const Notification&) { seen.push_back("later"); });
  ScopedObserver thrower(center, center.addObserverForName("N", nullptr, [](const Notification&) {
    throw std::runtime_error("boom");
  }));
  const auto after = record("N", nullptr, "after");
  center.postNotificationName("N", nullptr);
  center.postNotificationName("N", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"self", "middle:N", "after:N", "middle:N", "after:N"}));
  EXPECT_EQ(capture.count("A notification observer threw: boom"), 2u);

  seen.clear();
  std::vector<ScopedObserver> added;
  ScopedObserver outer(center,
                       center.addObserverForName("Outer", nullptr, [&](const Notification&) {
                         seen.push_back("outer");
                         // Added during a post: not part of this post, but of the next one.
                         added.push_back(record("Outer", nullptr, "added"));
                         center.postNotificationName("Inner", nullptr);
                       }));
  const auto inner = record("Inner", nullptr, "inner");
  center.postNotificationName("Outer", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner:Inner"}));
  outer.reset();
  center.postNotificationName("Outer", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner:Inner", "added:Outer"}));
}

// Four threads post while two add, post to and remove temporary observers.
TEST_F(NotificationCenterTest, ConcurrentPostsWhileObserversComeAndGo) {
  constexpr int kPosts = 2000, kChurns = 500;
  std::atomic<int> stableCalls{0}, churnCalls{0};
  ScopedObserver stable(center, center.addObserverForName(
                                    "Tick", nullptr, [&](const Notification&) { ++stableCalls; }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; t < 4 && i < kPosts; ++i) center.postNotificationName("Tick", nullptr);
      for (int i = 0; t >= 4 && i < kChurns; ++i) {
        ScopedObserver temporary(
            center, center.addObserverForName(std::nullopt, nullptr,
                                              [&](const Notification&) { ++churnCalls; }));
        center.postNotificationName("Churn", nullptr);  // reaches at least this observer
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(stableCalls.load(), 4 * kPosts);
  EXPECT_GE(churnCalls.load(), 2 * kChurns);
  const int churned = churnCalls.load();
  center.postNotificationName("Tick", nullptr);
  EXPECT_EQ(churnCalls.load(), churned);  // every temporary observer is gone
}

}  // namespace
}  // namespace zel
