/* varnel: runs one export of libvarnel from the command line and prints what it reports.
 *
 *   varnel save IN OUT [ITEM...]        SaveVarnel with an option list
 *   varnel check IN CONFORMANCE          CheckPDFA (conformance word, decimal or 0x hex)
 *   varnel pdfa IN OUT CONFORMANCE       SavePDFA
 *   varnel linearize IN OUT              LinearizePDFA
 *   varnel split IN OUT MAXBYTES MAXPAGES
 *   varnel splitex IN OUT MAXBYTES MAXPAGES [slLIST]
 *
 * The password is taken from the VARNEL_PASSWORD_FILE file (first line) when set; a password file
 * that cannot be read, or that is empty, stops the tool before anything is written (exit 2).
 * The host's colour profiles are the files VARNEL_RGB_PROFILE (RGB) and VARNEL_CMYK_PROFILE
 * (full and basic CMYK) name, none when unset. CMap resource files are the PostScript CMaps of
 * Debian's poppler-data (/usr/share/poppler/cMap and its per-collection folders). Fonts to
 * embed are chosen from the request alone (see locate_font below) among the Debian font
 * packages that scripts/install-deps.sh installs. Debug, log and conformance messages go to
 * standard error. The page-structure programs of ReTag are read from the file
 * VARNEL_PAGE_STRUCTURE names: one line "PAGE: N N ..." per page (PAGE from 0, "#" starts a
 * comment); a page without a line has no program.
 */
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "check_print.h"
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

/* One line per message on standard error (see tools/check_print.h). */
static void on_check_message(CHECKMSG* msg) { print_check_message(stderr, msg); }

static const char kCMapRoot[] = "/usr/share/poppler/cMap";
static char cmap_path[4096];

static int is_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* The CMap file of that name, or null. The name comes from the PDF: one that could leave the
 * folder (a separator, a leading dot) is never looked up. */
static char* find_cmap(const char* name) {
  if (!name || !name[0] || name[0] == '.' || strchr(name, '/') || strchr(name, '\\') ||
      strlen(name) > 255)
    return NULL;
  snprintf(cmap_path, sizeof cmap_path, "%s/%s", kCMapRoot, name);
  if (is_file(cmap_path)) return cmap_path;
  DIR* dir = opendir(kCMapRoot);
  if (!dir) return NULL;
  char* found = NULL;
  for (struct dirent* e; !found && (e = readdir(dir));) {
    if (e->d_name[0] == '.') continue;
    snprintf(cmap_path, sizeof cmap_path, "%s/%s/%s", kCMapRoot, e->d_name, name);
    if (is_file(cmap_path)) found = cmap_path;
  }
  closedir(dir);
  return found;
}

/* Font files for embedding. Liberation is metric-compatible with Helvetica/Arial, Times and
 * Courier; DejaVu covers what Liberation lacks; the URW Symbol and Dingbats programs are PFB
 * copies of fonts-urw-base35's .t1 files made at build time (VARNEL_PFB_DIR); Droid Sans
 * Fallback serves the Chinese, Japanese and Korean CID collections. */
