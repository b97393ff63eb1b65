// The operation drivers: each runs one operation on one document from opening to deletion,
// catches what the engine throws, prints it as "Exception: %s\n" and returns its code.
//
// Files: an input or output that cannot be opened, and an output that cannot be written, is
// logged (through the host's log callback) with its path and the system's reason. An output
// is created, or an existing one truncated, only when the first bytes are written to it; an
// operation that fails with a caught code removes every output file it created (never one
// that existed before the call).
#pragma once

#include <cstdint>

#include "api/options.h"

namespace varnel {

// Results besides the caught codes.
inline constexpr int kDriverDone = 0;
inline constexpr int kOutputNotOpened = -1; // also: conversion input not opened, errors left
inline constexpr int kInputNotOpened = 3;   // plain, linearise and split drivers

// Plain rewrite: 0 written, 3 input not opened, -1 output not opened (also when the output
// path names the input file), or a caught code. Sets the debug word from options.debug.
int optimize_file(const char* input, const char* output, const char* password,
                  const VARNEL_OPTIONS* options);

// Linearised rewrite (options may be null; the debug word is left as it is): 0 written, 3
// input not opened, -1 output not opened (also when the output path names the input file),
// or a caught code.
int linearize_file(const char* input, const char* output, const char* password,
                   const VARNEL_OPTIONS* options);

// Splitting into linearised parts named output + ".%04d.pdf" (from 1): 0 written, -1 when a
// part of one page is over max_size, 3 input not opened, RANGECHECK when the page list
// selects no page, or a caught code. Every part is written from one opened document, brought
// back to its state as read after each part; the input is opened afresh only when that is not
// possible (options that changed the document in memory).
int split_file(const char* input, const char* output, const char* password, int64_t max_size,
               int max_pages, const char* page_list, const VARNEL_OPTIONS* options);

// Conversion to the conformance target of the word (options may be null): 0 written with no
// error left; -1 input or output not opened, or errors left after the repairs; or a caught
// code. Sets the debug word to the whole word. The file written is the repaired document,
// checked again: the result is that of the re-check.
int convert_to_pdfa_file(const char* input, const char* output, const char* password,
                         int32_t conformance, const VARNEL_OPTIONS* options);

// The check of CheckPDFA after the debug word and the callbacks are set: 0 conforms, -1 does
// not conform or the input cannot be opened. Failures are thrown (the export prints them).
// While the check framework's rule passes are not built, the check logs a warning naming what
// it did not check, and a file without findings is not declared conforming: UNDEFINED is
// thrown instead.
int check_pdfa_file(const char* input, const char* password);

} // namespace varnel
