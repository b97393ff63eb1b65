/*
 * Turns the extension schema descriptions in a packet's triples into three lookup tables of
 * properties, fields and value types, and adds such descriptions for properties the program
 * writes. Reading goes down the nested lists: read_extension_schemas hands each schema to
 * read_schema, which passes its types and properties to read_type and read_property, and each
 * level gathers its statements with read_parts before judging whether they are complete. The
 * tables pair a name with its type and are searched through indexes kept in xmp.aux. Names are
 * compared by address, so those given to the lookups and tables have to be pooled.
 */
#include "xmp/extension_schemas.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "xmp/namespaces.h"
#include "xmp/triple_store.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

// The first row of the pooled name in rows [0, count) of the table, -1 for none. The index
// follows appended rows and is made anew when the table shrank.
int32_t table_row(const DYNARRAY<XMPPAIR>& table, int32_t count,
                  std::unordered_map<const char*, int32_t>& rows, int32_t& indexed,
                  const char* name) {
  if (indexed > count) {
    rows.clear();
    indexed = 0;
  }
  // Only rows added since the last call are indexed, and try_emplace keeps the earlier row when a
  // name occurs twice, so the first declaration wins.
  for (; indexed < count; ++indexed)
    rows.try_emplace(table.ptr[indexed].first, indexed);
  auto it = rows.find(name);
  return it == rows.end() ? -1 : it->second;
}

void append_row(DYNARRAY<XMPPAIR>& table, int32_t& count, const char* first, const char* second) {
  dynarray_at(table, count) = {first, second};
  ++count;
}

// The parts of one description node: each expected predicate with the statement that gave it
// (its table index, -1 while missing).
struct PARTS {
  static constexpr int kMax = 5;
  const char* names[kMax] = {};
  // The -1 values must match kMax in number: a slot left out would start as 0, a valid table
  // index, and has() would count that part as found.
  int32_t at[kMax] = {-1, -1, -1, -1, -1};
  int count = 0;

  // At most kMax parts may be added; read_type and read_schema already use all five slots.
  int add(const char* name) {
    names[count] = name;
    return count++;
  }
  bool has(int i) const { return at[i] >= 0; }
  bool any() const {
    for (int i = 0; i < count; ++i)
      if (has(i)) return true;
    return false;
  }
};

// Records the parts of the node that is the object of the statement at the index; a part
// given twice reports 79. Other statements of the node are passed over.
void read_parts(XMPDOC& xmp, int32_t index, PARTS& parts) {
  const XMPTRIPLE t = xmp.triples.ptr[index];
  // A literal has no statements of its own, so its parts all stay missing and the caller reports
  // the item as incomplete.
  if (!xmp_is_node(xmp, t)) return;
  size_t cursor = 0;
  while (const XMPTRIPLE* p = xmp_next_of_subject(xmp, t.object, cursor)) {
    for (int i = 0; i < parts.count; ++i) {
      if (p->predicate != parts.names[i]) continue;
      // The first statement of a part is kept; later ones are reported and ignored.
      if (parts.has(i))
        xmp_report(xmp, 4, kMsgXmpSchemaPartTwice, p->predicate);
      else
        parts.at[i] = static_cast<int32_t>(p - xmp.triples.ptr);
      break;
    }
  }
}

// The text of a recorded part (a literal's text; a node gives the empty text).
const char* part_text(XMPDOC& xmp, const PARTS& parts, int i) {
  // Null means the part is missing; a part that is present but has no text gives the empty text,
  // so callers can tell the two apart.
  if (!parts.has(i)) return nullptr;
  const XMPTRIPLE& t = xmp.triples.ptr[parts.at[i]];
  return xmp_is_node(xmp, t) || !t.object ? xmp.names.empty : t.object;
}

bool complete(const PARTS& parts) {
  for (int i = 0; i < parts.count; ++i)
    if (!parts.has(i)) return false;
  return true;
}

// The pooled "prefix:name".
const char* qualified(XMPDOC& xmp, const char* prefix, const char* name) {
  std::string q = prefix ? prefix : "";
  q += ':';
  q += name ? name : "";
  // Pooling makes the built name findable by address in table_row.
  return xmp_pool(xmp, q.c_str());
}

