#include "tests/common/TTestCertificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCertificate = std::unique_ptr<X509, decltype(&X509_free)>;
using TFile = std::unique_ptr<BIO, decltype(&BIO_free)>;

const char kCaExtensions[] =
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n";
const char kServerExtensions[] =
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1\n";
const char kBranchExtensions[] =
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = clientAuth\n";
const char kStrangerExtensions[] =
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth, clientAuth\n"
    "subjectAltName = IP:127.0.0.1\n";

[[noreturn]] void Fail(const std::string& step) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error("making the test certificates: " + step + " failed: " + text);
}

void Check(bool done, const std::string& step) {
  if (!done) Fail(step);
}

// P-256 keys: made at once, where RSA keys would cost the tests seconds.
TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "the key");
  return key;
}

TKey ReadKey(const fs::path& file) {
  TFile in(BIO_new_file(file.string().c_str(), "r"), BIO_free);
  Check(in != nullptr, "reading " + file.string());
  TKey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  Check(key != nullptr, "reading " + file.string());
  return key;
}

TCertificate ReadCertificate(const fs::path& file) {
  TFile in(BIO_new_file(file.string().c_str(), "r"), BIO_free);
  Check(in != nullptr, "reading " + file.string());
  TCertificate certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  Check(certificate != nullptr, "reading " + file.string());
  return certificate;
}

// The extensions, one "name = value" a line, in the words of the openssl
// command's configuration files.
void AddExtensions(X509* certificate, X509* issuer, const std::string& extensions) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::istringstream lines(extensions);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find(" = ");
    const std::string name = line.substr(0, equals);
    X509_EXTENSION* extension = X509V3_EXT_nconf(nullptr, &context, name.c_str(), line.substr(equals + 3).c_str());
    Check(extension != nullptr, name);
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Check(added, name);
  }
}

void Write(const TCertificateFiles& files, X509* certificate, EVP_PKEY* key) {
  TFile certificateFile(BIO_new_file(files.Certificate.string().c_str(), "w"), BIO_free);
  Check(certificateFile != nullptr && PEM_write_bio_X509(certificateFile.get(), certificate) == 1,
        "writing " + files.Certificate.string());
  TFile keyFile(BIO_new_file(files.Key.string().c_str(), "w"), BIO_free);
  Check(keyFile != nullptr &&
            PEM_write_bio_PrivateKey(keyFile.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing " + files.Key.string());
}

}  // namespace

TTestCertificates::TTestCertificates() {
  CaFiles = MakeCa("ca", "hubsvc test CA");
  ServerFiles = MakeSigned("server", "hubsvc HQ", CaFiles, kServerExtensions, 30);
  BranchOneFiles = MakeSigned("branch1", "Branch One", CaFiles, kBranchExtensions, 30);
  BranchTwoFiles = MakeSigned("branch2", "Branch Two", CaFiles, kBranchExtensions, 30);
  // A negative validity puts the end before the start, so the certificate
  // is expired from the moment it is made.
  ExpiredBranchFiles = MakeSigned("expired", "Expired Branch", CaFiles, kBranchExtensions, -1);
  StrangerCaFiles = MakeCa("stranger-ca", "Stranger CA");
  StrangerFiles = MakeSigned("stranger", "Stranger", StrangerCaFiles, kStrangerExtensions, 30);
}

TCertificateFiles TTestCertificates::MakeCa(const std::string& name, const std::string& commonName) {
  return Make(name, commonName, nullptr, kCaExtensions, 30);
}

TCertificateFiles TTestCertificates::MakeSigned(const std::string& name, const std::string& commonName,
                                                const TCertificateFiles& ca, const std::string& extensions, int days) {
  return Make(name, commonName, &ca, extensions, days);
}

TCertificateFiles TTestCertificates::Make(const std::string& name, const std::string& commonName,
                                          const TCertificateFiles* ca, const std::string& extensions, int days) {
  const TCertificateFiles files{Folder.Path() / (name + ".pem"), Folder.Path() / (name + ".key")};
  const TKey key = NewKey();
  TCertificate certificate(X509_new(), X509_free);
  Check(certificate != nullptr, "a certificate");
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), ++Serials);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(days) * 24 * 60 * 60);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_pubkey(certificate.get(), key.get());
  // A CA signs itself; the others are signed by theirs.
  TCertificate issuer(nullptr, X509_free);
  TKey issuerKey(nullptr, EVP_PKEY_free);
  if (ca != nullptr) {
    issuer = ReadCertificate(ca->Certificate);
    issuerKey = ReadKey(ca->Key);
  }
  X509* signer = issuer ? issuer.get() : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  AddExtensions(certificate.get(), signer, extensions);
  Check(X509_sign(certificate.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "signing " + name);
  Write(files, certificate.get(), key.get());
  return files;
}
