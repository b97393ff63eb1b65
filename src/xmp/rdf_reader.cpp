/*
 * Turns the parser's tokens into triples by recursive descent: the tree reads nodes, a node reads
 * its properties, and a property reads a text or a nested node. The functions share the current
 * token in the XMP object; each starts on a start tag or the first token of a body and moves on
 * past what it understood. A token that does not fit ends the loops on the way up, and read_xmp
 * reports what is left over. Names are compared as pooled pointers.
 */
#include "xmp/rdf_reader.h"

#include <cstring>

#include "core/debug.h"
#include "xmp/extension_schemas.h"
#include "xmp/namespaces.h"
#include "xmp/triple_store.h"
#include "xmp/xml_parser.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

// A negative kind counts as the end too, so the loop that drains the rest of a packet also stops
// when the parser gives up.
bool ended(const XMPDOC& xmp) { return xmp.last_kind == XML_EOF || xmp.last_kind < 0; }

// The end tag of the element opened at the level is the current token.
bool at_end_of(const XMPDOC& xmp, int32_t level) {
  // The depth is already lowered when an end tag is current: an element opened at depth 3 ends at
  // depth 2.
  return xmp.last_kind == XML_END && xmp.depth == level - 1;
}

const char* attribute_value(XMPDOC& xmp, XMPKEYWORD keyword) {
  const XMPTOKEN* a = xml_find_attribute(xmp, xmp.keywords[keyword]);
  return a ? a->value : nullptr;
}

bool is_keyword(const XMPDOC& xmp, const XMPTOKEN& t, XMPKEYWORD keyword) {
  return t.uri == xmp.keywords[keyword].uri && t.local == xmp.keywords[keyword].local;
}

// Skips the rest of a word of the instruction, up to the next space.
const char* skip_word(const char* s) {
  while (*s && *s != ' ')
    ++s;
  return s;
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

} // namespace

bool rdf_is_property_attr(XMPDOC& xmp, const XMPTOKEN& token) {
  static constexpr XMPKEYWORD kSyntaxNames[] = {
      KW_RDF_RDF,    KW_RDF_ID,       KW_RDF_ABOUT,       KW_RDF_PARSETYPE, KW_RDF_RESOURCE,
      KW_RDF_NODEID, KW_RDF_DATATYPE, KW_RDF_DESCRIPTION, KW_RDF_ABOUTEACH, KW_RDF_ABOUTEACHPREFIX,
      KW_RDF_BAGID};
  for (XMPKEYWORD k : kSyntaxNames)
    if (is_keyword(xmp, token, k)) return false;
  // Attributes of the XML namespace (xml:space, xml:base, ...) qualify their element, as
  // xml:lang does; they are not properties.
  return token.prefix != xmp.names.xml;
}

void check_xpacket_header(XMPDOC& xmp) {
  const char* text = xml_current(xmp).value;
  if (!text || !starts_with(text, "xpacket ")) return;
  static constexpr char kIdSingle[] = " id='W5M0MpCehiHzreSzNTczkc9d'";
  static constexpr char kIdDouble[] = " id=\"W5M0MpCehiHzreSzNTczkc9d\"";
  constexpr size_t id_length = sizeof kIdSingle - 1; // 30
  const char* s = text + 8;
  while (*s) {
    if (starts_with(s, "begin=")) {
      // The value of begin is passed over unchecked. The id must follow after exactly one space; a
      // second space or another order gives the finding and ends the examination.
      const char* after = skip_word(s + 6);
      if (std::strncmp(after, kIdSingle, id_length) != 0 &&
          std::strncmp(after, kIdDouble, id_length) != 0) {
        xmp_report(xmp, 1, kMsgRdfXpacketId);
        return;
      }
      if (xmp.wrapper_flags & kXpacketBegin) xmp_report(xmp, 1, kMsgRdfXpacketTwice);
      xmp.wrapper_flags |= kXpacketBegin;
      s = after + id_length;
    } else if (starts_with(s, "end=")) {
      // The tests run left to right and stop at the first mismatch, so a short instruction is not
      // read beyond its terminating zero.
      const char q = s[4];
      if ((q != '\'' && q != '"') || (s[5] != 'r' && s[5] != 'w') || s[6] != q) {
        xmp_report(xmp, 4, kMsgRdfXpacketEnd);
        return;
      }
      if (xmp.wrapper_flags & kXpacketEnd) xmp_report(xmp, 1, kMsgRdfXpacketTwice);
      xmp.wrapper_flags |= kXpacketEnd;
      s += 7;
    } else if (starts_with(s, "bytes=")) {
      xmp_report(xmp, 1, kMsgRdfXpacketBytes);
      s = skip_word(s);
    } else if (starts_with(s, "encoding=")) {
      xmp_report(xmp, 1, kMsgRdfXpacketEncoding);
      s = skip_word(s);
    } else if (*s == ' ') {
      ++s;
    } else {
      xmp_report(xmp, 1, kMsgRdfXpacketWord, s);
      s = skip_word(s);
    }
  }
}

