// jbig2 text mode: a page of symbols and instances, described in a text file, coded as a
// symbol dictionary and a text region.
//
//   jbig2 text [options] in.txt out.jb2
//     --huffman        Huffman form for dictionary and region (default: MQ)
//     --tuned          allow tuned tables (written as tables segments)
//     --default-tables the default standard tables as they are
//     --template N     generic template of the symbol bitmaps (MQ form, default 2)
//     --never-transpose
//     --keep-order     code the instances in the order of the input
//     --standalone     a stand-alone file with header and end of file
//     --size           print the size of the output in bytes
//
// Input: whitespace-separated tokens, '#' to the end of a line is a comment.
//   page W H
//   symbol W H ROW... (H rows of W characters, '1' or 'X' black, '0' or '.' white)
//   instance S X Y    (S: the symbol's index in order of appearance, X Y its top-left pixel)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_textpage.h"
#include "modes.h"

namespace {

int text_usage() {
  std::fprintf(stderr,
               "usage: jbig2 text [--huffman] [--tuned] [--default-tables] "
               "[--template N] [--never-transpose] [--keep-order] [--standalone] [--size] in.txt "
               "out.jb2\n");
  return 2;
}

struct Input {
  int width = 0, height = 0;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::vector<uint32_t>> bitmaps;
  struct Placed {
    int symbol, x, y;
  };
  std::vector<Placed> instances;
};

bool parse(const std::string& path, Input* in, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream clean;
  for (std::string line; std::getline(f, line);)
    clean << line.substr(0, line.find('#')) << '\n';
  std::string word;
  while (clean >> word) {
    if (word == "page") {
      if (!(clean >> in->width >> in->height) || in->width < 1 || in->height < 1) {
        *error = "bad page line";
        return false;
      }
    } else if (word == "symbol") {
      int w = 0, h = 0;
      if (!(clean >> w >> h) || w < 1 || h < 1 || w > 65536 || h > 65536) {
        *error = "bad symbol size";
        return false;
      }
      const int wpr = VekImage_wordsPerRow(w);
      std::vector<uint32_t> bits(static_cast<size_t>(wpr) * h, 0);
      for (int y = 0; y < h; ++y) {
        std::string row;
        if (!(clean >> row) || static_cast<int>(row.size()) != w) {
          *error = "bad symbol row";
          return false;
        }
        for (int x = 0; x < w; ++x)
          if (row[x] == '1' || row[x] == 'X')
            bits[static_cast<size_t>(y) * wpr + x / 32] |= 0x80000000u >> (x % 32);
      }
      in->sizes.emplace_back(w, h);
      in->bitmaps.push_back(std::move(bits));
    } else if (word == "instance") {
      Input::Placed p{};
      if (!(clean >> p.symbol >> p.x >> p.y) || p.symbol < 0 ||
          p.symbol >= static_cast<int>(in->sizes.size())) {
        *error = "bad instance line";
        return false;
      }
      in->instances.push_back(p);
    } else {
      *error = "unknown keyword " + word;
      return false;
    }
  }
  if (in->width < 1) {
    *error = "no page line";
    return false;
  }
  return true;
}

} // namespace

int run_text_mode(int argc_all, char** argv_all) {
  const int argc = argc_all - 2;
  char** argv = argv_all + 2;
  Jb2TextPageOptions options{};
  options.params = jb2DefaultTextParams();
  bool print_size = false;
  int i = 0;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (a == "--huffman") {
      options.params.sd_mq = 0;
      options.params.tr_mq = 0;
    } else if (a == "--tuned") {
      options.params.sd_tuned_tables = 1;
      options.params.tr_tuned_tables = 1;
    } else if (a == "--default-tables") {
      options.params.sd_default_tables = 1;
      options.params.tr_default_tables = 1;
    } else if (a == "--template" && i + 1 < argc) {
      const int t = std::atoi(argv[++i]);
      if (t < 0 || t > 3) return text_usage();
      static const int8_t kAt[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2},
                                       {3, -1, 0, 0, 0, 0, 0, 0},
                                       {2, -1, 0, 0, 0, 0, 0, 0},
                                       {2, -1, 0, 0, 0, 0, 0, 0}};
      options.params.sd_generic.gb_template = static_cast<uint8_t>(t);
      for (int k = 0; k < 4; ++k) {
        options.params.sd_generic.at_x[k] = kAt[t][2 * k];
        options.params.sd_generic.at_y[k] = kAt[t][2 * k + 1];
      }
    } else if (a == "--keep-order") {
      options.keep_order = 1;
    } else if (a == "--never-transpose") {
      options.params.never_transpose = 1;
    } else if (a == "--standalone") {
      options.standalone = 1;
    } else if (a == "--size") {
      print_size = true;
    } else {
      return text_usage();
    }
  }
  if (argc - i != 2) return text_usage();
  Input in;
  std::string error;
  if (!parse(argv[i], &in, &error)) {
    std::fprintf(stderr, "jbig2: %s\n", error.c_str());
    return 1;
  }
  std::vector<Jb2Symbol> symbols(in.sizes.size());
  for (size_t k = 0; k < symbols.size(); ++k)
    symbols[k] = {in.sizes[k].first,
                  in.sizes[k].second,
                  in.bitmaps[k].data(),
                  VekImage_wordsPerRow(in.sizes[k].first),
                  0,
                  0};
  std::vector<Jb2Instance> instances(in.instances.size());
  for (size_t k = 0; k < instances.size(); ++k)
    instances[k] = {in.instances[k].x, in.instances[k].y, &symbols[in.instances[k].symbol], nullptr,
                    0};
  Vek_State* state = nullptr;
  if (Vek_InitVekState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0) != 0) return 1;
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  const int rc = jb2EncodeTextPage(
      state, in.width, in.height, symbols.data(), static_cast<int32_t>(symbols.size()),
      instances.data(), static_cast<int32_t>(instances.size()), &options, &bytes, &length);
  int status = 0;
  if (rc != 0) {
    std::fprintf(stderr, "jbig2: encoding failed: %d %s\n", rc, Vek_GetErrorString(rc));
    status = 1;
  } else {
    FILE* f = std::fopen(argv[i + 1], "wb");
    if (f == nullptr || std::fwrite(bytes, 1, length, f) != length) status = 1;
    if (f != nullptr && std::fclose(f) != 0) status = 1;
    if (status) std::fprintf(stderr, "jbig2: cannot write %s\n", argv[i + 1]);
    if (print_size && !status) std::printf("%llu\n", static_cast<unsigned long long>(length));
  }
  state->free_fn(bytes);
  Vek_FreeVekState(&state);
  return status;
}
