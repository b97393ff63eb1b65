// A small driver for tests and benchmarks: opens a PDF file, applies an option list as the
// plain rewrite does and writes the file with the plain writer. Has no test-framework
// dependency, so the benchmark program can use it too.
#pragma once

#include <string>
#include <vector>

namespace vtest {

// Opens input with the password (also the user password of a newly encrypted output), reads
// the option items (plus the owner password and magic comment items of the second pass) and
// writes output. Returns 0, or the library's return code of the failure.
int rewrite_pdf(const std::string& input, const std::string& output,
                const std::vector<std::string>& options, const std::string& password = "");

// The same, written by the linearised writer.
int linearize_pdf(const std::string& input, const std::string& output,
                  const std::vector<std::string>& options, const std::string& password = "");

} // namespace vtest
