/*
 * Runs a MediaRelayServer over a FolderSource that maps URLs of the app's origin to files in a
 * temporary folder, and talks to it through libcurl. request() gathers the status, the lower-cased
 * headers and the body into an Answer. The first test checks whole, ranged, unsatisfiable and HEAD
 * answers, their headers, and CORS for the app's own origin. The second checks that each kind of
 * bad request is refused, and whether it reached the source at all.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/webkit/MediaRelayServer.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

constexpr const char* kOrigin = "tidewell://app.test";

// Files by the URL of the app's origin they answer; records what it was asked.
class FolderSource final : public MediaFileSource {
 public:
  std::optional<File> openMediaFile(const std::string& url) override {
    // curl blocks this thread while the server answers, so the source is called from another
    // thread; the lock keeps files and asked consistent between the two.
    std::lock_guard lock(mutex);
    asked.push_back(url);
    auto it = files.find(url);
    // An unknown URL yields nullopt, which the refusal test expects to come back as 404.
    if (it == files.end()) return std::nullopt;
    return File{ReadOnlyFile::open(it->second), "video/webm"};
  }

  std::mutex mutex;
  std::map<std::string, std::filesystem::path> files;
  std::vector<std::string> asked;
};

struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Returning the full byte count tells curl that everything was taken; any smaller count would make
// it abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* answer) {
  static_cast<Answer*>(answer)->body.append(data, size * count);
  return size * count;
}

// curl passes one header line per call, including the status line and the closing blank line;
// lines with no colon are skipped. Names are lower-cased because header names match regardless of
// case, and a repeated name keeps its last value.
size_t collectHeader(char* data, size_t size, size_t count, void* answer) {
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Trims the trailing CR LF and spaces; the value before has only its leading spaces removed.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    static_cast<Answer*>(answer)->headers[name] = value;
  }
  return size * count;
}

// The status stays 0 when the transfer itself fails, which no HTTP answer can give.
Answer request(const std::string& url, const std::vector<std::string>& headers = {},
               const char* method = "GET") {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (std::string(method) == "HEAD") {
    // NOBODY makes curl send HEAD and expect no body.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (std::string(method) != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

class MediaRelayServerTest : public ::testing::Test {
 protected:
  MediaRelayServerTest() {
    // A varying byte pattern, so a range taken at the wrong offset shows up as different content.
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7 % 251);
    // The key carries the query too, so the source is only matched by the full URL under the app's
    // origin.
    source->files[std::string(kOrigin) + "/A/media/clip.webm?v=1"] = folder.write("clip.webm", video);
  }

  std::string clip() const { return server.base() + "/A/media/clip.webm?v=1"; }

  TempDir folder;
  std::string video = std::string(700 * 1024 + 13, '\0');  // several pieces of the relay
  std::shared_ptr<FolderSource> source = std::make_shared<FolderSource>();
  MediaRelayServer server{source, kOrigin};
};

TEST_F(MediaRelayServerTest, ServesTheSourcesFilesWholeOrByRange) {
  // The relay listens on the IPv4 loopback address only, over plain http.
  ASSERT_EQ(server.base().rfind("http://127.0.0.1:", 0), 0u) << server.base();

  Answer whole = request(clip());
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == video) << whole.body.size();
  EXPECT_EQ(whole.headers["content-length"], std::to_string(video.size()));
  EXPECT_EQ(whole.headers["content-type"], "video/webm");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["cache-control"], "no-store");
  // A request without an Origin header gets no CORS header.
  EXPECT_FALSE(whole.headers.contains("access-control-allow-origin"));
  // The source is asked once, by the app-origin URL, not by the relay's own address.
  EXPECT_EQ(source->asked, (std::vector<std::string>{"tidewell://app.test/A/media/clip.webm?v=1"}));

  // Both ends of the range are inclusive, so 300000 to 300009 is 10 bytes.
  Answer part = request(clip(), {"Range: bytes=300000-300009"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, video.substr(300000, 10));
  EXPECT_EQ(part.headers["content-range"], "bytes 300000-300009/" + std::to_string(video.size()));

  Answer rest = request(clip(), {"Range: bytes=100-"});
  EXPECT_EQ(rest.status, 206);
  EXPECT_TRUE(rest.body == video.substr(100));

  Answer beyond = request(clip(), {"Range: bytes=9999999-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */" + std::to_string(video.size()));
  EXPECT_TRUE(beyond.body.empty());

  Answer head = request(clip(), {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(video.size()));
  EXPECT_TRUE(head.body.empty());

  // The app's own page asking with CORS gets permission for its origin alone.
  Answer fromApp = request(clip(), {std::string("Origin: ") + kOrigin});
  EXPECT_EQ(fromApp.status, 200);
  EXPECT_EQ(fromApp.headers["access-control-allow-origin"], kOrigin);
}

TEST_F(MediaRelayServerTest, NothingIsServedWithoutTheSecretToAnotherHostOrToAnotherOrigin) {
  std::string wrongSecret = server.base();
  // The secret is the base's last path segment, so changing its last character gives a different
  // secret of the same length.
  wrongSecret.back() = wrongSecret.back() == '0' ? '1' : '0';
  const std::string port = server.base().substr(17, server.base().find('/', 17) - 17);
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> headers;
    const char* method;
    long status;
  };
  const Case cases[] = {
      {"a wrong secret", wrongSecret + "/A/media/clip.webm?v=1", {}, "GET", 404},
      {"no secret", "http://127.0.0.1:" + port + "/A/media/clip.webm?v=1", {}, "GET", 404},
      {"the secret as a query",
       "http://127.0.0.1:" + port + "/?" + server.base().substr(server.base().rfind('/') + 1),
       {},
       "GET",
       404},
      {"another host name for the address", clip(), {"Host: rebound.example:" + port}, "GET", 404},
      {"another origin's page", clip(), {"Origin: https://elsewhere.example"}, "GET", 403},
      {"a write", clip(), {}, "PUT", 405},
      {"a file the app does not hold", server.base() + "/A/media/other.webm", {}, "GET", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source->asked.clear();
    Answer refused = request(c.url, c.headers, c.method);
    EXPECT_EQ(refused.status, c.status);
    // A short error body is allowed here, but no file content.
    EXPECT_LT(refused.body.size(), 1000u) << "no file content";
    // Only the unknown file gets as far as the source; every other case is refused before any
    // lookup.
    EXPECT_EQ(source->asked.empty(), std::string(c.name) != "a file the app does not hold");
  }
}

}  // namespace
}  // namespace tw
