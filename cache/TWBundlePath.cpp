/*
 * Resolves a bundle-relative name such as "/www/a/b.js" to a path under bundleRoot/"www" without
 * cleaning it up. It first checks the name's text and each segment, then builds the path. Last, it
 * canonicalises both the folder and the candidate, so a symbolic link that leaves the folder is
 * refused too.
 */
#include "cache/TWBundlePath.h"

#include <algorithm>

namespace tw {

std::optional<std::filesystem::path> TWBundlePath::resolveInWWW(const std::filesystem::path& bundleRoot,
                                                                std::string_view bundleRelativeName) {
  constexpr std::string_view kPrefix = "/www/";
  if (!bundleRelativeName.starts_with(kPrefix)) return std::nullopt;
  if (bundleRelativeName.find('\0') != std::string_view::npos ||
      bundleRelativeName.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path result = bundleRoot / "www";
  std::string_view rest = bundleRelativeName.substr(kPrefix.size());
  bool hasFile = false;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // The last segment has no slash after it, so rest becomes empty and the loop ends. Empty and
    // "." segments are skipped, so "/www//a/./b" gives www/a/b.
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    result /= std::string(segment);
    hasFile = true;
  }
  // Names with no real segment, such as "/www/" or "/www/./", would name the folder itself and are
  // refused.
  if (!hasFile) return std::nullopt;
  // A symbolic link in the bundle may point anywhere: the file it leads to must lie in "www" too.
  std::error_code error;
  const std::filesystem::path www = std::filesystem::weakly_canonical(bundleRoot / "www", error);
  if (error) return std::nullopt;
  const std::filesystem::path target = std::filesystem::weakly_canonical(result, error);
  if (error) return std::nullopt;
  auto [wwwEnd, targetAt] = std::mismatch(www.begin(), www.end(), target.begin(), target.end());
  // www must be a whole prefix of target, and target must have at least one more component. For
  // example, www "/app/www" and target "/app/www/x" pass; target "/app/www" or "/app/other/x" is
  // refused.
  if (wwwEnd != www.end() || targetAt == target.end()) return std::nullopt;
  return result;
}

}  // namespace tw
