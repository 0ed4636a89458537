/*
 * Fixture for end-to-end tests of the installed demo app. Each test copies the demo into a
 * temporary folder, runs a local dev server and publishes web-app versions to it. It then starts
 * the session program as a child whose data, config and cache folders and server address are
 * redirected to the test. start gathers the child's stdout to find the page's report and its
 * stderr log for "[cache]" console lines, and lets a callback watch the log while the child runs.
 * Published versions are remembered so startServer can publish them again when the server is
 * restarted.
 */
#include "tests/e2e/DemoAppSessionTest.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tw::test {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

std::string notesOf(const std::string& version) {
  // For example, "1.1" gives [{"version": "1.1", "text": "Release 1.1"}] followed by a newline.
  return R"([{"version": ")" + version + R"(", "text": "Release )" + version + R"("}])" + "\n";
}

std::string statusHas(const std::string& piece) {
  // Dumping piece as JSON turns it into a quoted, escaped JavaScript string literal, so quotes
  // inside it cannot break the expression.
  return "document.getElementById('cache-status').textContent.indexOf(" + Json(piece).dump() + ") >= 0";
}

std::string notesHave(const std::string& piece) {
  return "document.getElementById('notes').textContent.indexOf(" + Json(piece).dump() + ") >= 0";
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& piece) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (contains(lines[i], piece)) return i;
  }
  // Returns lines.size() when no line matches, so callers can compare against the size.
  return lines.size();
}

// A page expression that fetches the current notes file and resolves to an object holding the
// page's texts, the logo's natural width, the bar's colour and the raw notes text.
const char* const DemoAppSessionTest::kReport =
    R"JS(fetch('data/notes.json').then(function (r) { return r.text(); })
  .then(function (notesFile) {
    function text(id) { return document.getElementById(id).textContent; }
    return {status: text('cache-status'), web: text('web-version'), notes: text('notes'), bridge: text('bridge'),
            logo: document.querySelector('img.logo').naturalWidth,
            bar: getComputedStyle(document.querySelector('.bar')).backgroundColor, notesFile: notesFile};
  }))JS";

void DemoAppSessionTest::SetUp() {
  // The server starts before the copy; published_ is still empty at this point, so nothing is
  // republished.
  startServer();
  // The demo as installed; each start points it at the server's port.
  fs::copy(TIDEWELL_DEMO_APP, app(), fs::copy_options::recursive);
  // The shipped version token and notes are kept so tests can compare later states against them.
  shippedToken_ = Json::parse(readFile(www() / "manifest.json"))["manifest"]["versionToken"];
  shippedNotes_ = readFile(www() / "data/notes.json");
}

fs::path DemoAppSessionTest::cacheFolder() const {
  // This lies under the XDG_DATA_HOME that start gives the child, so it is where the app keeps its
  // cache.
  return folder_.path() / "xdg/data/com.tidewell.demo/TWNativeCache";
}

void DemoAppSessionTest::setPreference(const std::string& name, const std::string& value) {
  Json configuration = Json::parse(readFile(app() / "tidewell.json"));
  configuration["preferences"][name] = value;
  // The whole configuration is rewritten with indent 2; other preferences are kept as they were.
  writeFile(app() / "tidewell.json", configuration.dump(2));
}

void DemoAppSessionTest::startServer() {
  DevServerOptions options;
  options.root = folder_.path() / "server";
  options.hostNames = {kHost};
  // Passing port_ lets a restarted server keep the port the app was pointed at; afterwards port_
  // holds the port the server reports.
  options.port = port_;
  server_ = std::make_unique<DevServer>(options);
  server_->start();
  port_ = server_->port();
  // Every version published before is published again on the new server.
  for (const auto& [token, source] : published_) publishNow(token, source);
}

fs::path DemoAppSessionTest::makeVersion(const std::string& token,
                                         const std::map<std::string, std::optional<std::string>>& changes) {
  fs::path source = folder_.path() / "versions" / token;
  fs::create_directories(source.parent_path());
  fs::copy(www(), source, fs::copy_options::recursive);
  for (const auto& [path, content] : changes) {
    // A change with content writes that file into the copy; a change with no content deletes the
    // file.
    if (content) {
      writeFile(source / path, *content);
    } else {
      fs::remove(source / path);
    }
  }
  return source;
}

std::shared_ptr<const DevWebAppVersion> DemoAppSessionTest::publish(const std::string& token,
                                                                    const fs::path& source) {
  // The version is recorded before publishing so that a server restart republishes it too.
  published_.emplace_back(token, source);
  return publishNow(token, source);
}

std::shared_ptr<const DevWebAppVersion> DemoAppSessionTest::publishNow(const std::string& token,
                                                                       const fs::path& source) {
  DevPublishOptions options;
  options.versionToken = token;
  return server_->publish(kApp, source, options);
}

