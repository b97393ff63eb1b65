// The statements of an XMP object that a written packet carries, as one text: what must come
// back when the packet is read again. Header-only, so that the fuzz targets use it too.
//
// Walks from the document's statements like the writer: predicates as namespace URI + local
// name, literals with their qualifier, blank nodes inline, named nodes with statements inline
// at their first reference and as references after it, a property repeated on a node once
// (the first). Texts are taken as the writer writes them (bytes it writes as "?" are "?").
// Of the rdf:type statements only the number of distinct types counts (rdf:Description, the
// element of an untyped node, not counted): a type is written as an element name or as a URI.
#pragma once

#include <set>
#include <string>
#include <unordered_set>

#include "core/utf8.h"
#include "xmp/triple_store.h"
#include "xmp/xml_chars.h"
#include "xmp/xmp_writer.h"

namespace vtest {

// The text as a reader gets it back from a written packet.
inline std::string xmp_written_text(const char* text) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (*p < 0x80) {
      const bool kept = *p >= 0x20 || *p == '\t' || *p == '\n' || *p == '\r';
      out += kept ? static_cast<char>(*p) : '?';
      ++p;
      continue;
    }
    const unsigned char* q = p;
    const int32_t c = varnel::utf8_next_code_point(q);
    if (c < 0) {
      out += '?';
      ++p;
    } else if (!varnel::xml_is_char(c)) {
      out.append(size_t(q - p), '?');
      p = q;
    } else {
      out.append(reinterpret_cast<const char*>(p), size_t(q - p));
      p = q;
    }
  }
  return out;
}

inline std::string xmp_expanded_name(varnel::XMPDOC& xmp, const char* name) {
  const char *prefix, *local;
  const char* uri = varnel::xmp_split_name(xmp, name, &prefix, &local);
  return xmp_written_text(uri) + "|" + local;
}

inline void xmp_graph_node(varnel::XMPDOC& xmp, const char* subject,
                           std::unordered_set<const char*>& visited, std::string& out) {
  using namespace varnel;
  std::set<std::string> types;
  std::string body;
  size_t cursor = 0;
  while (XMPTRIPLE* t = xmp_next_of_subject(xmp, subject, cursor)) {
    if (t->predicate == xmp.names.rdf_type) {
      if (!(t->object == xmp.names.rdf_Description && t->qualifier == xmp.names.resource))
        types.insert(t->object ? t->object : "");
      continue;
    }
    if (!xmp_writable_name(t->predicate) || xmp_find(xmp, subject, t->predicate) != t) continue;
    body += xmp_expanded_name(xmp, t->predicate) + "=";
    const XMPTRIPLE v = *t;
    if (v.qualifier == xmp.names.resource || v.qualifier == xmp.names.blank) {
      if (xmp_is_blank_node(xmp, v.object)) {
        if (!visited.insert(v.object).second) {
          body += "E;";
          continue;
        }
        body += "B{";
        xmp_graph_node(xmp, v.object, visited, body);
        body += "};";
      } else if (xmp_has_subject(xmp, v.object) && visited.insert(v.object).second) {
        body += "N(" + xmp_written_text(v.object) + "){";
        xmp_graph_node(xmp, v.object, visited, body);
        body += "};";
      } else {
        body += "R(" + xmp_written_text(v.object) + ");";
      }
    } else {
      const std::string q = v.qualifier == xmp.names.text_lang ? "" : xmp_written_text(v.qualifier);
      body += "L(" + xmp_written_text(v.object) + "|" + q + ");";
    }
  }
  out += "T" + std::to_string(types.size()) + ";" + body;
}

inline std::string xmp_graph_text(varnel::XMPDOC& xmp) {
  std::unordered_set<const char*> visited{varnel::kXmpAbout};
  std::string out;
  xmp_graph_node(xmp, varnel::kXmpAbout, visited, out);
  return out;
}

} // namespace vtest
