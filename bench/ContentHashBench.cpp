// Content hash throughput on a large file, beside md5sum of the same file in the same run.
//
//   content_hash_bench [FILE] [SIZE_MB]      (defaults: /tmp/tidewell-content-hash-512m.bin, 512)
//
// The file is generated once (pseudo-random bytes) and reused by later runs. Both hashers read it
// once before timing so each measures hashing from the page cache, not the disk.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cache/TWFileChecksum.h"
#include "platform/Crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

void generate(const std::filesystem::path& path, uintmax_t bytes) {
  std::cout << "generating " << path << " (" << bytes / (1024 * 1024) << " MiB)...\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1024 * 1024 / sizeof(uint64_t));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uintmax_t written = 0; written < bytes; written += chunk.size() * sizeof(uint64_t)) {
    for (auto& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
  }
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

void readOnce(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

std::string hex(const tw::Md5Digest& digest) {
  std::string out;
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

// Runs md5sum on path; gives its hex digest, or empty on failure.
std::string runMd5sum(const std::filesystem::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return {};
  }
  std::array<char, 33> digest{};
  const size_t got = std::fread(digest.data(), 1, 32, pipe);
  pclose(pipe);
  return got == 32 ? std::string(digest.data(), 32) : std::string();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path path = argc > 1 ? argv[1] : "/tmp/tidewell-content-hash-512m.bin";
  const uintmax_t sizeMb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
  const uintmax_t bytes = sizeMb * 1024 * 1024;

  std::error_code error;
  if (std::filesystem::file_size(path, error) != bytes || error) {
    generate(path, bytes);
  }
  readOnce(path);

  const auto hashStart = Clock::now();
  const auto contentHash = tw::TWFileChecksum::contentHashOfFile(path);
  const double hashSeconds = seconds(Clock::now() - hashStart);

  const auto md5sumStart = Clock::now();
  const std::string md5sumDigest = runMd5sum(path);
  const double md5sumSeconds = seconds(Clock::now() - md5sumStart);

  // Same digest both ways, or the comparison means nothing.
  const auto ours = tw::md5OfFile(path);
  if (!contentHash || !ours || md5sumDigest != hex(*ours)) {
    std::cerr << "digests differ: md5sum " << md5sumDigest << ", ours " << (ours ? hex(*ours) : "none")
              << "\n";
    return 1;
  }

  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("file            %s (%.0f MiB), content hash %s\n", path.c_str(), mb, contentHash->c_str());
  std::printf("TWFileChecksum  %8.1f MiB/s  (%.2f s)\n", mb / hashSeconds, hashSeconds);
  std::printf("md5sum          %8.1f MiB/s  (%.2f s)\n", mb / md5sumSeconds, md5sumSeconds);
  std::printf("ratio           %8.2f  (TWFileChecksum / md5sum throughput)\n", md5sumSeconds / hashSeconds);
  return 0;
}
