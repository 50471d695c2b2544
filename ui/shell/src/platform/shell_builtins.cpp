// The shell's built-ins (`shell:…` commands): copying to the clipboard, the
// page's first frame and appearance, and, for the main window alone, the
// version, folders, paths and file dialogs.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_paths.hpp"
#include "clipboard.hpp"
#include "platform/page_entry.hpp"
#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

// Empty when `v` is no object, when the member is absent and when it is not a string, so that
// callers treat the three cases as one. The text is a copy and outlives the parsed value.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The body of an ok answer is JSON, so a path or a version goes through here to become a JSON
// string first.
std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// Entries without a text `name` or a list of `extensions` are passed over and the dialog still
// opens. A filter named Images with the extensions png and jpg gets the patterns *.png and *.jpg.
void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.is_object() ? args.find("filters") : nullptr;
  if (filters == nullptr || !filters->is_array()) return;
  for (const auto& f : filters->as_array()) {
    auto name = text_member(f, "name");
    const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr;
    if (!name || exts == nullptr || !exts->is_array()) continue;
    // Made only after the checks above, so that a skipped entry leaves nothing to free. The new
    // filter has a floating reference, which the chooser takes over when it is added.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name->c_str());
    for (const auto& e : exts->as_array()) {
      if (!e.is_string()) continue;
      const std::string pattern = fmt::format("*.{}", e.as_string());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What an open dialog needs until its response comes, long after `builtin` has returned. It is
// made there with new; on_dialog_response deletes it and drops the reference on `dialog`.
struct DialogRun {
  GtkFileChooserNative* dialog;
  Responder respond;
  bool multiple;
};

// Answers a list of paths when several may be chosen, one path otherwise, and null when the dialog
// was not accepted. With `multiple`, the files /a/x and /a/y give ["/a/x","/a/y"], and a single
// file still comes as a list.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::string result;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    if (run->multiple) {
      result.push_back('[');
      bool first = true;
      for (GSList* f = files; f != nullptr; f = f->next) {
        if (!first) result += ',';
        first = false;
        json::write_string(result, static_cast<const char*>(f->data));
      }
      result += ']';
    } else if (files != nullptr) {
      result = json_text(static_cast<const char*>(files->data));
    }
    // The list and the names in it both belong to the caller. They go together, once `result` has
    // its own copy.
    g_slist_free_full(files, g_free);
  }
  // An accepted choice of several files holds at least [] by now, so null stands for a dialog
  // closed without a choice or a single choice without a file name.
  if (result.empty()) result.append("null");
  run->respond(Answer::ok(result));
  g_object_unref(run->dialog);
  delete run;
}

// Overwrites every string of a parsed argument value with zeros.
void wipe_strings(json::Value& v) noexcept {
  if (v.is_string()) {
    wipe(v.as_string());
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) wipe_strings(e);
  } else if (v.is_object()) {
    // Only the values are overwritten; the member names keep their bytes.
    for (auto& [k, e] : v.as_object()) wipe_strings(e);
  }
}

}  // namespace

// `shell:clipboard_write` {text, conceal}: puts the text on the clipboard and
// answers the change count. A concealed text carries the password-manager hint
// and is cleared again after the auto-clear delay if it is still ours; the
// page may clear it sooner with `clear_clipboard_if_ours` and the count.
// The text is a secret (a generated passphrase): the argument text and the
// parsed value are wiped before they go, and no other copy is made.
void builtin_clipboard_write(Invocation inv) {
  auto parsed = json::parse_argument(inv.args_json);
  // Wiped ahead of the checks, so that the error return below has only the parsed value left to
  // wipe.
  wipe(inv.args_json);
  json::Value* args = parsed ? &*parsed : nullptr;
  const json::Value* text = args != nullptr && args->is_object() ? args->find("text") : nullptr;
  if (text == nullptr || !text->is_string()) {
    if (args != nullptr) wipe_strings(*args);
    inv.respond(Answer::text("shell:clipboard_write needs `text`, a text"));
    return;
  }
  const json::Value* conceal = args->find("conceal");
  const bool secret = conceal != nullptr && conceal->is_bool() && conceal->as_bool();
  // `text` points into `args`, so the value can be wiped only after this call. It is wiped before
  // `written` is looked at, so that a failed write leaves no copy in it either.
  auto written = secret ? clipboard::write_secret(text->as_string()) : clipboard::write_text(text->as_string());
  wipe_strings(*args);
  if (!written) {
    inv.respond(Answer::text(written.error()));
    return;
  }
  if (secret) {
    // Runs once. The timer owns its copy of the count, which the last function frees when the
    // source is removed. The delay is passed on as a bare number and GLib reads it as
    // milliseconds, so kAutoClearDelay has to be in that unit.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(clipboard::kAutoClearDelay.count()),
        [](gpointer count) -> gboolean {
          (void)clipboard::clear_if_matches(*static_cast<std::int64_t*>(count));
          return G_SOURCE_REMOVE;
        },
        new std::int64_t(*written), [](gpointer count) { delete static_cast<std::int64_t*>(count); });
  }
  inv.respond(Answer::ok(std::to_string(*written)));
}

