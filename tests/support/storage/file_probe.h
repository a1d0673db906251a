// Helpers for container tests: raw file bytes, key/data makers, and the
// engine's integrity check of a file's zones and page tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/check/check.h"
#include "storage/file/tsr_file.h"

namespace tessera::testing {

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The engine's integrity check of an open file whose header is current and
// which has no uncommitted changes, container only (zones dense, every block
// at its own offset and of its zone's size, the tree reaching every block
// once): its records belong to no table.
inline void ExpectSoundFile(TsrFile& file) {
  CheckReport report;
  CheckOpenFile(&file, &report, /*tables=*/false);
  std::string problems;
  for (const std::string& p : report.problems) problems += p + "\n";
  EXPECT_TRUE(report.sound()) << problems;
}

}  // namespace tessera::testing
