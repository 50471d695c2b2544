#pragma once
// A small zip reader: finds one member of an archive held in memory, checks
// it and returns its bytes. Every offset and size read from the archive is
// checked against the bytes before it is used.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import::zipread {

// The largest member we inflate: 128 MiB.
inline constexpr std::uint64_t kMaxMember = 134'217'728;

using Bytes = std::span<const std::uint8_t>;

// Little-endian integers at `pos`; "truncated zip archive" when they do not
// lie wholly inside `b`.
std::expected<std::uint16_t, ImportError> u16_at(Bytes b, std::uint64_t pos);
std::expected<std::uint32_t, ImportError> u32_at(Bytes b, std::uint64_t pos);
std::expected<std::uint64_t, ImportError> u64_at(Bytes b, std::uint64_t pos);

// The malformed error carrying `what`.
ImportError bad(std::string_view what);

// The bytes of the member named exactly `name` (stored or raw Deflate),
// checked against its size and CRC-32. The buffer is wiped when released.
std::expected<vault::SecretBuffer, ImportError> read_member(Bytes archive, std::string_view name);

}  // namespace zelk::import::zipread
