// The form rules: the form dictionary by target, and forms checked on their own with their
// content, chained past the interpreter's nesting limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;

// The form dictionary rule on its own, as a form drawn from content meets it.
TEST(FormRules, FormDictionaryByTarget) {
  const struct {
    const char* form;
    uint32_t mode;
    int code;
    uint32_t flags;
    const char* key; // the key looked at afterwards
    bool kept;
  } cases[] = {
      {"/Subtype /Form /Name /Fm1", kPdfA2b, 0, 0, "Name", false},
      {"/BBox [0 0 1 1]", kPdfA2b, 392, kMsgFixable, "Subtype", true},
      {"/Subtype /Image", kPdfA1b, 392, kMsgFixable, "Subtype", true},
      {"/Subtype /Form /OPI << >>", kPdf20, 36, kMsgFixApplied, "OPI", false},
      {"/Subtype /Form /OPI << >>", kPdfA2b, 36, kMsgFixApplied, "OPI", false},
      {"/Subtype /Form /Ref << /F (a.pdf) /Page 0 >>", kPdfA2b, 37, kMsgFixApplied, "Ref", false},
      {"/Subtype /Form /Ref << /F (a.pdf) /Page 0 >>", kPdfX4, 37, kMsgFixApplied, "Ref", false},
      // Reference XObjects are what PDF/X-5g and -5pg are made for.
      {"/Subtype /Form /Ref << /F (a.pdf) /Page 0 >>", kPdfX5g, 0, 0, "Ref", true},
      {"/Subtype /Form /Ref << /F (a.pdf) /Page 0 >>", kPdfX5pg, 0, 0, "Ref", true},
      {"/Subtype /Form /Subtype2 /PS", kPdfA2b, 150, kMsgFixApplied, "Subtype2", false},
      {"/Subtype /Form /PS (x)", kPdfA2b, 150, kMsgFixApplied, "PS", false},
      {"/Subtype /Form /Subtype2 /PS", kPdfA4, 0, 0, "Subtype2", false},
      {"/Subtype /Form /Group << /S /Transparency >>", kPdfA1b, 169, kMsgFixApplied, "Group",
       false},
      {"/Subtype /Form /Group << /S /Transparency >>", kPdfX1a, 169, kMsgError, "Group", true},
      {"/Subtype /Form /Group << /S /Transparency >>", kPdfA2b, 0, 0, "Group", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " mode " + std::to_string(c.mode));
    Host host;
    auto doc = checktest::open_text(checktest::page_file(""), c.mode);
    ASSERT_TRUE(doc);
    Value form = vtest::parse_value(*doc, std::string("<< /Type /XObject ") + c.form + " >>");
    Value copy(form);
    check_form(*doc, copy);
    if (c.code) EXPECT_EQ(Host::count(c.code, c.flags), 1);
    EXPECT_EQ(int(Host::messages.size()), c.code ? 1 : 0);
    EXPECT_EQ(entry_text(form, c.key).empty(), !c.kept);
    if (c.code == 392) EXPECT_EQ(entry_text(form, "Subtype"), "/Form");
    if (c.code == 0 && std::string(c.key) == "Group") EXPECT_EQ(doc->checks.page_transparency, 1);
  }
}

// Outside PDF/A every form listed in resources is checked with its content, however deep the
// chain of forms listing forms: past the interpreter's nesting limit a form is passed over,
// so a long chain ends without exhausting the stack.
TEST(FormRules, ChainedFormsEndAtTheNestingLimit) {
  const int kForms = 1200;
  std::vector<std::string> more;
  for (int i = 0; i < kForms; ++i) {
    const int next = i + 1 < kForms ? 6 + i : 5;
    more.push_back(vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Name /F "
                                        "/Resources << /XObject << /X " +
                                            std::to_string(next) + " 0 R >> >>",
                                        "/X Do"));
  }
  for (uint32_t mode : {kPdfX4, kPdfA2b}) {
    SCOPED_TRACE(mode);
    Host host;
    auto r =
        check_text(one_page_file("/Resources << /XObject << /X 5 0 R >> >>", "/X Do", more), mode);
    ASSERT_TRUE(r.doc);
    int checked = 0;
    for (int i = 0; i < kForms; ++i) {
      Value form = Value::adopt(ref_value(5 + i, 0, r.doc.get()));
      resolve_ref(form);
      if (entry_text(form, "Name").empty()) ++checked;
    }
    EXPECT_GT(checked, 400);
    EXPECT_LT(checked, 600);
    EXPECT_EQ(r.doc->scope_depth, 0);
  }
}

// A drawn form whose content names an ExtGState its resources lack: the name stays on the
// stack where gs needs a dictionary, and the check and the conversion end with TYPECHECK, as
// the interpreter's operand rules have it (no output is written).
TEST(FormRules, MissingExtGStateEndsTheRunWithTypecheck) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/gs.pdf", out = dir + "/gs-out.pdf";
  vtest::write_file(
      in, one_page_file("/Resources << /XObject << /X 5 0 R >> >>", "/X Do",
                        {vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                              "/Resources << /ExtGState << >> >>",
                                              "/GS1 gs 0 0 1 1 re f")}));
  for (uint32_t mode : {kPdfA1b, kPdfA2b, kPdfA4}) {
    SCOPED_TRACE(mode);
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, in.c_str(), "", int32_t(mode << 24)), TYPECHECK);
    std::remove(out.c_str());
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", int32_t(mode << 24)), TYPECHECK);
    EXPECT_FALSE(std::ifstream(out).good());
  }
}

} // namespace
