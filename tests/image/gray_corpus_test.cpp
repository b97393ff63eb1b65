// Real files converted with `varnel save IN OUT ConvertToGray` (the host's CMYK profile is
// Ghostscript's default_cmyk.icc): every output opens in qpdf with the input's page count, every
// page renders in Ghostscript's grey like the input's, and pages with nothing that is left for
// later conversions render neutral grey in colour. Pages that miss a bound for a known reason
// are listed below with it. A sample runs by default; VARNEL_CONTENT_SWEEP=all runs every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

#include "support/converter_fixture.h"
#include "support/support.h"

namespace {

enum Bound : unsigned {
  kGrey = 1,    // tiffgray: mean difference at most 2/255, at most 1 % of pixels beyond 8/255
  kNeutral = 2, // png16m of the output: no pixel whose channels differ by more than 2
  // With kGrey: the page may miss the grey bound, but its mean difference stays at most 24/255
  kApprox = 4,
  kBeyondApprox = 8 // missed by a kApprox page whose mean is above that (listed nowhere)
};

struct Known {
  const char* file; // the end of the file's path
  int page;
  unsigned bounds; // the bounds the page may miss
  const char* reason;
};

const char* const kUndecodable =
    "an inline image whose data does not decode (cut short; /F [/AHx] and /Filter [/A85] over "
    "hex data) stays as written, in colour";
const char* const kFormula =
    "a shading or calculator function: end and vertex colours are converted and the grey in "
    "between is interpolated from them, and calculator results go through PDF's device formulas, "
    "where the renderer converts every point through its profiles";
const char* const kDefaultCmyk =
    "DeviceCMYK colour (a pattern's, an image's) whose resources have a DefaultCMYK profile: the "
    "conversion reads DeviceCMYK through the host's CMYK profile, the renderer through the "
    "DefaultCMYK one";
const char* const kCmykGroup =
    "a transparency group that blends in DeviceCMYK (group spaces are not converted): the "
    "renderer's grey comes out 4 levels off neutral";
const char* const kCalRgb =
    "a CalRGB space whose Matrix and WhitePoint disagree (an identity Matrix, a white point "
    "far from daylight, gamma 5): its profile is built from the primaries' chromaticities and "
    "the white point, which the renderer does not do";
const char* const kCalGray =
    "the A = 0.01 patch of a linear CalGray space: the converter's transform gives 0.066, "
    "darker than the renderer draws it (the grey transform is linear near black)";

#define VERA_A2B "PDF_A-2b/6.2 Graphics/6.2.4.3 Uncalibrated -Device colour spaces/"
#define VERA_A4                                                                                    \
  "PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.3 Uncalibrated -Device colour spaces/"
#define VERA "veraPDF test suite 6-2-4-3-"

const Known kKnown[] = {
    {"pdfjs/calgray.pdf", 1, kGrey, kCalGray},
    {"pdfjs/calgray.pdf", 3, kGrey, kCalGray},
    {"pdfjs/calrgb.pdf", 3, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 6, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 8, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 9, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 10, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 13, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 15, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 16, kGrey, kCalRgb},
    {"pdfjs/calrgb.pdf", 17, kGrey, kCalRgb},
    {"pdfjs/colorspace_sin.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/function_based_shading.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/function_based_shading_cmyk.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/function_based_shading_cmyk.pdf", 2, kGrey | kApprox, kFormula},
    {"pdfjs/type4psfunc.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/postscript_type4_many_outputs.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/shading_extend.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/radial_gradients.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/radial_gradients.pdf", 2, kGrey | kApprox, kFormula},
    {"pdfjs/radial_gradients.pdf", 3, kGrey | kApprox, kFormula},
    {"pdfjs/radial_gradients.pdf", 4, kGrey | kApprox, kFormula},
    {"pdfjs/radial_gradients.pdf", 5, kGrey | kApprox, kFormula},
    {"pdfjs/tensor-allflags-withfunction.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/issue2948.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/issue6231_1.pdf", 1, kGrey | kApprox, kFormula},
    {"pdfjs/personwithdog.pdf", 1, kNeutral, kCmykGroup},
    {"qpdf/damaged-inline-image.pdf", 1, kNeutral, kUndecodable},
    {"pdfjs/issue14256.pdf", 1, kNeutral, kUndecodable},
    {VERA_A2B VERA "t02-pass-d.pdf", 1, kGrey, kDefaultCmyk},
    {VERA_A2B VERA "t02-pass-e.pdf", 1, kGrey, kDefaultCmyk},
    {VERA_A2B VERA "t02-pass-f.pdf", 1, kGrey, kDefaultCmyk},
    {VERA_A4 VERA "t02-pass-d.pdf", 1, kGrey, kDefaultCmyk},
    {VERA_A4 VERA "t02-pass-f.pdf", 1, kGrey, kDefaultCmyk},
    {VERA_A4 VERA "t04-fail-v.pdf", 1, kNeutral, kCmykGroup},
    {VERA_A4 VERA "t04-pass-e.pdf", 1, kNeutral, kCmykGroup},
};

const Known* known(const std::string& path, int page) {
  for (const Known& k : kKnown) {
    const std::string end = k.file;
    if (k.page == page && path.size() >= end.size() &&
        path.compare(path.size() - end.size(), end.size(), end) == 0)
      return &k;
  }
  return nullptr;
}

// The pdf.js files whole and every third file of the veraPDF folders; every file when `all`.
std::vector<std::string> files(bool all) {
  std::vector<std::string> out;
  const std::string corpus = vtest::corpus_dir();
  for (const std::string& f : vtest::corpus_files("pdfjs", ".pdf")) {
    const std::string name = f.substr(f.rfind('/') + 1);
    if (name.rfind("annotation-", 0) == 0) out.push_back(f);
  }
  for (const char* name : {"calgray", "calrgb", "colors", "tiling-pattern-box", "simpletype3font",
                           "ContentStreamNoCycleType3insideType3"})
    out.push_back(corpus + "/pdfjs/" + name + ".pdf");
  // Colour in objects: Separation, DeviceN and Indexed spaces, calculator functions, function
  // and mesh shadings, images.
  for (const char* name : {"devicen", "IndexedCS_negative_and_high", "colorspace_sin", "cmykjpeg",
                           "function_based_shading", "function_based_shading_cmyk", "type4psfunc",
                           "postscript_type4_many_outputs", "shading_extend", "radial_gradients",
                           "tensor-allflags-withfunction", "personwithdog", "issue2948",
                           "issue6231_1", "tracemonkey_with_annotations"})
    out.push_back(corpus + "/pdfjs/" + name + ".pdf");
  // Inline images: RGB and Indexed ones, large ones, damaged ones, inside nested forms.
  for (const char* name :
       {"large-inline-image", "damaged-inline-image", "inline-image-colorspace-lookup",
        "inline-images", "nested-form-xobjects-inline-images"})
    out.push_back(corpus + "/qpdf/" + name + ".pdf");
  for (const char* name : {"TAMReview", "issue14256"})
    out.push_back(corpus + "/pdfjs/" + name + ".pdf");
  size_t seen = 0;
  for (const char* folder :
       {"verapdf/" VERA_A2B, "verapdf/PDF_A-2b/6.3 Annotations/6.3.3 Annotation appearances/",
        "verapdf/" VERA_A4, "verapdf/PDF_A-4/6.3 Annotations/6.3.3 Annotation appearances/",
        "verapdf/PDF_A-2b/6.2 Graphics/6.2.4.4 Separation and DeviceN colour spaces/",
        "verapdf/PDF_A-2b/6.2 Graphics/6.2.4.5 Indexed and Pattern colour spaces/",
        "verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.4 Separation and DeviceN colour "
        "spaces/",
        "verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.5 Indexed and Pattern colour "
        "spaces/",
        "verapdf/PDF_A-4/6.2 Graphics/6.2.7 Images/"})
    for (const std::string& f : vtest::corpus_files(folder, ".pdf"))
      if (all || seen++ % 3 == 0) out.push_back(f);
  return out;
}

int page_count(const std::string& pdf) {
  auto r = vtest::run_command("qpdf --show-npages " + vtest::shell_quote(pdf) + " 2>/dev/null");
  // 3: qpdf warned (a wrong /Size, say) and counted the pages all the same.
  return r.exit_code == 0 || r.exit_code == 3 ? std::atoi(r.out.c_str()) : -1;
}

// The largest difference between the channels of one pixel of a PNG (through a binary PPM).
int largest_chroma(const std::string& png) {
  auto r = vtest::run_command("convert " + vtest::shell_quote(png) + " ppm:-");
  const std::string& d = r.out;
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(d.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return 999;
  const size_t start = size_t(used) + 1;
  if (d.size() < start + size_t(w) * size_t(h) * 3) return 999;
  int worst = 0;
  for (size_t i = start; i + 2 < start + size_t(w) * size_t(h) * 3; i += 3) {
    const int a = uint8_t(d[i]), b = uint8_t(d[i + 1]), c = uint8_t(d[i + 2]);
    const int spread = std::max({a, b, c}) - std::min({a, b, c});
    worst = std::max(worst, spread);
  }
  return worst;
}

struct PageResult {
  int page;
  double beyond; // share of pixels beyond the fuzz
  double mean;   // mean difference, in 1/255
  int chroma;
};

struct FileResult {
  std::string path;
  std::string fault; // a failure of the conversion itself
  std::vector<PageResult> pages;
};

FileResult judge(const std::string& in, const std::string& dir) {
  FileResult r{in, "", {}};
  const std::string out = dir + "/out.pdf";
  const std::string q = vtest::shell_quote(vtest::binary_dir() + "/tools/varnel");
  auto save = vtest::run_command("VARNEL_CMYK_PROFILE=" + vtest::shell_quote(colourtest::kCmykIcc) +
                                     " " + q + " save " + vtest::shell_quote(in) + " " +
                                     vtest::shell_quote(out) + " ConvertToGray",
                                 true);
  if (save.exit_code != 0) return r.fault = "varnel save failed: " + save.out, r;
  auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
  if (check.exit_code != 0) return r.fault = "qpdf --check: " + check.out, r;
  const int n = page_count(in);
  if (n != page_count(out) || n <= 0) return r.fault = "page counts differ", r;
  const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -r72 ";
  for (const auto& [device, src, name] :
       {std::tuple{"tiffgray", in, "in"}, {"tiffgray", out, "out"}, {"png16m", out, "col"}}) {
    const char* ext = std::string(device) == "png16m" ? "png" : "tif";
    auto g = vtest::run_command(gs + "-sDEVICE=" + device + " -o " +
                                    vtest::shell_quote(dir + "/" + name + "-%d." + ext) + " " +
                                    vtest::shell_quote(src),
                                true);
    if (g.exit_code != 0) return r.fault = std::string("gs ") + device + ": " + g.out, r;
  }
  for (int p = 1; p <= n; ++p) {
    const std::string a = vtest::shell_quote(dir + "/in-" + std::to_string(p) + ".tif");
    const std::string b = vtest::shell_quote(dir + "/out-" + std::to_string(p) + ".tif");
    PageResult pr{p, 0, 0, 0};
    // compare prints its metric on standard error: "N" for AE, "X (normalised)" for MAE.
    auto ae = vtest::run_command("compare -metric AE -fuzz 3% " + a + " " + b + " null: 2>&1");
    auto mae = vtest::run_command("compare -metric MAE " + a + " " + b + " null: 2>&1");
    auto size = vtest::run_command("identify -format '%[fx:w*h]' " + a);
    const double pixels = std::atof(size.out.c_str());
    pr.beyond = pixels > 0 ? std::atof(ae.out.c_str()) / pixels : 1;
    const size_t open = mae.out.find('(');
    pr.mean = open == std::string::npos ? 255 : std::atof(mae.out.c_str() + open + 1) * 255;
    pr.chroma = largest_chroma(dir + "/col-" + std::to_string(p) + ".png");
    r.pages.push_back(pr);
  }
  return r;
}

TEST(GrayCorpus, ConvertedFilesRenderInGreyLikeTheirInputs) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"qpdf", "gs", "compare", "convert", "identify"})
    if (!vtest::require_tool(tool)) return;
  // VARNEL_CONTENT_SWEEP=all converts every file of the folders.
  const char* sweep = std::getenv("VARNEL_CONTENT_SWEEP");
  const bool all = sweep && std::string(sweep) == "all";
  const std::vector<std::string> inputs = files(all);
  ASSERT_GE(inputs.size(), all ? 167u : 77u);
  const std::string dir = vtest::temp_dir();
  std::vector<FileResult> results(inputs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < inputs.size();) {
        const std::string d = dir + "/" + std::to_string(i);
        std::system(("mkdir -p " + vtest::shell_quote(d)).c_str());
        results[i] = judge(inputs[i], d);
      }
    });
  for (auto& t : pool)
    t.join();

  int pages = 0, grey = 0, neutral = 0, listed = 0;
  for (const FileResult& f : results) {
    const std::string name = f.path.substr(vtest::corpus_dir().size() + 1);
    EXPECT_EQ(f.fault, "") << name;
    for (const PageResult& p : f.pages) {
      ++pages;
      unsigned missed = 0;
      const Known* k = known(f.path, p.page);
      if (p.mean > 2 || p.beyond > 0.01) missed |= kGrey;
      // Pages converted through formulas may miss the grey bound, not a looser one.
      if ((missed & kGrey) && k && (k->bounds & kApprox) && p.mean > 24) missed |= kBeyondApprox;
      if (p.chroma > 2) missed |= kNeutral;
      grey += (missed & kGrey) ? 0 : 1;
      neutral += (missed & kNeutral) ? 0 : 1;
      char line[200];
      std::snprintf(line, sizeof line, "page %d: mean %.2f/255, %.2f%% beyond 8/255, chroma %d",
                    p.page, p.mean, 100 * p.beyond, p.chroma);
      if (missed == 0) continue;
      if (k && (missed & ~k->bounds) == 0) {
        ++listed;
        std::printf("  listed %s %s: %s\n", name.c_str(), line, k->reason);
      } else {
        ADD_FAILURE() << name << " " << line;
      }
    }
  }
  std::printf("  %zu files, %d pages: %d within the grey bounds, %d neutral, %d listed\n",
              inputs.size(), pages, grey, neutral, listed);
}

} // namespace
