/* Varnel: PDF optimisation, linearisation, splitting and PDF/A conversion.
 *
 * The public C interface: nine exported functions, the host callback table and the
 * return codes. Narrow paths are UTF-8; the W exports take UTF-16 paths.
 * Only one call may run in a process at a time.
 */
#ifndef VARNEL_H
#define VARNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(VARNEL_BUILDING_LIBRARY)
#define VARNEL_API __attribute__((visibility("default")))
#else
#define VARNEL_API
#endif

/* Structural failures returned by the exports (besides 0, -1 and 3, see below). */
typedef enum VARNEL_RETURN_CODE {
  ENCRYPTED = 1,
  INVALIDFONT = 2,
  IOERROR = 3,
  LIMITCHECK = 4,
  RANGECHECK = 5,
  STACKOVERFLOW = 6,
  STACKUNDERFLOW = 7,
  SYNTAXERROR = 8,
  TYPECHECK = 9,
  UNDEFINED = 10,
  UNDEFINEDRESULT = 11,
  UNMATCHEDMARK = 12,
  ABORT_ON_XFA = 13,
  ACCESS_RIGHTS = 14
} VARNEL_RETURN_CODE;

/* A conformance message, handed to on_check_message by address and valid only during that
 * call: 64 bytes, little-endian. */
typedef struct CHECKMSG {
  uint32_t flags;       /* 0x10: not counted; else 0x01: fixable; else an error */
  int32_t code;         /* message number, 1 to 543 */
  int32_t page;         /* 0-based page index, -1 none */
  int32_t element;      /* content element number on the page, -1 none */
  int32_t element_kind; /* 1 text, 2 path, 3 image, 6 form, 11 place, 12 container,
                           16 shading; -1 none */
  int32_t object;       /* object number concerned, 0 none */
  int32_t generation;
  int32_t sub_index;   /* -1 none */
  const char* text[4]; /* NUL-terminated texts, null when absent */
} CHECKMSG;

/* What locate_font_file is handed (by address, valid only during that call) for a font that
 * is not embedded: 224 bytes, little-endian. Texts are not NUL-terminated: a pointer with a
 * byte length, null with length 0 when absent. The host writes the NUL-terminated UTF-8 path
 * of the font file to embed into path_buffer (left empty: none), and for a TrueType
 * collection the index of the face into face_index. */
typedef struct FONTREQUEST {
  int32_t font_kind;        /* 2 Type 1 family (or other), 4 Type3, 5 TrueType, 6 Type0 over a
                               CIDFontType0, 7 Type0 over another CID font */
  const char* cid_registry; /* CIDSystemInfo of the CID font (kinds 6 and 7) */
  int32_t cid_registry_len;
  const char* cid_ordering;
  int32_t cid_ordering_len;
  const char* cmap_registry; /* CIDSystemInfo of an embedded Encoding CMap (kinds 6 and 7) */
  int32_t cmap_registry_len;
  const char* cmap_ordering;
  int32_t cmap_ordering_len;
  const char* base_font; /* BaseFont (of the CID font for kinds 6 and 7) */
  int32_t base_font_len;
  const char* font_name; /* FontName and FontFamily of the FontDescriptor */
  int32_t font_name_len;
  const char* font_family;
  int32_t font_family_len;
  uint8_t has_descriptor; /* 1 when the FontDescriptor is a dictionary */
  int32_t font_weight;    /* FontWeight, Flags and StemV rounded; 0 when absent */
  int32_t flags;
  uint8_t has_flags; /* 1 when Flags is an integer */
  int32_t stem_v;
  uint8_t panose[10]; /* the PANOSE bytes of /Style /Panose, else zero */
  uint8_t reserved1[6];
  const uint16_t* unicodes; /* distinct single-unit ToUnicode values, ascending */
  int32_t unicode_count;
  uint8_t reserved2;
  const int16_t* widths; /* declared widths of 0-9, A-Z, a-z (0 when undeclared) */
  int32_t width_count;   /* 62 */
  char* spare_buffer;    /* 4096 bytes the host may use */
  int32_t spare_buffer_size;
  char* path_buffer; /* out: the font file's path */
  int32_t path_buffer_size;
  int32_t face_index; /* in/out: -1; the face of a collection */
  uint8_t reserved3[8];
} FONTREQUEST;

/* Value of ext_tag when the six file slots are present. */
#define VARNEL_EXT_TAG 0x369D038

/* Host callback table: 128 bytes, read once per call. Empty slots get no-op defaults. */
typedef struct VARNEL_CALLBACKS {
  void (*on_debug_text)(const char* text);
  void (*on_progress)(int done, int total);
  void (*locate_font_file)(void* request);
  char* (*get_profile_path)(int which);
  char* (*get_cmap_path)(const char* cmap_name);
  void (*on_log_text)(const char* text);
  void (*on_check_message)(CHECKMSG* msg);
  int (*get_page_structure)(int page, int** program);
  int32_t ext_tag;
  int32_t ext_pad;
  int (*file_read)(int fd, void* buffer, unsigned count);
  int (*file_write)(int fd, const void* buffer, unsigned count);
  int64_t (*file_seek)(int fd, int64_t offset, int origin);
  void* reserved;
  int64_t (*file_length)(int fd);
  int (*file_open)(const char* utf8_path, int oflag, int pmode);
  void (*file_close)(int fd);
} VARNEL_CALLBACKS;

/* PDF/A check: 0 conforms, -1 does not conform or input not opened, 1..14 a failure. */
VARNEL_API int CheckPDFA(const VARNEL_CALLBACKS* callbacks, const char* input, const char* password,
                         int conformance);
/* PDF/A conversion: 0 written with no error left, -1 errors left or a file not opened. */
VARNEL_API int SavePDFA(const VARNEL_CALLBACKS* callbacks, const char* input, const char* output,
                        const char* password, int conformance);
/* Linearisation: 0 written, 3 input not opened or parsed, -1 output not opened. */
VARNEL_API int LinearizePDFA(const char* input, const char* output, const char* password);
VARNEL_API int LinearizePDFW(const char16_t* input, const char16_t* output, const char* password);
/* Splitting into parts named OUTPUT.0001.pdf, OUTPUT.0002.pdf, ... */
VARNEL_API int SplitPDFA(const char* input, const char* output, const char* password,
                         int64_t max_part_size, int max_pages);
VARNEL_API int SplitPDFW(const char16_t* input, const char16_t* output, const char* password,
                         int64_t max_part_size, int max_pages);
VARNEL_API int SplitPDFExA(const char* input, const char* output, const char* password,
                           int64_t max_part_size, int max_pages, int argc, const char** argv);
VARNEL_API int SplitPDFExW(const char16_t* input, const char16_t* output, const char* password,
                           int64_t max_part_size, int max_pages, int argc, const char** argv);
/* Everything else, driven by an option list of "Key" or "Key:value" items. */
VARNEL_API int SaveVarnel(const VARNEL_CALLBACKS* callbacks, const char* input, const char* output,
                          const char* password, int item_count, const char** items);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_H */
