// The output version and the /ID of the output, shared by every writer and by the output
// security set-up (which must settle the /ID before it derives keys from it).
#pragma once

namespace varnel {

struct PDFDOC;

// Adjusts the document's version code in place: at least 1.3 and the options' lowest version,
// at most their highest, 1.8 and 1.9 become 1.7; then raised for the asked security level
// (Sec128 to 1.4, Sec128AES to 1.6, Sec256X and Sec256 to 1.7) when the highest allows it.
void clamp_output_version(PDFDOC& doc);

// Makes sure the first identifier that the output will carry is known: when no output /ID is
// set and the document's /ID is not a usable identifier, a new one is built, becomes the
// document's /ID and the output /ID. The first identifier of an unusable /ID that was an array
// starting with a string is kept (the input's keys may have been derived from it).
void settle_output_id(PDFDOC& doc);

// Pushes the name /ID and the output /ID on the operand stack. Without an output /ID: a usable
// document /ID gives [its first identifier, MD5 of the bytes written to the output so far];
// otherwise a new identifier is built into the document's /ID. Either becomes the output /ID.
void make_trailer_id(PDFDOC& doc);

} // namespace varnel
