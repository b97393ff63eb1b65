// The PDF/UA-2 rules on annotations and structure elements. They find and report; they change
// nothing. Every message has flags 4 and is located at the annotation or element it is about.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "tagged/page_structure.h"

namespace varnel {

struct PDFDOC;

// PDF/UA-2 annotation and element findings (132, 408 and 410 are shared with the other
// targets' rules).
inline constexpr int32_t kMsg3DAnnotation = 510;            // a 3D annotation
inline constexpr int32_t kMsgRichMediaAnnotation = 511;     // a RichMedia annotation
inline constexpr int32_t kMsgTaggedInvisible = 512;         // tagged, /F has Invisible
inline constexpr int32_t kMsgTaggedNoView = 513;            // tagged, NoView without ToggleNoView
inline constexpr int32_t kMsgWidgetActionsNoContents = 514; // a Widget with /AA, no /Contents
inline constexpr int32_t kMsgWidgetNoContents = 515;        // a Widget without /Contents or label
inline constexpr int32_t kMsgRichTextMismatch = 516;        // /RC text differs from /Contents
inline constexpr int32_t kMsgMediaNoContents = 517;         // Ink or Screen without /Contents
inline constexpr int32_t kMsgStampNoContents = 518;         // Stamp without /Contents or /Name
inline constexpr int32_t kMsgTaggedPopup = 519;             // a Popup with /StructParent
inline constexpr int32_t kMsgWidgetOutsideFormUA2 = 520;    // a tagged Widget not in a Form
inline constexpr int32_t kMsgFormWidgets = 521;             // a Form element with two widgets
inline constexpr int32_t kMsgLabelledListNoNumbering = 524; // labelled LI, no ListNumbering
inline constexpr int32_t kMsgWidgetZeroSize = 526;          // a tagged Widget of zero size
inline constexpr int32_t kMsgPrinterMarkTagged = 529;       // a PrinterMark tagged as content
inline constexpr int32_t kMsgListItemContent = 530;         // an LI holding content items itself

// The rules on one annotation of a page, in order: hidden tagged annotations (512, 513), /RC
// against /Contents (516), the role its subtype needs (408; a Link's role is Link or Reference,
// else 410; 529), then by subtype 510, 511, the file specification's /AFRelationship, 517,
// 519, 518 and the Widget rules (520, 526, 514, 515). The caller locates the messages at the
// annotation; the page box (null for none) is not used. An annotation's role is the /S of the
// element the ParentTree gives for its /StructParent (an integer, or a real rounded; another
// value throws TYPECHECK); one without /StructParent has the role Artifact.
void check_ua2_annotation(PDFDOC& doc, const PDFVALUE& annotation, const PAGEBOX* page_box);

// True unless both values are strings; then whether the text the tokens of the rich text
// carry (XML read from the first token that is not leading white space, a comment or a
// processing instruction inside an element, to the end or the first error) equals the
// /Contents text as UTF-8. The document's values are left as they are.
bool rc_matches_contents(PDFDOC& doc, const PDFVALUE& contents, const PDFVALUE& rich_text);

// Alternate description of an element whose type needs one (Figure, Formula, Annot): nothing
// when an annotation kid has /Contents text; else by the subtype of the annotation behind the
// first object reference 510 (3D), 511 (RichMedia), nothing for Popup, Text and Stamp, and for
// anything else 132 unless /Alt holds text, /ActualText is a string (the empty one too) or the
// element's /S is Formula.
void check_ua2_element_alt(PDFDOC& doc, const PDFVALUE& element);

// A Form element whose /K array holds more than one object reference to a Widget (521).
void check_form_element(PDFDOC& doc, const PDFVALUE& element);
// A labelled LI needs a ListNumbering name other than None on its parent list (524, located
// at the list); an LI must not hold content items itself (530).
void check_li_element(PDFDOC& doc, const PDFVALUE& element);

// Whether the annotation's structure element (none when /StructParent is not a number) holds
// a Lbl kid with a content item (has_labelled_content).
bool widget_has_label(PDFDOC& doc, const PDFVALUE& annotation);
// Whether a Lbl kid of the element (its /K an array or one dictionary) holds a content item:
// the first Lbl whose /K is not an array decides, an array with a content item gives true.
bool has_labelled_content(const PDFVALUE& element);
// An integer (an MCID), or a dictionary whose /Type is OBJR or MCR (references followed).
bool is_content_item(const PDFVALUE& value);
// The /Subtype of the annotation behind the element's first object reference (its /K a
// dictionary, or the first entry of the /K array with an /Obj), references followed; null
// when there is none.
Value objr_annotation_subtype(const PDFVALUE& element);

} // namespace varnel
