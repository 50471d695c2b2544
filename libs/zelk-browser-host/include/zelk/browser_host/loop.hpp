// The message loop: reads frames until the input ends, answers each, and
// returns the program's exit code.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/browser_host/error.hpp"
#include "zelk/browser_host/framing.hpp"
#include "zelk/browser_host/messages.hpp"

namespace zelk::browser_host {

// Handles one request: the reply bytes, or the error to answer with.
using Dispatch = std::function<std::expected<std::string, HostError>(const std::string& id, Request& request)>;
// Receives the loop's log events.
using LogSink = std::function<void(std::string_view event)>;

// With a refusal: answers the first message with it and returns 1. Without:
// serves messages until the input ends cleanly (0) or a read, an over-long
// message or a reply write fails (1). Every message, request login and reply
// is wiped once finished with.
int run(framing::Reader& in, framing::Writer& out, const std::optional<HostError>& refusal,
        const Dispatch& dispatch, const LogSink& log);

}  // namespace zelk::browser_host
