#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// Runs tidewell-devserver and reads what it prints until it names the start page.
TEST(DevServerCommandTest, PublishesFoldersAndPrintsWhereItListens) {
  TempDir folder;
  folder.write("v1/index.html", "<html><head></head><body>one</body></html>");
  folder.write("v2/index.html", "<html><head></head><body>two</body></html>");

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string root = (folder.path() / "root").string();
  std::string log = (folder.path() / "requests.log").string();
  std::string first = "MyApp=" + (folder.path() / "v1").string();
  std::string second = "MyApp=" + (folder.path() / "v2").string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(TIDEWELL_DEVSERVER, TIDEWELL_DEVSERVER, "--root", root.c_str(), "--publish", first.c_str(),
          "--publish", second.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* output = fdopen(out[0], "r");
  std::map<std::string, std::string> printed;
  char line[4096];
  while (!printed.count("start page") && fgets(line, sizeof line, output)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t colon = text.find(": ");
    if (colon != std::string::npos) printed[text.substr(0, colon)] = text.substr(colon + 2);
  }
  ASSERT_TRUE(printed.count("url")) << "the server printed no URL";
  EXPECT_EQ(printed["ca file"], root + "/ca.pem");

  std::string url = printed["url"];
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  std::string startPage = printed["start page"].substr(url.size());
  httplib::SSLClient client("localhost", port);
  client.set_ca_cert_path(printed["ca file"]);
  client.enable_server_certificate_verification(true);
  auto response = client.Get(startPage);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("two"), std::string::npos);  // the later folder is the newer version

  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  fclose(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(folder.read("requests.log").find("\"path\":\"/MyApp/index.html\""), std::string::npos);
}

}  // namespace
}  // namespace tw