// The order of the checks is the permission rule: a command handled above the test for the main
// window is open to every window, one below it is not. Each path answers exactly once, the file
// dialogs later, from on_dialog_response.
void Shell::builtin(WebWindow& from, Invocation inv) {
  // Every window may copy (each has its error screen); the shell's other
  // facilities are granted to the main window alone.
  if (inv.command == "shell:clipboard_write") {
    builtin_clipboard_write(std::move(inv));
    return;
  }
  // Each window's page says once that it has drawn its first frame.
  if (inv.command == "shell:painted") {
    from.uncover();
    // Read only after the window is uncovered: an argument that is missing or cannot be parsed
    // counts as not unlocked and never keeps the window covered.
    auto parsed = json::parse_argument(inv.args_json);
    const json::Value* unlocked = parsed && parsed->is_object() ? parsed->find("unlocked") : nullptr;
    const bool shows_unlocked = unlocked != nullptr && unlocked->is_bool() && unlocked->as_bool();
    from.page_painted(shows_unlocked);
    inv.respond(Answer::ok("null"));
    // release_first is reached only for an unlocked frame of the main window. When it returns true
    // the lists are read now, without waiting for the next tick.
    if (shows_unlocked && from.label() == "main" && requests_.release_first()) read_requests();
    return;
  }
  // The person's language and theme, as the page keeps them: the main
  // window's own unlock form follows them.
  if (inv.command == "shell:appearance") {
    set_appearance(parse_appearance(inv.args_json));
    inv.respond(Answer::ok("null"));
    return;
  }
  if (from.label() != "main") {
    inv.respond(Answer::text(fmt::format("{} not allowed on window {}", inv.command, from.label())));
    return;
  }
  auto parsed = json::parse_argument(inv.args_json);
  // An argument that cannot be parsed becomes an empty object, so commands that need none still
  // work and the others meet a missing member.
  json::Value args = parsed ? std::move(*parsed) : json::Value(json::Object{});
  const std::string& cmd = inv.command;
  if (cmd == "shell:app_version") {
    inv.respond(Answer::ok(json_text(config_.app_version)));
  } else if (cmd == "shell:downloads_dir") {
    const auto path = app_paths::default_save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    inv.respond(Answer::ok(json_text(path.string())));
  } else if (cmd == "shell:path_join") {
    const json::Value* parts = args.is_object() ? args.find("parts") : nullptr;
    if (parts == nullptr || !parts->is_array()) {
      inv.respond(Answer::text("shell:path_join needs `parts`, a list of texts"));
      return;
    }
    // g_build_filenamev wants an array that ends in null. The pointers are borrowed from `args`,
    // which outlives the call. The parts /home/a/ and b.txt give /home/a/b.txt, with one
    // separator.
    std::vector<const char*> elems;
    for (const auto& p : parts->as_array()) {
      if (!p.is_string()) {
        inv.respond(Answer::text("shell:path_join needs `parts`, a list of texts"));
        return;
      }
      elems.push_back(p.as_string().c_str());
    }
    elems.push_back(nullptr);
    gchar* joined = g_build_filenamev(const_cast<gchar**>(elems.data()));
    inv.respond(Answer::ok(json_text(joined)));
    g_free(joined);
  } else if (cmd == "shell:listen" || cmd == "shell:unlisten") {
    // Answered first, because listen_requests may at once emit the lists held, and the page should
    // have its subscription by then. An event outside kEvents gets the same answer but no
    // listener.
    inv.respond(Answer::ok("null"));
    const auto event = text_member(args, "event");
    if (!event || std::ranges::find(RequestsWatch::kEvents, *event) == RequestsWatch::kEvents.end()) return;
    if (cmd == "shell:listen") listen_requests(from, *event);
    else unlisten_requests(from.label(), *event);
  } else if (cmd == "shell:dialog_open" || cmd == "shell:dialog_save") {
    const bool save = cmd == "shell:dialog_save";
    const auto title = text_member(args, "title").value_or(save ? "Save" : "Open");
    const json::Value* multiple = args.is_object() ? args.find("multiple") : nullptr;
    // GTK does not allow a choice of several files in a save dialog, so `multiple` counts only for
    // opening.
    const bool many = !save && multiple != nullptr && multiple->is_bool() && multiple->as_bool();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), from.gtk(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto def = text_member(args, "defaultPath")) {
      // When saving, /home/a/key.txt opens the folder /home/a with the name key.txt filled in, and
      // a bare key.txt sets the name alone. When opening, only an existing folder is used.
      const std::filesystem::path p(*def);
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else if (std::filesystem::is_directory(p)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      }
    }
    add_filters(chooser, args);
    // The responder moves into the run, so `inv` cannot answer after this line.
    auto* run = new DialogRun{dialog, std::move(inv.respond), many};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    inv.respond(Answer::text(fmt::format("command {} not found", cmd)));
  }
}

}  // namespace orvanta::platform::gtk
