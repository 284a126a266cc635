// Certificates for TLS tests, made with OpenSSL's library (as the openssl
// command would make them) in a temporary folder of their own: a CA, a server certificate for 127.0.0.1 signed by
// it, two branch certificates and an expired one signed by it, and a
// stranger's CA with a certificate it signed. Made when the object is made,
// removed with it; read-only afterwards, so any thread may use the paths.
#pragma once

#include <filesystem>
#include <string>

#include "tests/common/TTempDir.h"

// A certificate (PEM) and its private key (PEM).
struct TCertificateFiles {
  std::filesystem::path Certificate;
  std::filesystem::path Key;
};

class TTestCertificates {
 public:
  // Throws std::runtime_error with OpenSSL's complaint when one step fails.
  TTestCertificates();
  TTestCertificates(const TTestCertificates&) = delete;
  TTestCertificates& operator=(const TTestCertificates&) = delete;

  // The CA that signs the server's and the branches' certificates.
  const TCertificateFiles& Ca() const { return CaFiles; }
  // CN "hubsvc HQ", subjectAltName IP:127.0.0.1, for serverAuth.
  const TCertificateFiles& Server() const { return ServerFiles; }
  // CN "Branch One" and "Branch Two", for clientAuth.
  const TCertificateFiles& BranchOne() const { return BranchOneFiles; }
  const TCertificateFiles& BranchTwo() const { return BranchTwoFiles; }
  // CN "Expired Branch": signed by the CA, its validity ended a day
  // before it began.
  const TCertificateFiles& ExpiredBranch() const { return ExpiredBranchFiles; }
  // A CA nobody trusts, and CN "Stranger" that it signed (clientAuth and
  // serverAuth, subjectAltName IP:127.0.0.1).
  const TCertificateFiles& StrangerCa() const { return StrangerCaFiles; }
  const TCertificateFiles& Stranger() const { return StrangerFiles; }

 private:
  TCertificateFiles MakeCa(const std::string& name, const std::string& commonName);
  // A key and a certificate for commonName that ca signs, with the
  // extensions given (one "name = value" a line), valid for days.
  TCertificateFiles MakeSigned(const std::string& name, const std::string& commonName, const TCertificateFiles& ca,
                               const std::string& extensions, int days);
  // A key and a certificate for commonName in Folder, named name.pem and
  // name.key, signed by ca (by itself without one).
  TCertificateFiles Make(const std::string& name, const std::string& commonName, const TCertificateFiles* ca,
                         const std::string& extensions, int days);

  TTempDir Folder;
  long Serials = 0;
  TCertificateFiles CaFiles;
  TCertificateFiles ServerFiles;
  TCertificateFiles BranchOneFiles;
  TCertificateFiles BranchTwoFiles;
  TCertificateFiles ExpiredBranchFiles;
  TCertificateFiles StrangerCaFiles;
  TCertificateFiles StrangerFiles;
};
