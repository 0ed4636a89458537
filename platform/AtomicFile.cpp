/*
 * Implements the atomic file helpers on POSIX calls. writeFileAtomically and copyFileAtomically
 * both go through replaceThroughTemporary, which creates a uniquely named file beside the target,
 * lets a fill callback write it, then flushes, closes, renames it over the target and flushes the
 * directory. moveFileAtomically tries a plain rename first and copies only across file systems.
 * isUnfinishedFile recognises these temporary names, and readWholeFile and fileIdentity report
 * content and device and inode.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/UnfinishedFile.h"

namespace tw {
namespace {

// Reads errno as it stands, so it must be called right after the failing call, before anything
// else can set errno.
std::string errnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// A name beside target that no other writer in this process or another one picks.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& target) {
  // For target "a.json" in process 412, the third call gives "a.json.tmp-412-2".
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temp = target;
  temp +=
      std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return temp;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes the rename itself durable.
void syncDirectory(const std::filesystem::path& directory) {
  // An empty parent path means a bare file name, whose folder is the current one. Failures here
  // are ignored because the rename has already happened.
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes what fill produces into a fresh temporary file beside target, flushes it and renames it
// over target.
template <typename Fill>
bool replaceThroughTemporary(const std::filesystem::path& target, std::string& error, Fill fill) {
  std::filesystem::path temp = temporaryPathBeside(target);
  // O_EXCL makes the open fail rather than reuse a file that already has this name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errnoText("cannot create", temp);
    return false;
  }
  bool ok = fill(fd, error);
  if (ok && ::fsync(fd) != 0) {
    error = errnoText("cannot flush", temp);
    ok = false;
  }
  // close is tried even after a failure so the descriptor is not leaked, but its error is kept
  // only when nothing failed before, so the first reason is reported.
  if (::close(fd) != 0 && ok) {
    error = errnoText("cannot close", temp);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errnoText("cannot rename onto", target);
    ok = false;
  }
  // On any failure the target is left as it was and only the temporary file is removed.
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncDirectory(target.parent_path());
  return true;
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  std::string error;
  // fillError is the same string as error, so a write failure is reported through it.
  const bool written = replaceThroughTemporary(target, error, [&](int fd, std::string& fillError) {
    if (writeAll(fd, bytes)) return true;
    fillError = errnoText("cannot write", target);
    return false;
  });
  return written ? Status::ok() : Status::ioError(std::move(error));
}

Status copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                          const std::function<void(std::string_view bytes)>& observe) {
  // The source is opened before the temporary file is made, so a missing source creates nothing
  // beside the target.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Status::ioError(errnoText("cannot open", source));
  std::string error;
  const bool copied = replaceThroughTemporary(target, error, [&](int out, std::string& fillError) {
    char buffer[64 * 1024];
    for (;;) {
      ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        fillError = errnoText("cannot read", source);
        return false;
      }
      // observe sees each piece before it is written, so a piece can be observed even when writing
      // it then fails.
      if (got == 0) return true;
      const std::string_view piece(buffer, static_cast<size_t>(got));
      if (observe) observe(piece);
      if (!writeAll(out, piece)) {
        fillError = errnoText("cannot write", target);
        return false;
      }
    }
  });
  ::close(in);
  return copied ? Status::ok() : Status::ioError(std::move(error));
}

bool isUnfinishedFile(const std::filesystem::path& path) {
  if (path.filename().string().starts_with(kDownloadTemporaryFilePrefix)) return true;
  // "<target>.tmp-<pid>-<counter>".
  const std::string name = path.filename().string();
  // The last mark is taken. A mark at position 0 leaves no target name, so the name does not
  // count. "log.json.tmp-412-7" gives "412" and "7", both digits, so true; "x.tmp-412" has no dash
  // and "x.tmp-4-1-2" leaves "1-2", so both are false.
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return false;
  const std::string_view rest = std::string_view(name).substr(mark + kTemporaryMark.size());
  const size_t dash = rest.find('-');
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, FileIdentity* identity) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (identity) *identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  // Read straight into the string at the size the file has; a file that grows meanwhile is read
  // on to its end.
  const bool regular = S_ISREG(status.st_mode);
  std::string content;
  // One byte more than the expected size is asked for. A 100-byte file fills 100 of 101 and stops
  // without an extra read; had it grown to 150, the buffer fills, doubles to 202 and takes the
  // remaining 49. A pipe or an empty file starts from a 1-byte buffer.
  size_t size = regular && status.st_size > 0 ? static_cast<size_t>(status.st_size) : 0;
  content.resize(size + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    // A regular file that gives fewer bytes than asked for has no more: no read just to see 0.
    if (regular && filled < content.size()) break;
  }
  ::close(fd);
  // Cuts the string back to the bytes actually read.
  content.resize(filled);
  return content;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so this is the identity of the file a link leads to.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

Status moveFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  // EXDEV is the only error that leads to copying; any other rename failure is reported as it is.
  if (::rename(source.c_str(), target.c_str()) == 0) return Status::ok();
  if (errno != EXDEV) return Status::ioError(errnoText("cannot move " + source.string() + " to", target));
  Status copied = copyFileAtomically(source, target);
  // The source is removed only after the copy succeeded, so a crash in between leaves both files.
  if (copied.isOk()) ::unlink(source.c_str());
  return copied;
}

}  // namespace tw
