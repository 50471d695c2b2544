// The page's invoke entry: how a page's call {cmd, args} becomes an
// invocation, and how its answer goes back to the page as text. `args` is the
// argument object's JSON text, and answers are written in ASCII (other
// characters escaped), which WebKit keeps as it stands. The argument
// text and every answer are overwritten with zeros before their memory is
// released: they may hold a typed, generated or revealed value.
#pragma once

#include <jsc/jsc.h>

#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

// Reads the page's message into an invocation and hands it to `dispatch`,
// with a responder that answers once, on the main thread, by giving `reply`
// the answer's text, which is wiped once `reply` returns.
void page_invoke(JSCValue* message, std::function<void(const char* answer)> reply,
                 const std::function<void(Invocation)>& dispatch);

// The text the page script reads for an answer: {"ok":…}, {"err":…} or
// {"text":"…"}, in ASCII, written at its final size; the caller wipes it.
std::string page_answer_text(const Answer& a);

// Overwrites a string's bytes over its whole capacity with zeros.
void wipe(std::string& s) noexcept;

}  // namespace orvanta::platform::gtk
