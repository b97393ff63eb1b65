// The nine exported functions. No exception crosses this boundary.
#include "varnel.h"

#include "core/errors.h"

static_assert(sizeof(VARNEL_CALLBACKS) == 128, "the callback table layout is part of the interface");

namespace {
// Operations whose drivers are not built yet answer UNDEFINED rather than pretend to succeed.
int not_built() { return UNDEFINED; }
}  // namespace

extern "C" {

VARNEL_API int CheckPDFA(const VARNEL_CALLBACKS*, const char*, const char*, int) {
  return not_built();
}
VARNEL_API int SavePDFA(const VARNEL_CALLBACKS*, const char*, const char*, const char*, int) {
  return not_built();
}
VARNEL_API int LinearizePDFA(const char*, const char*, const char*) { return not_built(); }
VARNEL_API int LinearizePDFW(const char16_t*, const char16_t*, const char*) { return not_built(); }
VARNEL_API int SplitPDFA(const char*, const char*, const char*, int64_t, int) {
  return not_built();
}
VARNEL_API int SplitPDFW(const char16_t*, const char16_t*, const char*, int64_t, int) {
  return not_built();
}
VARNEL_API int SplitPDFExA(const char*, const char*, const char*, int64_t, int, int,
                           const char**) {
  return not_built();
}
VARNEL_API int SplitPDFExW(const char16_t*, const char16_t*, const char*, int64_t, int, int,
                           const char**) {
  return not_built();
}
VARNEL_API int SaveVarnel(const VARNEL_CALLBACKS*, const char*, const char*, const char*, int,
                          const char**) {
  return not_built();
}

}  // extern "C"
