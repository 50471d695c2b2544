#include <algorithm>
#include <array>
#include <cstring>

#include "zelk/import/csv_import.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import::csv_import {
namespace {

// The bytes that end an unquoted field: ',', '\n' and '\r'.
constexpr auto kEndsText = [] {
  std::array<bool, 256> t{};
  t[','] = t['\n'] = t['\r'] = true;
  return t;
}();

}  // namespace

ImportError csv_err(const CsvError& e) {
  if (e.not_utf8) return ImportError::not_utf8(e.line.value_or(1));
  if (e.too_many_fields)
    return ImportError::malformed("invalid CSV at line " + std::to_string(e.line.value_or(1)) +
                                  ": a record has more than " + std::to_string(kMaxFields) + " fields");
  if (e.line) return ImportError::malformed("invalid CSV at line " + std::to_string(*e.line));
  return ImportError::malformed("invalid CSV");
}

bool looks_utf16(std::string_view bytes) noexcept {
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) return true;
  // Without a mark: the first line's ASCII, each character beside a NUL.
  const std::size_t n = std::min<std::size_t>(bytes.size() & ~std::size_t{1}, 256);
  if (n < 8) return false;
  std::size_t nul_even = 0, nul_odd = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    nul_even += bytes[i] == '\0';
    nul_odd += bytes[i + 1] == '\0';
  }
  const std::size_t pairs = n / 2;
  return (nul_odd == pairs && nul_even == 0) || (nul_even == pairs && nul_odd == 0);
}

Reader::Reader(std::string_view data) : data_(data), all_valid_(vault::text::is_valid_utf8(data)) {}

std::uint64_t Reader::line_at(std::size_t pos) const noexcept {
  // A line ends at "\n", at "\r\n" (counted at its "\n") and at a "\r"
  // alone. Called every few MiB as the rows are read, so the bytes are
  // searched, not walked one by one.
  std::uint64_t line = line_base_;
  if (pos <= line_from_) return line;
  const char* const d = data_.data();
  const char* const end = d + pos;
  for (const char* p = d + line_from_;
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
    ++line;
  }
  for (const char* p = d + line_from_;
       (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
    if (static_cast<std::size_t>(p - d) + 1 >= data_.size() || p[1] != '\n') ++line;
  }
  return line;
}

void Reader::forget_before(std::size_t pos) noexcept {
  if (pos <= line_from_) return;
  line_base_ = line_at(pos);
  line_from_ = pos;
}

std::expected<bool, CsvError> Reader::next() {
  const std::size_t n = data_.size();
  const char* d = data_.data();
  while (pos_ < n && (d[pos_] == '\r' || d[pos_] == '\n')) ++pos_;
  buf_.resize(0);
  fields_.clear();
  if (pos_ >= n) return false;

  const std::size_t start = pos_;
  while (true) {
    if (pos_ < n && d[pos_] == '"') {
      // A quoted field: a view of the text between its quotes when it holds
      // no doubled quote and ends at its closing quote, else unescaped into
      // buf_.
      ++pos_;
      const std::size_t text_start = pos_;
      bool copied = false;
      std::size_t field_start = 0;
      while (true) {
        const void* q = std::memchr(d + pos_, '"', n - pos_);
        if (q == nullptr) {
          pos_ = n;
          return std::unexpected(CsvError{line_at(start)});
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - d);
        if (at + 1 < n && d[at + 1] == '"') {
          if (!copied) {
            field_start = buf_.size();
            copied = true;
          }
          buf_.append(data_.substr(pos_, at - pos_));
          buf_.push_back('"');
          pos_ = at + 2;
          continue;
        }
        if (copied) buf_.append(data_.substr(pos_, at - pos_));
        pos_ = at + 1;
        if (!copied && (pos_ >= n || kEndsText[static_cast<unsigned char>(d[pos_])])) {
          fields_.push_back(Cell{text_start, at - text_start, false});
        } else {
          if (!copied) {
            field_start = buf_.size();
            buf_.append(data_.substr(text_start, at - text_start));
          }
          // What follows a closing quote is kept as written.
          std::size_t e = pos_;
          while (e < n && !kEndsText[static_cast<unsigned char>(d[e])]) ++e;
          buf_.append(data_.substr(pos_, e - pos_));
          pos_ = e;
          fields_.push_back(Cell{field_start, buf_.size() - field_start, true});
        }
        break;
      }
    } else {
      std::size_t e = pos_;
      while (e < n && !kEndsText[static_cast<unsigned char>(d[e])]) ++e;
      fields_.push_back(Cell{pos_, e - pos_, false});
      pos_ = e;
    }
    if (pos_ >= n) break;
    if (d[pos_] == ',') {
      if (fields_.size() == kMaxFields) {
        pos_ = n;
        return std::unexpected(CsvError{line_at(start), true});
      }
      ++pos_;
      continue;
    }
    if (d[pos_] == '\r' && pos_ + 1 < n && d[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    break;
  }
  if (!all_valid_) {
    const std::string_view record = data_.substr(start, pos_ - start);
    if (!vault::text::is_valid_utf8(record)) {
      return std::unexpected(CsvError{line_at(start), false, record.find('\0') == std::string_view::npos});
    }
  }
  return true;
}

}  // namespace zelk::import::csv_import
