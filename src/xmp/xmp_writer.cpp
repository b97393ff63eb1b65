#include "xmp/xmp_writer.h"

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "xmp/namespaces.h"
#include "xmp/triple_store.h"
#include "xmp/xml_chars.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

// States of an open output element (kept in the kind of its token).
constexpr int32_t kStartOpen = 0; // start tag not yet ended
constexpr int32_t kChildren = 1;  // start tag ended; the last content was a child element
constexpr int32_t kText = 2;      // start tag ended; text content

// Nodes are entered while fewer output elements than this are open; deeper named nodes are
// written as references and deeper blank nodes are left empty. This bounds the writer's
// recursion whatever the table holds, and keeps the packet within the depth the reader takes.
constexpr int32_t kMaxWriteDepth = limits::kMaxXmpDepth - 4;

constexpr char kHeader[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
constexpr char kTrailer[] = "\r\n<?xpacket end=\"w\"?>\r\n";
static_assert(sizeof kHeader - 1 == 53 && sizeof kTrailer - 1 == 23, "packet wrapper sizes");

constexpr int kPaddingLines = 16;
constexpr int kPaddingLineSpaces = 128;

void put(XMPDOC& xmp, const char* bytes, size_t n) {
  if (n) xmp.output->write(bytes, static_cast<unsigned>(n));
}
void put(XMPDOC& xmp, const char* text) { put(xmp, text, std::strlen(text)); }

XMPTOKEN& open_element(XMPDOC& xmp) { return xmp.tokens.ptr[xmp.depth - 1]; }

using NAMEINFO = XMPAUX::NAMEINFO;

// What a pooled (or constant) name is to the writer: whether it can be an element name, its
// prefix, local name and namespace. Kept for the packet being written.
const NAMEINFO& name_info(XMPDOC& xmp, const char* name) {
  auto [it, added] = xmp.aux->name_info.try_emplace(name, NAMEINFO{false, nullptr, nullptr, "?"});
  if (added) {
    NAMEINFO n;
    n.writable = xmp_writable_name(name);
    n.uri = xmp_split_name(xmp, name, &n.prefix, &n.local);
    it->second = n;
  }
  return it->second;
}

// Opens an element of a stable name (see xmp_write_element).
void open_named(XMPDOC& xmp, const char* name, const NAMEINFO& info) {
  if (xmp.depth > 0) {
    XMPTOKEN& parent = open_element(xmp);
    if (parent.kind == kStartOpen) put(xmp, ">", 1);
    parent.kind = kChildren;
  }
  xmp_write_indent(xmp);
  put(xmp, "<", 1);
  put(xmp, name);
  dynarray_at(xmp.tokens, xmp.depth) = {kStartOpen, info.prefix, nullptr,
                                        nullptr,    info.local,  name};
  ++xmp.depth;
  xmp_write_namespace(xmp, info.prefix);
}

void open_named(XMPDOC& xmp, const char* name) { open_named(xmp, name, name_info(xmp, name)); }

// An rdf:type statement that came from a typed node element: qualifier "resource" and an
// object that is a qualified name of a known namespace.
bool typed_node_name(XMPDOC& xmp, const XMPTRIPLE& t) {
  if (t.predicate != xmp.names.rdf_type || t.qualifier != xmp.names.resource) return false;
  const NAMEINFO& n = name_info(xmp, t.object);
  return n.writable && std::strcmp(n.uri, "?") != 0;
}

// An rdf:type written as <rdf:type rdf:resource="..."/>: the qualified name of a typed node
// is written as the URI it stands for.
void write_type_reference(XMPDOC& xmp, const XMPTRIPLE& t) {
  std::string uri = t.object ? t.object : "";
  if (typed_node_name(xmp, t)) {
    const NAMEINFO& n = name_info(xmp, t.object);
    uri = std::string(n.uri) + n.local;
  }
  open_named(xmp, xmp.names.rdf_type);
  xmp_write_attribute(xmp, "rdf:resource", uri.c_str());
  xmp_end_element(xmp);
}

enum class NodeForm { kTop, kInProperty, kNamed };

void write_node_body(XMPDOC& xmp, const char* subject, NodeForm form);

// The object of a property element whose start tag is open: a blank node inside it, a named
// node with statements as a nested node element, anything else as an rdf:resource reference.
void write_object_node(XMPDOC& xmp, const char* object) {
  XMPAUX& aux = *xmp.aux;
  const bool deep = xmp.depth >= kMaxWriteDepth;
  if (xmp_is_blank_node(xmp, object)) {
    if (deep || !aux.written.insert(object).second) return;
    write_node_body(xmp, object, NodeForm::kInProperty);
    return;
  }
  if (!deep && xmp_has_subject(xmp, object) && aux.written.insert(object).second) {
    write_node_body(xmp, object, NodeForm::kNamed);
    return;
  }
  xmp_write_attribute(xmp, "rdf:resource", object ? object : "");
}

// Lists what of a subject is written, in table order, after the end of aux.write_list: every
// statement whose predicate can be written as an element, a property once per node (XMP
// allows no more), each type once. Returns the node's element type (its first typed-node
// rdf:type statement, not listed), or null.
const XMPTRIPLE* list_statements(XMPDOC& xmp, const char* subject, NodeForm form) {
  XMPAUX& aux = *xmp.aux;
  const size_t first = aux.write_list.size();
  const uint64_t visit = ++aux.visit;
  const XMPTRIPLE* type = nullptr;
  size_t cursor = 0;
  while (const XMPTRIPLE* t = xmp_next_of_subject(xmp, subject, cursor)) {
    if (t->predicate == xmp.names.rdf_type) {
      if (!type && form != NodeForm::kTop && typed_node_name(xmp, *t)) {
        type = t;
        continue;
      }
      bool repeated = type && type->object == t->object;
      for (size_t j = first; j < aux.write_list.size() && !repeated; ++j) {
        const auto* earlier = static_cast<const XMPTRIPLE*>(aux.write_list[j]);
        repeated = earlier->predicate == t->predicate && earlier->object == t->object;
      }
      if (!repeated) aux.write_list.push_back(t);
      continue;
    }
    if (!name_info(xmp, t->predicate).writable) continue;
    uint64_t& seen = aux.seen_on_visit[t->predicate];
    if (seen == visit) continue;
    seen = visit;
    aux.write_list.push_back(t);
  }
  return type;
}

// Writes the statements of a subject into the element open now: first the namespaces of their
// predicates are declared on it; then the node's own element when it has one (a typed node,
// or rdf:Description with rdf:about for a named node; a blank node without a type takes
// rdf:parseType="Resource" instead); then each statement in table order as a property element
// (items "rdf:_N" in sequence as rdf:li).
void write_node_body(XMPDOC& xmp, const char* subject, NodeForm form) {
  XMPAUX& aux = *xmp.aux;
  const size_t first = aux.write_list.size();
  const XMPTRIPLE* type = list_statements(xmp, subject, form);
  const size_t end = aux.write_list.size();
  for (size_t j = first; j < end; ++j)
    xmp_write_namespace(
        xmp, name_info(xmp, static_cast<const XMPTRIPLE*>(aux.write_list[j])->predicate).prefix);
  const int32_t base = xmp.depth;
  if (type) {
    open_named(xmp, type->object);
    if (form == NodeForm::kNamed) xmp_write_attribute(xmp, "rdf:about", subject);
  } else if (form == NodeForm::kNamed) {
    open_named(xmp, xmp.names.rdf_Description);
    xmp_write_attribute(xmp, "rdf:about", subject);
  } else if (form == NodeForm::kInProperty) {
    xmp_write_attribute(xmp, "rdf:parseType", "Resource");
  }
  int64_t item = 1;
  const char* item_name = nullptr;
  for (size_t j = first; j < end; ++j) {
    const XMPTRIPLE t = *static_cast<const XMPTRIPLE*>(aux.write_list[j]);
    if (t.predicate == xmp.names.rdf_type) {
      write_type_reference(xmp, t);
      continue;
    }
    const char* name = t.predicate;
    if (std::strncmp(name, "rdf:_", 5) == 0) {
      if (!item_name) item_name = xmp_item_predicate(xmp, item);
      if (name == item_name) {
        name = "rdf:li";
        ++item;
        item_name = nullptr;
      }
    }
    open_named(xmp, name);
    if (t.qualifier == xmp.names.resource || t.qualifier == xmp.names.blank) {
      write_object_node(xmp, t.object);
    } else {
      if (aux.datatypes.count(t.qualifier))
        xmp_write_attribute(xmp, "rdf:datatype", t.qualifier);
      else if (t.qualifier && t.qualifier != xmp.names.text_lang)
        xmp_write_attribute(xmp, "xml:lang", t.qualifier);
      xmp_close_start_tag(xmp);
      open_element(xmp).kind = kText;
      xmp_escape_text(xmp, t.object);
    }
    xmp_end_element(xmp);
  }
  aux.write_list.resize(first);
  while (xmp.depth > base)
    xmp_end_element(xmp);
}

// Writes the bytes [from, to) as they are.
void put_run(XMPDOC& xmp, const unsigned char* from, const unsigned char* to) {
  put(xmp, reinterpret_cast<const char*>(from), size_t(to - from));
}

} // namespace

