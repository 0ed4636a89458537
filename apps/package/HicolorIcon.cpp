/*
 * Decides where an icon file goes below the hicolor theme. It reads at most the first 24 bytes. A
 * PNG with a valid header is placed by its width and height, if these are equal and in kSizes. Any
 * other file is accepted only with a ".svg" extension, as a scalable icon.
 */
#include "apps/package/HicolorIcon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

namespace tw {
namespace {

namespace fs = std::filesystem;

// The sizes hicolor's index.theme has an "apps" folder for.
constexpr std::array<uint32_t, 13> kSizes = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// A PNG file starts with its signature and its header chunk, which holds the width and height.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// After the 8-byte signature come 4 bytes of chunk length, 4 of chunk type, then 4 each of width
// and height.
constexpr size_t kPngHeaderEnd = 24;

uint32_t bigEndian(const char* bytes) {
  uint32_t value = 0;
  // Most significant byte first: bytes 00 00 01 00 give 256.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

std::string sizeList() {
  std::string list;
  for (uint32_t size : kSizes) list += (list.empty() ? "" : ", ") + std::to_string(size);
  return list;
}

}  // namespace

Result<fs::path> hicolorPlaceOf(const fs::path& iconFile, const std::string& name) {
  std::ifstream in(iconFile, std::ios::binary);
  std::array<char, kPngHeaderEnd> start{};
  in.read(start.data(), start.size());
  // A file shorter than 24 bytes sets eof along with fail and is no error here; it is then judged
  // by its extension.
  if (!in && !in.eof()) return Status::ioError("cannot read the icon " + iconFile.string());
  const std::string_view head(start.data(), static_cast<size_t>(in.gcount()));

  if (head.size() == kPngHeaderEnd && head.starts_with(kPngSignature) && head.substr(12, 4) == "IHDR") {
    const uint32_t width = bigEndian(start.data() + 16);
    const uint32_t height = bigEndian(start.data() + 20);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Only listed square sizes pass: 48x48 gives "48x48/apps/<name>.png", while 48x64 and 40x40
    // are refused.
    if (width != height || std::find(kSizes.begin(), kSizes.end(), width) == kSizes.end()) {
      return Status::invalidArgument("the icon " + iconFile.string() + " is " + size +
                                     " pixels; the icon theme takes square PNG icons of " + sizeList() +
                                     " pixels, or an SVG icon");
    }
    return fs::path(size) / "apps" / (name + ".png");
  }
  // An SVG is recognised by its extension alone; its content is not read.
  if (iconFile.extension() == ".svg") return fs::path("scalable/apps") / (name + ".svg");
  return Status::invalidArgument("the icon " + iconFile.string() +
                                 " is neither a PNG nor an SVG (\".svg\") file");
}

}  // namespace tw
