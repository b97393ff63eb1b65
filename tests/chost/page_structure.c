/* A plain C host that rewrites a file with ReTag and logs every call of its page-structure
 * callback, one line each: the page index, then "null" when the program pointer is null.
 * Page 0 gets the program "0 5" (its first string a paragraph), every other page none.
 *
 *   chost_page_structure IN.pdf OUT.pdf */
#include <stdio.h>
#include <string.h>

#include "varnel.h"

static int program[] = {0, 5};

static int page_structure(int page, int** out) {
  printf("%d%s\n", page, out ? "" : " null");
  if (page < 0 || !out) return 0;
  if (page != 0) {
    *out = NULL;
    return 0;
  }
  *out = program;
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  VARNEL_CALLBACKS cb;
  memset(&cb, 0, sizeof cb);
  cb.get_page_structure = page_structure;
  const char* items[] = {"ReTag"};
  int rc = SaveVarnel(&cb, argv[1], argv[2], "", 1, items);
  printf("rc %d\n", rc);
  return 0;
}
