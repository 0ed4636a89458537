#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// The failures the cache raises as exceptions: the manifest cannot be written (the change it
// records would be lost, so the caller undoes it), and the shared engine asked for before it
// exists (a fault of the program). The stored manifest's readers also throw std::invalid_argument
// from deep inside a walk, caught once where the manifest is read: any malformed part discards it
// whole. Failures a caller is meant to handle otherwise come back as a Status.

// The cache manifest could not be written.
class FileNotWriteException : public std::runtime_error {
 public:
  explicit FileNotWriteException(const std::string& reason) : std::runtime_error(reason) {}
};

// The shared engine was asked for before it was created.
class TWInvalidNativeCacheState : public std::runtime_error {
 public:
  explicit TWInvalidNativeCacheState(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace tw
