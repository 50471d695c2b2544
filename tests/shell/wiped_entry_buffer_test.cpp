// The passphrase field's buffer edits as GTK's own buffer does, keeps its text
// in one block that never moves, and wipes whatever text leaves that block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wiped_entry_buffer.hpp"

namespace {

using orvanta::platform::gtk::kWipedBufferMaxChars;
using orvanta::platform::gtk::wiped_entry_buffer_new;

struct Unref {
  void operator()(GtkEntryBuffer* b) const { g_object_unref(b); }
};
using Buffer = std::unique_ptr<GtkEntryBuffer, Unref>;

std::string text_of(GtkEntryBuffer* b) {
  return {gtk_entry_buffer_get_text(b), gtk_entry_buffer_get_bytes(b)};
}

// Whether the `n` bytes at `p` are all zero.
bool wiped(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(WipedEntryBuffer, EditsAsGtksOwnBuffer) {
  // An edit at a character position (not a byte one), with positions and
  // counts past the end as the field hands them over.
  struct Edit {
    bool insert;
    guint position;
    const char* chars;  // inserted
    int n_chars;        // inserted (-1: all) or deleted (-1: to the end)
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
  };
  const Case cases[] = {
      {"typing", {{true, 0, "s", -1}, {true, 1, "e", -1}, {true, 2, "cret", -1}}},
      {"between multi-byte characters",
       {{true, 0, "añoñ", -1}, {true, 2, "€🔑", -1}, {false, 1, nullptr, 2}, {true, 3, "x", -1}}},
      {"part of what is given", {{true, 0, "contraseña", 9}}},
      {"past the end", {{true, 0, "abc", -1}, {true, 99, "z", -1}, {false, 2, nullptr, 99}, {false, 7, nullptr, 1}}},
      {"a backspace and a clear", {{true, 0, "pässwörd", -1}, {false, 7, nullptr, 1}, {false, 0, nullptr, -1}}},
      {"nothing", {{true, 0, "", -1}, {false, 0, nullptr, 0}}},
  };
  for (const auto& c : cases) {
    Buffer wiped_buffer(wiped_entry_buffer_new());
    Buffer plain(gtk_entry_buffer_new(nullptr, -1));
    for (const auto& e : c.edits) {
      for (GtkEntryBuffer* b : {wiped_buffer.get(), plain.get()}) {
        if (e.insert) gtk_entry_buffer_insert_text(b, e.position, e.chars, e.n_chars);
        else gtk_entry_buffer_delete_text(b, e.position, e.n_chars);
      }
      EXPECT_EQ(text_of(wiped_buffer.get()), text_of(plain.get())) << c.name;
      EXPECT_EQ(gtk_entry_buffer_get_length(wiped_buffer.get()), gtk_entry_buffer_get_length(plain.get())) << c.name;
    }
  }
}

TEST(WipedEntryBuffer, TextThatLeavesIsWipedWhereItWas) {
  Buffer b(wiped_entry_buffer_new());
  gtk_entry_buffer_set_text(b.get(), "correct horse", -1);
  const char* block = gtk_entry_buffer_get_text(b.get());

  gtk_entry_buffer_delete_text(b.get(), 7, -1);  // " horse"
  EXPECT_EQ(std::string_view(block, 7), "correct");
  EXPECT_TRUE(wiped(block + 7, 6));

  // A replacement (as the field sets a text) leaves nothing of the old one.
  gtk_entry_buffer_set_text(b.get(), "bat", -1);
  EXPECT_EQ(gtk_entry_buffer_get_text(b.get()), block);
  EXPECT_EQ(std::string_view(block, 3), "bat");
  EXPECT_TRUE(wiped(block + 3, 10));

  // A deletion in the middle: the tail moves down and its old place is wiped.
  gtk_entry_buffer_set_text(b.get(), "staple", -1);
  gtk_entry_buffer_delete_text(b.get(), 1, 2);
  EXPECT_EQ(std::string_view(block, 4), "sple");
  EXPECT_TRUE(wiped(block + 4, 2));

  gtk_entry_buffer_delete_text(b.get(), 0, -1);
  EXPECT_EQ(gtk_entry_buffer_get_length(b.get()), 0u);
  EXPECT_TRUE(wiped(block, 13));
}

TEST(WipedEntryBuffer, TheLongestTextStaysInItsFirstBlockAndMoreIsRefused) {
  Buffer b(wiped_entry_buffer_new());
  const char* block = gtk_entry_buffer_get_text(b.get());
  // Four bytes a character, typed one at a time: the most the block must hold.
  for (int i = 0; i < kWipedBufferMaxChars; ++i) {
    gtk_entry_buffer_insert_text(b.get(), gtk_entry_buffer_get_length(b.get()), "🔑", -1);
    ASSERT_EQ(gtk_entry_buffer_get_text(b.get()), block) << "moved at character " << i;
  }
  EXPECT_EQ(gtk_entry_buffer_get_length(b.get()), static_cast<guint>(kWipedBufferMaxChars));
  EXPECT_EQ(gtk_entry_buffer_get_bytes(b.get()), 4u * kWipedBufferMaxChars);

  gtk_entry_buffer_insert_text(b.get(), 0, "x", -1);
  EXPECT_EQ(gtk_entry_buffer_get_length(b.get()), static_cast<guint>(kWipedBufferMaxChars));
  EXPECT_EQ(std::string_view(block, 4), "🔑");
  EXPECT_EQ(gtk_entry_buffer_get_text(b.get()), block);
}

TEST(WipedEntryBuffer, TheFieldSeesEachEditAsGtkAnnouncesIt) {
  Buffer b(wiped_entry_buffer_new());
  std::string seen;
  g_signal_connect(b.get(), "inserted-text",
                   G_CALLBACK(+[](GtkEntryBuffer*, guint position, const gchar* chars, guint n, gpointer out) {
                     *static_cast<std::string*>(out) += "+" + std::to_string(position) + ":" +
                                                        std::string(chars, g_utf8_offset_to_pointer(chars, n) - chars);
                   }),
                   &seen);
  g_signal_connect(b.get(), "deleted-text", G_CALLBACK(+[](GtkEntryBuffer*, guint position, guint n, gpointer out) {
                     *static_cast<std::string*>(out) += "-" + std::to_string(position) + ":" + std::to_string(n);
                   }),
                   &seen);
  gtk_entry_buffer_insert_text(b.get(), 0, "año", -1);
  gtk_entry_buffer_insert_text(b.get(), 9, "!", -1);
  gtk_entry_buffer_delete_text(b.get(), 1, 1);
  gtk_entry_buffer_delete_text(b.get(), 5, 1);  // nothing there: no signal
  EXPECT_EQ(seen, "+0:año+3:!-1:1");
}

}  // namespace
