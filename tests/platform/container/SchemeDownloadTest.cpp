/*
 * Tests SchemeDownload, which sends a GET task to a URLSchemeHandler and writes the answer to a
 * ".part" file beside the destination. Only when the whole answer is in is that file moved onto
 * the destination name. Events report the expected total, cumulative bytes received, and then
 * either the finish or a failure. The test plays the handler and drives the download by calling
 * the didReceiveResponse, didReceiveData, didFinish and didFailWithError callbacks in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/container/SchemeDownload.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// Takes the tasks it is given; the test answers them.
class AnsweringHandler final : public URLSchemeHandler {
 public:
  // Keeps every task so the test can count them; a stop only bumps a counter.
  void startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override { tasks.push_back(task); }
  void stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>&) override { ++stops; }

  std::vector<std::shared_ptr<URLSchemeTask>> tasks;
  int stops = 0;
};

// A length of -1 means unknown, which the started event reports as "?".
HTTPURLResponse answer(int status, int64_t length = -1) {
  HTTPURLResponse response;
  response.url = "tidewell://h/A/report.csv";
  response.statusCode = status;
  response.expectedContentLength = length;
  return response;
}

class SchemeDownloadTest : public ::testing::Test {
 protected:
  // Records each event as a line of text and expects exactly one task to have been started.
  std::shared_ptr<SchemeDownload> start() {
    SchemeDownload::Events events;
    events.started = [this](std::optional<uint64_t> total) {
      seen.push_back("started " + (total ? std::to_string(*total) : "?"));
    };
    events.progressed = [this](uint64_t received) { seen.push_back("progress " + std::to_string(received)); };
    events.finished = [this](uint64_t bytes) { seen.push_back("finished " + std::to_string(bytes)); };
    events.failed = [this](const std::string& reason) { seen.push_back("failed " + reason); };
    auto download =
        SchemeDownload::start("tidewell://h/A/report.csv", destination, handler, std::move(events));
    EXPECT_EQ(handler->tasks.size(), 1u);
    EXPECT_EQ(download->request().method, "GET");
    return download;
  }
  // Every file in the folder, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder.path()))
      names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir folder;
  // The destination exists, empty, beforehand, so the tests can check it is untouched unless the
  // download finishes.
  std::filesystem::path destination = folder.write("report.csv", "");  // the name held for it
  std::shared_ptr<AnsweringHandler> handler = std::make_shared<AnsweringHandler>();
  std::vector<std::string> seen;
};

// Progress is cumulative: 4 bytes, then 4 + 6 = 10. The total of 10 comes from the expected
// length.
TEST_F(SchemeDownloadTest, TheWholeAnswerReplacesTheDestinationOnlyOnceItIsThere) {
  auto download = start();
  download->didReceiveResponse(answer(200, 10));
  download->didReceiveData("a,b\n");
  EXPECT_EQ(folder.read("report.csv"), "") << "nothing shows under the name before the end";
  EXPECT_EQ(files(), (std::vector<std::string>{"report.csv", "report.csv.part"}));
  download->didReceiveData("1,2\n3,");
  download->didFinish();
  EXPECT_EQ(folder.read("report.csv"), "a,b\n1,2\n3,");
  EXPECT_EQ(files(), (std::vector<std::string>{"report.csv"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"started 10", "progress 4", "progress 10", "finished 10"}));
  EXPECT_EQ(handler->stops, 0);
}

// A 404 fails without a started event and stops the task itself. A network failure ends the task,
// so nothing is stopped. A cancel stops the task with no event, and a later didFinish is ignored.
// Finishing with no response fails. In every case the ".part" file is gone and the destination
// stays empty.
TEST_F(SchemeDownloadTest, AnErrorAnswerAFailureOrACancelLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(SchemeDownload&)> run;
    std::vector<std::string> seen;
    int stops;
  };
  const Case cases[] = {
      {"an error answer",
       [](SchemeDownload& d) {
         d.didReceiveResponse(answer(404));
         d.didFinish();
       },
       {"failed the app answered 404"},
       1},
      {"a failure on the way",
       [](SchemeDownload& d) {
         d.didReceiveResponse(answer(200));
         d.didReceiveData("partial");
         d.didFailWithError(URLError::make(URLError::NetworkConnectionLost, "the connection was lost"));
       },
       {"started ?", "progress 7", "failed the connection was lost"},
       0},
      {"a cancel",
       [](SchemeDownload& d) {
         d.didReceiveResponse(answer(200));
         d.didReceiveData("x");
         d.cancel();
         d.didFinish();
       },
       {"started ?", "progress 1"},
       1},
      {"no answer at all", [](SchemeDownload& d) { d.didFinish(); }, {"failed the app gave no answer"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    handler->stops = 0;
    auto download = start();
    c.run(*download);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(handler->stops, c.stops);
    EXPECT_EQ(files(), (std::vector<std::string>{"report.csv"}));
    EXPECT_EQ(folder.read("report.csv"), "");
    // Cleared so the next case's start() again sees exactly one task.
    handler->tasks.clear();
  }
}

}  // namespace
}  // namespace tw