// Calls item(index) for every item of the list that is the object of the statement at the
// index (every statement of the list node but its rdf:type, in table order); the list must
// be an rdf:Seq, else 109.
template <class ITEM> void read_seq(XMPDOC& xmp, int32_t index, ITEM item) {
  const XMPTRIPLE t = xmp.triples.ptr[index];
  const XMPTRIPLE* type =
      xmp_is_node(xmp, t) ? xmp_find(xmp, t.object, xmp.names.rdf_type) : nullptr;
  // A list of another type is reported but still read, so one wrong container does not hide the
  // problems of its items.
  if (!type || type->object != xmp.names.rdf_Seq)
    xmp_report(xmp, 4, kMsgXmpListNotSeq, t.predicate);
  if (!xmp_is_node(xmp, t)) return;
  size_t cursor = 0;
  while (const XMPTRIPLE* p = xmp_next_of_subject(xmp, t.object, cursor))
    if (p->predicate != xmp.names.rdf_type) item(static_cast<int32_t>(p - xmp.triples.ptr));
}

void read_property(XMPDOC& xmp, int32_t index, const char* schema_prefix) {
  const XMPNAMES& n = xmp.names;
  PARTS parts;
  const int category = parts.add(n.pdfaProperty_category);
  const int description = parts.add(n.pdfaProperty_description);
  const int name = parts.add(n.pdfaProperty_name);
  const int type = parts.add(n.pdfaProperty_valueType);
  read_parts(xmp, index, parts);
  (void)category;
  (void)description;
  // All four parts are required, though category and description are not stored.
  if (!complete(parts)) {
    xmp_report(xmp, 4, kMsgXmpPropertyIncomplete, part_text(xmp, parts, name));
    return;
  }
  // A null prefix means the schema is incomplete: its properties are checked but not registered.
  if (schema_prefix)
    append_row(xmp.properties, xmp.property_count,
               qualified(xmp, schema_prefix, part_text(xmp, parts, name)),
               part_text(xmp, parts, type));
}

// A field of a value type; registered under the type's prefix when the type is complete.
void read_field(XMPDOC& xmp, int32_t index, const char* type_prefix, int32_t type_row) {
  const XMPNAMES& n = xmp.names;
  PARTS parts;
  const int name = parts.add(n.pdfaField_name);
  const int type = parts.add(n.pdfaField_valueType);
  parts.add(n.pdfaField_description);
  read_parts(xmp, index, parts);
  if (!complete(parts)) {
    xmp_report(xmp, 4, kMsgXmpFieldIncomplete, part_text(xmp, parts, name));
    return;
  }
  // The row is negative when the type was incomplete; its fields are still checked for missing
  // parts.
  if (type_row < 0) return;
  append_row(xmp.fields, xmp.field_count, qualified(xmp, type_prefix, part_text(xmp, parts, name)),
             part_text(xmp, parts, type));
  // The first registered field turns the type from the simple kind Text into a structure.
  xmp.ext_types.ptr[type_row].second = n.blank;
}

void read_type(XMPDOC& xmp, int32_t index) {
  const XMPNAMES& n = xmp.names;
  PARTS parts;
  const int prefix = parts.add(n.pdfaType_prefix);
  parts.add(n.pdfaType_description);
  const int type = parts.add(n.pdfaType_type);
  parts.add(n.pdfaType_namespaceURI);
  const int field = parts.add(n.pdfaType_field);
  read_parts(xmp, index, parts);
  // The field list is optional: a type without fields is a simple type.
  const int32_t field_list = parts.at[field];
  // Any index that is not negative marks the part as present, so complete() does not ask for the
  // field list; the real index was saved above and tells below whether there is one.
  parts.at[field] = 0;
  int32_t row = -1;
  if (complete(parts)) {
    const char* name = part_text(xmp, parts, type);
    // A type declared twice shares one row, and the fields of both declarations are read against
    // it. The row has to exist before the fields, because read_field changes its kind.
    row = table_row(xmp.ext_types, xmp.ext_type_count, xmp.aux->ext_type_rows,
                    xmp.aux->ext_types_indexed, name);
    if (row < 0) {
      row = xmp.ext_type_count;
      append_row(xmp.ext_types, xmp.ext_type_count, name, xmp_pool(xmp, "Text"));
    }
  } else {
    xmp_report(xmp, 4, kMsgXmpTypeIncomplete, part_text(xmp, parts, type));
  }
  if (field_list < 0) return;
  const char* type_prefix = part_text(xmp, parts, prefix);
  read_seq(xmp, field_list, [&](int32_t item) { read_field(xmp, item, type_prefix, row); });
}

