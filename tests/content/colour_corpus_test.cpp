// Real files through the colour checks under conformance targets: every sampled page runs to
// its end or to a return code, and the output-intent passes after the pages end cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "content/colorspace_check.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/open_document.h"
#include "core/targets.h"
#include "core/varnel_int.h"
#include "support/support.h"

using namespace varnel;

namespace {

// The strings are static because the returned pointer has to stay valid after the call. Every
// selector other than 0 gets the CMYK file.
char* corpus_profile(int which) {
  static std::string rgb = "/usr/share/color/icc/sRGB.icc";
  static std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  return const_cast<char*>(which == 0 ? rgb.c_str() : cmyk.c_str());
}

void ignore_message(CHECKMSG*) {}

// The colour passes of one check run over the first pages of the document.
void colour_run(PDFDOC& doc, int32_t pages) {
  if (doc.targets.pdfx4p || doc.targets.pdfx5pg)
    check_output_intents_ref(doc);
  else
    check_output_intents(doc);
  // The first pass gathers which spaces the pages use. If that conflicts with the output intent,
  // bits are set in rerun_mask and the pages run again with the mask in force; otherwise the loop
  // stops after one pass.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t p = 0; p < pages; ++p) {
      ++doc.pass_stamp;
      Value page = get_page(doc, p);
      const int32_t depth = doc.color.group_count;
      // release() is called on a copy, because page itself is still needed for the group lookup
      // and the interpreter.
      Value owner(page);
      PDFVALUE o = owner.release();
      push_group_colorspace(doc, o);
      Value cs = dict_get(dict_get(page, N_Group), N_CS);
      PDFVALUE c = cs.release();
      check_colorspace(doc, c, CSROLE_PAGE_GROUP);
      interpret_page(doc, page, p);
      // Returns to the depth saved before the push, which also works when the page pushed no
      // entry.
      pop_group_colorspaces(doc, depth);
    }
    COLORUSE& u = doc.color;
    if (u.rgb_usage && u.intent_components != 3) u.rerun_mask |= 2;
    // Only the low four bits are compared, so a value such as 20 (16 + 4) still counts as four
    // components.
    if (u.cmyk_usage && (u.intent_components & 15) != 4) u.rerun_mask |= 4;
    if (u.gray_usage && u.intent_components < 1) u.rerun_mask |= 1;
    if (u.other_usage && (doc.targets.pdfx1a || doc.targets.pdfx3)) u.rerun_mask |= 8;
    if (!u.rerun_mask) break;
    u.gray_usage = u.rgb_usage = u.cmyk_usage = u.other_usage = 0;
  }
  doc.color.rerun_mask = 0;
  if (doc.targets.pdfa)
    check_pdfa_output_intent(doc);
  else if (doc.targets.any_pdfx)
    fix_pdfx_output_intent(doc);
  else if (doc.targets.pdfe1)
    check_pdfe_output_intent(doc);
  find_cmyk_output_intent(doc);
}

TEST(ColourCorpus, SampledPagesUnderTargetsEndCleanly) {
  std::vector<std::string> files = vtest::corpus_files("pdfjs", ".pdf");
  ASSERT_FALSE(files.empty());
  host_callbacks().get_profile_path = corpus_profile;
  host_callbacks().on_check_message = ignore_message;
  const uint32_t modes[] = {0x05, 0x13, 0x80, 0x12, 0x57};
  // VARNEL_CONTENT_SWEEP=all checks every file (under each target in turn).
  const char* all = std::getenv("VARNEL_CONTENT_SWEEP");
  const size_t step = all && std::string(all) == "all" ? 1 : 13;
  int runs = 0, failed = 0;
  for (size_t i = 0; i < files.size(); i += step) {
    // Targets rotate over the sampled files: with step 13, file 0 gets 0x05, file 13 gets 0x13,
    // and file 65 gets 0x05 again.
    const uint32_t mode = modes[(i / step) % 5];
    std::unique_ptr<PDFDOC, DocumentDeleter> doc;
    try {
      doc.reset(open_document_file(files[i].c_str(), nullptr, mode));
    } catch (const VarnelError&) {
      // Files that cannot be opened count neither as runs nor as failures.
      continue;
    }
    set_target(*doc, mode);
    try {
      colour_run(*doc, std::min<int32_t>(doc->page_count, 3));
      ++runs;
    } catch (const VarnelError& e) {
      ++failed;
      if (all) std::printf("%s: code %d\n", files[i].c_str(), e.code);
      // An exception can leave operands on the shared stack, so they are dropped before the next
      // document. The scope depth gets no such help and has to be back at 0 by itself.
      opstack_pop(opp);
    }
    EXPECT_EQ(opp, 0) << files[i];
    EXPECT_EQ(doc->scope_depth, 0) << files[i];
  }
  reset_host_callbacks();
  EXPECT_GT(runs, 10);
  std::printf("colour sweep: %d documents checked, %d ended with a return code\n", runs, failed);
}

} // namespace