Session DemoAppSessionTest::start(const std::string& until, const std::string& report,
                                  const std::function<void(pid_t, const std::string&)>& whileRunning,
                                  const std::optional<std::string>& openURL) {
  // Each start gets its own numbered log file, which receives the child's stderr.
  const fs::path logFile = folder_.path() / ("session-" + std::to_string(++sessions_) + ".log");
  const std::string server = std::string(kHost) + ":" + std::to_string(sessionPort());
  std::vector<std::string> arguments = {TIDEWELL_SESSION_BINARY,
                                        app().string(),
                                        "--until",
                                        until,
                                        "--report",
                                        report,
                                        "--limit",
                                        "30",
                                        "--server",
                                        server};
  if (openURL) {
    arguments.push_back("--open-url");
    arguments.push_back(*openURL);
  }
  const fs::path xdg = folder_.path() / "xdg";
  std::map<std::string, std::string> overrides = {
      {"XDG_DATA_HOME", (xdg / "data").string()},
      {"XDG_CONFIG_HOME", (xdg / "config").string()},
      // The log store lives here: what one test's app logs is sent to that test's server only.
      {"XDG_CACHE_HOME", (xdg / "cache").string()},
      {"TIDEWELL_CA_FILE", (folder_.path() / "server/ca.pem").string()},
      {"TIDEWELL_RESOLVE", std::string(kHost) + ":" + std::to_string(sessionPort()) + ":127.0.0.1"},
  };
  std::vector<std::string> environment;
  // Each inherited variable whose name is overridden is dropped, so every override below appears
  // exactly once.
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!overrides.count(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);

  Session session;
  int out[2];
  // If the pipe fails, the default Session is returned and no child is started.
  if (pipe(out) != 0) return session;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes into the pipe and it closes its copy of the read end; its stderr is
  // opened onto the log file, truncated.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the write end, so the read returns 0 once the child's side is closed, and
  // that ends the loop.
  close(out[1]);
  std::string output;
  std::array<char, 4096> buffer{};
  while (spawned == 0) {
    pollfd readable{out[0], POLLIN, 0};
    // poll waits at most 50 ms, so whileRunning sees the log as it grows even while no stdout
    // arrives.
    if (poll(&readable, 1, 50) > 0) {
      const ssize_t n = read(out[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      output.append(buffer.data(), static_cast<size_t>(n));
    }
    if (whileRunning) whileRunning(child, readFile(logFile));
  }
  close(out[0]);
  // A failed spawn skips the loop and returns the default Session.
  if (spawned != 0) return session;
  int status = 0;
  waitpid(child, &status, 0);
  // -1 when the child did not exit normally, for example when it was killed by a signal.
  session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  const size_t at = output.rfind("report: ");
  if (at != std::string::npos) {
    session.report = Json::parse(output.substr(at + 8, output.find('\n', at) - at - 8), nullptr, false);
  }
  session.log = readFile(logFile);
  const std::string marker = "CONSOLE LOG [cache] ";
  std::istringstream lines(session.log);
  // Each log line containing the marker adds the text after it to updates, in log order.
  for (std::string line; std::getline(lines, line);) {
    const size_t found = line.find(marker);
    if (found != std::string::npos) session.updates.push_back(line.substr(found + marker.size()));
  }
  return session;
}

std::vector<DevRecordedRequest> DemoAppSessionTest::requestsFor(const std::string& relativePath) {
  std::vector<DevRecordedRequest> found;
  for (auto& request : server().requests().forPath(std::string("/") + kApp + "/" + relativePath)) {
    // Requests whose query begins with "_ts=" are left out of the result.
    if (!request.query.starts_with("_ts=")) found.push_back(std::move(request));
  }
  return found;
}

std::vector<fs::path> DemoAppSessionTest::cachedFilesWith(const std::string& content) const {
  std::vector<fs::path> found;
  if (!fs::exists(cacheFolder())) return found;
  for (const auto& item : fs::recursive_directory_iterator(cacheFolder())) {
    // .plist files are skipped, and a file matches only when its whole content equals the given
    // content.
    if (item.is_regular_file() && item.path().extension() != ".plist" && readFile(item.path()) == content) {
      found.push_back(item.path());
    }
  }
  return found;
}

Session DemoAppSessionTest::updateTo(const std::string& token, const std::string& notes) {
  // Publishes a copy that differs only in its notes, then runs until the page reports that version
  // as up to date and shows its first note.
  publish(token, makeVersion(token, {{"data/notes.json", notes}}));
  return start(statusHas("Version " + token + " is up to date") + " && " +
               "document.getElementById('notes').textContent === " + Json(firstNoteOf(notes)).dump());
}

std::string DemoAppSessionTest::firstNoteOf(const std::string& notes) {
  const Json first = Json::parse(notes).at(0);
  // For example, notesOf("1.1") gives "1.1: Release 1.1".
  return first["version"].get<std::string>() + ": " + first["text"].get<std::string>();
}

}  // namespace tw::test