// One schema node of the list: its value types first (they are known to the property checks
// whatever the order), then its properties, registered when the schema is complete.
void read_schema(XMPDOC& xmp, int32_t index) {
  const XMPNAMES& n = xmp.names;
  PARTS parts;
  const int prefix = parts.add(n.pdfaSchema_prefix);
  const int schema = parts.add(n.pdfaSchema_schema);
  const int uri = parts.add(n.pdfaSchema_namespaceURI);
  const int properties = parts.add(n.pdfaSchema_property);
  const int types = parts.add(n.pdfaSchema_valueType);
  read_parts(xmp, index, parts);
  // A schema that declares neither properties nor types is still whole.
  const bool whole = parts.has(prefix) && parts.has(schema) && parts.has(uri);
  if (!whole) {
    const char* known = part_text(xmp, parts, prefix);
    if (!known) known = part_text(xmp, parts, uri);
    xmp_report(xmp, 4, kMsgXmpSchemaIncomplete, known ? known : n.empty);
  }
  if (parts.has(types)) read_seq(xmp, parts.at[types], [&](int32_t item) { read_type(xmp, item); });
  if (parts.has(properties)) {
    const char* schema_prefix = whole ? part_text(xmp, parts, prefix) : nullptr;
    read_seq(xmp, parts.at[properties],
             [&](int32_t item) { read_property(xmp, item, schema_prefix); });
  }
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool starts_with_nocase(const char* s, const char* prefix) {
  // The prefix must be in lower case, since only s is folded. A shorter s stops at its terminating
  // zero, which matches no prefix character.
  for (; *prefix; ++s, ++prefix) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(*s) != *prefix) return false;
  }
  return true;
}

bool accepted_type_name(XMPDOC& xmp, const char* type) {
  static constexpr const char* kAccepted[] = {
      "Date",          "Lang Alt",  "Thumbnail", "ResourceRef",
      "Schema",        "AgentName", "Boolean",   "Dimensions",
      "Integer",       "Job",       "Locale",    "MIMEType",
      "ProperName",    "Rational",  "Real",      "RenditionClass",
      "ResourceEvent", "Text",      "Time",      "URI",
      "URL",           "Units",     "Version",   "XPath"};
  // Array words may be nested and each is four characters long: bag seq Text is reduced to Text.
  // The comparison is case sensitive, so Bag Text is not reduced.
  while (starts_with(type, "alt ") || starts_with(type, "bag ") || starts_with(type, "seq "))
    type += 4;
  for (const char* name : kAccepted)
    if (std::strcmp(type, name) == 0) return true;
  // Choices are accepted by their opening word; what they choose from is not looked at.
  if (starts_with_nocase(type, "open ") || starts_with_nocase(type, "closed ") || *type == '*')
    return true;
  return xmp_ext_type_kind(xmp, type) != nullptr;
}

} // namespace

// An unpooled copy of a registered name finds nothing here or in xmp_field_type; xmp_ext_type_kind
// pools its argument itself.
const char* xmp_property_type(XMPDOC& xmp, const char* name) {
  const int32_t row = table_row(xmp.properties, xmp.property_count, xmp.aux->property_rows,
                                xmp.aux->properties_indexed, name);
  return row < 0 ? nullptr : xmp.properties.ptr[row].second;
}

const char* xmp_field_type(XMPDOC& xmp, const char* name) {
  const int32_t row =
      table_row(xmp.fields, xmp.field_count, xmp.aux->field_rows, xmp.aux->fields_indexed, name);
  return row < 0 ? nullptr : xmp.fields.ptr[row].second;
}

const char* xmp_ext_type_kind(XMPDOC& xmp, const char* name) {
  const int32_t row = table_row(xmp.ext_types, xmp.ext_type_count, xmp.aux->ext_type_rows,
                                xmp.aux->ext_types_indexed, xmp_pool(xmp, name));
  return row < 0 ? nullptr : xmp.ext_types.ptr[row].second;
}

void read_extension_schemas(XMPDOC& xmp) {
  if (xmp.validation_mode != 1 && xmp.validation_mode != 2) return;
  const int32_t first_field = xmp.field_count;
  if (XMPTRIPLE* top = xmp_find(xmp, kXmpAbout, xmp.names.pdfaExtension_schemas)) {
    const XMPTRIPLE list = *top;
    const XMPTRIPLE* type =
        xmp_is_node(xmp, list) ? xmp_find(xmp, list.object, xmp.names.rdf_type) : nullptr;
    if (!type || type->object != xmp.names.rdf_Bag)
      xmp_report(xmp, 4, kMsgXmpSchemasNotBag, type ? type->object : list.object);
    if (xmp_is_node(xmp, list)) {
      size_t cursor = 0;
      while (const XMPTRIPLE* item = xmp_next_of_subject(xmp, list.object, cursor))
        if (item->predicate != xmp.names.rdf_type)
          read_schema(xmp, static_cast<int32_t>(item - xmp.triples.ptr));
    }
  }
  // The check waits until the whole list is read, since a field may use a type that a later schema
  // declares. Starting at first_field leaves out rows that were there before this call.
  for (int32_t i = first_field; i < xmp.field_count; ++i)
    check_value_type_name(xmp, xmp.fields.ptr[i].first, xmp.fields.ptr[i].second);
}

