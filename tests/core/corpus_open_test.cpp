// Every file of the qpdf and pdf.js corpora that qpdf opens is opened here: the page count and
// a sample of objects must agree with qpdf's reading; files qpdf refuses must give a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/errors.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "qpdf_form.h"
#include "support/support.h"

using namespace varnel;

namespace {

constexpr uint32_t kNoTarget = 0xD6;

// Objects read differently on purpose, with the reason.
const std::map<std::string, std::string> kReadDifferently = {
    // A later update frees object 4; a lookup passes free entries by and so still finds the
    // object as the update before defined it.
    {"incremental-3.pdf 4 0", "free entries do not hide earlier definitions"},
    // qpdf shows the root's /Count as it stands (0, 9999999999); the walk counts one page.
    {"many-nulls.pdf pages", "the page count is counted, not taken from a lying /Count"},
    {"poppler-67295-0.pdf pages", "the page count is counted, not taken from a lying /Count"},
    // Refused here although qpdf finds nothing to warn about.
    {"bad-encryption-length.pdf open",
     "a V 2 encryption dictionary without /Length takes the 40-bit default key length"},
    {"filter-abbreviation.pdf open",
     "abbreviated filter names (/Fl) are taken only in inline images, not in stream dictionaries"},
};

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
constexpr size_t kSampledObjects = 12;
constexpr unsigned kOracleThreads = 8;

struct Oracle {
  std::string path;
  bool opens = false; // qpdf --check ends with 0 (fine) or 3 (warnings)
  bool clean = false; // qpdf --check finds nothing to warn about
  int pages = -1;
  std::map<std::string, std::string> objects; // "num gen" -> form
};

// qpdf's reading of every file: one shell run checks the files on 8 processes at a time
// (check code, page count, JSON dump per file), then one run of the script turns every dump
// into object forms. Few processes are started from the test itself, which is large under
// the sanitizers.
std::vector<Oracle> ask_qpdf(const std::vector<std::string>& files) {
  std::string dir = vtest::temp_dir();
  std::string list, step = dir + "/step.sh";
  for (size_t i = 0; i < files.size(); ++i)
    list += std::to_string(i) + '\0' + files[i] + '\0';
  vtest::write_file(dir + "/files", list);
  vtest::write_file(step, "d=$1; i=$2; f=$3\n"
                          "qpdf --check \"$f\" >/dev/null 2>&1; rc=$?; echo $rc > $d/$i.rc\n"
                          "if [ $rc = 0 ] || [ $rc = 3 ]; then\n"
                          "  qpdf --show-npages \"$f\" > $d/$i.pages 2>/dev/null\n"
                          "  qpdf --json --json-key=qpdf --json-stream-data=none \"$f\" "
                          "> $d/$i.json 2>/dev/null\n"
                          "fi\n");
  std::string q = vtest::shell_quote(dir);
  vtest::run_command("xargs -0 -n 2 -P " + std::to_string(kOracleThreads) + " sh " +
                     vtest::shell_quote(step) + " " + q + " < " + q + "/files");
  std::vector<Oracle> out(files.size());
  std::string jsons;
  for (size_t i = 0; i < files.size(); ++i) {
    Oracle& o = out[i];
    o.path = files[i];
    std::string base = dir + "/" + std::to_string(i);
    int rc = std::atoi(vtest::read_file(base + ".rc").c_str());
    o.opens = rc == 0 || rc == 3;
    o.clean = rc == 0;
    if (!o.opens) continue;
    std::string pages = vtest::read_file(base + ".pages");
    o.pages = pages.empty() ? -1 : int(std::min(std::atoll(pages.c_str()), 0x7fffffffLL));
    jsons += " " + vtest::shell_quote(base + ".json");
  }
  auto forms = vtest::run_command(
      "python3 " + vtest::shell_quote(vtest::source_dir() + "/tests/support/qpdf_objects.py") +
      " /dev/null" + jsons);
  std::istringstream in(forms.out);
  Oracle* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("== ", 0) == 0) {
      size_t slash = line.rfind('/');
      current = nullptr;
      if (slash != std::string::npos && line.compare(3, slash - 3, dir) == 0) {
        size_t i = std::strtoul(line.c_str() + slash + 1, nullptr, 10);
        if (i < out.size()) current = &out[i];
      }
      continue;
    }
    if (!current || line.rfind("trailer ", 0) == 0) continue;
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    if (sp2 != std::string::npos) current->objects[line.substr(0, sp2)] = line.substr(sp2 + 1);
  }
  return out;
}

