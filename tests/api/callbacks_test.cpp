// Installing the host's callback table: the tag that guards the file slots, their persistence
// across calls, and the defaults of empty slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/callbacks.h"
#include "core/debug.h"
#include "core/host_callbacks.h"
#include "core/host_files.h"

using namespace varnel;

namespace {

int host_read(int, void*, unsigned) { return 0; }
int host_write(int, const void*, unsigned) { return 0; }
int64_t host_seek(int, int64_t, int) { return 0; }
int64_t host_length(int) { return 0; }
int host_open(const char*, int, int) { return -1; }
void host_close(int) {}
int other_read(int, void*, unsigned) { return -1; }

void host_progress(int, int) {}
void host_font(void*) {}
char* host_profile(int) { return nullptr; }
char* host_cmap(const char*) { return nullptr; }
void host_log(const char*) {}
void host_message(CHECKMSG*) {}
int host_structure(int, int**) { return 7; }

std::string debug_text;
void on_debug(const char* text) { debug_text += text; }

VARNEL_CALLBACKS empty_table() {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  return cb;
}

VARNEL_CALLBACKS tagged_table() {
  VARNEL_CALLBACKS cb = empty_table();
  cb.ext_tag = VARNEL_EXT_TAG;
  cb.file_read = host_read;
  cb.file_write = host_write;
  cb.file_seek = host_seek;
  cb.file_length = host_length;
  cb.file_open = host_open;
  cb.file_close = host_close;
  return cb;
}

// Puts the process slots back as they were, so other tests run on the descriptor layer.
class InstallCallbacks : public ::testing::Test {
protected:
  void TearDown() override {
    host_file_slots() = HostFileSlots{};
    install_callbacks(nullptr);
  }
};

TEST_F(InstallCallbacks, FileSlotsComeOnlyFromATaggedTableAndPersist) {
  VARNEL_CALLBACKS tagged = tagged_table();
  install_callbacks(&tagged);
  HostFileSlots& s = host_file_slots();
  EXPECT_EQ(s.read, host_read);
  EXPECT_EQ(s.write, host_write);
  EXPECT_EQ(s.seek, host_seek);
  EXPECT_EQ(s.length, host_length);
  EXPECT_EQ(s.open, host_open);
  EXPECT_EQ(s.close, host_close);

  // An untagged table, one with a wrong tag, and no table at all leave them in force.
  VARNEL_CALLBACKS untagged = tagged_table();
  untagged.ext_tag = 0;
  untagged.file_read = other_read;
  VARNEL_CALLBACKS wrong_tag = untagged;
  wrong_tag.ext_tag = VARNEL_EXT_TAG + 1;
  install_callbacks(&untagged);
  install_callbacks(&wrong_tag);
  install_callbacks(nullptr);
  EXPECT_EQ(s.read, host_read);
  EXPECT_EQ(s.open, host_open);

  // A later tagged table replaces them, empty slots included (back to the descriptor layer).
  VARNEL_CALLBACKS replacing = empty_table();
  replacing.ext_tag = VARNEL_EXT_TAG;
  replacing.file_read = other_read;
  install_callbacks(&replacing);
  EXPECT_EQ(s.read, other_read);
  EXPECT_EQ(s.write, nullptr);
  EXPECT_EQ(s.open, nullptr);
  EXPECT_EQ(s.close, nullptr);
}

TEST_F(InstallCallbacks, BasicSlotsAreCopiedAndEmptyOnesGetDefaults) {
  VARNEL_CALLBACKS full = empty_table();
  full.on_progress = host_progress;
  full.locate_font_file = host_font;
  full.get_profile_path = host_profile;
  full.get_cmap_path = host_cmap;
  full.on_log_text = host_log;
  full.on_check_message = host_message;
  full.get_page_structure = host_structure;
  install_callbacks(&full);
  HostCallbackSlots& s = host_callbacks();
  EXPECT_EQ(s.on_progress, host_progress);
  EXPECT_EQ(s.locate_font_file, host_font);
  EXPECT_EQ(s.get_profile_path, host_profile);
  EXPECT_EQ(s.get_cmap_path, host_cmap);
  EXPECT_EQ(s.on_log_text, host_log);
  EXPECT_EQ(s.on_check_message, host_message);
  EXPECT_EQ(s.get_page_structure, host_structure);

  // Every call rewrites the basic slots: a table with only the message sink set leaves no
  // slot of the previous table behind.
  VARNEL_CALLBACKS only_messages = empty_table();
  only_messages.on_check_message = host_message;
  install_callbacks(&only_messages);
  EXPECT_EQ(s.on_check_message, host_message);
  EXPECT_EQ(s.on_progress, default_on_progress);
  EXPECT_EQ(s.locate_font_file, default_locate_font_file);
  EXPECT_EQ(s.get_profile_path, default_get_profile_path);
  EXPECT_EQ(s.get_cmap_path, default_get_cmap_path);
  EXPECT_EQ(s.on_log_text, default_on_log_text);
  EXPECT_EQ(s.get_page_structure, default_get_page_structure);

  // The defaults are callable and answer "nothing".
  install_callbacks(nullptr);
  EXPECT_EQ(s.on_check_message, default_on_check_message);
  s.on_progress(1, 2);
  s.locate_font_file(nullptr);
  s.on_log_text("x");
  s.on_check_message(nullptr);
  EXPECT_EQ(s.get_profile_path(0), nullptr);
  EXPECT_EQ(s.get_cmap_path("Identity-H"), nullptr);
  int* program = nullptr;
  EXPECT_EQ(s.get_page_structure(0, &program), 0);
}

TEST_F(InstallCallbacks, DebugTextGoesToTheTablesSlotOrNowhere) {
  VARNEL_CALLBACKS cb = empty_table();
  cb.on_debug_text = on_debug;
  debug_text.clear();
  install_callbacks(&cb);
  debug_print("one %d\n", 1);
  VARNEL_CALLBACKS without = empty_table();
  install_callbacks(&without); // an empty slot gets the no-op default
  debug_print("two\n");
  install_callbacks(&cb);
  install_callbacks(nullptr);
  debug_print("three\n");
  EXPECT_EQ(debug_text, "one 1\n");
}

} // namespace
