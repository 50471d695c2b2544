/*
 * Words the import's failures for the user. message() chooses the sentence by kind and sets detail
 * into it, while io_error_description turns an errno value into the text that import.cpp hands
 * over as the detail of an Io error.
 */
#include "zelk/import/error.hpp"

#include <cerrno>

namespace zelk::import {

std::string ImportError::message() const {
  switch (kind) {
    case Kind::Io: return "cannot read the export file: " + detail;
    case Kind::TooLarge:
      // A detail, when there is one, is the entry count: "70000" reads "the export holds 70000
      // entries". Without it the sentence is about the file's size.
      if (!detail.empty()) {
        return "the export holds " + detail + " entries, too many to import at once; split it into smaller exports";
      }
      return "the export file is too large";
    case Kind::UnrecognizedFormat: return "unrecognized export format";
    case Kind::Encrypted:
      return "this Bitwarden export is encrypted; export again choosing the unencrypted JSON format";
    case Kind::Malformed: return "malformed export: " + detail;
    case Kind::Encoding:
      if (detail == "UTF-16") return "the export is UTF-16 text; save or export it again as UTF-8";
      return "the export is not UTF-8 text (line " + detail + "); save or export it again as UTF-8";
  }
  return "malformed export: " + detail;
}

// The views point at string literals, so they stay valid after the call; a code without a case
// gets the general text.
std::string_view io_error_description(int err) noexcept {
  switch (err) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case EINVAL: return "invalid input parameter";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENAMETOOLONG: return "invalid filename";
    case EINTR: return "operation interrupted";
    case ENOMEM: return "out of memory";
    case EFBIG:
    case EOVERFLOW: return "file too large";
    case EBUSY: return "resource busy";
    case ETIMEDOUT: return "timed out";
    case ESTALE: return "stale network file handle";
    case EAGAIN: return "operation would block";
    default: return "uncategorized error";
  }
}

}  // namespace zelk::import
