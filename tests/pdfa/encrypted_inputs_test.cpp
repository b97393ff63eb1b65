// Encrypted inputs converted to PDF/A: the conversion drops /Encrypt from the trailer while
// streams of the input are still to be read, and each is decrypted as the input's encryption
// dictionary says (metadata left in the clear, named crypt filters).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/crypt_key.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "pdfa/check_services.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::Host;

namespace {

using namespace checktest::modes;

// A page drawing a form, with a metadata stream of its own (object 5) besides the document's.
std::string plain_input() {
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>application/pdf</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return checktest::one_page_file(
      "/Metadata 5 0 R /Resources << /XObject << /Fm 6 0 R >> >>",
      "0 0 1 rg 10 10 50 50 re f /Fm Do",
      {vtest::stream_object("/Type /Metadata /Subtype /XML", xmp),
       vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200]",
                            "1 0 0 rg 100 100 60 30 re f")});
}

std::string encrypt(const std::string& dir, const std::string& name, const std::string& args) {
  const std::string plain = dir + "/plain.pdf", out = dir + "/" + name + ".pdf";
  vtest::write_file(plain, plain_input());
  const auto r =
      vtest::run_command("qpdf --allow-weak-crypto --compress-streams=n --encrypt '' owner " +
                         args + " -- " + vtest::shell_quote(plain) + " " + vtest::shell_quote(out));
  // qpdf exits 3 after warnings.
  return r.exit_code == 0 || r.exit_code == 3 ? out : std::string();
}

// Converted to PDF/A-4, the output is unencrypted, passes qpdf, keeps the decoded page
// content, form and page metadata of the input, and renders as it does.
TEST(EncryptedInputs, ConvertedStreamsKeepTheirData) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  const struct {
    const char* name;
    const char* qpdf_args;
  } cases[] = {
      {"aes128-clear-metadata", "128 --use-aes=y --cleartext-metadata"},
      {"rc4-128-clear-metadata", "128 --use-aes=n --force-V4 --cleartext-metadata"},
      {"aes256-clear-metadata", "256 --cleartext-metadata"},
      {"aes128", "128 --use-aes=y"},
      {"rc4-40", "40"},
  };
  const std::string dir = vtest::temp_dir();
  const std::string kept_script = vtest::source_dir() + "/tests/support/streams_kept.py";
  std::vector<std::string> renders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = encrypt(dir, c.name, c.qpdf_args);
    ASSERT_FALSE(in.empty());
    // Opened with the owner password, or with the user's and the owner's given as an item
    // (checked first, then authenticated again).
    for (const bool item : {false, true}) {
      SCOPED_TRACE(item ? "OwnerPassword item" : "owner password");
      const std::string out = dir + "/" + c.name + (item ? "-item" : "") + "-a4.pdf";
      Host host;
      VARNEL_CALLBACKS cb = Host::table(true);
      std::vector<const char*> items = {"PDFA_4", "OwnerPassword:owner"};
      EXPECT_EQ(item ? SaveVarnel(&cb, in.c_str(), out.c_str(), "", int(items.size()), items.data())
                     : SavePDFA(&cb, in.c_str(), out.c_str(), "owner", 0x88000000),
                0)
          << Host::log;
      EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).exit_code, 0);
      EXPECT_EQ(vtest::run_command("qpdf --show-encryption " + vtest::shell_quote(out)).out,
                "File is not encrypted\n");
      const auto kept =
          vtest::run_command("python3 " + vtest::shell_quote(kept_script) + " " +
                             vtest::shell_quote(in) + " " + vtest::shell_quote(out) + " 4 5 6");
      EXPECT_EQ(kept.exit_code, 0) << kept.out;
      renders.push_back(out);
    }
    const std::string before = vtest::render_page_ppm(in, 20);
    ASSERT_FALSE(before.empty());
    for (const std::string& out : renders)
      EXPECT_TRUE(vtest::ppm_pages_match(before, vtest::render_page_ppm(out, 20), 8)) << out;
    renders.clear();
  }
}

// A stream with its own named crypt filter is decrypted by that filter of the input's
// dictionary after /Encrypt has gone from the trailer; /Identity leaves it as stored.
TEST(EncryptedInputs, NamedCryptFiltersOutliveTheTrailerEntry) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = encrypt(dir, "named", "128 --use-aes=y");
  ASSERT_FALSE(in.empty());
  Host host;
  checktest::DocPtr doc = checktest::open_text(vtest::read_file(in), kPdfA2b);
  ASSERT_TRUE(doc);
  Value content = Value::adopt(ref_value(4, 0, doc.get()));
  ASSERT_EQ(resolve_ref(content), PDF_DICT);
  auto method_with = [&](const char* name) {
    dict_put(content, N_Filter, vtest::parse_value(*doc, "[/Crypt /FlateDecode]"));
    dict_put(content, N_DecodeParms,
             vtest::parse_value(*doc, std::string("[<< /Name /") + name + " >> null]"));
    return stream_crypt_method(content);
  };
  check_trailer(*doc); // drops /Encrypt, as every PDF/A conversion does
  EXPECT_EQ(Host::code_count(38), 1);
  EXPECT_EQ(method_with("StdCF"), kCryptAES);
  EXPECT_EQ(method_with("Identity"), kCryptNone);
  EXPECT_EQ(method_with("Unknown"), kCryptNone);
}

} // namespace
