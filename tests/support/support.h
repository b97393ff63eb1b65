// Shared helpers for the tests: paths, the corpus, running outside tools.
#pragma once

#include <cstddef>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

#include "support/pdf_files.h"

namespace vtest {

// The project's source tree and build tree.
std::string source_dir();
std::string binary_dir();

// ../shared/corpus beside the project (the real files); empty when it is not there.
std::string corpus_dir();

// A fresh, empty directory for one test's files, removed at process exit. Safe to call from
// several threads once the first call has returned.
std::string temp_dir();

struct CommandResult {
  int exit_code = -1; // the process's exit status, or -1 when it did not exit normally
  std::string out;    // standard output (standard error too when merged)
};

// Runs a shell command; standard error is merged into the output when merge_stderr is set.
CommandResult run_command(const std::string& command, bool merge_stderr = false);

// Runs the commands as run_command does, up to `jobs` at a time; the results in order.
std::vector<CommandResult> run_commands(const std::vector<std::string>& commands, int jobs = 4);

// The command that validates a file with PDFBox Preflight as PDF/A-1b (Debian's
// libpdfbox2-java with the libactivation-java and libjaxb-api-java jars): exit status 0 for a
// valid file. Empty, with a test failure, when a jar is missing.
std::string preflight_a1b_command(const std::string& pdf_path);

// Quotes a path or argument for the shell.
std::string shell_quote(const std::string& s);

// Fails the current test with a clear message when the tool is not on PATH.
// Returns whether it is there, so a test can return early.
bool require_tool(const std::string& tool);

// Lower-case hexadecimal of bytes, and bytes from hexadecimal (other characters are skipped).
std::string to_hex(const void* data, size_t n);
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

// Builds a T in place, runs setup on it, runs its destructor and reports whether its storage
// is all zero afterwards (for types that wipe secrets when they are freed).
template <typename T, typename Setup> bool wiped_after_destruction(Setup setup) {
  alignas(T) unsigned char storage[sizeof(T)];
  T* obj = new (storage) T;
  setup(*obj);
  obj->~T();
  for (unsigned char b : storage)
    if (b != 0) return false;
  return true;
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// The de_DE.UTF-8 locale (decimal comma), built once from the system's locale sources with
// localedef into a temporary folder and kept for the process; 0 when it cannot be made. Tests
// switch their thread to it with uselocale and back.
locale_t decimal_comma_locale();

// Runs data through a PostScript encode filter of ghostscript: filter is the PostScript that
// goes before `filter`, e.g. "/LZWEncode" or "0 /RunLengthEncode". Returns the encoded bytes
// (empty, with a test failure, when gs fails).
std::string postscript_encode(const std::string& filter, const std::string& data);

// Runs Little CMS's transicc (terse) with the flags, e.g. "-t1 -i'*sRGB' -o'*Gray22' -b", on
// one colour a row in transicc's units (RGB and grey 0-255, CMYK 0-100, Lab as it is), and
// returns one row of numbers per colour (empty, with a test failure, when it fails).
std::vector<std::vector<double>> run_transicc(const std::string& flags,
                                              const std::vector<std::vector<double>>& rows);

// Every test program runs with the library's clock fixed at 2024-03-01T05:00:00+05:30 (its
// test hook; the modification stamp of every write reads it), so that two writes of one input
// give the same bytes. A test that sets or clears the clock calls fix_clock() when it ends.
inline constexpr long long kFixedClock = 1709249400;
inline constexpr int kFixedClockOffset = 5 * 3600 + 1800;
void fix_clock();

// The bytes compressed by zlib (a Flate stream's data) at the level.
std::string deflate_data(const std::string& data, int level = 9);

// Every file in a corpus folder (sorted), filtered by extension (e.g. ".pdf").
std::vector<std::string> corpus_files(const std::string& folder, const std::string& extension);

// The first page rendered by pdftoppm as a binary PPM at the resolution (empty on failure).
std::string render_page_ppm(const std::string& pdf_path, int dpi);
// The command writing every page of the file rendered by pdftoppm at the resolution to its
// standard output, one binary PPM after another (pdftoppm's messages dropped).
std::string render_pages_command(const std::string& pdf_path, int dpi);
// True when two such streams hold the same number of pages of the same sizes whose samples
// differ by at most max_difference (0 to 255); colour-managed drawing of the same content may
// differ by a few levels.
bool ppm_pages_match(const std::string& a, const std::string& b, int max_difference);

// Runs a Python expression over the file's qpdf JSON (qpdf --json=2) and returns what it
// prints: objs maps "N 0 R" to values, cat is the catalog, R(v) follows a reference.
std::string qpdf_json_query(const std::string& pdf, const std::string& expression);

} // namespace vtest
