#include "core/c_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace varnel {

namespace {

// The C locale object, made once; null when it cannot be made (the formatting then runs in
// whatever locale is current, which is the C locale unless the host changed it).
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
  CLocaleScope() {
    locale_t c = c_locale();
    previous_ = c ? uselocale(c) : static_cast<locale_t>(0);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
  locale_t previous_;
};

} // namespace

int c_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  CLocaleScope scope;
  return std::vsnprintf(buffer, size, format, args);
}

int c_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = c_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

double c_strtod(const char* text, char** end) {
  CLocaleScope scope;
  return std::strtod(text, end);
}

} // namespace varnel
