// The nine exported functions. No exception crosses this boundary: every export runs its work
// through run_guarded, which turns whatever escapes into a return code and frees the operand
// stack.
#include "varnel.h"

#include <cstddef>
#include <cstring>

#include "api/callbacks.h"
#include "api/drivers.h"
#include "api/export_guard.h"
#include "api/options.h"
#include "api/paths.h"
#include "core/debug.h"
#include "core/errors.h"

// Each export turns its C arguments into one driver call and hands back that driver's result. The
// callback table is installed before the driver starts; the linearise and split exports take no
// table, so they share two helpers that pass a null one. The W variants convert both paths to
// UTF-8 and then join the same helpers as the A variants. Only SaveVarnel reads an option list,
// which also decides the driver it runs. These assertions stop the build if the table's layout
// shifts, because hosts fill it by the published layout.
static_assert(sizeof(VARNEL_CALLBACKS) == 128,
              "the callback table layout is part of the interface");
// The total size would not notice two members of equal size changing places, so the offsets are
// pinned as well.
static_assert(offsetof(VARNEL_CALLBACKS, ext_tag) == 64 &&
                  offsetof(VARNEL_CALLBACKS, file_read) == 72 &&
                  offsetof(VARNEL_CALLBACKS, file_length) == 104 &&
                  offsetof(VARNEL_CALLBACKS, file_close) == 120,
              "the callback table layout is part of the interface");

namespace {

using namespace varnel;

// Converted paths of a W export, one buffer each.
struct WidePaths {
  // The drivers get pointers into these arrays, so the object must live until the driver returns.
  char input[kPathBufferBytes];
  char output[kPathBufferBytes];
  // Input first; false when either does not convert.
  bool convert(const char16_t* in, const char16_t* out) {
    // A failed input path skips the output conversion and leaves that buffer uninitialised, so
    // neither buffer may be used after false.
    return utf16_to_utf8_path(input, in) && utf16_to_utf8_path(output, out);
  }
};

// Returned by a W export when a path does not convert.
constexpr int kPathNotConverted = 1;

// With null options the driver keeps the current debug word, so one set by an earlier call still
// applies.
int linearize(const char* input, const char* output, const char* password) {
  install_callbacks(nullptr);
  return linearize_file(input, output, password, nullptr);
}

int split(const char* input, const char* output, const char* password, int64_t max_part_size,
          int max_pages, const char* page_list) {
  install_callbacks(nullptr);
  return split_file(input, output, password, max_part_size, max_pages, page_list, nullptr);
}

} // namespace

extern "C" {

// Reporting is Print here because check_pdfa_file lets its failures escape, while the other
// drivers print what they catch themselves.
VARNEL_API int CheckPDFA(const VARNEL_CALLBACKS* callbacks, const char* input, const char* password,
                         int conformance) {
  return run_guarded(
      [&] {
        // The retag bits are cleared for a check: an argument of kConformanceRetag alone gives the
        // word 0. SavePDFA passes its word on whole.
        set_debug_word(static_cast<uint32_t>(conformance) & ~kConformanceRetag);
        install_callbacks(callbacks);
        return check_pdfa_file(input, password);
      },
      ExceptionReport::Print);
}

VARNEL_API int SavePDFA(const VARNEL_CALLBACKS* callbacks, const char* input, const char* output,
                        const char* password, int conformance) {
  return run_guarded(
      [&] {
        install_callbacks(callbacks);
        return convert_to_pdfa_file(input, output, password, conformance, nullptr);
      },
      ExceptionReport::Quiet);
}

VARNEL_API int LinearizePDFA(const char* input, const char* output, const char* password) {
  return run_guarded([&] { return linearize(input, output, password); }, ExceptionReport::Quiet);
}

VARNEL_API int LinearizePDFW(const char16_t* input, const char16_t* output, const char* password) {
  return run_guarded(
      [&] {
        WidePaths paths;
        // Leaves before callbacks are installed or a file is opened; 1 differs from the drivers'
        // own 0, -1 and 3.
        if (!paths.convert(input, output)) return kPathNotConverted;
        return linearize(paths.input, paths.output, password);
      },
      ExceptionReport::Quiet);
}

VARNEL_API int SplitPDFA(const char* input, const char* output, const char* password,
                         int64_t max_part_size, int max_pages) {
  return run_guarded(
      [&] { return split(input, output, password, max_part_size, max_pages, nullptr); },
      ExceptionReport::Quiet);
}

VARNEL_API int SplitPDFW(const char16_t* input, const char16_t* output, const char* password,
                         int64_t max_part_size, int max_pages) {
  return run_guarded(
      [&] {
        WidePaths paths;
        if (!paths.convert(input, output)) return kPathNotConverted;
        return split(paths.input, paths.output, password, max_part_size, max_pages, nullptr);
      },
      ExceptionReport::Quiet);
}

VARNEL_API int SplitPDFExA(const char* input, const char* output, const char* password,
                           int64_t max_part_size, int max_pages, int argc, const char** argv) {
  return run_guarded(
      [&] {
        // The page list is built before split is entered, thus before the callbacks are reset, but
        // still under the guard, so a throw becomes a return code.
        return split(input, output, password, max_part_size, max_pages,
                     split_ex_page_list(argc, argv));
      },
      ExceptionReport::Quiet);
}

VARNEL_API int SplitPDFExW(const char16_t* input, const char16_t* output, const char* password,
                           int64_t max_part_size, int max_pages, int argc, const char** argv) {
  return run_guarded(
      [&] {
        WidePaths paths;
        if (!paths.convert(input, output)) return kPathNotConverted;
        return split(paths.input, paths.output, password, max_part_size, max_pages,
                     split_ex_page_list(argc, argv));
      },
      ExceptionReport::Quiet);
}

VARNEL_API int SaveVarnel(const VARNEL_CALLBACKS* callbacks, const char* input, const char* output,
                          const char* password, int item_count, const char** items) {
  return run_guarded(
      [&] {
        // Installed first so that the host's table is already in place while the options are
        // parsed.
        install_callbacks(callbacks);
        VARNEL_OPTIONS options;
        parse_options(options, item_count, items);
        switch (select_operation(options)) {
        case Operation::ConvertToPDFA:
          return convert_to_pdfa_file(input, output, password, options.conformance, &options);
        case Operation::Linearize:
          return linearize_file(input, output, password, &options);
        case Operation::Split:
          return split_file(input, output, password, options.split_size, options.split_pages,
                            options.split_list, &options);
        // Leaves the switch for the plain rewrite below, which also takes any value without a
        // case, so every path returns a result.
        case Operation::Optimize:
          break;
        }
        return optimize_file(input, output, password, &options);
      },
      ExceptionReport::Quiet);
}

} // extern "C"
