// The triple table of an XMPDOC: adding, finding, changing and removing RDF statements.
//
// Lookups by subject go through an index kept beside the table, so they never scan the whole
// table. The index follows appends by itself; a statement's subject must be changed only
// through xmp_detach (or the removals here), and the table emptied only with
// xmp_clear_triples. Pointers to statements are valid until the next statement is added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xmp/xmpdoc.h"

namespace varnel {

// Appends (subject, predicate, object, qualifier). Subject and predicate are pooled texts (or
// a constant subject); object and qualifier are pooled here. Not a change. With the triple
// trace on, prints "  TRIPLE: %s $ %s $ %s $ %s\n" first.
XMPTRIPLE& xmp_add_triple(XMPDOC& xmp, const char* subject, const char* predicate,
                          const char* object, const char* qualifier);

// The same with all four texts already pooled by this object (or constant subjects, blank
// node names): nothing is pooled again.
XMPTRIPLE& xmp_add_pooled_triple(XMPDOC& xmp, const char* subject, const char* predicate,
                                 const char* object, const char* qualifier);

// Sets a statement: the first one with the subject (null: the empty text) and the predicate
// gets the object and qualifier (nothing when both are already equal), else the statement is
// appended. Replacing and appending each add 1 to the change counter. Predicate, object and
// qualifier are pooled here.
void xmp_put_triple(XMPDOC& xmp, const char* subject, const char* predicate, const char* object,
                    const char* qualifier);

// Whether the statement's object is a node (qualifier "blank" or "resource"), not a literal.
inline bool xmp_is_node(const XMPDOC& xmp, const XMPTRIPLE& t) {
  return t.qualifier == xmp.names.blank || t.qualifier == xmp.names.resource;
}

// The first statement with the subject and predicate (pooled texts), or null.
XMPTRIPLE* xmp_find(XMPDOC& xmp, const char* subject, const char* predicate);

// The statement itself when its object has no "rdf:type" statement; otherwise the object's
// "rdf:_1" statement (null for an empty array).
XMPTRIPLE* xmp_first_value(XMPDOC& xmp, XMPTRIPLE* triple);

// As xmp_first_value; an array with a second item first has the texts of its items 1, 2, ...
// (up to the first missing number) joined with "; " into item 1, every later item detached
// (subject null), each adding 1 to the change counter.
XMPTRIPLE* xmp_merged_value(XMPDOC& xmp, XMPTRIPLE* triple);

// Removes every top-level statement ("XMP rdf:about") with the predicate (pooled here),
// keeping the order of the rest; each removal adds 1 to the change counter.
void xmp_remove_property(XMPDOC& xmp, const char* name);

// The first top-level statement with the predicate gets the text as object (1 change when it
// differs); without one, ("XMP rdf:about", predicate, text, "text-lang") is put.
void xmp_set_text(XMPDOC& xmp, const char* predicate, const char* text);

// Puts ("XMP rdf:about", predicate, N, "blank"), (N, "rdf:type", "rdf:Alt", "resource") and
// (N, "rdf:_1", text, "x-default") for a new blank node N.
void xmp_set_lang_alt(XMPDOC& xmp, const char* predicate, const char* text);

// The same with the container (e.g. "rdf:Seq") as the type and "text-lang" for the item.
void xmp_set_seq(XMPDOC& xmp, const char* predicate, const char* text, const char* container);

// A new blank node: the counter is incremented and the name is "zzz_%03d" of it.
const char* xmp_new_blank_node(XMPDOC& xmp);
// The name the next blank node will get (without making it).
const char* xmp_next_blank_name(XMPDOC& xmp);
// Whether the text is a blank node name made by this object (by identity).
bool xmp_is_blank_node(const XMPDOC& xmp, const char* text);

// The pooled "rdf:_%d" of n.
const char* xmp_item_predicate(XMPDOC& xmp, int64_t n);

// Detaches the statement: its subject becomes mark (null, kXmpDeleted or kXmpDeletedDouble).
void xmp_detach(XMPDOC& xmp, XMPTRIPLE* triple, const char* mark);

// Empties the table (triple count 0).
void xmp_clear_triples(XMPDOC& xmp);

// The statements of a subject in table order: start with cursor 0; each call returns the next
// one (null after the last). Statements added while iterating are reached too.
XMPTRIPLE* xmp_next_of_subject(XMPDOC& xmp, const char* subject, size_t& cursor);

// Whether any statement has the subject.
bool xmp_has_subject(XMPDOC& xmp, const char* subject);

} // namespace varnel
