/*
 * Gives image tests their tools: PNM parsing and writing, two pixel comparisons, JPEG and Flate
 * encoding, a reader for the pdfimages listing, a wrapper around SaveVarnel that captures its log
 * and debug text, and a heap meter. The comparisons report unusable input through special return
 * values, while the encoders and the listing raise test failures. The save wrapper and the heap
 * meter keep their state in globals, because the callbacks they install carry no context, so calls
 * to either must not overlap.
 */
#include "support/image_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

#include "support/support.h"
#include "varnel.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator interface (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define VTEST_HEAP_HOOKS 1
#endif

namespace vtest {

Pixmap parse_pnm(const std::string& f) {
  Pixmap p;
  // Anything but binary P5 or P6 gives back the default Pixmap, not a test failure.
  if (f.size() < 3 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return p;
  size_t pos = 2;
  int fields[3];
  for (int& field : fields) {
    while (pos < f.size() && (std::isspace(uint8_t(f[pos])) || f[pos] == '#')) {
      if (f[pos] == '#')
        while (pos < f.size() && f[pos] != '\n')
          ++pos;
      else
        ++pos;
    }
    field = 0;
    while (pos < f.size() && std::isdigit(uint8_t(f[pos])))
      field = field * 10 + (f[pos++] - '0');
  }
  // Exactly one byte separates the maximum value from the samples. Skipping more whitespace would
  // eat samples whose value happens to be that of a blank or newline.
  ++pos;
  p.width = fields[0];
  p.height = fields[1];
  p.channels = f[1] == '5' ? 1 : 3;
  p.maxval = fields[2];
  p.samples = f.substr(pos);
  return p;
}

std::string pnm_text(const Pixmap& m) {
  // The maximum is written as 255 whatever m.maxval holds, so the samples should be 8-bit.
  return (m.channels == 1 ? "P5\n" : "P6\n") + std::to_string(m.width) + " " +
         std::to_string(m.height) + "\n255\n" + m.samples;
}

// Averages the absolute grey difference per pixel, so a grey and an RGB pixmap can be compared:
// (30, 60, 90) counts as 60 and differs from grey 50 by 10. Mismatched sizes or too few samples
// give 1e9, which fails any sensible upper limit.
double mean_difference(const Pixmap& a, const Pixmap& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 1e9;
  double sum = 0;
  const size_t n = size_t(a.width) * size_t(a.height);
  auto grey = [](const Pixmap& m, size_t i) {
    if (m.channels == 1) return double(uint8_t(m.samples[i]));
    return (double(uint8_t(m.samples[3 * i])) + uint8_t(m.samples[3 * i + 1]) +
            uint8_t(m.samples[3 * i + 2])) /
           3;
  };
  if (a.samples.size() < n * size_t(a.channels) || b.samples.size() < n * size_t(b.channels))
    return 1e9;
  for (size_t i = 0; i < n; ++i)
    sum += std::fabs(grey(a, i) - grey(b, i));
  return sum / double(n);
}

// Peak signal-to-noise ratio in decibels, higher being closer. Samples that all differ by 1 have a
// mean square error of 1 and give about 48.1. Pixmaps that can't be compared give -1; identical
// ones give 1000, since the formula would divide by zero.
double psnr(const Pixmap& a, const Pixmap& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.samples.size() != b.samples.size() || a.samples.empty())
    return -1;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const double d = double(uint8_t(a.samples[i])) - double(uint8_t(b.samples[i]));
    sum += d * d;
  }
  if (sum == 0) return 1000;
  const double mse = sum / double(a.samples.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

std::string cjpeg(const std::string& pnm, const std::string& options) {
  std::string dir = temp_dir();
  write_file(dir + "/in.pnm", pnm);
  // The options go in unquoted so that one string can hold several switches; only the paths are
  // quoted.
  auto r = run_command("cjpeg " + options + " -outfile " + shell_quote(dir + "/out.jpg") + " " +
                           shell_quote(dir + "/in.pnm"),
                       true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return read_file(dir + "/out.jpg");
}

std::string flate_bytes(const std::string& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6) != Z_OK) {
    ADD_FAILURE() << "compress2 failed";
    return std::string();
  }
  // compressBound sized the buffer for the worst case; compress2 has since set size to the bytes
  // really written.
  out.resize(size);
  return out;
}

std::vector<ListedImage> pdfimages_list(const std::string& pdf) {
  std::vector<ListedImage> out;
  auto r = run_command("pdfimages -list " + shell_quote(pdf) + " 2>/dev/null");
  if (r.exit_code != 0) {
    ADD_FAILURE() << "pdfimages -list " << pdf << " failed";
    return out;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    ListedImage i;
    // The heading and the dashed rule fail at the first integer and are skipped, as is any line
    // lacking these nine columns.
    if (!(f >> i.page >> i.num >> i.type >> i.width >> i.height >> i.color >> i.components >>
          i.bpc >> i.encoding))
      continue;
    std::string interp, x, y;
    f >> interp >> i.object >> i.generation >> x >> y;
    // The resolutions are read as text, so a column that isn't a number becomes 0 instead of
    // stopping the read.
    i.x_ppi = std::atoi(x.c_str());
    i.y_ppi = std::atoi(y.c_str());
    out.push_back(i);
  }
  return out;
}

namespace {
std::string* g_log = nullptr;
std::string* g_debug = nullptr;
} // namespace

SaveResult save_varnel(const std::string& input, const std::string& output,
                       const std::vector<std::string>& items) {
  SaveResult r;
  std::vector<const char*> argv;
  for (const std::string& s : items)
    argv.push_back(s.c_str());
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  g_log = &r.log;
  g_debug = &r.debug;
  // The table stays installed after the call: text that comes later is dropped.
  cb.on_log_text = [](const char* text) {
    if (g_log) *g_log += text;
  };
  cb.on_debug_text = [](const char* text) {
    if (g_debug) *g_debug += text;
  };
  r.code = SaveVarnel(&cb, input.c_str(), output.c_str(), "", int(argv.size()), argv.data());
  // Cleared before r leaves the function, because the installed callbacks would otherwise append
  // to strings that may no longer exist.
  g_log = g_debug = nullptr;
  return r;
}

#ifdef VTEST_HEAP_HOOKS
namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0}, g_peak{0}, g_largest{0};