// Evenly spread objects of qpdf's list.
std::vector<std::pair<std::string, std::string>>
sample(const std::map<std::string, std::string>& all) {
  std::vector<std::pair<std::string, std::string>> items(all.begin(), all.end());
  if (items.size() <= kSampledObjects) return items;
  std::vector<std::pair<std::string, std::string>> picked;
  for (size_t i = 0; i < kSampledObjects; ++i)
    picked.push_back(items[i * items.size() / kSampledObjects]);
  return picked;
}

TEST(CorpusOpen, AgreesWithQpdf) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("python3")) return;
  std::vector<std::string> files;
  for (const char* folder : {"qpdf", "pdfjs"}) {
    auto f = vtest::corpus_files(folder, ".pdf");
    files.insert(files.end(), f.begin(), f.end());
  }
  if (files.empty()) GTEST_SKIP() << "no corpus (set VARNEL_CORPUS)";
  std::vector<Oracle> oracle = ask_qpdf(files);

  int opened = 0, agreed = 0, refused = 0, qpdf_refused = 0, refused_by_us = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const Oracle& o = oracle[i];
    std::unique_ptr<PDFDOC, DocumentDeleter> doc;
    int code = 0;
    try {
      doc.reset(open_document_file(o.path.c_str(), nullptr, kNoTarget));
    } catch (const VarnelError& e) {
      code = e.code;
    }
    if (!o.opens) ++qpdf_refused;
    if (!doc) {
      ++refused;
      EXPECT_GT(code, 0) << o.path;
      if (o.opens) {
        ++refused_by_us;
        std::printf("refused with code %d, qpdf opens with warnings: %s\n", code, o.path.c_str());
      }
      if (!kReadDifferently.count(base_name(o.path) + " open")) {
        EXPECT_FALSE(o.clean) << o.path << " refused with code " << code;
      }
      continue;
    }
    ++opened;
    if (!o.opens) continue;
    // Files that qpdf reads only with repairs of its own may be repaired differently here:
    // they are counted, and must agree only when qpdf found nothing wrong.
    bool same = doc->page_count == o.pages;
    if (o.clean && !kReadDifferently.count(base_name(o.path) + " pages")) {
      EXPECT_EQ(doc->page_count, o.pages) << o.path;
    }
    for (const auto& [key, form] : sample(o.objects)) {
      int num = 0, gen = 0;
      std::sscanf(key.c_str(), "%d %d", &num, &gen);
      Value v = Value::adopt(ref_value(num, gen, doc.get()));
      std::string got;
      try {
        resolve_ref(v.get());
        got = coretest::qpdf_form(v, &o.objects);
      } catch (const VarnelError& e) {
        got = "code " + std::to_string(e.code);
      }
      if (got != form && kReadDifferently.count(base_name(o.path) + " " + key)) continue;
      if (got != form) {
        same = false;
        if (o.clean) {
          ADD_FAILURE() << o.path << " object " << key << "\n  ours: " << got
                        << "\n  qpdf: " << form;
        }
      }
    }
    if (same) ++agreed;
  }
  std::printf("corpus: %zu files, opened %d, agreed %d, refused %d (qpdf refuses %d; %d that "
              "qpdf repairs are refused here)\n",
              files.size(), opened, agreed, refused, qpdf_refused, refused_by_us);
}

} // namespace
