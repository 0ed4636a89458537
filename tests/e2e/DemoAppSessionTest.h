#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "platform/Json.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {

// What one start of the app showed.
struct Session {
  int status = -1;                   // 0: the awaited state was reached
  Json report;                       // the page's state at the end
  std::vector<std::string> updates;  // every status line the page's updater showed, in order
  std::string log;                   // the shell's log and the page's console
};

// The demo app, installed in a temp folder and started as a real process of the shell
// (tidewell-e2e-session) with the real web view, the shell's updater script and the tidewell://
// scheme, once per start; the development server on loopback publishes new versions, records every
// request and misbehaves on demand, and is stopped to take the network away.
class DemoAppSessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "demo.tidewell.test";
  static constexpr const char* kApp = "Demo";

  // The page's state: its status line, versions and notes, whether its style and image came
  // through, and the notes file as the running version serves it now.
  static const char* const kReport;

  void SetUp() override;

  std::filesystem::path app() const { return folder_.path() / "app"; }
  std::filesystem::path www() const { return app() / "www"; }
  std::filesystem::path cacheFolder() const;

  // Sets a preference in the installed app's configuration.
  void setPreference(const std::string& name, const std::string& value);

  // Starts the server on the port it had before (the app's host name holds it) and publishes
  // again every version published so far.
  void startServer();
  void stopServer() { server_.reset(); }
  DevServer& server() { return *server_; }

  // A version of the demo: the shipped files, with changes (absent content: the file is removed).
  std::filesystem::path makeVersion(const std::string& token,
                                    const std::map<std::string, std::optional<std::string>>& changes);
  std::shared_ptr<const DevWebAppVersion> publish(const std::string& token,
                                                  const std::filesystem::path& source);

  // One start of the app, until the page's condition holds. whileRunning, when given, is called
  // every few milliseconds with the session's process id and the log written so far. openURL is a
  // deep link handed to the app at its start.
  Session start(const std::string& until, const std::string& report = kReport,
                const std::function<void(pid_t, const std::string& log)>& whileRunning = {},
                const std::optional<std::string>& openURL = std::nullopt);

  // The port the sessions use: the development server's, unless a test points them at another
  // server with the same certificate (a hostile one).
  int sessionPort() const { return sessionPort_ ? sessionPort_ : port_; }

  // Requests for a path of the app, leaving out the page's own look at the server's newest manifest.
  std::vector<DevRecordedRequest> requestsFor(const std::string& relativePath);

  // The files in the cache folder holding exactly content.
  std::vector<std::filesystem::path> cachedFilesWith(const std::string& content) const;

  // The demo's next version, whose only change is the release notes (notes), published and cached
  // by a running app that switches to it.
  Session updateTo(const std::string& token, const std::string& notes);

  // The first note as the page lists it.
  static std::string firstNoteOf(const std::string& notes);

  TempDir folder_;
  std::unique_ptr<DevServer> server_;
  int port_ = 0;
  int sessionPort_ = 0;
  int sessions_ = 0;
  std::vector<std::pair<std::string, std::filesystem::path>> published_;
  std::string shippedToken_;
  std::string shippedNotes_;

 private:
  std::shared_ptr<const DevWebAppVersion> publishNow(const std::string& token,
                                                     const std::filesystem::path& source);
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
bool contains(const std::string& text, const std::string& piece);

// The release notes of a version, as data/notes.json holds them.
std::string notesOf(const std::string& version);
// A script that holds once the page's status line (or its notes) has piece.
std::string statusHas(const std::string& piece);
std::string notesHave(const std::string& piece);
// The index of the first line that has piece, or lines.size().
size_t indexOf(const std::vector<std::string>& lines, const std::string& piece);

}  // namespace tw::test
