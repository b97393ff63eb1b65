/* A plain C host of the shared library: builds a callback table from the public header and
 * prints what the exports return for paths and option lists, one "name result" line each.
 * Debug text the library sends is printed as "debug: ..." lines.
 *
 *   chost_return_codes [PDF NOT_A_PDF]   with the two files, also the codes of reading them */
#include <stdio.h>
#include <string.h>

#include "varnel.h"

static void on_debug(const char* text) { printf("debug: %s", text); }

static char16_t wide[2048];

/* n copies of unit, NUL-terminated, in the shared buffer. */
static const char16_t* repeat(char16_t unit, int n) {
  for (int i = 0; i < n; ++i)
    wide[i] = unit;
  wide[n] = 0;
  return wide;
}

int main(int argc, char** argv) {
  VARNEL_CALLBACKS cb;
  memset(&cb, 0, sizeof cb);
  cb.on_debug_text = on_debug;
  if (sizeof cb != 128) return 2;

  printf("LinearizePDFW-780 %d\n", LinearizePDFW(repeat('a', 780), u"out.pdf", ""));
  printf("SplitPDFW-wide %d\n", SplitPDFW(repeat(0x800, 390), u"out.pdf", "", 0, 1));
  printf("SplitPDFExW-output %d\n", SplitPDFExW(u"in.pdf", repeat('a', 780), "", 0, 0, 0, NULL));

  const char* items[] = {"OwnerPasswrd:hunter2", "ColorImages:JPEG2000:50", "Linearize"};
  printf("SaveVarnel %d\n",
         SaveVarnel(&cb, "/nonexistent/in.pdf", "/nonexistent/out.pdf", "", 3, items));
  if (argc == 3) {
    printf("SaveVarnel-unwritable %d\n",
           SaveVarnel(&cb, argv[1], "/nonexistent/out.pdf", "", 0, NULL));
    printf("SaveVarnel-unparsable %d\n",
           SaveVarnel(&cb, argv[2], "/nonexistent/out.pdf", "", 0, NULL));
  }
  return 0;
}