bool xmp_writable_name(const char* name) {
  if (!name) return false;
  const char* colon = std::strchr(name, ':');
  if (!colon || colon == name || !colon[1] || std::strchr(colon + 1, ':')) return false;
  const std::string prefix(name, size_t(colon - name));
  if (prefix == "xmlns") return false;
  return xml_check_name(prefix.c_str()) < 0 && xml_check_name(colon + 1) < 0;
}

const char* xmp_split_name(XMPDOC& xmp, const char* name, const char** prefix, const char** local) {
  const char* colon = name ? std::strchr(name, ':') : nullptr;
  if (!colon) {
    *prefix = xmp.names.empty;
    *local = name ? name : "";
  } else {
    *prefix = pool_intern(xmp.pool, std::string(name, size_t(colon - name)).c_str());
    *local = colon + 1;
  }
  const int row = xmp_std_row_of_prefix(xmp, *prefix);
  if (row >= 0) return xmp.std_ns[row].first;
  auto it = xmp.aux->uri_of_prefix.find(*prefix);
  if (it != xmp.aux->uri_of_prefix.end()) return it->second;
  for (int32_t i = 0; i < xmp.declared_count; ++i)
    if (xmp.declared.ptr[i].prefix == *prefix) return xmp.declared.ptr[i].uri;
  if (std::strcmp(*prefix, "pdfx") == 0) return kPdfxNamespace;
  return "?";
}

