/*
 * Generates a CA, serving certificates and client certificates with OpenSSL, and returns each as a
 * PEM certificate with its PEM private key. Every key is a new P-256 EC key from NewKey. NewCert
 * builds the shared skeleton: a random serial, a validity window, the subject and the public key.
 * SignedLeaf then loads the CA from its PEM strings, adds the leaf extensions and signs with the
 * CA key, while MakeCA signs the skeleton with its own key, so its issuer equals its subject.
 * OpenSSL failures become Errors through SslError, which takes and clears the library's error
 * queue.
 */
#include "sim/api/certs.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "fmt/format.h"

namespace sim::api {
namespace {

using common::Error;

// These deleters let unique_ptr free the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Puts the oldest queued OpenSSL error into the message and then clears the queue, so a later
// failure does not report this one. With an empty queue the message reads, for example, "cannot
// sign: unknown error".
Error SslError(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "unknown error";
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return Error(fmt::format("{}: {}", what, buf));
}

// Writes the key as unencrypted PEM, with no cipher and no passphrase, through a memory BIO. The
// string copies the BIO's buffer before the BIO is freed.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

// Works like KeyPem, but for a certificate.
std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

// EVP_EC_gen makes a key on the named curve; nullptr means generation failed.
common::Result<PkeyPtr> NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return SslError("cannot generate a key");
  return PkeyPtr(key);
}

// Builds one extension from its config-style text. Issuer and subject are set in the context so
// that values such as keyid:always and hash can refer to their keys. The extension is appended at
// the end (-1) and then freed here; false means it could not be built or added.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate skeleton: serial, validity, subject and public key.
common::Result<X509Ptr> NewCert(EVP_PKEY* key, const std::string& cn,
                                const std::vector<std::string>& orgs, long days) {
  X509Ptr cert(X509_new());
  // Version value 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return SslError("cannot make a serial number");
  // Clearing the top bit keeps the 128-bit serial a positive integer.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // notBefore is one hour in the past, so a peer whose clock runs behind by less than an hour
  // still sees the certificate as valid. notAfter is `days` from now; for example, 365 days gives
  // 31,536,000 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The O entries, one per group, come first and CN comes last. Length -1 means the strings are
  // NUL-terminated, and position -1 appends each entry.
  for (const std::string& o : orgs) {
    X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(o.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

// Parses both PEM strings and frees both BIOs before checking either result, so one error covers a
// bad certificate, a bad key or both.
common::Result<std::pair<X509Ptr, PkeyPtr>> ReadCA(const CertKey& ca) {
  BIO* cb = BIO_new_mem_buf(ca.cert_pem.data(), static_cast<int>(ca.cert_pem.size()));
  X509Ptr cert(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(ca.key_pem.data(), static_cast<int>(ca.key_pem.size()));
  PkeyPtr key(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
  BIO_free(kb);
  if (!cert || !key) return SslError("cannot read the CA certificate and key");
  return std::make_pair(std::move(cert), std::move(key));
}

// This is the shared leaf path. The issuer name is copied from the CA subject. The extensions are
// CA:FALSE, signing key usages, the given extended usage and an authority key identifier taken
// from the CA. A SAN is added only when `san` is non-empty. The certificate is signed with the CA
// key and SHA-256.
common::Result<CertKey> SignedLeaf(const CertKey& ca_pem, const std::string& cn,
                                   const std::vector<std::string>& orgs, long days,
                                   const std::string& ext_usage, const std::string& san) {
  auto ca = ReadCA(ca_pem);
  if (!ca.ok()) return ca.error();
  auto key = NewKey();
  if (!key.ok()) return key.error();
  auto cert = NewCert(key->get(), cn, orgs, days);
  if (!cert.ok()) return cert.error();
  X509* c = cert->get();
  X509_set_issuer_name(c, X509_get_subject_name(ca->first.get()));
  bool ok =
      AddExt(c, ca->first.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      AddExt(c, ca->first.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
      AddExt(c, ca->first.get(), NID_ext_key_usage, ext_usage) &&
      AddExt(c, ca->first.get(), NID_authority_key_identifier, "keyid:always") &&
      (san.empty() || AddExt(c, ca->first.get(), NID_subject_alt_name, san));
  if (!ok) return SslError("cannot set certificate extensions");
  if (X509_sign(c, ca->second.get(), EVP_sha256()) == 0) return SslError("cannot sign");
  return CertKey{CertPem(c), KeyPem(key->get())};
}

}  // namespace

// Self-signed: the issuer name is its own subject, and the extension context uses the certificate
// as its own issuer. It is valid for 3650 days and has no O entries.
common::Result<CertKey> MakeCA(const std::string& common_name) {
  auto key = NewKey();
  if (!key.ok()) return key.error();
  auto cert = NewCert(key->get(), common_name, {}, 3650);
  if (!cert.ok()) return cert.error();
  X509* c = cert->get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  bool ok = AddExt(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
            AddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") &&
            AddExt(c, c, NID_subject_key_identifier, "hash");
  if (!ok) return SslError("cannot set CA extensions");
  if (X509_sign(c, key->get(), EVP_sha256()) == 0) return SslError("cannot sign the CA");
  return CertKey{CertPem(c), KeyPem(key->get())};
}

common::Result<CertKey> MakeServingCert(const CertKey& ca, const std::vector<std::string>& dns,
                                        const std::vector<std::string>& ips) {
  std::string san;
  for (const std::string& d : dns) san += (san.empty() ? "" : ",") + ("DNS:" + d);
  for (const std::string& ip : ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  return SignedLeaf(ca, "quenor-sim", {}, 3650, "serverAuth", san);
}

// The user becomes the CN and the groups become the O entries. The certificate has the clientAuth
// usage and no SAN, and is valid for 365 days.
common::Result<CertKey> MakeClientCert(const CertKey& ca, const std::string& user,
                                       const std::vector<std::string>& groups) {
  return SignedLeaf(ca, user, groups, 365, "clientAuth", "");
}

// Each byte becomes two hex digits, high nibble first, so RandomHex(16) yields 32 characters; for
// example, byte 0xa5 becomes "a5".
common::Result<std::string> RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    return SslError("cannot read random bytes");
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace sim::api
