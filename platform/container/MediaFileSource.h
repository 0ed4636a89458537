#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ReadOnlyFile.h"

namespace tw {

// The app's own files for the page's audio and video elements. The platform's media player cannot
// fetch through the app's custom scheme, so the container serves these files to it another way
// (WebKitMediaRelay); what it may serve is exactly what this source gives.
class MediaFileSource {
 public:
  struct File {
    std::shared_ptr<const ReadOnlyFile> content;  // checked, open for reading
    std::string contentType;                      // empty when unknown
  };

  virtual ~MediaFileSource() = default;

  // The file the app's scheme answers url (an address under the app's origin) with, checked
  // against its content hash; absent when there is none. May take a while (a large file is hashed,
  // a damaged one repaired): called on the relay's own thread, never on the main thread.
  virtual std::optional<File> openMediaFile(const std::string& url) = 0;
};

}  // namespace tw
