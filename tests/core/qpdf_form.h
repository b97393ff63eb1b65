// Values in the canonical one-line form that tests/support/qpdf_objects.py prints for qpdf's
// JSON, so that objects read here can be compared with qpdf's reading of the same file.
#pragma once

#include <map>
#include <string>

#include "core/values.h"

namespace coretest {

// The form of a value (references as R<num>,<gen>, streams as stream{...}). When objects is
// given, dictionary entries that refer to objects missing from it (or null in it) are left
// out, as qpdf leaves out entries whose value is a reference to nothing.
std::string qpdf_form(const varnel::PDFVALUE& v,
                      const std::map<std::string, std::string>* objects = nullptr);

// Runs qpdf --json on the file (with the password when given) and returns its objects by
// "num gen" and "trailer". Empty (with a test failure) when qpdf or the script fails.
std::map<std::string, std::string> qpdf_objects(const std::string& pdf,
                                                const std::string& password = "");

} // namespace coretest
