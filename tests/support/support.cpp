/*
 * These helpers let tests run outside programs through the shell, exchange files with them and
 * turn what they print into strings, numbers or verdicts. Most tool wrappers follow one path:
 * temp_dir gives a fresh folder, write_file puts the input there, run_command runs a line whose
 * arguments went through shell_quote, and read_file or a parser takes the result. Several report a
 * tool's failure as a test failure and return an empty value, so a caller has to cope with empty
 * results. The temporary root, its counter and the comma locale are shared by the whole process.
 * Linking this code in also registers an environment that fixes the library's clock before the
 * tests run.
 */
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <zlib.h>

#include "xmp/dates.h"

namespace fs = std::filesystem;

namespace vtest {

std::string source_dir() { return VARNEL_SOURCE_DIR; }

// The environment variable wins over the compiled-in path whenever it is set, even to an empty
// string; corpus_dir differs and treats an empty variable as unset.
std::string binary_dir() {
  const char* env = std::getenv("VARNEL_BINARY_DIR");
  return env ? env : VARNEL_BINARY_DIR;
}

std::string corpus_dir() {
  const char* env = std::getenv("VARNEL_CORPUS");
  if (env && *env) return env;
  // Without the variable the corpus is looked for beside the source tree: a source folder
  // /w/varnel gives /w/shared/corpus.
  fs::path p = fs::path(source_dir()).parent_path() / "shared" / "corpus";
  return fs::is_directory(p) ? p.string() : std::string();
}

namespace {
// Removes the whole temporary tree when static objects are destroyed at exit. The error_code
// overload is used because an exception leaving a destructor would end the process.
struct TempRoot {
  std::string path;
  ~TempRoot() {
    if (!path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};
TempRoot temp_root;
std::atomic<int> temp_counter{0}; // temp_dir may be called from several threads
} // namespace

std::string temp_dir() {
  // The root is made on the first call. Only the counter is atomic, not this test and the
  // assignment below, so one call must have finished before threads share the function.
  if (temp_root.path.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "varnel-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why the template is a writable
    // string and is kept as the root only afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    temp_root.path = tmpl;
  }
  std::string dir = temp_root.path + "/" + std::to_string(++temp_counter);
  fs::create_directories(dir);
  return dir;
}

CommandResult run_command(const std::string& command, bool merge_stderr) {
  CommandResult r;
  // The parentheses make the redirection cover the whole command: for "a; b" a bare 2>&1 would
  // apply to b alone.
  std::string cmd = merge_stderr ? "(" + command + ") 2>&1" : command;
  FILE* p = popen(cmd.c_str(), "r");
  // When no pipe can be opened the result keeps its defaults, exit code -1 and empty output.
  if (!p) return r;
  char buf[65536];
  size_t n;
  // The output is read to its end before pclose waits for the process; a child with more output
  // than the pipe holds would otherwise block. The count from fread is used, so zero bytes in
  // binary output survive.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Workers take the next index from a shared atomic counter until it passes the end. Each index is
// handed out once, so every result slot has one writer and needs no lock, and the order of results
// is that of the commands whichever finishes first. A job count below 1 still gives one worker.
std::vector<CommandResult> run_commands(const std::vector<std::string>& commands, int jobs) {
  std::vector<CommandResult> results(commands.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < (jobs < 1 ? 1 : jobs); ++j)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < commands.size();)
        results[i] = run_command(commands[i], true);
    });
  // The workers hold references to the locals above, so all must be joined before the function
  // returns.
  for (std::thread& t : workers)
    t.join();
  return results;
}

std::string preflight_a1b_command(const std::string& pdf_path) {
  std::string class_path;
  for (const char* jar : {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging",
                          "javax.activation", "jaxb-api"}) {
    // Each jar is checked before it joins the class path, and the first unreadable one ends the
    // search with an empty command. Callers must test for that before running it.
    const std::string path = std::string("/usr/share/java/") + jar + ".jar";
    if (access(path.c_str(), R_OK) != 0) {
      ADD_FAILURE() << path << " is missing; run scripts/install-deps.sh";
      return std::string();
    }
    class_path += (class_path.empty() ? "" : ":") + path;
  }
  return "java -cp " + shell_quote(class_path) + " org.apache.pdfbox.preflight.Validator_A1b " +
         shell_quote(pdf_path);
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

bool require_tool(const std::string& tool) {
  // The shell's own lookup is asked, so the answer holds for the same PATH that run_command will
  // use.
  auto r = run_command("command -v " + shell_quote(tool) + " >/dev/null 2>&1");
  if (r.exit_code != 0) {
    ADD_FAILURE() << "required tool '" << tool << "' is not installed; run scripts/install-deps.sh";
    return false;
  }
  return true;
}

std::string to_hex(const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first: byte 0x3f gives "3f". The unsigned pointer keeps bytes above 127
    // from giving a negative index.
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string to_hex(const std::string& bytes) { return to_hex(bytes.data(), bytes.size()); }

std::string from_hex(const std::string& hex) {
  std::string out;
  // Holds the first digit of a pair, or -1 when none is waiting. Skipped characters do not reset
  // it, so "4 8" gives the byte 0x48; an unpaired last digit is dropped.
  int acc = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (acc < 0) {
      acc = v;
    } else {
      out += static_cast<char>(acc << 4 | v);
      acc = -1;
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string postscript_encode(const std::string& filter, const std::string& data) {
  std::string dir = temp_dir();
  std::string in = dir + "/in.bin", out = dir + "/out.bin";
  write_file(in, data);
  // The program copies the input through the filter in blocks of 65536 bytes. readstring leaves
  // the bytes read and a flag that is false at the end of the file; the block is written before
  // the flag is tested, so the last short block is not lost. Closing the output filter makes the
  // encoder write its remaining data. -dNOSAFER is needed for opening these files by path.
  std::string ps = "/i (" + in + ") (r) file def /o (" + out + ") (w) file " + filter +
                   " filter def /b 65536 string def "
                   "{ i b readstring exch o exch writestring not {exit} if } loop "
                   "o closefile i closefile";
  auto r = run_command("gs -q -dNOSAFER -dBATCH -dNODISPLAY -c " + shell_quote(ps), true);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "gs failed for " << filter << ": " << r.out;
    return std::string();
  }
  return read_file(out);
}

std::vector<std::vector<double>> run_transicc(const std::string& flags,
                                              const std::vector<std::vector<double>>& rows) {
  static int counter = 0;
  const std::string in = temp_dir() + "/transicc" + std::to_string(++counter) + ".txt";
  std::ostringstream text;
  // Seventeen significant digits are enough for a double to be read back unchanged.
  text.precision(17);
  for (const auto& row : rows) {
    for (double x : row)
      text << x << ' ';
    text << '\n';
  }
  write_file(in, text.str());
  auto r = run_command("transicc -n " + flags + " < " + shell_quote(in) + " 2>/dev/null");
  std::vector<std::vector<double>> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream numbers(line);
    std::vector<double> row;
    // Reading stops at the first word that is not a number, and lines that yield no number are
    // left out of the rows.
    for (double x; numbers >> x;)
      row.push_back(x);
    if (!row.empty()) out.push_back(row);
  }
  // The row count is checked as well as the exit status, since callers pair the results with their
  // inputs by position.
  if (r.exit_code != 0 || out.size() != rows.size()) {
    ADD_FAILURE() << "transicc " << flags << " gave " << out.size() << " rows for " << rows.size()
                  << " (exit " << r.exit_code << ")";
    return {};
  }
  return out;
}

std::vector<std::string> corpus_files(const std::string& folder, const std::string& extension) {
  std::vector<std::string> files;
  std::string root = corpus_dir();
  if (root.empty()) return files;
  fs::path dir = fs::path(root) / folder;
  if (!fs::is_directory(dir)) return files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension))
      files.push_back(e.path().string());
  }
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

void fix_clock() { varnel::set_test_clock(kFixedClock, kFixedClockOffset); }

namespace {

struct FixedClockEnvironment : testing::Environment {
  void SetUp() override { fix_clock(); }
};

// The initialiser runs before main, so the environment is registered without help from the test
// programs. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const fixed_clock_environment =
    testing::AddGlobalTestEnvironment(new FixedClockEnvironment);

} // namespace

std::string deflate_data(const std::string& data, int level) {
  // compressBound gives the worst-case size, so the buffer is large enough at any level. compress2
  // replaces n with the size actually used, and the string is then cut to it.
  uLongf n = compressBound(uLong(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                      reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level),
            Z_OK);
  out.resize(n);
  return out;
}

std::string render_page_ppm(const std::string& pdf_path, int dpi) {
  // With -singlefile pdftoppm adds only the extension to this base name, no page number, so the
  // result is known to be page.ppm.
  std::string base = temp_dir() + "/page";
  auto r = run_command("pdftoppm -f 1 -l 1 -singlefile -r " + std::to_string(dpi) + " " +
                           shell_quote(pdf_path) + " " + shell_quote(base),
                       true);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "pdftoppm failed: " << r.out;
    return std::string();
  }
  return read_file(base + ".ppm");
}