bool check_value_type_name(XMPDOC& xmp, const char* field, const char* value_type) {
  if (xmp.validation_mode == 0) return true;
  if (value_type && accepted_type_name(xmp, value_type)) return true;
  xmp_report(xmp, 4, kMsgXmpUnknownType, field, value_type ? value_type : xmp.names.empty);
  return false;
}

const char* add_extension_schema(XMPDOC& xmp, const char* prefix, const char* schema_text) {
  const XMPNAMES& n = xmp.names;
  const char* list;
  if (XMPTRIPLE* top = xmp_find(xmp, kXmpAbout, n.pdfaExtension_schemas)) {
    list = top->object;
  } else {
    list = xmp_new_blank_node(xmp);
    xmp_put_triple(xmp, kXmpAbout, n.pdfaExtension_schemas, list, n.blank);
    // The Bag here and the Seq in add_extension_property are the containers that
    // read_extension_schemas and read_seq expect; another type would be reported when the packet
    // is read.
    xmp_put_triple(xmp, list, n.rdf_type, n.rdf_Bag, n.resource);
  }
  const char* p = xmp_pool(xmp, prefix);
  const int row = xmp_std_row_of_prefix(xmp, p);
  const char* uri = row >= 0 ? xmp.std_ns[row].first : n.empty;
  // The first item number without a statement ends the search and takes the new node: with items 1
  // and 2 describing other namespaces, it becomes item 3.
  for (int64_t i = 1;; ++i) {
    const char* item_predicate = xmp_item_predicate(xmp, i);
    const XMPTRIPLE* item = xmp_find(xmp, list, item_predicate);
    if (!item) {
      const char* node = xmp_new_blank_node(xmp);
      xmp_put_triple(xmp, list, item_predicate, node, n.resource);
      xmp_put_triple(xmp, node, n.pdfaSchema_prefix, p, n.text_lang);
      xmp_put_triple(xmp, node, n.pdfaSchema_schema, schema_text, n.text_lang);
      xmp_put_triple(xmp, node, n.pdfaSchema_namespaceURI, uri, n.text_lang);
      return node;
    }
    const XMPTRIPLE* stated = xmp_find(xmp, item->object, n.pdfaSchema_namespaceURI);
    // A found schema is returned as it stands; schema_text is used for a new one only.
    if (stated && stated->object == uri) return item->object;
  }
}

const char* add_extension_property(XMPDOC& xmp, const char* schema_node, const char* name,
                                   const char* value_type, const char* description) {
  const XMPNAMES& n = xmp.names;
  const char* list;
  if (XMPTRIPLE* t = xmp_find(xmp, schema_node, n.pdfaSchema_property)) {
    list = t->object;
  } else {
    list = xmp_new_blank_node(xmp);
    xmp_put_triple(xmp, schema_node, n.pdfaSchema_property, list, n.blank);
    xmp_put_triple(xmp, list, n.rdf_type, n.rdf_Seq, n.resource);
  }
  const char* pooled_name = xmp_pool(xmp, name);
  for (int64_t i = 1;; ++i) {
    const char* item_predicate = xmp_item_predicate(xmp, i);
    const XMPTRIPLE* item = xmp_find(xmp, list, item_predicate);
    if (!item) {
      const char* node = xmp_new_blank_node(xmp);
      xmp_put_triple(xmp, list, item_predicate, node, n.blank);
      // These are the four parts read_property requires, so the added description reads back as
      // complete.
      xmp_put_triple(xmp, node, n.pdfaProperty_category, "internal", n.text_lang);
      xmp_put_triple(xmp, node, n.pdfaProperty_description, description, n.text_lang);
      xmp_put_triple(xmp, node, n.pdfaProperty_name, pooled_name, n.text_lang);
      xmp_put_triple(xmp, node, n.pdfaProperty_valueType, value_type, n.text_lang);
      return node;
    }
    const XMPTRIPLE* stated = xmp_find(xmp, item->object, n.pdfaProperty_name);
    // An existing property keeps its stated type and description, even if the arguments differ.
    if (stated && stated->object == pooled_name) return item->object;
  }
}

} // namespace varnel