static const char kLiberationDir[] = "/usr/share/fonts/truetype/liberation2";
static const char kDejaVuDir[] = "/usr/share/fonts/truetype/dejavu";
static const char kDroidFallback[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
#ifndef VARNEL_PFB_DIR
#define VARNEL_PFB_DIR ""
#endif

enum { kSans, kSerif, kMono };

/* Case-insensitive search of needle in the first n bytes of text. */
static int has_word(const char* text, int n, const char* needle) {
  const int m = (int)strlen(needle);
  for (int i = 0; text && i + m <= n; ++i) {
    int j = 0;
    while (j < m && tolower((unsigned char)text[i + j]) == tolower((unsigned char)needle[j]))
      ++j;
    if (j == m) return 1;
  }
  return 0;
}

/* The name without a subset tag ("ABCDEF+"). */
static void plain_name(const FONTREQUEST* r, const char** name, int* n) {
  *name = r->base_font;
  *n = r->base_font_len;
  if (!*name) {
    *name = r->font_name;
    *n = r->font_name_len;
  }
  if (*name && *n > 7 && (*name)[6] == '+') {
    int tag = 1;
    for (int i = 0; i < 6; ++i)
      tag = tag && (*name)[i] >= 'A' && (*name)[i] <= 'Z';
    if (tag) {
      *name += 7;
      *n -= 7;
    }
  }
}

static int is_exact(const char* name, int n, const char* want) {
  return name && n == (int)strlen(want) && memcmp(name, want, (size_t)n) == 0;
}

static int text_is(const char* text, int n, const char* want) {
  return text && n == (int)strlen(want) && memcmp(text, want, (size_t)n) == 0;
}

static uint32_t get_u16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t get_u32(const uint8_t* p) { return get_u16(p) << 16 | get_u16(p + 2); }

/* Whether the TrueType file maps every Unicode value of the request (its Windows Unicode
 * format 4 cmap); a file that cannot be read covers nothing. Controls count as covered. */
static int covers_unicodes(const char* path, const FONTREQUEST* r) {
  if (!r->unicodes || r->unicode_count <= 0) return 1;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  static uint8_t data[1 << 22];
  const size_t size = fread(data, 1, sizeof data, f);
  fclose(f);
  if (size < 12) return 0;
  const uint32_t tables = get_u16(data + 4);
  uint32_t cmap = 0;
  for (uint32_t i = 0; i < tables && 12 + 16 * i + 16 <= size; ++i)
    if (!memcmp(data + 12 + 16 * i, "cmap", 4)) cmap = get_u32(data + 12 + 16 * i + 8);
  if (!cmap || cmap + 4 > size) return 0;
  uint32_t sub = 0;
  const uint32_t records = get_u16(data + cmap + 2);
  for (uint32_t i = 0; i < records && cmap + 4 + 8 * i + 8 <= size; ++i) {
    const uint8_t* rec = data + cmap + 4 + 8 * i;
    if (get_u16(rec) == 3 && get_u16(rec + 2) == 1) sub = cmap + get_u32(rec + 4);
  }
  if (!sub || sub + 14 > size || get_u16(data + sub) != 4) return 0;
  const uint32_t segs = get_u16(data + sub + 6) / 2;
  const uint32_t ends = sub + 14, starts = ends + 2 * segs + 2;
  if (starts + 2 * segs > size) return 0;
  for (int32_t k = 0; k < r->unicode_count; ++k) {
    const uint32_t u = r->unicodes[k];
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) continue;
    int found = 0;
    for (uint32_t s = 0; s < segs && !found; ++s)
      found = u <= get_u16(data + ends + 2 * s) && u >= get_u16(data + starts + 2 * s);
    if (!found) return 0;
  }
  return 1;
}

static int put_path(FONTREQUEST* r, const char* path) {
  if (!is_file(path) || r->path_buffer_size <= 0) return 0;
  snprintf(r->path_buffer, (size_t)r->path_buffer_size, "%s", path);
  return 1;
}

/* Chooses the font file for a font that is not embedded; none for Type 3 fonts. */
static void locate_font(void* request) {
  FONTREQUEST* r = (FONTREQUEST*)request;
  if (r->font_kind == 4) return;
  if (r->font_kind == 6 || r->font_kind == 7) {
    const char* o = r->cid_ordering;
    const int n = r->cid_ordering_len;
    if (text_is(r->cid_registry, r->cid_registry_len, "Adobe") &&
        (text_is(o, n, "GB1") || text_is(o, n, "CNS1") || text_is(o, n, "Japan1") ||
         text_is(o, n, "Korea1"))) {
      put_path(r, kDroidFallback);
      return;
    }
  }
  const char* name;
  int n;
  plain_name(r, &name, &n);
  char path[4096];
  if (is_exact(name, n, "Symbol") || is_exact(name, n, "ZapfDingbats") ||
      is_exact(name, n, "Dingbats")) {
    if (!VARNEL_PFB_DIR[0]) return;
    snprintf(path, sizeof path, "%s/%s", VARNEL_PFB_DIR,
             name[0] == 'S' ? "StandardSymbolsPS.pfb" : "D050000L.pfb");
    put_path(r, path);
    return;
  }
  const int flags = r->flags;
  int style = kSans;
  if (has_word(name, n, "Courier") || has_word(name, n, "Mono"))
    style = kMono;
  else if (has_word(name, n, "Times") || (has_word(name, n, "Serif") && !has_word(name, n, "Sans")))
    style = kSerif;
  else if (has_word(name, n, "Helvetica") || has_word(name, n, "Arial") ||
           has_word(name, n, "Sans"))
    style = kSans;
  else if (flags & 1)
    style = kMono;
  else if (flags & 2)
    style = kSerif;
  const int bold = has_word(name, n, "Bold") || has_word(name, n, "Black") ||
                   has_word(name, n, "Heavy") || has_word(name, n, "Semibold") ||
                   has_word(name, n, "Demi") || r->font_weight >= 600 || (flags & (1 << 18));
  const int italic = has_word(name, n, "Italic") || has_word(name, n, "Oblique") || (flags & 64);
  static const char* const families[] = {"Sans", "Serif", "Mono"};
  const char* face = bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? "Italic" : "Regular";
  snprintf(path, sizeof path, "%s/Liberation%s-%s.ttf", kLiberationDir, families[style], face);
  if (covers_unicodes(path, r) && put_path(r, path)) return;
  static const char* const dejavu[] = {"DejaVuSans", "DejaVuSerif", "DejaVuSansMono"};
  const char* slant = style == kSerif ? "Italic" : "Oblique";
  char dface[32];
  snprintf(dface, sizeof dface, "%s%s%s", bold || italic ? "-" : "", bold ? "Bold" : "",
           italic ? slant : "");
  snprintf(path, sizeof path, "%s/%s%s.ttf", kDejaVuDir, dejavu[style], dface);
  if (!put_path(r, path)) {
    snprintf(path, sizeof path, "%s/Liberation%s-%s.ttf", kLiberationDir, families[style], face);
    put_path(r, path);
  }
}

