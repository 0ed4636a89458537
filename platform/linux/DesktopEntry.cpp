#include "platform/linux/DesktopEntry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/AtomicFile.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A string value of the entry: backslashes and line breaks escaped.
std::string escapedValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// One argument of the Exec key: always quoted, with the characters the quoting reserves escaped,
// "%" doubled (a field code otherwise), then escaped again as the string value it is part of.
std::string execArgument(const fs::path& path) {
  const std::string text = path.string();
  if (hasControlCharacter(text)) {
    throw std::runtime_error("a desktop entry cannot start a path with a control character: " + text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return escapedValue(quoted + "\"");
}

std::string schemeType(const std::string& scheme) { return "x-scheme-handler/" + scheme; }

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

fs::path DesktopEntry::applicationsFolder() { return fs::path(g_get_user_data_dir()) / "applications"; }

std::string DesktopEntry::text() const {
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + escapedValue(name) + "\n";
  entry += "Exec=" + execArgument(program) + " " + execArgument(appFolder) +
           (urlScheme.empty() ? "" : " %u") + "\n";
  if (!icon.empty()) entry += "Icon=" + escapedValue(icon.string()) + "\n";
  entry += "Terminal=false\nStartupNotify=true\n";
  // The window's application id: desktops match the running window to this entry by it.
  const std::string id = desktopId.substr(0, desktopId.size() - std::string(".desktop").size());
  entry += "StartupWMClass=" + escapedValue(id) + "\n";
  if (!urlScheme.empty()) entry += "MimeType=" + schemeType(urlScheme) + ";\n";
  return entry;
}

fs::path DesktopEntry::install() const {
  const fs::path file = applicationsFolder() / desktopId;
  std::error_code created;
  fs::create_directories(file.parent_path(), created);
  if (created)
    throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + created.message());
  if (const Status written = writeFileAtomically(file, text()); !written.isOk()) {
    throw std::runtime_error(written.message());
  }
  if (urlScheme.empty()) return file;

  std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(g_desktop_app_info_new(desktopId.c_str()));
  if (!info) throw std::runtime_error("the desktop does not read the entry " + file.string());
  GError* failure = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), schemeType(urlScheme).c_str(), &failure)) {
    std::string reason = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    throw std::runtime_error("cannot make " + desktopId + " the handler of " + urlScheme + ": links (" +
                             reason + ")");
  }
  return file;
}

bool DesktopEntry::uninstall(const std::string& desktopId, const std::string& urlScheme) {
  if (!urlScheme.empty()) {
    const std::string type = schemeType(urlScheme);
    std::unique_ptr<GAppInfo, ObjectUnref> current(g_app_info_get_default_for_type(type.c_str(), FALSE));
    const char* id = current ? g_app_info_get_id(current.get()) : nullptr;
    // Another program the user chose for the scheme keeps it.
    if (id && desktopId == id) g_app_info_reset_type_associations(type.c_str());
  }
  std::error_code error;
  return fs::remove(applicationsFolder() / desktopId, error);
}

}  // namespace tw
