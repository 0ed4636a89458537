/*
 * Checks, renders and installs an XDG desktop entry. validate() refuses fields that cannot go into
 * an entry, and text() renders the checked fields through escapedValue and execArgument.
 * writeInto() has GLib's key file reader accept the text (and, for OnThisMachine, GDesktopAppInfo
 * too) before anything is written atomically. install() writes into the user's applications folder
 * and, with a scheme, makes the entry the default x-scheme-handler, deleting the file again on
 * failure. uninstall() undoes both, but drops the association only while this entry holds it.
 */
#include "platform/linux/DesktopEntry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/ControlCharacters.h"
#include "platform/net/URLParser.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".desktop";

// A string value of the entry: backslashes escaped, and blanks at either end written "\s", which
// readers would otherwise trim. Fields hold no control character by then.
std::string escapedValue(std::string_view text) {
  // Only blanks outside first..last are escaped. For "  a b " first is 2 and last is 4, so the
  // result is "\s\sa b\s". With no non-blank at all, first is npos and every blank becomes "\s".
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && (first == std::string_view::npos || i < first || i > last)) {
      out += "\\s";
      continue;
    }
    // Doubling a backslash lets the reader's unescaping give back a single one. The "\s" inserted
    // above is appended directly, so it is not doubled.
    if (text[i] == '\\') out += '\\';
    out += text[i];
  }
  return out;
}

// Letters, digits, "_", "-" and ".": what desktop ids and icon names are made of.
bool isPlainName(std::string_view name) {
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  // An empty name passes the loop unchanged, so it is refused here.
  return !name.empty();
}

bool isDesktopId(std::string_view id) {
  // The id must be strictly longer than the suffix, so ".desktop" alone is refused; text() relies
  // on this when it cuts the suffix off for StartupWMClass.
  return id.size() > kSuffix.size() && id.ends_with(kSuffix) && isPlainName(id);
}

// An icon of the desktop's icon theme: a plain name, which the theme completes with a size and an
// extension (a name with one is taken for a file and not found).
bool isIconName(std::string_view icon) {
  for (std::string_view extension : {".png", ".svg", ".xpm"}) {
    if (icon.ends_with(extension)) return false;
  }
  // "." and ".." consist only of allowed characters but name folders, not icons.
  return isPlainName(icon) && icon != "." && icon != "..";
}

// Control characters are checked before absoluteness, so the message that prints the path never
// carries one.
Status pathProblem(const char* what, const fs::path& path, bool required) {
  if (path.empty()) {
    return required ? Status::invalidArgument(std::string("a desktop entry needs ") + what) : Status::ok();
  }
  if (hasControlCharacter(path.native())) {
    return Status::invalidArgument(std::string("a desktop entry cannot name ") + what +
                                   " with a control character in its path");
  }
  if (!path.is_absolute()) {
    return Status::invalidArgument(std::string("a desktop entry needs ") + what +
                                   " as an absolute path, not " + path.string());
  }
  return Status::ok();
}

std::string schemeType(const std::string& scheme) { return "x-scheme-handler/" + scheme; }

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// Whether the desktop reads text: GLib's own reader, and with OnThisMachine as an application it
// can start, which finds the program the Exec line names.
Status desktopReads(const std::string& text, DesktopEntry::ProgramLookup lookup) {
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  GError* failure = nullptr;
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &failure)) {
    std::string reason = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return Status::invalidArgument("the desktop cannot read the entry: " + reason);
  }
  if (lookup == DesktopEntry::ProgramLookup::InstalledLater) return Status::ok();
  // A null info means GLib did not take the key file as an application it can start.
  std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(g_desktop_app_info_new_from_keyfile(file.get()));
  if (!info) return Status::invalidArgument("the desktop does not take the entry as a program it can start");
  return Status::ok();
}

}  // namespace

fs::path DesktopEntry::applicationsFolder() { return fs::path(g_get_user_data_dir()) / "applications"; }

Status DesktopEntry::validate() const {
  if (!isDesktopId(desktopId)) {
    // The id is shown as "?" when it holds a control character, so the error text never carries
    // one.
    return Status::invalidArgument("\"" + (hasControlCharacter(desktopId) ? std::string("?") : desktopId) +
                                   "\" is no desktop entry id (letters, digits, \"_\", \"-\" and \".\", "
                                   "ending in \".desktop\")");
  }
  if (name.empty()) return Status::invalidArgument("a desktop entry needs a name");
  if (hasControlCharacter(name)) {
    return Status::invalidArgument("a desktop entry's name cannot hold a control character");
  }
  for (const Status& problem :
       {pathProblem("the program", program, true), pathProblem("the app folder", appFolder, true)}) {
    if (!problem.isOk()) return problem;
  }
  // An icon that is no theme name must be an absolute path. A relative one such as "icons/app" or
  // "app.png" gets a message naming both accepted forms, while absolute or control-character paths
  // keep pathProblem's more specific message.
  if (!icon.empty() && !isIconName(icon.native())) {
    if (const Status problem = pathProblem("the icon", icon, false); !problem.isOk()) {
      if (icon.is_absolute() || hasControlCharacter(icon.native())) return problem;
      return Status::invalidArgument(
          "a desktop entry needs the icon as an absolute path or the name of a theme icon, not " +
          icon.string());
    }
  }
  if (program.native().find('%') != std::string::npos) {
    return Status::invalidArgument("desktops cannot start a program whose path holds \"%\": " +
                                   program.string());
  }
  if (!urlScheme.empty() && !URLParser::isScheme(urlScheme)) {
    return Status::invalidArgument(
        "a desktop entry's scheme must be a URL scheme (a letter, then letters, "
        "digits, \"+\", \"-\" or \".\")");
  }
  return Status::ok();
}

