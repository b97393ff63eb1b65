/* A plain C host that rewrites files with SaveVarnel option lists and prints "case result" for
 * each; the test that runs it checks the files written with outside tools.
 *
 *   chost_save_options PLAIN.pdf ENCRYPTED.pdf OWNER_PASSWORD OUTDIR
 *
 * ENCRYPTED.pdf opens with the empty user password; OWNER_PASSWORD is its owner password. */
#include <stdio.h>
#include <string.h>

#include "varnel.h"

static char owner_item[300];

static int save(const char* name, const char* input, const char* outdir, int n,
                const char** items) {
  char output[1024];
  snprintf(output, sizeof output, "%s/%s.pdf", outdir, name);
  VARNEL_CALLBACKS cb;
  memset(&cb, 0, sizeof cb);
  int rc = SaveVarnel(&cb, input, output, "", n, items);
  printf("%s %d\n", name, rc);
  return rc;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* plain = argv[1];
  const char* encrypted = argv[2];
  const char* outdir = argv[4];
  snprintf(owner_item, sizeof owner_item, "OwnerPassword:%s", argv[3]);

  const char* xref[] = {"XRef"};
  const char* compress[] = {"CompressObjects"};
  const char* aes[] = {"Sec128AES", "Permissions:-3904"};
  const char* pdf14[] = {"PDF14", "XRef"};
  const char* magic[] = {"MagicComment:varnel-host"};
  const char* nosec[] = {"NoSec", owner_item};
  const char* keep[] = {owner_item};
  save("xref", plain, outdir, 1, xref);
  save("compress", plain, outdir, 1, compress);
  save("aes", plain, outdir, 2, aes);
  save("pdf14", plain, outdir, 2, pdf14);
  save("magic", plain, outdir, 1, magic);
  save("nosec", encrypted, outdir, 2, nosec);
  save("keep", encrypted, outdir, 1, keep);
  save("no-owner", encrypted, outdir, 0, NULL);
  return 0;
}
