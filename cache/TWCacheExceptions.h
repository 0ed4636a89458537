#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// The three failures the cache raises and its callers catch; everything else returns values.

// The cache manifest could not be written.
class FileNotWriteException : public std::runtime_error {
 public:
  explicit FileNotWriteException(const std::string& reason) : std::runtime_error(reason) {}
};

// A downloaded file is missing, empty or does not match its content hash or version token.
class InvalidResourceException : public std::runtime_error {
 public:
  explicit InvalidResourceException(const std::string& reason) : std::runtime_error(reason) {}
};

// The shared engine was asked for before it was created.
class TWInvalidNativeCacheState : public std::runtime_error {
 public:
  explicit TWInvalidNativeCacheState(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace tw
