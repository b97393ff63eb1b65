// tools/xmp: the catalog packet of a PDF file or a packet file, its findings printed like the
// command-line host prints conformance messages, the statement count, the packet written.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "support/xmp_support.h"

namespace {

std::string tool() { return vtest::shell_quote(vtest::binary_dir() + "/tools/xmp"); }
std::string q(const std::string& s) { return vtest::shell_quote(s); }

TEST(XmpTool, ReadsAndWritesPackets) {
  const std::string dir = vtest::temp_dir();
  // The packet is cut short inside a value: its findings, and what came before it.
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:pdf='http://ns.adobe.com/pdf/1.3/'><pdf:Producer>P</pdf:Producer>"
      "<pdf:Keywords>a &amp; b &bogus;";
  const std::string pdf = dir + "/in.pdf";
  vtest::write_file(
      pdf, vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>",
                            "<< /Type /Pages /Kids [] /Count 0 >>",
                            vtest::stream_object("/Type /Metadata /Subtype /XML", packet)}));
  const std::string out = dir + "/out.xmp";
  auto r = vtest::run_command(tool() + " " + q(pdf) + " " + q(out) + " 2>" + q(dir + "/err"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "triples: 2\n");
  // The reader's own findings about the file come first.
  const std::string err = vtest::read_file(dir + "/err");
  const std::string xmp_findings = "check: fixed 56\ncheck: fixed 106 \"4\"\ncheck: fixable 91\n";
  ASSERT_GE(err.size(), xmp_findings.size()) << err;
  EXPECT_EQ(err.substr(err.size() - xmp_findings.size()), xmp_findings) << err;
  const std::string written = vtest::read_file(out);
  EXPECT_NE(written.find("<pdf:Keywords>a &amp; b </pdf:Keywords>"), std::string::npos);
  if (vtest::require_tool("xmllint")) {
    EXPECT_EQ(vtest::run_command("xmllint --noout " + q(out)).exit_code, 0);
  }

  // The written packet read as a packet file: nothing to report.
  r = vtest::run_command(tool() + " " + q(out) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "triples: 2\n");

  vtest::write_file(dir + "/plain.pdf", vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
  EXPECT_EQ(vtest::run_command(tool() + " " + q(dir + "/plain.pdf") + " 2>/dev/null").exit_code, 1);
  EXPECT_EQ(vtest::run_command(tool() + " " + q(dir + "/missing.xmp") + " 2>/dev/null").exit_code,
            1);
  EXPECT_EQ(vtest::run_command(tool() + " 2>/dev/null").exit_code, 2);
}

} // namespace

namespace {

TEST(XmpTool, ValidatesForATarget) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.xmp";
  vtest::write_file(
      in, vtest::xmp_packet_text("<dc:subject>a</dc:subject><foo:bar xmlns:foo='http://e.com/f/'>"
                                 "1</foo:bar><xmpMM:DocumentID xmlns:xmpMM='http://ns.adobe.com/"
                                 "xap/1.0/mm/'>1234-5678</xmpMM:DocumentID><pdfe:ISO_PDFEVersion "
                                 "xmlns:pdfe='http://www.aiim.org/pdfe/ns/id/'>PDF/E-1"
                                 "</pdfe:ISO_PDFEVersion>"));
  const std::string out = dir + "/out.xmp";
  auto r = vtest::run_command(tool() + " --pdfa 2 " + q(in) + " " + q(out) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0);
  // (Removed statements stay in the table, detached.)
  EXPECT_EQ(r.out, "check: fixable 68 \"dc:subject\" \"rdf:Bag\"\n"
                   "check: fixed 99 \"foo:bar\"\n"
                   "check: fixable 67 \"xmpMM:DocumentID\" \"1234-5678\"\n"
                   "check: fixed 99 \"pdfe:ISO_PDFEVersion\"\n"
                   "triples: 6\n");
  const std::string written = vtest::read_file(out);
  EXPECT_NE(written.find("<rdf:Bag>"), std::string::npos) << written;
  EXPECT_NE(written.find("uuid:1234-5678"), std::string::npos) << written;
  EXPECT_EQ(written.find("foo:bar"), std::string::npos) << written;
  if (vtest::require_tool("xmllint")) {
    EXPECT_EQ(vtest::run_command("xmllint --noout " + q(out)).exit_code, 0);
  }
  // The repaired packet validates again without a finding.
  r = vtest::run_command(tool() + " --pdfa 2 " + q(out) + " 2>&1");
  EXPECT_EQ(r.out, "triples: 4\n");

  // With fix 99 blocked the unknown properties are errors and stay.
  r = vtest::run_command(tool() + " --pdfa 1 --donotfix 99 " + q(in) + " " + q(out) + " 2>&1");
  EXPECT_NE(r.out.find("NOT FIXING: 99\ncheck: error 99 \"foo:bar\"\n"), std::string::npos)
      << r.out;
  EXPECT_NE(vtest::read_file(out).find("<foo:bar>1</foo:bar>"), std::string::npos);
  // PDF/A-4 takes unknown properties; PDF/E knows its identification.
  r = vtest::run_command(tool() + " --pdfa 4 " + q(in) + " 2>&1");
  EXPECT_EQ(r.out.find("99"), std::string::npos) << r.out;
  r = vtest::run_command(tool() + " --pdfe " + q(in) + " 2>&1");
  EXPECT_EQ(r.out.find("ISO_PDFEVersion"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("check: fixed 99 \"foo:bar\""), std::string::npos) << r.out;

  for (const char* bad : {"--pdfa 3", "--pdfa", "--bogus"})
    EXPECT_EQ(vtest::run_command(tool() + " " + bad + " " + q(in) + " 2>/dev/null").exit_code, 2)
        << bad;
}

} // namespace
