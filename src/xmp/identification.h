// Conformance identification: what the XMP packet and the document information dictionary
// (Info) state about the standard a document conforms to (pdfaid, pdfxid, pdfvtid, pdfe,
// pdfuaid and the Info keys of PDF/X and PDF/E), the properties PDF/X-4 asks for, the PDF/A-1
// agreement between Info and XMP and the PDF 2.0 rules on Info. Findings go through the XMP
// object's reporter unless said otherwise; "document messages" go to report_check_msg.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct XMPDOC;

// Message codes of the identification rules.
inline constexpr int32_t kMsgCreatorDiffers = 59; // Info Author and dc:creator
inline constexpr int32_t kMsgCreatorMissing = 60;
inline constexpr int32_t kMsgDescriptionDiffers = 61; // Info Subject and dc:description
inline constexpr int32_t kMsgDescriptionMissing = 62;
inline constexpr int32_t kMsgTitleDiffers = 83; // Info Title and dc:title
inline constexpr int32_t kMsgTitleMissing = 84;
inline constexpr int32_t kMsgNoPdfaId = 90;           // PDF/A target, no identification
inline constexpr int32_t kMsgBadPdfaConformance = 93; // conformance not valid for the part
inline constexpr int32_t kMsgBadPdfaPart = 94;        // pdfaid:part not 1 to 4
inline constexpr int32_t kMsgKeywordsDiffers = 95;
inline constexpr int32_t kMsgKeywordsMissing = 96;
inline constexpr int32_t kMsgProducerDiffers = 97;
inline constexpr int32_t kMsgProducerMissing = 98;
inline constexpr int32_t kMsgCreateDateDiffers = 110;
inline constexpr int32_t kMsgCreateDateMissing = 111;
inline constexpr int32_t kMsgCreatorToolDiffers = 112;
inline constexpr int32_t kMsgCreatorToolMissing = 113;
inline constexpr int32_t kMsgMetadataDateOlder = 114;
inline constexpr int32_t kMsgModifyDateDiffers = 115;
inline constexpr int32_t kMsgModifyDateMissing = 116;
inline constexpr int32_t kMsgPdfaIdDiffers = 289; // stated part or level not the target
inline constexpr int32_t kMsgNoTitle = 319;
inline constexpr int32_t kMsgNoPdfxVersion = 333;
inline constexpr int32_t kMsgPdfx1NoConformance = 334;
inline constexpr int32_t kMsgNoTrapped = 335;
inline constexpr int32_t kMsgBadPdfx1aVersion = 336;
inline constexpr int32_t kMsgBadPdfx3Version = 337;
inline constexpr int32_t kMsgBadPdfx1Conformance = 338;
inline constexpr int32_t kMsgBadTrapped = 339;
inline constexpr int32_t kMsgPdfxNoInfoTitle = 340;
inline constexpr int32_t kMsgNoInfoCreationDate = 341;
inline constexpr int32_t kMsgNoInfoModDate = 342;
inline constexpr int32_t kMsgNoPdfuaPart = 347;
inline constexpr int32_t kMsgBadPdfuaPart = 348;
inline constexpr int32_t kMsgNoXmpTrapped = 349;
inline constexpr int32_t kMsgBadXmpTrapped = 350;
inline constexpr int32_t kMsgInfoTrappedDiffers = 351;
inline constexpr int32_t kMsgInfoPdfxConformance = 352;
inline constexpr int32_t kMsgNoXmpPdfxVersion = 353;
inline constexpr int32_t kMsgBadXmpPdfxVersion = 354;
inline constexpr int32_t kMsgInfoPdfxVersion = 355;
inline constexpr int32_t kMsgNoPdfvtVersion = 356;
inline constexpr int32_t kMsgBadPdfvtVersion = 357;
inline constexpr int32_t kMsgPdfvtModDate = 358;
inline constexpr int32_t kMsgNoPdfeVersion = 359;
inline constexpr int32_t kMsgBadPdfeVersion = 360;
inline constexpr int32_t kMsgInfoPdfeVersion = 361;
inline constexpr int32_t kMsgNoDocumentId = 362;
inline constexpr int32_t kMsgNoRenditionClass = 363;
inline constexpr int32_t kMsgNoVersionId = 364;
inline constexpr int32_t kMsgInfoEntryPdf20 = 432; // fix gate: Info entry removed
inline constexpr int32_t kMsgNoPdfaRev = 461;
inline constexpr int32_t kMsgBadRev = 462;
inline constexpr int32_t kMsgBadPdfa4Conformance = 463;
inline constexpr int32_t kMsgInfoWithoutPieceInfo = 464; // fix gate
inline constexpr int32_t kMsgPdfua2Part = 500;
inline constexpr int32_t kMsgNoPdfuaRev = 501;

// Reads the stated PDF/A part and conformance letter (left in the object) and validates every
// top-level property; repeated top-level properties are removed.
void check_pdfa_id(XMPDOC& xmp);
// Sets pdfaid:part and pdfaid:conformance (removed when conformance is null), pdfaid:rev
// "2020" for part 4 (removed for the other parts), and the pdfaid schema description when the
// packet has pdfe properties.
void xmp_set_pdfa_id(XMPDOC& xmp, const char* part, const char* conformance);
// Checks and repairs the identification of the target in the XMP and the Info dictionary; a
// re-check does not raise the document's count of fixable findings.
void update_xmp_identification(PDFDOC& doc, int32_t recheck);

// The rules of each standard. info is the Info dictionary or null.
void check_info_xmp_pair(XMPDOC& xmp, PDFVALUE* info);
void update_pdfx_id(XMPDOC& xmp, PDFVALUE& info, bool pdfx3);
void update_pdfx4_id(XMPDOC& xmp, PDFVALUE* info, const char* suffix);
void update_pdfvt_id(XMPDOC& xmp, PDFVALUE* info, int n);
void update_pdfe_id(XMPDOC& xmp, PDFVALUE* info);
void update_pdfua_id(XMPDOC& xmp, PDFVALUE* info);
void update_pdfua2_id(XMPDOC& xmp, PDFVALUE* info);
void check_trapped(XMPDOC& xmp, PDFVALUE* info);
void add_pdfaid_schema_description(XMPDOC& xmp);

// Whether the top-level dc:title has a first value with a non-empty text.
bool xmp_has_title(XMPDOC& xmp);

} // namespace varnel
