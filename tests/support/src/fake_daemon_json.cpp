#include "fake_daemon_json.hpp"

#include <cstdio>

#include "zelk/testing/fake_daemon.hpp"

namespace zelk::testing {

namespace detail {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace detail

namespace {

// A small scanner over the request text: enough to find `id` and the method's
// wire name in an object of string keys. Escapes inside the two strings we
// keep are not expected (ids and wire names are plain ASCII).
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    ws();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool string(std::string* out) {
    if (!eat('"')) return false;
    std::string value;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') {
        if (++i_ >= s_.size()) return false;
      }
      value += s_[i_++];
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    if (out) *out = std::move(value);
    return true;
  }
  bool skip_value(int depth = 0) {
    if (depth > 128) return false;
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return string(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (eat(close)) return true;
      do {
        if (c == '{' && (!string(nullptr) || !eat(':'))) return false;
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ') ++i_;
    return true;
  }
  // Walks an object, calling on_member(key) positioned at each value; the
  // callback consumes the value and returns false to stop.
  template <class F>
  bool object(F&& on_member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      std::string key;
      if (!string(&key) || !eat(':')) return false;
      if (!on_member(key)) return false;
    } while (eat(','));
    return eat('}');
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Request parse_request(std::string body) {
  Request request;
  Scanner scan(body);
  scan.object([&](const std::string& key) {
    if (key == "id" && scan.peek('"')) {
      return scan.string(&request.id);
    }
    if (key == "method" && scan.peek('{')) {
      return scan.object([&](const std::string& inner) {
        if (inner == "method" && scan.peek('"')) {
          return scan.string(&request.method);
        }
        return scan.skip_value();
      });
    }
    return scan.skip_value();
  });
  request.body = std::move(body);
  return request;
}

}  // namespace zelk::testing
