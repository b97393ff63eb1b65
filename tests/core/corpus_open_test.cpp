// Every file of the qpdf and pdf.js corpora that qpdf opens is opened here: the page count and
// a sample of objects must agree with qpdf's reading; files qpdf refuses must give a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// One shell run per file: the check's code, the page count and the object forms.
Oracle ask_qpdf(const std::string& path, const std::string& scratch) {
  Oracle o;
  o.path = path;
  std::string q = vtest::shell_quote(path);
  std::string json = vtest::shell_quote(scratch);
  std::string script = vtest::shell_quote(vtest::source_dir() + "/tests/support/qpdf_objects.py");
  auto r = vtest::run_command(
      "qpdf --check " + q + " >/dev/null 2>&1; rc=$?; echo \"rc $rc\"; "
      "if [ $rc = 0 ] || [ $rc = 3 ]; then echo \"pages $(qpdf --show-npages " + q +
      " 2>/dev/null)\"; qpdf --json --json-key=qpdf --json-stream-data=none " + q + " > " + json +
      " 2>/dev/null; python3 " + script + " " + json + "; rm -f " + json + "; fi");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rc ", 0) == 0) {
      int rc = std::atoi(line.c_str() + 3);
      o.opens = rc == 0 || rc == 3;
      o.clean = rc == 0;
    } else if (line.rfind("pages ", 0) == 0) {
      o.pages = line.size() > 6 ? std::atoi(line.c_str() + 6) : -1;
    } else if (line.rfind("trailer ", 0) != 0) {
      size_t sp = line.find(' ');
      size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
      if (sp2 != std::string::npos) o.objects[line.substr(0, sp2)] = line.substr(sp2 + 1);
    }
  }
  return o;
}

std::vector<Oracle> ask_qpdf_all(const std::vector<std::string>& files) {
  std::string dir = vtest::temp_dir();
  std::vector<Oracle> out(files.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> workers;
  for (unsigned t = 0; t < kOracleThreads; ++t)
    workers.push_back(std::async(std::launch::async, [&] {
      for (size_t i = next++; i < files.size(); i = next++)
        out[i] = ask_qpdf(files[i], dir + "/" + std::to_string(i) + ".json");
    }));
  for (auto& w : workers)
    w.get();
  return out;
}

// Evenly spread objects of qpdf's list.
std::vector<std::pair<std::string, std::string>> sample(const std::map<std::string, std::string>& all) {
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
  std::vector<Oracle> oracle = ask_qpdf_all(files);

  int opened = 0, agreed = 0, refused = 0, qpdf_refused = 0, refused_by_us = 0;
  for (const Oracle& o : oracle) {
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
      EXPECT_FALSE(o.clean) << o.path << " refused with code " << code;
      continue;
    }
    ++opened;
    if (!o.opens) continue;
    // Files that qpdf reads only with repairs of its own may be repaired differently here:
    // they are counted, and must agree only when qpdf found nothing wrong.
    bool same = doc->page_count == o.pages;
    if (o.clean) EXPECT_EQ(doc->page_count, o.pages) << o.path;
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
        if (o.clean)
          ADD_FAILURE() << o.path << " object " << key << "\n  ours: " << got
                      << "\n  qpdf: " << form;
      }
    }
    if (same) ++agreed;
  }
  std::printf("corpus: %zu files, opened %d, agreed %d, refused %d (qpdf refuses %d; %d that "
              "qpdf repairs are refused here)\n",
              files.size(), opened, agreed, refused, qpdf_refused, refused_by_us);
}

} // namespace