void xmp_write_indent(XMPDOC& xmp) {
  put(xmp, "\r\n", 2);
  static const char kSpaces[] = "                                                                ";
  for (int64_t n = 2 * int64_t(xmp.depth); n > 0;) {
    const int64_t k = n < int64_t(sizeof kSpaces - 1) ? n : int64_t(sizeof kSpaces - 1);
    put(xmp, kSpaces, size_t(k));
    n -= k;
  }
}

void xmp_write_element(XMPDOC& xmp, const char* name) { open_named(xmp, xmp_pool(xmp, name)); }

void xmp_write_attribute(XMPDOC& xmp, const char* name, const char* value) {
  put(xmp, " ", 1);
  put(xmp, name);
  put(xmp, "=\"", 2);
  xmp_escape_text(xmp, value);
  put(xmp, "\"", 1);
}

void xmp_close_start_tag(XMPDOC& xmp) {
  if (xmp.depth == 0) return;
  XMPTOKEN& e = open_element(xmp);
  if (e.kind == kStartOpen) {
    put(xmp, ">", 1);
    e.kind = kChildren;
  }
}

void xmp_end_element(XMPDOC& xmp) {
  if (xmp.depth == 0) throw_syntaxerror();
  const XMPTOKEN e = open_element(xmp);
  --xmp.depth;
  if (e.kind == kStartOpen) {
    put(xmp, " />", 3);
  } else {
    if (e.kind == kChildren) xmp_write_indent(xmp);
    put(xmp, "</", 2);
    put(xmp, e.value);
    put(xmp, ">", 1);
  }
  xmp_scope_drop(xmp, xmp.depth + 1);
}