// Expects the first token to be current already. Wrapper instructions are examined before and
// after the top element; one that is passed while draining leftovers does not set its wrapper
// flag.
void read_xmp(XMPDOC& xmp) {
  xmp.trace = debug_bit(1) ? 1 : 0;
  xmp.aux->written.clear();
  if (xmp.validation_mode != 0 && xmp.declaration_result == 0)
    xmp_report(xmp, 4, kMsgRdfDeclaration);
  while (xmp.last_kind == XML_PI) {
    check_xpacket_header(xmp);
    xml_pull(xmp);
  }
  const bool xmpmeta = xml_current_is(xmp, XML_START, KW_X_XMPMETA);
  if (xmpmeta || xml_current_is(xmp, XML_START, KW_X_XAPMETA)) {
    const int32_t level = xmp.depth;
    xml_pull(xmp);
    rdf_read_tree(xmp);
    // When the tree stopped early, the end tag is not current here, and the remaining tokens fall
    // to the leftover check below.
    if (at_end_of(xmp, level)) xml_pull(xmp);
  } else if (xml_current_is(xmp, XML_START, KW_RDF_RDF)) {
    rdf_read_tree(xmp);
  } else {
    xmp_report(xmp, 4, kMsgRdfNoTop);
  }
  while (xmp.last_kind == XML_PI) {
    check_xpacket_header(xmp);
    xml_pull(xmp);
  }
  if (!ended(xmp)) {
    xmp_report(xmp, 3, kMsgRdfAfterPacket);
    while (!ended(xmp))
      xml_next_token(xmp);
  }
  if ((xmp.wrapper_flags & (kXpacketBegin | kXpacketEnd)) != (kXpacketBegin | kXpacketEnd))
    xmp_report(xmp, 1, kMsgRdfWrapperMissing);
  read_extension_schemas(xmp);
}

void rdf_read_tree(XMPDOC& xmp) {
  if (!xml_current_is(xmp, XML_START, KW_RDF_RDF)) {
    xmp_report(xmp, 3, kMsgRdfNoRdf);
    return;
  }
  const int32_t level = xmp.depth;
  xml_pull(xmp);
  // Another element directly inside rdf:RDF ends this loop, a typed node included: those are read
  // as property values.
  while (xml_current_is(xmp, XML_START, KW_RDF_DESCRIPTION))
    rdf_read_node(xmp, true, nullptr);
  if (at_end_of(xmp, level)) xml_pull(xmp);
}

// At the top the subject is the document whatever rdf:about says, so several descriptions merge
// into one. A nested node takes its rdf:about, else the name passed in blank, under which the
// caller has already linked it, else a new name.
void rdf_read_node(XMPDOC& xmp, bool top, const char* blank) {
  const int32_t level = xmp.depth;
  const char* lang = xmp.levels.ptr[level].lang;
  const char* subject = kXmpAbout;
  if (!top) {
    const char* about = attribute_value(xmp, KW_RDF_ABOUT);
    subject = about ? about : blank ? blank : xmp_new_blank_node(xmp);
    // The element's own name becomes its type: an rdf:Bag element gets rdf:type rdf:Bag, by which
    // the schema checks recognise an array.
    xmp_add_pooled_triple(xmp, subject, xmp.names.rdf_type, xml_token_name(xmp, xml_current(xmp)),
                          xmp.names.resource);
  }
  if (const char* type = attribute_value(xmp, KW_RDF_TYPE))
    xmp_add_pooled_triple(xmp, subject, xmp.names.rdf_type, type, xmp.names.type);
  for (int32_t i = 0; i < xmp.attr_count; ++i) {
    const XMPTOKEN a = xml_attribute(xmp, i);
    // rdf:type was stored just above, so it is left out here to avoid a second statement.
    if (!rdf_is_property_attr(xmp, a) || is_keyword(xmp, a, KW_RDF_LI) ||
        is_keyword(xmp, a, KW_RDF_ABOUT) || is_keyword(xmp, a, KW_RDF_TYPE))
      continue;
    xmp_add_pooled_triple(xmp, subject, xml_token_name(xmp, a), a.value, lang);
  }
  // The attributes belong to the current start tag, so they must be read before this pull.
  xml_pull(xmp);
  rdf_read_properties(xmp, subject);
  if (at_end_of(xmp, level)) xml_pull(xmp);
}

