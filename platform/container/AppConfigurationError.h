#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tw {

// The app's configuration file is missing, not JSON, or has a value of the wrong kind. what() reads
// "<file>: <problem>".
class AppConfigurationError : public std::runtime_error {
 public:
  AppConfigurationError(std::filesystem::path file, std::string problem)
      : std::runtime_error(file.string() + ": " + problem),
        file_(std::move(file)),
        problem_(std::move(problem)) {}

  const std::filesystem::path& file() const { return file_; }
  const std::string& problem() const { return problem_; }

 private:
  std::filesystem::path file_;
  std::string problem_;
};

}  // namespace tw
