// A ZIP archive of stored entries written in memory, for reader tests that
// build small packages, with the CRC-32 of each entry as the ZIP reader
// checks it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ravlin::testing {

inline void putLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The entries in the order given, each stored (method 0).
inline std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const uint64_t offset = out.size();
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    putLittleEndian(out, 0x04034b50, 4);
    putLittleEndian(out, 20, 2);  // version needed
    putLittleEndian(out, 0, 2);   // flags
    putLittleEndian(out, 0, 2);   // method: stored
    putLittleEndian(out, 0, 4);   // time and date
    putLittleEndian(out, crc, 4);
    putLittleEndian(out, data.size(), 4);
    putLittleEndian(out, data.size(), 4);
    putLittleEndian(out, name.size(), 2);
    putLittleEndian(out, 0, 2);
    out += name;
    out += data;
    putLittleEndian(directory, 0x02014b50, 4);
    putLittleEndian(directory, 20, 2);
    putLittleEndian(directory, 20, 2);
    putLittleEndian(directory, 0, 2);
    putLittleEndian(directory, 0, 2);
    putLittleEndian(directory, 0, 4);  // time and date
    putLittleEndian(directory, crc, 4);
    putLittleEndian(directory, data.size(), 4);
    putLittleEndian(directory, data.size(), 4);
    putLittleEndian(directory, name.size(), 2);
    putLittleEndian(directory, 0, 2);  // extra
    putLittleEndian(directory, 0, 2);  // comment
    putLittleEndian(directory, 0, 2);  // disk
    putLittleEndian(directory, 0, 2);  // internal attributes
    putLittleEndian(directory, 0, 4);  // external attributes
    putLittleEndian(directory, offset, 4);
    directory += name;
  }
  const uint64_t directoryOffset = out.size();
  out += directory;
  putLittleEndian(out, 0x06054b50, 4);
  putLittleEndian(out, 0, 2);
  putLittleEndian(out, 0, 2);
  putLittleEndian(out, entries.size(), 2);
  putLittleEndian(out, entries.size(), 2);
  putLittleEndian(out, directory.size(), 4);
  putLittleEndian(out, directoryOffset, 4);
  putLittleEndian(out, 0, 2);
  return out;
}

}  // namespace ravlin::testing
