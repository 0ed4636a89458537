/*
 * Checks argument validation for sendRequest and abortRequest. Input holds a valid default set,
 * and each case changes one or two fields. check() passes the set to
 * TWSendRequestCommandArgs::tryGetWithRequestId. A failure carries InvalidArgument with a message
 * naming the problem. A success carries the resolved URL, the method as a number, the kept body
 * and the identifier.
 */
#include <gtest/gtest.h>

#include "http/TWAbortRequestCommandArgs.h"
#include "http/TWSendRequestCommandArgs.h"

namespace tw {
namespace {

const std::string kBase = "https://app.test/MyApp/";

// Every default passes validation, so a case fails only on what it changes.
struct Input {
  std::optional<std::string> requestId = "r1";
  std::optional<std::string> url = "https://app.test/x";
  std::optional<std::string> method = "GET";
  std::optional<double> timeout = 1000;
  Json headers = Json::object();
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> baseUrl = kBase;
};

Result<TWSendRequestCommandArgs> check(const Input& in) {
  return TWSendRequestCommandArgs::tryGetWithRequestId(in.requestId, in.url, in.method, in.timeout,
                                                       &in.headers, in.body, in.baseUrl);
}

}  // namespace

TEST(TWSendRequestCommandArgsTest, TheFirstFailingCheckNamesTheProblem) {
  struct Case {
    const char* what;
    Input input;
    std::string message;
  };
  // Copies the defaults and applies one change, keeping each case to its difference.
  const auto with = [](auto change) {
    Input input;
    change(input);
    return input;
  };
  const std::vector<Case> cases = {
      {"no id", with([](Input& i) { i.requestId.reset(); }), "Missing/invalid value for parameter requestId"},
      {"blank id", with([](Input& i) { i.requestId = " \n\t"; }),
       "Missing/invalid value for parameter requestId"},
      {"blank id before bad url", with([](Input& i) {
         // Both the identifier and the URL are bad here, yet the message names requestId: the
         // identifier is checked first.
         i.requestId = "";
         i.url.reset();
       }),
       "Missing/invalid value for parameter requestId"},
      {"no url", with([](Input& i) { i.url.reset(); }), "Missing/invalid value for parameter url"},
      {"blank url", with([](Input& i) { i.url = "  "; }), "Missing/invalid value for parameter url"},
      {"no method", with([](Input& i) { i.method.reset(); }), "Missing/invalid value for parameter method"},
      {"PUT", with([](Input& i) { i.method = "PUT"; }), "HTTP method must be GET or POST"},
      {"no timeout", with([](Input& i) { i.timeout.reset(); }),
       "Missing/invalid value for parameter timeout"},
      {"negative timeout", with([](Input& i) { i.timeout = -1; }),
       "Missing/invalid value for parameter timeout"},
      {"blank header name", with([](Input& i) {
         // A header name of only a space counts as blank. A name with CR LF in it gets the same
         // message.
         i.headers = {{" ", "v"}};
       }),
       "Invalid value for header name"},
      {"CR LF in a header name", with([](Input& i) {
         i.headers = {{"X-A\r\nX-Injected", "v"}};
       }),
       "Invalid value for header name"},
      {"CR LF in a header value", with([](Input& i) {
         // A problem in a value names its header, for example "Invalid value for header X-A".
         i.headers = {{"X-A", "v\r\nX-Injected: 1"}};
       }),
       "Invalid value for header X-A"},
      {"object as a header value", with([](Input& i) {
         // An object value is refused. Numbers and booleans are accepted and turned into text, as
         // the later test shows.
         i.headers = {{"X-A", {{"k", 1}}}};
       }),
       "Invalid value for header X-A"},
      {"relative without base", with([](Input& i) {
         // A relative URL without a base cannot resolve. file: and javascript: URLs are refused
         // though absolute.
         i.url = "api/items";
         i.baseUrl.reset();
       }),
       "Resolved URL is invalid"},
      {"file scheme", with([](Input& i) { i.url = "file:///etc/passwd"; }), "Resolved URL is invalid"},
      {"javascript scheme", with([](Input& i) { i.url = "javascript:alert(1)"; }), "Resolved URL is invalid"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    const Result<TWSendRequestCommandArgs> args = check(item.input);
    ASSERT_FALSE(args.isOk());
    EXPECT_EQ(args.status().code(), Status::Code::InvalidArgument);
    EXPECT_EQ(args.status().message(), item.message);
  }
}

// The method comes out as a number: every GET case expects 1, and the POST case expects 2.
TEST(TWSendRequestCommandArgsTest, AValidSendIsResolvedAndKeepsWhatItWasGiven) {
  struct Case {
    const char* what;
    Input input;
    std::string url;
    int method;
    std::optional<std::string> body;
  };
  const auto with = [](auto change) {
    Input input;
    change(input);
    return input;
  };
  const std::vector<Case> cases = {
      {"relative to the base", with([](Input& i) { i.url = " api/items\n"; }), kBase + "api/items", 1,
       std::nullopt},
      {"mixed-case Post keeps its body", with([](Input& i) {
         // The method is trimmed and read without regard to case, so " Post " is POST, and its
         // body is kept.
         i.method = " Post ";
         i.body = "b=1";
       }),
       "https://app.test/x", 2, "b=1"},
      {"GET drops its body", with([](Input& i) { i.body = "dropped"; }), "https://app.test/x", 1,
       std::nullopt},
      {"absolute without a base", with([](Input& i) { i.baseUrl.reset(); }), "https://app.test/x", 1,
       std::nullopt},
      {"absolute ignores the base", with([](Input& i) { i.url = "http://other.test/y"; }),
       "http://other.test/y", 1, std::nullopt},
      {"timeout 0", with([](Input& i) { i.timeout = 0; }), "https://app.test/x", 1, std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    const Result<TWSendRequestCommandArgs> checked = check(item.input);
    ASSERT_TRUE(checked.isOk()) << checked.status().message();
    const TWSendRequestCommandArgs& args = checked.value();
    EXPECT_EQ(args.url, item.url);
    EXPECT_EQ(args.method, item.method);
    EXPECT_EQ(args.body, item.body);
    EXPECT_EQ(args.requestId, "r1");
  }
}

TEST(TWSendRequestCommandArgsTest, HeaderValuesMayBeNumbersOrBooleans) {
  Input input;
  input.headers = {{"X-Count", 5}, {"X-Flag", true}, {"X-Name", "n"}};
  const Result<TWSendRequestCommandArgs> args = check(input);
  ASSERT_TRUE(args.isOk()) << args.status().message();
  // 5 becomes "5" and true becomes "true"; strings pass as given.
  EXPECT_EQ(args->headers, (HTTPHeaders{{"X-Count", "5"}, {"X-Flag", "true"}, {"X-Name", "n"}}));
}

// An absent or blank identifier fails. A valid one is kept as received, surrounding spaces
// included, so " r1 " stays " r1 ".
TEST(TWAbortRequestCommandArgsTest, NeedsAnIdentifierKeptAsReceived) {
  EXPECT_EQ(TWAbortRequestCommandArgs::tryGetWithRequestId(std::nullopt).status(),
            Status::invalidArgument("Missing/invalid value for parameter requestId"));
  EXPECT_FALSE(TWAbortRequestCommandArgs::tryGetWithRequestId(" ").isOk());
  const Result<TWAbortRequestCommandArgs> args = TWAbortRequestCommandArgs::tryGetWithRequestId(" r1 ");
  ASSERT_TRUE(args.isOk());
  EXPECT_EQ(args->requestId, " r1 ");
}

}  // namespace tw
