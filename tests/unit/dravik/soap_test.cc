/*
 * Tests SOAP messages. Message::Parse reads envelope text, GetFault extracts a fault, and
 * FaultError turns the fault into a common::Error with a kind and a remote type. Envelope builds
 * requests that the codec helpers fill in. The round-trip test serializes a built request, parses
 * it back and reads every part again through the codec.
 */
#include "dravik/soap.h"

#include <gtest/gtest.h>

#include "dravik/api.h"
#include "dravik/codec.h"

namespace dravik::soap {
namespace {

// Faults as different peers write them: the type comes from the detail's xsi:type, or else from
// the detail element's name; prefixes are whatever the peer chose.
TEST(SoapTest, FaultsDecodeIntoTypedErrors) {
  // what labels each case in failure output. type is the expected remote type, empty when there is
  // none.
  struct Case {
    std::string what, xml, type, text;
    common::ErrorKind kind;
  };
  // The xsi:type wins when present. Otherwise the element name is used without its "Fault" ending,
  // so TaskInProgressFault gives "TaskInProgress". With no faultstring the type becomes the
  // message. InvalidLogin maps to kUnauthorized, NoPermission to kForbidden, and the others here
  // to kGeneric.
  const Case cases[] = {
      {"xsi:type detail",
       R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Cannot complete login due to an incorrect user name or password.</faultstring><detail><InvalidLoginFault xmlns="urn:vim25" xsi:type="InvalidLogin"/></detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>)",
       "InvalidLogin", "Cannot complete login due to an incorrect user name or password.",
       common::ErrorKind::kUnauthorized},
      {"element name only, other prefix",
       R"(<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"><S:Body><S:Fault><faultcode>S:Server</faultcode><faultstring>busy</faultstring><detail><v:TaskInProgressFault xmlns:v="urn:vim25"/></detail></S:Fault></S:Body></S:Envelope>)",
       "TaskInProgress", "busy", common::ErrorKind::kGeneric},
      {"no message: the type is the text",
       R"(<Envelope><Body><Fault><faultcode>x</faultcode><detail><NoPermissionFault/></detail></Fault></Body></Envelope>)",
       "NoPermission", "NoPermission", common::ErrorKind::kForbidden},
      {"no detail: no remote type",
       R"(<Envelope><Body><Fault><faultcode>Server</faultcode><faultstring>oops</faultstring></Fault></Body></Envelope>)",
       "", "oops", common::ErrorKind::kGeneric},
  };
  for (const Case& c : cases) {
    auto message = Message::Parse(c.xml);
    ASSERT_TRUE(message.ok()) << c.what << ": " << message.error().message();
    auto fault = message->GetFault();
    ASSERT_TRUE(fault.has_value()) << c.what;
    common::Error error = FaultError(*fault);
    // FaultType is given a wrapped error, so the remote type has to be found through the wrapping.
    EXPECT_EQ(dravik::FaultType(common::Error::Wrap("outer", error)), c.type) << c.what;
    EXPECT_EQ(error.message(), c.text) << c.what;
    EXPECT_EQ(error.kind(), c.kind) << c.what;
  }
}

TEST(SoapTest, WhatIsNotAnEnvelopeIsRefused) {
  // These cover empty text, non-XML, a different root element, an envelope without a Body and an
  // unclosed Body.
  const std::string cases[] = {"", "not xml", "<html><body>proxy error</body></html>",
                               "<Envelope><Header/></Envelope>", "<Envelope><Body>"};
  for (const std::string& xml : cases) {
    auto message = Message::Parse(xml);
    ASSERT_FALSE(message.ok()) << xml;
    // rfind at position 0 checks that the message begins with the "malformed SOAP message: "
    // prefix.
    EXPECT_EQ(message.error().message().rfind("malformed SOAP message: ", 0), 0u)
        << message.error().message();
  }
}

// What one side writes the other reads back unchanged, text that needs escaping included.
TEST(SoapTest, EnvelopeRoundTripKeepsTextAndReferences) {
  Envelope request;
  pugi::xml_node op = request.AddBodyElement("StartProgramInGuest", kVimNs);
  AddRef(op, "vm", {"VirtualMachine", "vm-42"});
  // The password holds every XML special character, so it must survive escaping on write and
  // unescaping on read.
  codec::AddGuestAuth(op, "auth", {"corvane-system-user", "p<&>\"'w", false});
  // The arguments keep their inner quotes, angle brackets and trailing space exactly.
  codec::AddProgramSpec(op, "spec", {"/bin/sh", "'-c' 'echo <a&b>' ", "/tmp", {"A=1", "B=2"}});
  // Only the first field of the token header is read back by TokenInHeader.
  codec::AddTokenHeader(request.Header(), {"tok-1", "", ""});

  auto message = Message::Parse(request.Serialize());
  ASSERT_TRUE(message.ok()) << message.error().message();
  // A plain request carries no fault, so GetFault finds none.
  EXPECT_FALSE(message->GetFault().has_value());
  pugi::xml_node content = message->Content();
  EXPECT_EQ(LocalName(content), "StartProgramInGuest");
  auto vm = codec::ReadRefChild(content, "vm");
  ASSERT_TRUE(vm.ok());
  EXPECT_EQ(*vm, (MoRef{"VirtualMachine", "vm-42"}));
  auto auth = codec::ReadGuestAuth(Child(content, "auth"));
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth->password, "p<&>\"'w");
  auto spec = codec::ReadProgramSpec(Child(content, "spec"));
  ASSERT_TRUE(spec.ok());
  EXPECT_EQ(spec->arguments, "'-c' 'echo <a&b>' ");
  EXPECT_EQ(spec->env_variables, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(codec::TokenInHeader(message->Header()), "tok-1");
}

}  // namespace
}  // namespace dravik::soap
