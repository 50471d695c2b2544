#pragma once
// The CSV reader of the three CSV export formats.
//
// Dialect: "," between fields; a field that starts with '"' is quoted, and
// inside it '""' stands for one quote and line breaks are part of the field;
// text after a closing quote is kept as written; a '"' inside an unquoted
// field is an ordinary character. Records end at "\r\n", "\n" or "\r"; blank
// lines are skipped; records may have up to kMaxFields fields. Every record
// must be valid UTF-8, and a quoted field must be closed before the input ends.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/import/error.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import::csv_import {

// The most fields one record may have. Exports have a few dozen columns at
// most; a file of separators alone (a file that is not CSV, or a broken one)
// is refused at its first long record instead of costing a cell per byte.
inline constexpr std::size_t kMaxFields = 1024;

// A reader error; `line` (counted from 1) is the line where the record that
// failed starts, when the error has a position. `too_many_fields`: that
// record has more than kMaxFields fields.
struct CsvError {
  std::optional<std::uint64_t> line;
  bool too_many_fields = false;
  // The record is text, but not UTF-8 (it holds no NUL byte, which text in
  // another single-byte encoding does not either).
  bool not_utf8 = false;
};

// "invalid CSV at line N", or "invalid CSV" without a position; "invalid CSV
// at line N: a record has more than 1024 fields" for too many fields; a
// record of text that is not UTF-8 is ImportError::not_utf8 of its line.
ImportError csv_err(const CsvError& e);

// Whether `bytes` start as UTF-16 text: a UTF-16 byte-order mark, or a NUL
// byte beside every other byte of the first line (the ASCII of a header).
bool looks_utf16(std::string_view bytes) noexcept;

class Reader {
 public:
  explicit Reader(std::string_view data);

  // Reads the next record; false at the end of the input.
  std::expected<bool, CsvError> next();

  std::size_t size() const noexcept { return fields_.size(); }
  // Where the next record starts.
  std::size_t position() const noexcept { return pos_; }
  // The input before `pos` (a record's start) is no longer read: line
  // numbers of later errors are counted on from there.
  void forget_before(std::size_t pos) noexcept;
  // Field i of the current record; empty beyond its end.
  std::string_view field(std::size_t i) const noexcept {
    if (i >= fields_.size()) return {};
    const Cell& c = fields_[i];
    return (c.unescaped ? buf_.view() : data_).substr(c.off, c.len);
  }

 private:
  std::uint64_t line_at(std::size_t pos) const noexcept;

  std::string_view data_;
  std::size_t pos_ = 0;
  // The line at `line_from_` (1 at the start).
  std::size_t line_from_ = 0;
  std::uint64_t line_base_ = 1;
  vault::SecretBuffer buf_;
  // A field is a view of the input where it is written as it reads (most
  // are), else of its unescaped copy in buf_.
  struct Cell {
    std::size_t off;
    std::size_t len;
    bool unescaped;
  };
  std::vector<Cell> fields_;
  // Records split the input at ASCII bytes, so a valid input has valid
  // records; only an invalid one is checked record by record.
  bool all_valid_ = false;
};

}  // namespace zelk::import::csv_import

#include "zelk/import/format.hpp"
#include "zelk/import/item.hpp"

namespace zelk::import::csv_import {

// Reads a CSV export (1Password, Bitwarden or browser; a leading byte-order
// mark already removed): one builder per data row. The entries are kept
// within `budget` bytes (by default entry_budget of the export's size).
// `consumed` is told every few MiB how far the rows have been read.
std::expected<ReaderOutput, ImportError> parse(std::string_view bytes, Format format,
                                               std::optional<std::uint64_t> budget = {},
                                               const Consumed& consumed = {});

}  // namespace zelk::import::csv_import
