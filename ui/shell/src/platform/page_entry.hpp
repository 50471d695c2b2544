// The page's invoke entry: how a page's call {cmd, n, args} becomes an
// invocation, and how its answer goes back to the page as text. `args` is
// the argument object's JSON text sealed on the page's channel (see
// PageChannel), and an answer that may hold a secret goes back sealed the
// same way, so that WebKit's own copies of the messages (released unwiped)
// hold no typed, generated or revealed value. Other answers go in clear, in
// ASCII (other characters escaped), which WebKit keeps as it stands. The
// opened argument text and every answer are overwritten with zeros before
// their memory is released.
//
// A large answer that holds nothing secret (an import's preview, a long
// list) is not copied into the reply: each copy of it on that way (the
// reply's text, the script engine's string, WebKit's message) is as large as
// the answer. It waits on the page load's channel under a random name, and
// the reply is {"fetch": "<its address>"}: the bridge fetches it from the
// application's scheme, which hands it over once, to that load's page only,
// streaming the answer's own bytes, then wipes and releases them. Callers
// see the same result either way.
#pragma once

#include <gio/gio.h>
#include <jsc/jsc.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/page_channel.hpp"
#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

// Opens the page's message on `channel` into an invocation and hands it to
// `dispatch`, with a responder that answers once, on the main thread, by
// giving `reply` the sealed answer in Base64. A message that is malformed or
// does not open on the channel (or comes before any channel) is answered in
// clear, on the main thread, with {"text":"malformed invocation: …"}.
void page_invoke(const std::shared_ptr<PageChannel>& channel, JSCValue* message,
                 std::function<void(const char* answer)> reply, const std::function<void(Invocation)>& dispatch);

// The answers that wait to be fetched: those from this size up that hold
// nothing secret and are no plain text (a large import's preview). Below it
// the reply's few copies cost less than the fetch's extra round trip: the
// list of a vault of thousands of secrets (about 0.3 KB a secret) comes
// 20-45 ms sooner in the reply.
inline constexpr std::size_t kFetchedAnswerBytes = 4 * 1024 * 1024;
// Where they are fetched, under the application's origin; the name follows.
inline constexpr std::string_view kAnswerPath = ".answer/";

// The stream that serves an answer waiting to be fetched: the JSON text
// page_answer_json writes for it, made of the answer's own body (not
// copied). `size` gets its length. The body is wiped and released with the
// stream.
GInputStream* answer_stream(Answer a, gint64* size);

// The JSON text the page unwraps for an answer: {"ok":…}, {"err":…} or
// {"text":"…"}, written at its final size; the caller wipes it.
std::string page_answer_json(const Answer& a);

// The same in ASCII (other characters escaped), which WebKit keeps as it
// stands, for the answers that go in clear.
std::string page_answer_text(const Answer& a);

// The built-in `shell:clipboard_write` {text, conceal}: copies the text (a
// secret) and answers the clipboard's change count. Every copy of the text it
// makes is wiped before its memory goes.
void builtin_clipboard_write(Invocation inv);

// Overwrites a string's bytes over its whole capacity with zeros.
void wipe(std::string& s) noexcept;

}  // namespace orvanta::platform::gtk
