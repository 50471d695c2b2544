// Handling of one request: checks, the presence prompt before a fill, the
// daemon call with the role "browser", and the reply.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/browser_host/daemon.hpp"
#include "zelk/browser_host/error.hpp"
#include "zelk/browser_host/messages.hpp"
#include "zelk/browser_host/platform.hpp"
#include "zelk/ipc/error.hpp"
#include "zelk/presence/presence.hpp"
#include "zelk/proto/bodies/elements.hpp"

namespace zelk::browser_host {

// A failed daemon round trip as the extension sees it.
HostError map_ipc_error(const ipc::IpcError& error);

std::string candidates_reply(std::string_view id, const std::vector<proto::BrowserCandidate>& exact,
                             const std::vector<proto::BrowserCandidate>& related,
                             const std::vector<proto::BrowserCandidate>& others);
std::string pending_reply(std::string_view id, const std::vector<proto::BrowserFillRequestInfo>& requests);

// The site's host of a request's origin, or the "origin must be an http(s)
// origin" error.
std::expected<std::string, HostError> require_origin(std::string_view origin);

class Host {
 public:
  Host(Daemon& daemon, Platform& platform, presence::Presence& presence, Lang lang)
      : daemon_(daemon), platform_(platform), presence_(presence), lang_(lang) {}

  std::expected<std::string, HostError> dispatch(const std::string& id, Request& request);

 private:
  std::expected<proto::ResponseBody, HostError> call(proto::Method method);
  std::expected<bool, HostError> vault_unlocked();

  std::expected<std::string, HostError> hello(const std::string& id);
  std::expected<std::string, HostError> candidates(const std::string& id, CandidatesRequest& r);
  std::expected<std::string, HostError> fill(const std::string& id, FillRequest& r);
  std::expected<std::string, HostError> save(const std::string& id, SaveRequest& r);
  std::expected<std::string, HostError> tab_event(const std::string& id, TabEventRequest& r);
  std::expected<std::string, HostError> pending(const std::string& id);
  std::expected<std::string, HostError> dismiss(const std::string& id, DismissRequest& r);
  std::expected<std::string, HostError> open_app(const std::string& id);

  Daemon& daemon_;
  Platform& platform_;
  presence::Presence& presence_;
  Lang lang_;
};

}  // namespace zelk::browser_host
