// The audit log as a file a person reads: CSV or pretty-printed JSON, and the
// write that replaces the chosen file only once the new content is complete.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/proto/records/audit.hpp"

namespace orvanta::audit_export {

// The CSV text: a header line, then one line per entry, every line ending in
// a line feed. Fields that a spreadsheet would take for a formula get a
// leading single quote; fields holding a comma, a double quote or a line break
// are quoted with their double quotes doubled.
std::string audit_to_csv(const std::vector<zelk::proto::AuditEntry>& entries);

// The entries as a JSON array indented by two spaces per level, without a
// final line feed; "[]" when there are none.
std::string audit_to_json(const std::vector<zelk::proto::AuditEntry>& entries);

// Writes `bytes` to a new file beside `dest` that only the owner may read
// (mode 0600), flushes it to disk and renames it over `dest`. On any failure
// the temporary file is removed, an existing `dest` is left as it was, and
// the system's error text is returned.
std::expected<void, std::string> replace_file(const std::string& dest, std::string_view bytes);

}  // namespace orvanta::audit_export
