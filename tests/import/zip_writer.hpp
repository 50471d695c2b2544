#pragma once
// A tiny zip writer for building test archives: stored and deflated members,
// optional zip64 records, and knobs to break an archive on purpose.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::import::testing {

struct ZipMember {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflated, anything else written as is
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;           // default: the real CRC-32
  std::optional<std::uint64_t> uncompressed;  // default: the real size
  bool zip64_sizes = false;                   // 0xFFFFFFFF in the central entry + zip64 extra field
};

struct ZipOptions {
  bool zip64_end = false;  // end record says 0xFFFF / 0xFFFFFFFF, with zip64 locator and record
  bool drop_locator = false;
  std::string comment;
};

std::string deflate_raw(const std::string& data, int level = 6);
// Raw Deflate of `mib` MiB of zeros, fed a MiB at a time (a deflate bomb).
std::string deflate_zeros(int mib, int level = 1);
std::string make_zip(const std::vector<ZipMember>& members, const ZipOptions& opt = {});

}  // namespace zelk::import::testing
