/* varnel: runs one export of libvarnel from the command line and prints what it reports.
 *
 *   varnel save IN OUT [ITEM...]        SaveVarnel with an option list
 *   varnel check IN CONFORMANCE          CheckPDFA (conformance word, decimal or 0x hex)
 *   varnel pdfa IN OUT CONFORMANCE       SavePDFA
 *   varnel linearize IN OUT              LinearizePDFA
 *   varnel split IN OUT MAXBYTES MAXPAGES
 *   varnel splitex IN OUT MAXBYTES MAXPAGES [slLIST]
 *
 * The password is taken from the VARNEL_PASSWORD_FILE file (first line) when set; the host's
 * colour profiles are the files VARNEL_RGB_PROFILE (RGB) and VARNEL_CMYK_PROFILE (full and basic
 * CMYK) name, none when unset; debug, log and conformance messages go to standard error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varnel.h"

static const char* code_name(int rc) {
  static const char* const names[] = {
      "???",        "ENCRYPTED",       "INVALIDFONT",    "IOERROR",      "LIMITCHECK",
      "RANGECHECK", "STACKOVERFLOW",   "STACKUNDERFLOW", "SYNTAXERROR",  "TYPECHECK",
      "UNDEFINED",  "UNDEFINEDRESULT", "UNMATCHEDMARK",  "ABORT_ON_XFA", "ACCESS_RIGHTS"};
  if (rc == 0) return "OK";
  if (rc == -1) return "FAILED (not written, not opened or not conforming)";
  if (rc >= 1 && rc <= 14) return names[rc];
  return "???";
}

static void on_debug(const char* text) { fprintf(stderr, "%s", text); }
/* Log lines arrive in pieces ("INFO:    '", the text, "'\n"): printed as they come. */
static void on_log(const char* text) { fprintf(stderr, "%s", text); }
static void on_progress(int done, int total) {
  if (done == total) fprintf(stderr, "progress: %d of %d pages\n", done, total);
}

/* 0 asks for the RGB profile, 1 and 2 for the full and the basic CMYK profile. */
static char* profile_path(int which) {
  const char* path = getenv(which == 0 ? "VARNEL_RGB_PROFILE" : "VARNEL_CMYK_PROFILE");
  if (which < 0 || which > 2 || !path || !*path) return NULL;
  return (char*)path;
}

static const char* severity(unsigned flags) {
  if (flags & 0x10) return "note";
  if ((flags & 0x03) == 0x03) return "fixed";
  if (flags & 0x01) return "fixable";
  return "error";
}

static const char* element_kind(int kind) {
  switch (kind) {
  case 1:
    return "text";
  case 2:
    return "path";
  case 3:
    return "image";
  case 6:
    return "form";
  case 11:
    return "place";
  case 12:
    return "container";
  case 16:
    return "shading";
  default:
    return "element";
  }
}

/* One line per message: severity and number, where it is, then its texts. */
static void on_check_message(CHECKMSG* msg) {
  fprintf(stderr, "check: %s %d", severity(msg->flags), msg->code);
  if (msg->page >= 0) fprintf(stderr, " page %d", msg->page + 1);
  if (msg->element >= 0) fprintf(stderr, " %s %d", element_kind(msg->element_kind), msg->element);
  if (msg->object > 0) fprintf(stderr, " object %d %d", msg->object, msg->generation);
  for (int i = 0; i < 4; ++i)
    if (msg->text[i]) fprintf(stderr, " \"%s\"", msg->text[i]);
  fprintf(stderr, "\n");
}

static char password[1024];

static const char* read_password(void) {
  const char* path = getenv("VARNEL_PASSWORD_FILE");
  if (!path) return "";
  FILE* f = fopen(path, "r");
  if (!f) return "";
  if (!fgets(password, sizeof password, f)) password[0] = 0;
  fclose(f);
  password[strcspn(password, "\r\n")] = 0;
  return password;
}

static int usage(void) {
  fprintf(stderr, "usage: varnel save IN OUT [ITEM...]\n"
                  "       varnel check IN CONFORMANCE\n"
                  "       varnel pdfa IN OUT CONFORMANCE\n"
                  "       varnel linearize IN OUT\n"
                  "       varnel split IN OUT MAXBYTES MAXPAGES\n"
                  "       varnel splitex IN OUT MAXBYTES MAXPAGES [slLIST]\n");
  return 2;
}

int main(int argc, char** argv) {
  VARNEL_CALLBACKS cb;
  memset(&cb, 0, sizeof cb);
  cb.on_debug_text = on_debug;
  cb.on_log_text = on_log;
  cb.on_progress = on_progress;
  cb.on_check_message = on_check_message;
  cb.get_profile_path = profile_path;
  if (argc < 3) return usage();
  const char* cmd = argv[1];
  const char* pw = read_password();
  int rc;
  if (!strcmp(cmd, "save") && argc >= 4) {
    rc = SaveVarnel(&cb, argv[2], argv[3], pw, argc - 4, (const char**)argv + 4);
  } else if (!strcmp(cmd, "check") && argc == 4) {
    rc = CheckPDFA(&cb, argv[2], pw, (int)strtol(argv[3], NULL, 0));
  } else if (!strcmp(cmd, "pdfa") && argc == 5) {
    rc = SavePDFA(&cb, argv[2], argv[3], pw, (int)strtol(argv[4], NULL, 0));
  } else if (!strcmp(cmd, "linearize") && argc == 4) {
    rc = LinearizePDFA(argv[2], argv[3], pw);
  } else if (!strcmp(cmd, "split") && argc == 6) {
    rc = SplitPDFA(argv[2], argv[3], pw, strtoll(argv[4], NULL, 10), atoi(argv[5]));
  } else if (!strcmp(cmd, "splitex") && (argc == 6 || argc == 7)) {
    rc = SplitPDFExA(argv[2], argv[3], pw, strtoll(argv[4], NULL, 10), atoi(argv[5]), argc - 6,
                     (const char**)argv + 6);
  } else {
    return usage();
  }
  printf("%d %s\n", rc, code_name(rc));
  return rc == 0 ? 0 : 1;
}
