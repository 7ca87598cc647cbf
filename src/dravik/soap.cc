/*
 * Helpers for building and reading SOAP 1.1 envelopes with pugixml. Lookups compare local names
 * only, ignoring prefixes and namespace URIs, and a null node passed in yields a null node or ""
 * out, so calls can be chained. Envelope builds an outgoing document with the soapenv, xsd and xsi
 * prefixes declared. Message owns a parsed incoming document through a shared_ptr, so copies keep
 * its nodes valid. GetFault and FaultError turn a Fault body into a typed common::Error.
 */
#include "dravik/soap.h"

#include <sstream>

#include "fmt/format.h"

namespace dravik::soap {

// For example, "soapenv:Body" gives "Body", and a name with no colon is returned unchanged.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first matching element, skipping text and comment nodes.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

std::vector<pugi::xml_node> Children(const pugi::xml_node& node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) out.push_back(c);
  }
  return out;
}

std::string ChildText(const pugi::xml_node& node, std::string_view local) {
  return Child(node, local).text().get();
}

pugi::xml_node FirstElement(const pugi::xml_node& node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

std::string XsiType(const pugi::xml_node& node) {
  // A managed-object reference's own attribute is a plain "type"; the schema type has a prefix.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    // Any prefix counts, not only "xsi". The value keeps what follows its first colon, so "ns:Foo"
    // gives "Foo" and an unprefixed "Foo" stays "Foo".
    if (!std::string_view(a.name()).ends_with(":type")) continue;
    std::string_view value = a.value();
    size_t colon = value.find(':');
    return std::string(colon == std::string_view::npos ? value : value.substr(colon + 1));
  }
  return "";
}

pugi::xml_node AddText(pugi::xml_node parent, std::string_view name, std::string_view text) {
  // `name` may carry a prefix, which this function does not declare.
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  node.text().set(std::string(text).c_str());
  return node;
}

pugi::xml_node AddRef(pugi::xml_node parent, std::string_view name, const MoRef& ref) {
  pugi::xml_node node = AddText(parent, name, ref.value);
  node.append_attribute("type").set_value(ref.type.c_str());
  return node;
}

void SetXsiType(pugi::xml_node node, std::string_view type) {
  node.append_attribute("xsi:type").set_value(std::string(type).c_str());
}

Envelope::Envelope() {
  pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  // Declaring soapenv, xsd and xsi here lets SetXsiType and the body elements use those prefixes
  // anywhere below.
  envelope_ = doc_.append_child("soapenv:Envelope");
  envelope_.append_attribute("xmlns:soapenv").set_value(kEnvelopeNs);
  envelope_.append_attribute("xmlns:xsd").set_value(kXsdNs);
  envelope_.append_attribute("xmlns:xsi").set_value(kXsiNs);
  body_ = envelope_.append_child("soapenv:Body");
}

pugi::xml_node Envelope::Header() {
  // The Header is created on first use, placed before Body, and reused on later calls.
  pugi::xml_node header = Child(envelope_, "Header");
  if (!header) header = envelope_.insert_child_before("soapenv:Header", body_);
  return header;
}

pugi::xml_node Envelope::AddBodyElement(std::string_view name, std::string_view ns) {
  pugi::xml_node node = body_.append_child(std::string(name).c_str());
  node.append_attribute("xmlns").set_value(std::string(ns).c_str());
  return node;
}

std::string Envelope::Serialize() const {
  std::ostringstream out;
  doc_.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return R"(<?xml version="1.0" encoding="UTF-8"?>)" + out.str();
}

void AddFault(Envelope& envelope, const Fault& fault, std::string_view ns) {
  // The type appears twice: as the detail element's name plus "Fault", and as its xsi:type.
  // GetFault reads it back from either one.
  pugi::xml_node node = envelope.Body().append_child("soapenv:Fault");
  AddText(node, "faultcode", fault.code);
  AddText(node, "faultstring", fault.message);
  pugi::xml_node detail = node.append_child("detail");
  pugi::xml_node typed = detail.append_child((fault.type + "Fault").c_str());
  typed.append_attribute("xmlns").set_value(std::string(ns).c_str());
  SetXsiType(typed, fault.type);
}

// Checks only that the document parses, that its first element is named Envelope and that it has a
// Body. A Header is optional. Parse errors report pugixml's description and byte offset.
common::Result<Message> Message::Parse(std::string_view xml) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result parsed =
      doc->load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return common::Error(fmt::format("malformed SOAP message: {} at offset {}",
                                     parsed.description(), parsed.offset));
  }
  pugi::xml_node envelope = FirstElement(*doc);
  if (!envelope || LocalName(envelope) != "Envelope") {
    return common::Error("malformed SOAP message: no Envelope element");
  }
  if (!Child(envelope, "Body")) return common::Error("malformed SOAP message: no Body element");
  Message m;
  m.doc_ = std::move(doc);
  m.envelope_ = envelope;
  return m;
}

pugi::xml_node Message::Header() const { return Child(envelope_, "Header"); }
pugi::xml_node Message::Body() const { return Child(envelope_, "Body"); }

std::optional<Fault> Message::GetFault() const {
  pugi::xml_node node = Content();
  // Returns nullopt unless the body's content element is named Fault.
  if (!node || LocalName(node) != "Fault") return std::nullopt;
  Fault fault;
  fault.code = ChildText(node, "faultcode");
  fault.message = ChildText(node, "faultstring");
  pugi::xml_node typed = FirstElement(Child(node, "detail"));
  if (typed) {
    fault.type = XsiType(typed);
    // Without an xsi:type, the type is taken from the element name. For example, "NotFoundFault"
    // gives "NotFound". A missing detail leaves the type as "".
    if (fault.type.empty()) {
      std::string_view name = LocalName(typed);
      if (name.ends_with("Fault")) name.remove_suffix(5);
      fault.type = std::string(name);
    }
  }
  return fault;
}

// Only the listed types map to specific kinds, and every other type is kGeneric. The text falls
// back from message to type to code, and finally to "unknown SOAP fault". The remote type is kept
// on the error.
common::Error FaultError(const Fault& fault) {
  common::ErrorKind kind = common::ErrorKind::kGeneric;
  if (fault.type == "InvalidLogin" || fault.type == "NotAuthenticated") {
    kind = common::ErrorKind::kUnauthorized;
  } else if (fault.type == "NoPermission") {
    kind = common::ErrorKind::kForbidden;
  } else if (fault.type == "NotFound" || fault.type == "ManagedObjectNotFound") {
    kind = common::ErrorKind::kNotFound;
  } else if (fault.type == "AlreadyExists" || fault.type == "DuplicateName") {
    kind = common::ErrorKind::kAlreadyExists;
  }
  std::string text = fault.message.empty() ? fault.type : fault.message;
  if (text.empty()) text = fault.code.empty() ? "unknown SOAP fault" : fault.code;
  return common::Error(std::move(text), kind).WithRemoteType(fault.type);
}

}  // namespace dravik::soap
