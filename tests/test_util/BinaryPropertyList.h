#pragma once

#include <string>
#include <vector>

namespace tw::test {

// A binary property list made by hand, for files no writer would make: objects are the encoded
// objects in order (object 0 is the top one), with one-byte offsets and references, so the whole
// list must stay under 256 bytes.
inline std::string binaryPropertyList(const std::vector<std::string>& objects) {
  std::string bytes = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    table += static_cast<char>(bytes.size());
    bytes += object;
  }
  const size_t tableOffset = bytes.size();
  bytes += table;
  std::string trailer(32, '\0');
  trailer[6] = 1;                                   // offset size
  trailer[7] = 1;                                   // reference size
  trailer[15] = static_cast<char>(objects.size());  // object count
  trailer[31] = static_cast<char>(tableOffset);     // offset table position
  return bytes + trailer;
}

// depth arrays, each holding the next; the innermost is empty.
inline std::string nestedBinaryArrays(int depth) {
  std::vector<std::string> objects;
  for (int i = 0; i + 1 < depth; ++i) objects.push_back({'\xA1', static_cast<char>(i + 1)});
  objects.push_back("\xA0");
  return binaryPropertyList(objects);
}

}  // namespace tw::test
