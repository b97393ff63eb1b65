// Parses the input as an option list: items separated by newlines (a NUL byte ends an item
// too), each also read as an image setting, and the whole list as the extended split
// arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/options.h"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      texts.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  texts.push_back(current);
  std::vector<const char*> items;
  for (const std::string& t : texts)
    items.push_back(t.c_str());
  // A null item is allowed and skipped.
  if (items.size() > 1 && !texts[1].empty() && texts[1][0] == '0') items[1] = nullptr;

  VARNEL_OPTIONS options;
  parse_options(options, int(items.size()), items.data());
  (void)select_operation(options);
  for (const char* item : items) {
    if (!item) continue;
    IMAGESETTINGS settings;
    parse_image_setting(settings, item);
    (void)parse_option_int(item);
    (void)parse_option_int64(item);
  }
  (void)split_ex_page_list(int(items.size()), items.data());
  reset_options(options);
  return 0;
}
