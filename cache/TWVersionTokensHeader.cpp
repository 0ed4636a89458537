/*
 * Builds the version-tokens header value by joining the three tokens in a fixed order, writing
 * "n/a" for any empty one.
 */
#include "cache/TWVersionTokensHeader.h"

namespace tw {

std::string versionTokensHeaderValue(const std::string& beforeDownloading, const std::string& beforeCreation,
                                     const std::string& target) {
  auto orNa = [](const std::string& token) { return token.empty() ? std::string("n/a") : token; };
  return "b-download: " + orNa(beforeDownloading) + " ,b-creation: " + orNa(beforeCreation) +
         " ,t-version: " + orNa(target);
}

}  // namespace tw
