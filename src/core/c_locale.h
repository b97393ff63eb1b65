// Locale-independent text conversion of numbers. The host may have switched the process
// locale (a decimal comma, digit grouping); every number the library writes as text or reads
// from text goes through these, which always use the C conventions.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace varnel {

// vsnprintf under the C locale (decimal point '.', no grouping), whatever the calling thread's
// or the process's locale is.
int c_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int c_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// strtod under the C locale.
double c_strtod(const char* text, char** end);

} // namespace varnel