std::string render_pages_command(const std::string& pdf_path, int dpi) {
  return "pdftoppm -r " + std::to_string(dpi) + " " + shell_quote(pdf_path) + " 2>/dev/null";
}

namespace {

// One binary PPM of a stream at pos: its size and where its samples start; false at the end
// or for anything else.
bool next_ppm(const std::string& s, size_t& pos, int& w, int& h, size_t& samples) {
  if (pos + 2 > s.size() || s.compare(pos, 2, "P6") != 0) return false;
  size_t p = pos + 2;
  int fields[3];
  for (int& f : fields) {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
      ++p;
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return false;
    f = 0;
    // The limit stops a long run of digits before the int can overflow: a field ends up at 9999999
    // at most.
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])) && f < 1000000)
      f = f * 10 + (s[p++] - '0');
  }
  // Only a maximum of 255 is accepted, which means one byte per sample and three per pixel.
  if (fields[2] != 255 || p >= s.size()) return false;
  w = fields[0];
  h = fields[1];
  // Exactly one separator byte follows the maximum; skipping more could eat samples that look like
  // white space. For "P6\n2 1\n255\n" p is 10, the samples start at 11 and, with 6 bytes of them,
  // the next page starts at 17.
  samples = p + 1;
  const size_t bytes = size_t(w) * size_t(h) * 3;
  if (samples + bytes > s.size()) return false;
  pos = samples + bytes;
  return true;
}

} // namespace

