// The app developer's guide shows what the shell does: its example configuration loads in the
// shell, its publishing layout is what the command writes, and its command lines are the ones the
// programs take.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/shell/ShellPlugins.h"
#include "platform/container/AppConfiguration.h"
#include "platform/linux/webkit/WebKitContainer.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Reads a guide page from the folder named by TIDEWELL_DOCS. A page that cannot be opened gives an
// empty string, so the callers' block-count assertions fail instead of anything throwing.
std::string readDoc(const std::string& name) {
  std::ifstream in(fs::path(TIDEWELL_DOCS) / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The contents of every fenced block whose info string is info.
std::vector<std::string> blocks(const std::string& markdown, const std::string& info) {
  std::vector<std::string> found;
  // The newline belongs to the opening fence, so info must be the block's whole info string: "json
  // tidewell.json" does not match a block tagged "json tidewell.jsonc".
  const std::string open = "```" + info + "\n";
  for (size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at + 1)) {
    const size_t start = at + open.size();
    // A block with no closing fence ends the scan, and no partial block is returned.
    const size_t end = markdown.find("\n```", start);
    if (end == std::string::npos) break;
    // The block keeps its last newline. For "```json x\n{}\n```", start is at '{' and end is at
    // the '\n' after '}', so the result is "{}\n".
    found.push_back(markdown.substr(start, end - start + 1));
  }
  return found;
}

// All runs of white space made one blank.
std::string collapsed(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

TEST(DocsExamplesTest, TheExampleConfigurationLoadsInTheShell) {
  const auto examples = blocks(readDoc("configuration.md"), "json tidewell.json");
  // Exactly one block carries the tag, so a second tagged copy in the guide, or a renamed tag,
  // fails here.
  ASSERT_EQ(examples.size(), 1u);
  const AppConfiguration configuration = AppConfiguration::parse(examples[0], "configuration.md");
  PluginRegistry registry;
  registerAllPlugins(registry);
  EXPECT_NO_THROW(WebKitContainer::validate(configuration, registry));
  EXPECT_FALSE(configuration.urlScheme.empty());
}

TEST(DocsExamplesTest, TheResponseHeadersExampleIsOneTheShellServes) {
  const auto examples = blocks(readDoc("configuration.md"), "json ResponseHeaders");
  ASSERT_EQ(examples.size(), 1u);
  // The guide's block is only the value of the ResponseHeaders key, so it is wrapped in an object
  // with an id before parsing.
  const AppConfiguration configuration =
      AppConfiguration::parse(R"({"id": "a", "ResponseHeaders": )" + examples[0] + "}", "configuration.md");
  EXPECT_FALSE(configuration.responseHeaders.fieldsFor("/MyApp/index.html").empty());
}

TEST(DocsExamplesTest, TheExampleConfigurationCopiedAsItIsInstallsADesktopEntry) {
  // What a new user does: the example beside a www folder, nothing else (no icon file).
  const auto examples = blocks(readDoc("configuration.md"), "json tidewell.json");
  ASSERT_EQ(examples.size(), 1u);
  TempDir folder;
  folder.write("myapp/tidewell.json", examples[0]);
  folder.write("myapp/www/index.html", "<html></html>");
  // Both XDG folders point inside the temporary folder, so the install writes there and not into
  // the user's own data.
  const std::string environment = "XDG_DATA_HOME='" + (folder.path() / "data").string() +
                                  "' XDG_CONFIG_HOME='" + (folder.path() / "config").string() + "' ";
  const std::string said =
      test::outputOfCommand(environment + TIDEWELL_SHELL + " --install-desktop-entry '" +
                            (folder.path() / "myapp").string() + "' 2>&1; echo \"exit $?\"");
  EXPECT_NE(said.find("exit 0"), std::string::npos) << said;
  EXPECT_NE(said.find("the entry has the desktop's default icon"), std::string::npos) << said;
  const AppConfiguration configuration = AppConfiguration::parse(examples[0], "configuration.md");
  // The desktop entry is named after the configuration's id.
  const auto entry = folder.path() / "data/applications" / (configuration.id + ".desktop");
  std::ifstream in(entry);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Name=My App\n"), std::string::npos) << text.str();
  // The folder has no icon file, so the entry must not name one.
  EXPECT_EQ(text.str().find("Icon="), std::string::npos) << text.str();
}

TEST(DocsExamplesTest, ThePublishedLayoutIsWhatTheCommandWrites) {
  const auto trees = blocks(readDoc("publishing.md"), "text published-tree");
  ASSERT_EQ(trees.size(), 1u);
  std::vector<std::string> listed;
  std::istringstream lines(trees[0]);
  for (std::string line; std::getline(lines, line);) listed.push_back(line);

  TempDir folder;
  for (const std::string& path : listed) {
    // Every line of the listed tree is taken to begin with "site/MyApp/"; the rest is the file's
    // path inside the web app.
    const std::string file = path.substr(std::string("site/MyApp/").size());
    // The command itself writes the manifest and the module info, so only the other files are
    // seeded, each holding its own name.
    if (file != "manifest.json" && file != "moduleservices/moduleinfo") folder.write("www/" + file, file);
  }
  const std::string command = std::string(TIDEWELL_MANIFEST) + " publish MyApp '" +
                              (folder.path() / "www").string() + "' '" + (folder.path() / "site").string() +
                              "'";
  ASSERT_EQ(WEXITSTATUS(std::system((command + " >/dev/null").c_str())), 0);
  std::vector<std::string> written;
  for (const auto& item : fs::recursive_directory_iterator(folder.path() / "site")) {
    // Paths are made relative to the temporary folder, so they begin with "site/" as the guide's
    // lines do.
    if (item.is_regular_file()) written.push_back(fs::relative(item.path(), folder.path()).generic_string());
  }
  // Directory iteration order is unspecified, so both lists are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, listed);
}

TEST(DocsExamplesTest, TheCommandLinesAreTheOnesTheProgramsTake) {
  // The guide is collapsed the same way as each usage form, so a form wrapped across lines in the
  // guide still matches.
  const std::string guide = collapsed(readDoc("README.md"));
  for (const char* program : {TIDEWELL_SHELL, TIDEWELL_MANIFEST, TIDEWELL_DEVSERVER}) {
    const std::string usage = test::outputOfCommand(std::string(program) + " --help 2>&1");
    // One form a line, "usage: " before the first; an indented line goes on the form above.
    std::vector<std::string> forms;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
      // Example: "usage: tidewell-manifest publish APP" gives the form "tidewell-manifest publish
      // APP", and a following "    [--sign KEY]" line becomes "[--sign KEY]" and is appended to
      // it. Blank lines and lines before the first form are dropped.
      std::string text = collapsed(line);
      if (text.rfind("usage: ", 0) == 0) text = text.substr(7);
      if (text.rfind(" ", 0) == 0) text = text.substr(1);
      if (text.rfind("tidewell-", 0) == 0) {
        forms.push_back(text);
      } else if (!forms.empty() && !text.empty()) {
        forms.back() += " " + text;
      }
    }
    EXPECT_FALSE(forms.empty()) << usage;
    // Every form must appear word for word in the guide, after white space is collapsed.
    for (const std::string& form : forms) EXPECT_NE(guide.find(form), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace tw