void rdf_read_properties(XMPDOC& xmp, const char* subject) {
  while (xmp.last_kind == XML_START && rdf_is_property_attr(xmp, xml_current(xmp)))
    rdf_read_property(xmp, subject);
}

void rdf_read_property(XMPDOC& xmp, const char* subject) {
  const int32_t level = xmp.depth;
  const char* lang = xmp.levels.ptr[level].lang;
  const char* predicate;
  // The counter lives in the level of the enclosing element, so numbering starts anew in each
  // container: its third rdf:li becomes item 3.
  if (is_keyword(xmp, xml_current(xmp), KW_RDF_LI))
    predicate = xmp_item_predicate(xmp, ++xmp.levels.ptr[level - 1].item_counter);
  else
    predicate = xml_token_name(xmp, xml_current(xmp));
  const char* parse_type = attribute_value(xmp, KW_RDF_PARSETYPE);
  const char* datatype = attribute_value(xmp, KW_RDF_DATATYPE);
  const char* resource = attribute_value(xmp, KW_RDF_RESOURCE);
  if (resource) {
    xmp_add_pooled_triple(xmp, subject, predicate, resource, xmp.names.resource);
    if (datatype) xmp_report(xmp, 4, kMsgRdfResourceDatatype);
    if (parse_type) xmp_report(xmp, 4, kMsgRdfResourceParseType);
  }
  const char* node = nullptr;
  for (int32_t i = 0; i < xmp.attr_count; ++i) {
    const XMPTOKEN a = xml_attribute(xmp, i);
    if (!rdf_is_property_attr(xmp, a) || is_keyword(xmp, a, KW_RDF_LI) ||
        is_keyword(xmp, a, KW_RDF_TYPE) || is_keyword(xmp, a, KW_RDF_ABOUT) ||
        is_keyword(xmp, a, KW_XML_LANG))
      continue;
    // Without rdf:resource the first property attribute creates a blank node as the value, and
    // later ones describe the same node. With it they describe the named resource.
    if (!resource && !node) {
      node = xmp_new_blank_node(xmp);
      xmp_add_pooled_triple(xmp, subject, predicate, node, xmp.names.blank);
    }
    xmp_add_pooled_triple(xmp, resource ? resource : node, xml_token_name(xmp, a), a.value, lang);
  }
  // Pull, remembering the last white space passed.
  const char* space = xmp.names.empty;
  // The white space kept here becomes the value if the element has no other content; before a
  // child element or text it is dropped.
  for (;;) {
    xml_next_token(xmp);
    const int32_t k = xmp.last_kind;
    if (k == XML_WHITESPACE) {
      space = xml_current(xmp).value;
      continue;
    }
    if (k == XML_COMMENT || (k == XML_PI && xmp.depth > 0)) continue;
    break;
  }
  if (parse_type) {
    // With "Resource" the body holds properties without a node element, so a new node is made to
    // carry them. For other parse types the properties go to the outer subject.
    if (parse_type == xmp.names.Resource) {
      const char* n = xmp_new_blank_node(xmp);
      xmp_add_pooled_triple(xmp, subject, predicate, n, xmp.names.resource);
      rdf_read_properties(xmp, n);
    } else {
      rdf_read_properties(xmp, subject);
    }
  } else if (xmp.last_kind == XML_START) {
    if (const char* about = attribute_value(xmp, KW_RDF_ABOUT)) {
      xmp_add_pooled_triple(xmp, subject, predicate, about, xmp.names.resource);
      rdf_read_node(xmp, false, nullptr);
    } else {
      // The name is made here and handed down so that the linking statement and the node's own
      // statements agree on it.
      const char* n = xmp_new_blank_node(xmp);
      xmp_add_pooled_triple(xmp, subject, predicate, n, xmp.names.blank);
      rdf_read_node(xmp, false, n);
    }
  } else if (at_end_of(xmp, level)) {
    if (datatype) {
      // The qualifier otherwise holds a language or a kind of node; the datatypes set records that
      // this one is a datatype.
      const char* qualifier = xmp_pool(xmp, datatype);
      xmp.aux->datatypes.insert(qualifier);
      xmp_add_pooled_triple(xmp, subject, predicate, space, qualifier);
    } else if (!resource && !node) {
      xmp_add_pooled_triple(xmp, subject, predicate, space, lang);
    }
  } else if (xmp.last_kind == XML_TEXT || xmp.last_kind == XML_CDATA) {
    xmp_add_pooled_triple(xmp, subject, predicate, xml_current(xmp).value, lang);
    xml_pull(xmp);
  }
  if (at_end_of(xmp, level)) xml_pull(xmp);
}

} // namespace varnel
