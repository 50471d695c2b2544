/*
 * Gives the client's own failures an error category, so that they travel as std::error_code beside
 * system errors. Both IoError::from overloads store the code together with its message at that
 * moment; since equality compares the two, the same code with a custom text is a different
 * IoError.
 */
#include "zelk/ipc/io_error.hpp"

#include <asio/error.hpp>

namespace zelk::ipc {

namespace {

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zelk-ipc"; }

  std::string message(int value) const override {
    switch (static_cast<io_errc>(value)) {
      case io_errc::early_eof:
        return "early eof";
      case io_errc::write_zero:
        return "failed to write whole buffer";
      case io_errc::path_too_long:
        return "path must be shorter than SUN_LEN";
      case io_errc::path_has_nul:
        return "paths must not contain interior null bytes";
      case io_errc::peer_not_owner:
        return "the daemon socket is served by another user";
    }
    return "unknown input/output error";
  }

  // Lets callers test against std::errc: a peer_not_owner code equals
  // std::errc::permission_denied. The default branch, which early_eof and write_zero take, keeps
  // the value in this category, so those equal no std::errc.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<io_errc>(value)) {
      case io_errc::path_too_long:
      case io_errc::path_has_nul:
        return std::errc::invalid_argument;
      case io_errc::peer_not_owner:
        return std::errc::permission_denied;
      default:
        return {value, *this};
    }
  }
};

}  // namespace

const std::error_category& io_category() noexcept {
  // Error categories are compared by address, so every code must refer to this single instance.
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(io_errc e) noexcept {
  return {static_cast<int>(e), io_category()};
}

IoError IoError::from(std::error_code ec) {
  // Asio reports system errors in a category of its own; keep them as plain
  // system errors so they compare with std::errc.
  if (ec.category() == asio::system_category()) {
    ec = std::error_code(ec.value(), std::system_category());
  }
  return IoError{ec, ec.message()};
}

IoError IoError::from(io_errc e) {
  const std::error_code ec = make_error_code(e);
  return IoError{ec, ec.message()};
}

}  // namespace zelk::ipc
