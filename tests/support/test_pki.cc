/*
 * Generates a fresh P-256 key pair for a certificate authority and another for a server, signs the
 * server certificate with the authority's key, and writes both certificates and the server's key
 * as PEM files. The authority's private key is never written and is gone once the constructor
 * ends. OpenSSL objects are held by owning pointers, so a failed check, which throws, still
 * releases them.
 */
#include "support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testing_support {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey() {
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// X509_add_ext stores its own copy, so the extension made here is freed afterwards; position -1
// appends it.
void addExt(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by issuer/issuerKey (self-signed when
// issuer is null).
Cert newCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey,
             const std::string& altNames) {
  Cert c(X509_new());
  check(c != nullptr, "X509_new");
  // The encoded version counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Validity starts an hour in the past, so a clock slightly behind still accepts the certificate,
  // and ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("orvctl tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The context tells the extension code which certificates to read. The "hash" identifier is
  // computed from the subject's public key, so the key must already be set.
  X509V3_set_ctx(&v3, issuer != nullptr ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  addExt(c.get(), &v3, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // This copies the key identifier from the issuer's certificate, so the authority needs its own
    // subject key identifier first.
    addExt(c.get(), &v3, NID_authority_key_identifier, "keyid:always");
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c.get(), &v3, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(c.get(), &v3, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), &v3, NID_subject_alt_name, altNames.c_str());
  }
  // Signing comes last because the signature covers all the fields and extensions above. Success
  // returns the signature's size, hence the test for a positive value.
  check(X509_sign(c.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return c;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open PEM file");
  // A non-null cert selects the certificate; otherwise the key is written, unencrypted because no
  // cipher is given.
  bool ok = cert != nullptr
                ? PEM_write_X509(f, cert) == 1
                : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "write PEM file");
}

}  // namespace

// The paths are built from dir_, which must stay declared before them because members are
// initialised in declaration order.
TestPki::TestPki(const std::string& altNames)
    : caFile_(dir_.file("ca.pem")),
      certFile_(dir_.file("server.pem")),
      keyFile_(dir_.file("server.key")) {
  Key caKey = newKey();
  Cert ca = newCert(caKey.get(), "orvctl test CA", 1, nullptr, nullptr, "");
  Key serverKey = newKey();
  Cert server = newCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get(), altNames);
  writePem(caFile_, ca.get(), nullptr);
  writePem(certFile_, server.get(), nullptr);
  writePem(keyFile_, nullptr, serverKey.get());
}

}  // namespace testing_support
