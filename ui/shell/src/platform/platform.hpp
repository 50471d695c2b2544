// The desktop web-view shell, as the application sees it: windows showing the
// embedded front end, monitors, the tray icon and its menu, global shortcuts,
// and the command transport from the pages. OS-neutral; the GTK/WebKitGTK
// implementation lives beside this file, and a test double in tests/shell.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta::platform {

// Physical pixels in the global desktop space.
struct PhysPos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysPos&) const = default;
};
struct PhysSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysSize&) const = default;
};
// Logical pixels (physical = logical x scale factor).
struct LogicalPos {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPos&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
  PhysPos position;  // top-left corner
  PhysSize size;     // the whole display, not its work area
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The tray icon's rectangle as the shell reports it; position and size are
// tagged physical or logical independently.
struct TrayRect {
  std::variant<PhysPos, LogicalPos> position;
  std::variant<PhysSize, LogicalSize> size;
  bool operator==(const TrayRect&) const = default;
};

// ---- answers to the page ----------------------------------------------------

enum class AnswerKind {
  ok,            // body: the result as JSON text
  error_object,  // body: the error object {code, kind, message} as JSON text
  text,          // body: a plain-text rejection
};

struct Answer {
  AnswerKind kind = AnswerKind::ok;
  std::string body;
  // The body may hold a secret value (a revealed one): the transport to the
  // page must not let it pass through buffers it does not wipe.
  bool secret = false;
  static Answer ok(std::string json) { return {AnswerKind::ok, std::move(json)}; }
  static Answer error_object(std::string json) { return {AnswerKind::error_object, std::move(json)}; }
  static Answer text(std::string message) { return {AnswerKind::text, std::move(message)}; }
};

// Answers one invocation once; may be called from any thread.
using Responder = std::function<void(Answer)>;

// One call from a page: a command name, its argument object as JSON text, and
// the responder that answers it.
struct Invocation {
  std::string command;
  std::string args_json;
  Responder respond;
};

// ---- windows ------------------------------------------------------------------

struct WindowSpec {
  std::string label;
  std::string route;  // the part after index.html, "" or "#/popover"
  std::optional<std::string> title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool visible = true;
  bool skip_taskbar = false;
  bool file_drop = false;  // dropped files reach the page as a drag-drop event
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Window operations; their errors are ignored by every caller.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void center() = 0;
  virtual void set_position(PhysPos top_left) = 0;
  // None when the question failed.
  virtual std::optional<bool> is_visible() = 0;
  virtual std::expected<PhysSize, std::string> outer_size() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Sends the named event with a JSON payload to the window's page.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
  // Listeners, attached for the window's life.
  virtual void on_focus_lost(std::function<void()> listener) = 0;
  // The listener returns true to cancel the close (the window stays).
  virtual void on_close_requested(std::function<bool()> listener) = 0;
};

// ---- tray ---------------------------------------------------------------------

struct MenuEntry {
  std::string id;           // empty for a separator
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+L", or empty
  bool separator = false;
};

enum class IconEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct IconEvent {
  IconEventKind kind = IconEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  TrayRect rect;
};

struct TraySpec {
  std::string id;
  std::vector<unsigned char> png;  // the icon image
  bool template_image = false;
  std::string title;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const IconEvent&)> on_icon;
};

// ---- global shortcuts -----------------------------------------------------------

enum class ShortcutState { pressed, released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Registers a chord in the shell's accelerator syntax ("CmdOrCtrl+Shift+Space").
  // Fails when it does not parse or the system refuses it.
  virtual std::expected<void, std::string> register_chord(std::string_view chord) = 0;
};

// ---- the application ---------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;
  // The window with this label when it is present (exists and holds one web
  // view of the same label), else nullptr.
  virtual Window* window(std::string_view label) = 0;
  virtual std::expected<Window*, std::string> create_window(const WindowSpec& spec) = 0;
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  virtual std::optional<PhysPos> cursor_position() = 0;
  virtual std::optional<Monitor> monitor_at(PhysPos point) = 0;
  virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;
  // Builds the global-shortcut facility with its one handler.
  virtual std::expected<GlobalShortcuts*, std::string> global_shortcuts(
      std::function<void(std::string_view chord, ShortcutState)> handler) = 0;
  // Asks the event loop to end; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Runs `fn` on the main thread.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace orvanta::platform