bool ppm_pages_match(const std::string& a, const std::string& b, int max_difference) {
  size_t pa = 0, pb = 0;
  int pages = 0;
  for (;;) {
    int wa, ha, wb, hb;
    size_t sa, sb;
    const bool more_a = next_ppm(a, pa, wa, ha, sa), more_b = next_ppm(b, pb, wb, hb, sb);
    // Both streams must run out together, after at least one page and at their very ends, so two
    // empty outputs or trailing bytes do not count as a match.
    if (!more_a || !more_b)
      return more_a == more_b && pages > 0 && pa == a.size() && pb == b.size();
    if (wa != wb || ha != hb) return false;
    // The samples go through uint8_t because char may be signed: 127 and 128 must differ by 1, not
    // by 255.
    for (size_t i = 0, n = size_t(wa) * size_t(ha) * 3; i < n; ++i)
      if (std::abs(int(uint8_t(a[sa + i])) - int(uint8_t(b[sb + i]))) > max_difference)
        return false;
    ++pages;
  }
}

// As weak symbols these are null in a program without the leak sanitizer, so they are tested
// before each call.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

locale_t decimal_comma_locale() {
  // A static initialiser runs once even when several threads arrive together, and a failed
  // attempt, 0, is kept too. The exit status of localedef is not consulted; newlocale decides
  // whether the locale is usable.
  static locale_t de = [] {
    const std::string dir = temp_dir();
    run_command("localedef -i de_DE -f UTF-8 " + shell_quote(dir + "/de_DE.UTF-8") +
                " 2>/dev/null");
    // The C library keeps the search path it parses from LOCPATH for good: not a leak of ours.
    if (__lsan_disable) __lsan_disable();
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    unsetenv("LOCPATH");
    if (__lsan_enable) __lsan_enable();
    return l;
  }();
  return de;
}

// Runs a Python expression over the file's qpdf JSON: objs maps "N 0 R" to values, cat is
// the catalog.
std::string qpdf_json_query(const std::string& pdf, const std::string& expression) {
  const std::string script = vtest::temp_dir() + "/qpdf_query.py";
  // Keys such as "obj:3 0 R" lose their first four characters, which leaves the form that
  // references have as values. Objects without a plain value, such as streams, map to None. Sorted
  // keys keep the printed text stable for comparison.
  vtest::write_file(script,
                    "import json, sys\n"
                    "j = json.load(open(sys.argv[1]))['qpdf'][1]\n"
                    "objs = {k[4:]: v.get('value') for k, v in j.items() if k.startswith('obj:')}\n"
                    "cat = objs[j['trailer']['value']['/Root']]\n"
                    "def R(v): return objs[v] if isinstance(v, str) and v.endswith(' R') else v\n"
                    "print(json.dumps(eval(sys.argv[2]), sort_keys=True))\n");
  // The JSON is written beside the PDF, so that folder must be writable.
  const std::string json = pdf + ".json";
  vtest::run_command("qpdf --json=2 " + vtest::shell_quote(pdf) + " > " + vtest::shell_quote(json));
  // Standard error is merged, so a failing expression returns Python's message in place of a
  // result. The text ends with the newline that print adds.
  auto r = vtest::run_command("python3 " + script + " " + vtest::shell_quote(json) + " " +
                              vtest::shell_quote(expression) + " 2>&1");
  return r.out;
}

} // namespace vtest