void xmp_write_namespace(XMPDOC& xmp, const char* prefix) {
  if (!prefix || !*prefix || prefix == xmp.names.xml || xmp.depth == 0) return;
  if (xmp_scope_find(xmp, prefix)) return;
  const char *p, *local;
  const std::string qualified = std::string(prefix) + ":";
  const char* uri = xmp_split_name(xmp, qualified.c_str(), &p, &local);
  xmp_scope_push(xmp, {prefix, prefix, uri, uri, xmp.depth, -1});
  put(xmp, " xmlns:", 7);
  put(xmp, prefix);
  put(xmp, "=\"", 2);
  xmp_escape_text(xmp, uri);
  put(xmp, "\"", 1);
}

void xmp_escape_text(XMPDOC& xmp, const char* text) {
  if (!text) return;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* run = s;
  const unsigned char* p = s;
  while (*p) {
    const unsigned char b = *p;
    const char* replacement = nullptr;
    size_t skip = 1;
    if (b < 0x80) {
      switch (b) {
      case '\t':
        replacement = "&#x9;";
        break;
      case '\n':
        replacement = "&#xA;";
        break;
      case '\r':
        replacement = "&#xD;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        if (p - s >= 2 && p[-1] == ']' && p[-2] == ']') replacement = "&gt;";
        break;
      default:
        if (b < 0x20) replacement = "?";
      }
    } else {
      const unsigned char* q = p;
      const int32_t c = utf8_next_code_point(q);
      if (c < 0)
        replacement = "?";
      else if (!xml_is_char(c))
        replacement = "?", skip = size_t(q - p);
      else
        skip = size_t(q - p);
    }
    if (replacement) {
      put_run(xmp, run, p);
      for (size_t k = 0; k < skip; ++k)
        put(xmp, replacement);
      p += skip;
      run = p;
    } else {
      p += skip;
    }
  }
  put_run(xmp, run, p);
}

void xmp_write_node(XMPDOC& xmp, const char* subject) {
  write_node_body(xmp, subject, subject == kXmpAbout ? NodeForm::kTop : NodeForm::kInProperty);
}

void write_xmp_packet(XMPDOC& xmp, FILTER* out) {
  PDFOSTREAM& body = *xmp.output;
  body.dend = body.buf_start;
  xmp.depth = 0;
  xmp.scope_count = 0;
  xmp.aux->innermost.clear();
  xmp.aux->written.clear();
  xmp.aux->name_info.clear();
  xmp.aux->seen_on_visit.clear();
  xmp.aux->write_list.clear();
  open_named(xmp, "x:xmpmeta");
  open_named(xmp, "rdf:RDF");
  open_named(xmp, xmp.names.rdf_Description);
  xmp_write_attribute(xmp, "rdf:about", "");
  for (int32_t i = 0; i < xmp.triple_count; ++i) {
    const NAMEINFO& n = name_info(xmp, xmp.triples.ptr[i].predicate);
    if (n.writable) xmp_write_namespace(xmp, n.prefix);
  }
  xmp.aux->written.insert(kXmpAbout);
  xmp_write_node(xmp, kXmpAbout);
  for (int i = 0; i < 3; ++i)
    xmp_end_element(xmp);
  xmp.scope_count = 0;
  xmp.aux->innermost.clear();

  out->write(kHeader, sizeof kHeader - 1);
  if (body.size()) out->write(body.data(), static_cast<unsigned>(body.size()));
  char line[2 + kPaddingLineSpaces];
  line[0] = '\r';
  line[1] = '\n';
  std::memset(line + 2, ' ', kPaddingLineSpaces);
  for (int i = 0; i < kPaddingLines; ++i)
    out->write(line, sizeof line);
  out->write(kTrailer, sizeof kTrailer - 1);
}

} // namespace varnel
