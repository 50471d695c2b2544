// The web window's side of the page's messages: the page's calls, opened on
// its load's channel and handed to the shell, the channel's agreement, and the
// answers that wait for the present page load to fetch them.
#include <string>
#include <utility>

#include "platform/page_entry.hpp"
#include "platform/web_window.hpp"

namespace orvanta::platform::gtk {

gboolean WebWindow::on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // The page has loaded and calls the shell: from now on it may count as
  // one that stayed up.
  w->restarts_.page_answered(g_get_monotonic_time());
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  page_invoke(
      w->gate_.channel(), message,
      // The answer (on the main thread) is the reply's value, a string.
      [reply, context](const char* answer) {
        JSCValue* value = jsc_value_new_string(context, answer);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
      },
      [w](Invocation inv) { w->shell_.dispatch(*w, std::move(inv)); });
  return TRUE;
}

// The page's bridge claims its load's agreement, {claim}, then agrees the
// channel, {claim, key} with its public key in Base64; the shell answers the
// agreement with a key made for it, and the load's invocations open on
// that channel alone. A claim or agreement the gate refuses (from another
// frame, a later script, a second agreement) is answered with the reason
// and changes nothing. See PageChannelGate.
gboolean WebWindow::on_channel(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  const auto member = [&](const char* name) {
    std::string out;
    if (!jsc_value_is_object(message)) return out;
    JSCValue* v = jsc_value_object_get_property(message, name);
    if (jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      if (s != nullptr) out = s;
      g_free(s);
    }
    g_object_unref(v);
    return out;
  };
  const std::string claim = member("claim");
  const std::string key = member("key");
  if (key.empty()) {
    auto taken = w->gate_.claim(claim);
    if (!taken) {
      webkit_script_message_reply_return_error_message(reply, taken.error().c_str());
      return TRUE;
    }
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  auto agreed = w->gate_.agree(claim, key);
  if (!agreed) {
    webkit_script_message_reply_return_error_message(reply, agreed.error().c_str());
    return TRUE;
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), agreed->c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

std::optional<Answer> WebWindow::take_answer(std::string_view name) {
  const auto& channel = gate_.channel();
  if (channel == nullptr) return std::nullopt;
  return channel->take(name);
}

}  // namespace orvanta::platform::gtk