void on_malloc(const volatile void*, size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const int64_t live = g_live.fetch_add(int64_t(size)) + int64_t(size);
  // A failed exchange reloads p, so the loop ends once this thread has stored its value or another
  // has recorded a peak at least as high.
  for (int64_t p = g_peak.load(); live > p && !g_peak.compare_exchange_weak(p, live);)
    ;
  for (int64_t l = g_largest.load();
       int64_t(size) > l && !g_largest.compare_exchange_weak(l, int64_t(size));)
    ;
}

void on_free(const volatile void* ptr) {
  if (!g_counting.load(std::memory_order_relaxed) || !ptr) return;
  // The free hook gets no size, so the allocator is asked. Blocks allocated before counting began
  // are subtracted too, so g_live can drop below zero.
  g_live.fetch_sub(int64_t(__sanitizer_get_allocated_size(ptr)));
}
} // namespace

HeapUse measure_heap(const std::function<void()>& fn) {
  // A static, so the hooks are installed once per process however many measurements run;
  // g_counting turns them on and off.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  HeapUse use;
  if (!installed) {
    fn();
    return use;
  }
  g_live = g_peak = g_largest = 0;
  g_counting = true;
  fn();
  g_counting = false;
  use.peak = g_peak;
  use.largest = g_largest;
  return use;
}
#else
// Without the hooks fn still runs, so its effects are the same, but the result carries no
// measurement.
HeapUse measure_heap(const std::function<void()>& fn) {
  fn();
  return HeapUse{};
}
#endif

} // namespace vtest
