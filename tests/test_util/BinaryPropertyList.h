#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::test {

// A binary property list made by hand, for files no writer would make: objects are the encoded
// objects in order (object 0 is the top one), with one-byte references (so at most 256 objects)
// and offsets of offsetSize bytes (with one, the whole list must stay under 256 bytes).
inline std::string binaryPropertyList(const std::vector<std::string>& objects, int offsetSize = 1) {
  auto bigEndian = [](uint64_t value, int size) {
    std::string out;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
    return out;
  };
  std::string bytes = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    table += bigEndian(bytes.size(), offsetSize);
    bytes += object;
  }
  const size_t tableOffset = bytes.size();
  bytes += table;
  // Five unused bytes and the sort version, the offset and reference sizes, then the object
  // count, the top object and where the offset table starts.
  return bytes + std::string(6, '\0') + static_cast<char>(offsetSize) + '\x01' +
         bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(tableOffset, 8);
}

// depth arrays, each holding the next; the innermost is empty.
inline std::string nestedBinaryArrays(int depth) {
  std::vector<std::string> objects;
  for (int i = 0; i + 1 < depth; ++i) objects.push_back({'\xA1', static_cast<char>(i + 1)});
  objects.push_back("\xA0");
  return binaryPropertyList(objects);
}

}  // namespace tw::test
