#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::import {

// Every failure of the import engine. message() is shown to the person.
struct ImportError {
  enum class Kind { Io, TooLarge, UnrecognizedFormat, Encrypted, Malformed };

  Kind kind;
  // Io: the error kind's description; Malformed: the reader's detail;
  // TooLarge: the number of entries when they are too many, else empty.
  std::string detail;

  static ImportError io(std::string_view what) { return {Kind::Io, std::string(what)}; }
  static ImportError too_large() { return {Kind::TooLarge, {}}; }
  // An export whose entries would not fit in the memory an import may take.
  static ImportError too_many(std::uint64_t entries) { return {Kind::TooLarge, std::to_string(entries)}; }
  static ImportError unrecognized() { return {Kind::UnrecognizedFormat, {}}; }
  static ImportError encrypted() { return {Kind::Encrypted, {}}; }
  static ImportError malformed(std::string_view what) { return {Kind::Malformed, std::string(what)}; }

  std::string message() const;

  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// The short description of an errno value by its kind ("entity not found",
// "permission denied", "is a directory", ...).
std::string_view io_error_description(int err) noexcept;

}  // namespace zelk::import
