// Shared helpers for the tests: paths, the corpus, running outside tools.
#pragma once

#include <cstddef>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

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

// Every file in a corpus folder (sorted), filtered by extension (e.g. ".pdf").
std::vector<std::string> corpus_files(const std::string& folder, const std::string& extension);

// A classic PDF file of the given objects, numbered from 1 (each text is what goes between
// "N 0 obj" and "endobj"), with a cross-reference table and a trailer whose /Root is 1 0 R.
std::string make_pdf(const std::vector<std::string>& objects);

// A stream object's text: the dictionary entries (without << >>), /Length added, the data.
std::string stream_object(const std::string& entries, const std::string& data);

// The first page rendered by pdftoppm as a binary PPM at the resolution (empty on failure).
std::string render_page_ppm(const std::string& pdf_path, int dpi);

} // namespace vtest
