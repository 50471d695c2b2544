// The page's invoke entry: the page's calls opened on their load's channel
// into invocations, and their answers going back. The web window's side of
// the page's messages is in web_window_page.cpp.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/page_entry.hpp"
#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

// The code point of the UTF-8 sequence at `p` (U+FFFD for a malformed one),
// and how many bytes it takes.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t p) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = at(p);
  const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (n == 1 || c >= 0xf8 || p + n > s.size()) return {U'\uFFFD', 1};
  char32_t cp = c & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((at(p + i) & 0xc0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (at(p + i) & 0x3f);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return {U'\uFFFD', 1};
  return {cp, n};
}

// JSON text with every character outside ASCII written as a \u escape (a
// pair of them beyond U+FFFF). Outside ASCII can only be inside strings, so
// the text means the same. WebKit keeps an ASCII text in one block as it
// stands, where it would convert any other through a buffer it frees unwiped.
// Written once at its final size.
std::string ascii_json(std::string_view text) {
  std::size_t size = 0;
  for (std::size_t p = 0; p < text.size();) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      ++size;
      ++p;
      continue;
    }
    const auto [cp, n] = decode_utf8(text, p);
    size += cp > 0xffff ? 12 : 6;
    p += n;
  }
  std::string out;
  out.reserve(size);
  const auto escape = [&](unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(esc, sizeof esc);
  };
  for (std::size_t p = 0; p < text.size();) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      out.push_back(text[p++]);
      continue;
    }
    const auto [cp, n] = decode_utf8(text, p);
    if (cp > 0xffff) {
      escape(0xd800 + ((cp - 0x10000) >> 10));
      escape(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      escape(cp);
    }
    p += n;
  }
  return out;
}

}  // namespace

void wipe(std::string& s) noexcept { ::explicit_bzero(s.data(), s.capacity()); }

namespace {
constexpr std::string_view kOpen[] = {"{\"ok\":", "{\"err\":", "{\"text\":"};
}  // namespace

std::string page_answer_json(const Answer& a) {
  const std::string_view open = kOpen[static_cast<int>(a.kind)];
  // Written once at its final size: a buffer that grew would leave its old
  // block behind unwiped. A text's escapes take at most six bytes a byte.
  std::string wrapped;
  wrapped.reserve(open.size() + (a.kind == AnswerKind::text ? 6 * a.body.size() + 2 : a.body.size()) + 1);
  wrapped.append(open);
  if (a.kind == AnswerKind::text) json::write_string(wrapped, a.body);
  else wrapped.append(a.body);
  wrapped.push_back('}');
  return wrapped;
}

GInputStream* answer_stream(Answer a, gint64* size) {
  std::string_view open = kOpen[static_cast<int>(a.kind)];
  std::string_view close = "}";
  if (a.kind == AnswerKind::text) {
    // A text's body is no JSON of its own: the whole text, escaped.
    std::string whole = page_answer_json(a);
    wipe(a.body);
    a.body = std::move(whole);
    open = close = {};
  }
  auto* body = new std::string(std::move(a.body));
  *size = static_cast<gint64>(open.size() + body->size() + close.size());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) {
    auto* s = static_cast<std::string*>(p);
    wipe(*s);
    delete s;
  }, body);
  GInputStream* stream = g_memory_input_stream_new();
  auto* memory = G_MEMORY_INPUT_STREAM(stream);
  g_memory_input_stream_add_data(memory, open.data(), static_cast<gssize>(open.size()), nullptr);
  g_memory_input_stream_add_bytes(memory, bytes);
  g_memory_input_stream_add_data(memory, close.data(), static_cast<gssize>(close.size()), nullptr);
  g_bytes_unref(bytes);
  return stream;
}

std::string page_answer_text(const Answer& a) {
  std::string wrapped = page_answer_json(a);
  if (std::ranges::all_of(wrapped, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return wrapped;
  std::string ascii = ascii_json(wrapped);
  wipe(wrapped);
  return ascii;
}

void page_invoke(const std::shared_ptr<PageChannel>& channel, JSCValue* message,
                 std::function<void(const char* answer)> reply, const std::function<void(Invocation)>& dispatch) {
  Invocation inv;
  std::uint64_t n = 0;
  std::string sealed;  // ciphertext: nothing to wipe
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* s = jsc_value_to_string(cmd);
      inv.command = s;
      g_free(s);
    }
    g_object_unref(cmd);
    JSCValue* counter = jsc_value_object_get_property(message, "n");
    if (jsc_value_is_number(counter)) {
      const double d = jsc_value_to_double(counter);
      if (d >= 1 && d <= static_cast<double>(kPageChannelMaxCounter) && d == std::floor(d)) {
        n = static_cast<std::uint64_t>(d);
      }
    }
    g_object_unref(counter);
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_string(args)) {
      char* text = jsc_value_to_string(args);
      if (text != nullptr) sealed.assign(text);
      g_free(text);
    }
    g_object_unref(args);
  }
  std::string refusal;
  if (channel == nullptr) {
    refusal = "malformed invocation: the page has agreed no channel";
  } else if (inv.command.empty() || n == 0 || sealed.empty()) {
    refusal = "malformed invocation: expected a command name, a counter and a sealed argument text";
  } else if (auto text = channel->open(inv.command, n, sealed); !text) {
    refusal = "malformed invocation: " + text.error();
  } else {
    inv.args_json = std::move(*text);  // wiped by the dispatch once read
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  if (!refusal.empty()) {
    // Nothing was authenticated, so nothing is sealed under the counter the
    // message claims (it may be one already used): the refusal goes in clear.
    run_on_main([reply = std::move(reply), text = page_answer_text(Answer::text(std::move(refusal)))] {
      reply(text.c_str());
    });
    return;
  }
  inv.respond = [reply = std::move(reply), answered, channel, command = inv.command, n](Answer a) {
    if (answered->exchange(true)) return;
    run_on_main([reply, channel, command, n, a = std::move(a)]() mutable {
      // An answer that may hold a secret goes sealed. The others go in clear:
      // the page's decryption costs more than the rest of a large answer's
      // way (a list of thousands of secrets), and they hold nothing secret.
      if (!a.secret) {
        if (a.kind != AnswerKind::text && a.body.size() >= kFetchedAnswerBytes) {
          const std::string name = channel->park(std::move(a));
          reply(fmt::format(R"({{"fetch":"{}{}{}"}})", kOrigin, kAnswerPath, name).c_str());
          return;
        }
        std::string text = page_answer_text(a);
        wipe(a.body);
        reply(text.c_str());
        wipe(text);
        return;
      }
      std::string text = page_answer_json(a);
      wipe(a.body);
      const auto sealed_answer = channel->seal(command, n, text);
      wipe(text);
      if (!sealed_answer) {
        // Never the answer in clear: the page gets the failure instead.
        const std::string refusal =
            page_answer_text(Answer::text("the answer could not be sealed: " + sealed_answer.error()));
        reply(refusal.c_str());
        return;
      }
      reply(sealed_answer->c_str());
    });
  };
  dispatch(std::move(inv));
}

}  // namespace orvanta::platform::gtk
