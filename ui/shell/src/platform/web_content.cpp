// What a web view may load and show: the application's scheme serving the
// embedded front end, navigation kept on it (web links open in the browser),
// and the engine's tooltips, menus and new windows kept out.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "diag.hpp"
#include "opener.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/page_entry.hpp"
#include "platform/web_window.hpp"

namespace orvanta::platform::gtk {

namespace {

void not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// An answer waiting to be fetched (see page_entry.hpp), by its name: only
// the window's present page load can take it, once; its bytes are streamed
// as they are, and wiped and released once WebKit has read them or dropped
// the request.
void serve_answer(WebKitURISchemeRequest* request, Shell* shell, const std::string& uri, std::string_view name) {
  WebWindow* w = shell->window_of(webkit_uri_scheme_request_get_web_view(request));
  std::optional<Answer> answer = w != nullptr ? w->take_answer(name) : std::nullopt;
  if (!answer) {
    not_found(request, uri);
    return;
  }
  gint64 size = 0;
  GInputStream* stream = answer_stream(std::move(*answer), &size);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, "application/json", nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// The scheme: the embedded files with their content types and the content
// security policy, and the answers waiting to be fetched; everything else is
// "not found".
void on_scheme_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* shell = static_cast<Shell*>(user);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const assets::File* file = nullptr;
  if (uri.rfind(kOrigin, 0) == 0) {
    std::string_view path = std::string_view(uri).substr(kOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with(kAnswerPath)) {
      serve_answer(request, shell, uri, path.substr(kAnswerPath.size()));
      return;
    }
    if (shell->config().bundle != nullptr) file = shell->config().bundle->find(fmt::format("/{}", path));
  }
  if (file == nullptr) {
    not_found(request, uri);
    return;
  }
  // The bundle outlives every request: serve its bytes without a copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->body.data(),
                                                             static_cast<gssize>(file->body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting the headers replaces them all, the content type included.
  soup_message_headers_append(headers, "Content-Security-Policy", shell->config().content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, file->content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page stays on the application's own scheme. A web link the person
// follows (a click or a key, never a script on its own) opens in their
// browser through the desktop's opener; every other address goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const bool ours = uri != nullptr && std::string_view(uri).rfind("orvanta:", 0) == 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && opener::is_web_url(uri)) {
      if (auto opened = opener::open_web_url(uri); !opened) {
        diag::warn("could not open a link", {{"error", opened.error()}});
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The page draws its own tooltips, inside the window and gone on a click: the
// engine's (the title of the element under the pointer) never show.
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

// The engine's own menu offers page navigation (back, forward, stop, reload)
// that would leave or restart the front end: only the editing entries stay,
// so that text fields keep cut, copy and paste; no menu shows without them.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> drop;
  bool kept_last = false;  // whether the last item kept is an entry (not a separator)
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        kept_last = true;
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        // A separator stays only between entries that stay.
        if (webkit_context_menu_item_is_separator(item) && kept_last) {
          kept_last = false;
          break;
        }
        drop.push_back(item);
        break;
      default:
        drop.push_back(item);
        break;
    }
  }
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  // A separator left at the end.
  if (GList* items = webkit_context_menu_get_items(menu); items != nullptr) {
    auto* last = static_cast<WebKitContextMenuItem*>(g_list_last(items)->data);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace orvanta::platform::gtk