std::string DesktopEntry::execArgument(std::string_view argument) {
  // Quoted only where it must be: xdg-open without a desktop environment splits the Exec line at
  // spaces and runs its first word as it stands, quotes and all.
  if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string_view::npos) {
    std::string plain;
    for (char c : argument) plain += c == '%' ? std::string("%%") : std::string(1, c);
    return escapedValue(plain);
  }
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return escapedValue(quoted + "\"");
}

std::string DesktopEntry::text() const {
  // text() is public, so it validates on its own rather than relying on callers to have done so.
  if (const Status valid = validate(); !valid.isOk()) throw std::invalid_argument(valid.message());
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + escapedValue(name) + "\n";
  // The program and the app folder are each one argument; " %U" lets the desktop append the links
  // it opens.
  entry += "Exec=" + execArgument(program.native()) + " " + execArgument(appFolder.native()) +
           (urlScheme.empty() ? "" : " %U") + "\n";
  if (!icon.empty()) entry += "Icon=" + escapedValue(icon.native()) + "\n";
  entry += "Terminal=false\nStartupNotify=true\n";
  // The window's application id: desktops match the running window to this entry by it.
  entry += "StartupWMClass=" + desktopId.substr(0, desktopId.size() - kSuffix.size()) + "\n";
  // The format writes a string list with each item ended by ";".
  if (!urlScheme.empty()) entry += "MimeType=" + schemeType(urlScheme) + ";\n";
  return entry;
}

fs::path DesktopEntry::writeInto(const fs::path& folder, ProgramLookup lookup) const {
  // Validating here first makes an invalid entry a runtime_error, and lets the text() call below
  // never throw.
  if (const Status valid = validate(); !valid.isOk()) throw std::runtime_error(valid.message());
  const std::string entry = text();
  // The text is checked before any folder is created or file written, so a refused entry leaves
  // the disk untouched.
  if (const Status read = desktopReads(entry, lookup); !read.isOk()) throw std::runtime_error(read.message());
  const fs::path file = folder / desktopId;
  std::error_code created;
  fs::create_directories(folder, created);
  // create_directories reports no error for a folder that already exists.
  if (created) throw std::runtime_error("cannot create " + folder.string() + ": " + created.message());
  if (const Status written = writeFileAtomically(file, entry); !written.isOk()) {
    throw std::runtime_error(written.message());
  }
  return file;
}

fs::path DesktopEntry::install() const {
  const fs::path file = writeInto(applicationsFolder());
  if (urlScheme.empty()) return file;

  // The lookup by id goes through the data folders, where writeInto just put the file.
  std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(g_desktop_app_info_new(desktopId.c_str()));
  GError* failure = nullptr;
  if (!info ||
      !g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), schemeType(urlScheme).c_str(), &failure)) {
    std::string reason = failure ? failure->message : "the desktop does not find the entry " + file.string();
    g_clear_error(&failure);
    std::error_code ignored;
    // Failure to remove is ignored, so the thrown message stays about the association.
    fs::remove(file, ignored);
    throw std::runtime_error("cannot make " + desktopId + " the handler of " + urlScheme + ": links (" +
                             reason + ")");
  }
  return file;
}

bool DesktopEntry::uninstall(const std::string& desktopId, const std::string& urlScheme) {
  if (!urlScheme.empty() && URLParser::isScheme(urlScheme)) {
    const std::string type = schemeType(urlScheme);
    std::unique_ptr<GAppInfo, ObjectUnref> current(g_app_info_get_default_for_type(type.c_str(), FALSE));
    const char* id = current ? g_app_info_get_id(current.get()) : nullptr;
    // Another program the user chose for the scheme keeps it.
    if (id && desktopId == id) g_app_info_reset_type_associations(type.c_str());
  }
  // An id that is not a plain name (a "/" or "..", for example) never becomes a path, so nothing
  // outside the applications folder is removed.
  if (!isDesktopId(desktopId)) return false;
  std::error_code error;
  // Both a missing file and a failed removal give false; the error code keeps fs::remove from
  // throwing.
  return fs::remove(applicationsFolder() / desktopId, error);
}

}  // namespace tw