static char password[1024];

/* The password from the first line of the file VARNEL_PASSWORD_FILE names, "" when it is not
 * set. A file that cannot be read, or whose first line is empty, is an error (null after a
 * message): running on without the password would write an output open to anyone. */
static const char* read_password(void) {
  const char* path = getenv("VARNEL_PASSWORD_FILE");
  if (!path) return "";
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "varnel: cannot read password file %s: %s\n", path, strerror(errno));
    return NULL;
  }
  errno = 0;
  int got = fgets(password, sizeof password, f) != NULL;
  int err = ferror(f) ? (errno ? errno : EIO) : 0;
  fclose(f);
  if (err) {
    fprintf(stderr, "varnel: cannot read password file %s: %s\n", path, strerror(err));
    return NULL;
  }
  if (!got) password[0] = 0;
  password[strcspn(password, "\r\n")] = 0;
  if (!password[0]) {
    fprintf(stderr, "varnel: password file %s holds no password on its first line\n", path);
    return NULL;
  }
  return password;
}

/* The programs of the VARNEL_PAGE_STRUCTURE file, read at the first call, by page. */
typedef struct {
  int* ints;
  int count;
} PageProgram;
static PageProgram* programs;
static long program_pages;
static int programs_read;

/* Most pages a program file may describe: a page index above this is skipped. */
#define MAX_PROGRAM_PAGE 10000000L

static void read_programs(void) {
  programs_read = 1;
  const char* path = getenv("VARNEL_PAGE_STRUCTURE");
  if (!path || !*path) return;
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "varnel: cannot read the page structure file %s\n", path);
    return;
  }
  char* line = NULL;
  size_t cap = 0;
  while (getline(&line, &cap, f) >= 0) {
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    char* colon = strchr(line, ':');
    if (!colon) continue;
    *colon = 0;
    char* end;
    long page = strtol(line, &end, 10);
    if (end == line || page < 0 || page > MAX_PROGRAM_PAGE) continue;
    if (page >= program_pages) {
      long n = page + 1;
      PageProgram* grown = realloc(programs, (size_t)n * sizeof *programs);
      if (!grown) break;
      memset(grown + program_pages, 0, (size_t)(n - program_pages) * sizeof *programs);
      programs = grown;
      program_pages = n;
    }
    PageProgram* p = &programs[page];
    for (char* c = colon + 1;;) {
      long v = strtol(c, &end, 10);
      if (end == c) break;
      c = end;
      if (v < -2147483647L - 1 || v > 2147483647L) continue;
      int* grown = realloc(p->ints, (size_t)(p->count + 1) * sizeof(int));
      if (!grown) break;
      p->ints = grown;
      p->ints[p->count++] = (int)v;
    }
  }
  free(line);
  fclose(f);
}

static void free_programs(void) {
  for (long i = 0; i < program_pages; ++i)
    free(programs[i].ints);
  free(programs);
  programs = NULL;
  program_pages = 0;
  programs_read = 0;
}

static int page_structure(int page, int** program) {
  if (page < 0) {
    free_programs();
    return 0;
  }
  if (!programs_read) read_programs();
  if (page >= program_pages || !programs[page].ints) {
    *program = NULL;
    return 0;
  }
  *program = programs[page].ints;
  return programs[page].count;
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
  /* One write per line rather than per piece of a line: a conversion can print a message for
   * every element it finds. */
  setvbuf(stderr, NULL, _IOLBF, 1 << 14);
  VARNEL_CALLBACKS cb;
  memset(&cb, 0, sizeof cb);
  cb.on_debug_text = on_debug;
  cb.on_log_text = on_log;
  cb.on_progress = on_progress;
  cb.on_check_message = on_check_message;
  cb.get_cmap_path = find_cmap;
  cb.locate_font_file = locate_font;
  cb.get_profile_path = profile_path;
  cb.get_page_structure = page_structure;
  if (argc < 3) return usage();
  const char* cmd = argv[1];
  const char* pw = read_password();
  if (!pw) return 2;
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
