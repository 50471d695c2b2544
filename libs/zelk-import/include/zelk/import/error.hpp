#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::import {

// Every failure of the import engine. message() is shown to the person.
struct ImportError {
  enum class Kind { Io, TooLarge, UnrecognizedFormat, Encrypted, Malformed, Encoding };

  Kind kind;
  // Io: the error kind's description; Malformed: the reader's detail;
  // TooLarge: the number of entries when they are too many, else empty;
  // Encoding: "UTF-16", or the line of the first text that is not UTF-8.
  std::string detail;

  static ImportError io(std::string_view what) { return {Kind::Io, std::string(what)}; }
  static ImportError too_large() { return {Kind::TooLarge, {}}; }
  // An export whose entries would not fit in the memory an import may take.
  static ImportError too_many(std::uint64_t entries) { return {Kind::TooLarge, std::to_string(entries)}; }
  static ImportError unrecognized() { return {Kind::UnrecognizedFormat, {}}; }
  static ImportError encrypted() { return {Kind::Encrypted, {}}; }
  static ImportError malformed(std::string_view what) { return {Kind::Malformed, std::string(what)}; }
  // A text export saved in another encoding than UTF-8 (a spreadsheet's
  // Latin-1 or Windows save): its first line that is not UTF-8.
  static ImportError not_utf8(std::uint64_t line) { return {Kind::Encoding, std::to_string(line)}; }
  // A text export saved as UTF-16.
  static ImportError utf16() { return {Kind::Encoding, "UTF-16"}; }

  std::string message() const;

  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// The short description of an errno value by its kind ("entity not found",
// "permission denied", "is a directory", ...).
std::string_view io_error_description(int err) noexcept;

}  // namespace zelk::import
