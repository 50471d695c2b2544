#include "zelk/browser_host/platform.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include "utf8.hpp"

namespace zelk::browser_host {
namespace {

using utf8::decode;

bool valid_utf8(std::string_view s) { return utf8::valid(s); }

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool spanish(std::string v) {
  ascii_lower(v);
  return v.starts_with("es");
}

// The first run of ASCII letters, digits, "-" and "_" in `text`.
std::string first_token(std::string_view text) {
  auto token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  std::size_t i = 0;
  while (i < text.size() && !token_char(text[i])) ++i;
  std::size_t j = i;
  while (j < text.size() && token_char(text[j])) ++j;
  return std::string(text.substr(i, j - i));
}

}  // namespace

Lang detect_lang(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v || v->empty() || *v == "C" || *v == "POSIX" || !valid_utf8(*v)) continue;
    return spanish(*v) ? Lang::Es : Lang::En;
  }
  // LANGUAGE is a priority list such as "es_MX:es:en"; its first entry is
  // the person's preferred language.
  if (auto list = env("LANGUAGE")) {
    const auto token = first_token(*list);
    if (token.size() >= 2 && spanish(token)) return Lang::Es;
  }
  return Lang::En;
}

Lang detect_lang() {
  return detect_lang([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

std::string fill_reason(Lang lang, std::string_view name, std::string_view host) {
  std::string out = lang == Lang::Es ? "rellenar " : "fill ";
  out.append(name);
  out.append(lang == Lang::Es ? " en " : " on ");
  out.append(host);
  return out;
}

std::string prompt_safe(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  bool shortened = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode(text, i);
    if (kept == 64) {
      shortened = true;
      break;
    }
    if (is_control(d.cp)) {
      shortened = true;
    } else {
      if (!d.valid) out.append("\xEF\xBF\xBD");
      else out.append(text.substr(i, d.len));
      ++kept;
    }
    i += d.len;
  }
  if (shortened) out.append("\xE2\x80\xA6");
  return out;
}

std::optional<std::string> origin_host(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("https://")) rest = origin.substr(8);
  else if (origin.starts_with("http://")) rest = origin.substr(7);
  else return std::nullopt;

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < authority.size();) {
    const auto d = decode(authority, i);
    if (is_control(d.cp) || is_unicode_space(d.cp)) return std::nullopt;
    i += d.len;
  }

  std::string host;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
    if (host.empty()) return std::nullopt;
  }
  ascii_lower(host);
  return host;
}

std::expected<void, PlatformError> SystemPlatform::open_app() {
  // A private connection, closed again at once: the host keeps nothing of
  // D-Bus between requests. Calling Activate on the application's name starts
  // it through D-Bus activation when it is not running, and brings its
  // window up when it is.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus) {
    PlatformError e{error ? error->message : "no session bus"};
    if (error) g_error_free(error);
    return std::unexpected(e);
  }

  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(bus, "com.orvanta.ui", "/com/orvanta/ui",
                                                "org.freedesktop.Application", "Activate",
                                                g_variant_new("(a{sv})", &platform_data), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  std::expected<void, PlatformError> result;
  if (reply) {
    g_variant_unref(reply);
  } else {
    result = std::unexpected(PlatformError{error ? error->message : "activation failed"});
    if (error) g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return result;
}

}  // namespace zelk::browser_host
