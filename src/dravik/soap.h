// SOAP 1.1 envelopes: writing a request or an answer, reading one back, and faults. Element
// names are compared by their local part, so any namespace prefix a peer chooses is accepted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "dravik/types.h"
#include "pugixml.hpp"

namespace dravik::soap {

inline constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXsdNs[] = "http://www.w3.org/2001/XMLSchema";
// The management API, the single-sign-on administration API and the token service.
inline constexpr char kVimNs[] = "urn:vim25";
inline constexpr char kSsoNs[] = "urn:sso";
inline constexpr char kTrustNs[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
inline constexpr char kSecurityNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

// Paths of the three services on the server.
inline constexpr char kVimPath[] = "/sdk";
inline constexpr char kSsoAdminPath[] = "/sso-adminserver/sdk";
inline constexpr char kTokenServicePath[] = "/sts/STSService";

// "soapenv:Body" -> "Body".
std::string_view LocalName(const pugi::xml_node& node);
// The first child element with that local name (an empty node when there is none).
pugi::xml_node Child(const pugi::xml_node& node, std::string_view local);
std::vector<pugi::xml_node> Children(const pugi::xml_node& node, std::string_view local);
// The text of the first child with that local name, "" when there is none.
std::string ChildText(const pugi::xml_node& node, std::string_view local);
// The first child element, whatever its name.
pugi::xml_node FirstElement(const pugi::xml_node& node);
// The xsi:type attribute without its prefix, "" when there is none.
std::string XsiType(const pugi::xml_node& node);

// Appending elements: text, a managed-object reference <name type="T">V</name>, and xsi:type.
pugi::xml_node AddText(pugi::xml_node parent, std::string_view name, std::string_view text);
pugi::xml_node AddRef(pugi::xml_node parent, std::string_view name, const MoRef& ref);
void SetXsiType(pugi::xml_node node, std::string_view type);

// An envelope being written.
class Envelope {
 public:
  Envelope();
  Envelope(const Envelope&) = delete;
  Envelope& operator=(const Envelope&) = delete;

  // The Header element (added on first use) and the Body element.
  pugi::xml_node Header();
  pugi::xml_node Body() { return body_; }
  // A Body child named `name` in the default namespace `ns` (an operation, its answer).
  pugi::xml_node AddBodyElement(std::string_view name, std::string_view ns);
  std::string Serialize() const;

 private:
  pugi::xml_document doc_;
  pugi::xml_node envelope_;
  pugi::xml_node body_;
};

// A SOAP fault: faultcode, faultstring, and the type named by its detail element.
struct Fault {
  std::string code = "ServerFaultCode";
  std::string message;
  std::string type;
};

// Adds a Fault to the envelope's body; the detail element is "<type>Fault" in namespace `ns`.
void AddFault(Envelope& envelope, const Fault& fault, std::string_view ns);

// A received envelope. Copies share the document.
class Message {
 public:
  // Refuses what is not a SOAP envelope with a Body.
  static common::Result<Message> Parse(std::string_view xml);

  pugi::xml_node Header() const;
  pugi::xml_node Body() const;
  // The Body's first element: the operation, its answer or the Fault.
  pugi::xml_node Content() const { return FirstElement(Body()); }
  std::optional<Fault> GetFault() const;

 private:
  std::shared_ptr<pugi::xml_document> doc_;
  pugi::xml_node envelope_;
};

// The Error of a fault: the server's message as its text (the type when the message is empty),
// the fault type as its remote type, and a kind for the types callers test: InvalidLogin and
// NotAuthenticated are kUnauthorized, NoPermission kForbidden, NotFound and
// ManagedObjectNotFound kNotFound, AlreadyExists and DuplicateName kAlreadyExists.
common::Error FaultError(const Fault& fault);

}  // namespace dravik::soap
