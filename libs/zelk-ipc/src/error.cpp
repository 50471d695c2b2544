/*
 * Widens a transport failure into an IpcError and turns whichever alternative is held into one
 * line of text, with a prefix naming the layer that failed.
 */
#include "zelk/ipc/error.hpp"


namespace zelk::ipc {

// The lambda names Variant as its return type because std::visit needs the same type from both
// alternatives.
IpcError::IpcError(TransportError e)
    : v_(std::visit([](auto&& alt) -> Variant { return std::move(alt); }, std::move(e))) {}

std::string IpcError::display() const {
  struct Visitor {
    std::string operator()(const IoError& e) const { return "io: " + e.text; }
    std::string operator()(const proto::json::Error& e) const { return "json: " + e.to_string(); }
    std::string operator()(const FrameTooLarge& e) const {
      return fmt::format("frame too large: {} bytes", e.length);
    }
    std::string operator()(const DaemonError& e) const {
      return fmt::format("daemon error [{}]: {}", proto::display_name(e.code), e.message);
    }
    std::string operator()(const UnexpectedResponse&) const { return "unexpected response shape"; }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace zelk::ipc
