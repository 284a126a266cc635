// Certificates for TLS tests, made by the openssl command in a temporary
// folder of their own: a CA, a server certificate for 127.0.0.1 signed by
// it, two branch certificates and an expired one signed by it, and a
// stranger's CA with a certificate it signed. Made when the object is made,
// removed with it; read-only afterwards, so any thread may use the paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/TTempDir.h"

// A certificate (PEM) and its private key (PEM).
struct TCertificateFiles {
  std::filesystem::path Certificate;
  std::filesystem::path Key;
};

class TTestCertificates {
 public:
  // Throws std::runtime_error with openssl's complaint when one step fails.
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
  // Runs openssl with args in Folder; throws when it fails.
  void Openssl(const std::vector<std::string>& args);
  TCertificateFiles MakeCa(const std::string& name, const std::string& commonName);
  // A key and a certificate for commonName that ca signs, with the
  // extensions given (one "name = value" a line), valid for days.
  TCertificateFiles MakeSigned(const std::string& name, const std::string& commonName, const TCertificateFiles& ca,
                               const std::string& extensions, int days);

  TTempDir Folder;
  int Runs = 0;
  TCertificateFiles CaFiles;
  TCertificateFiles ServerFiles;
  TCertificateFiles BranchOneFiles;
  TCertificateFiles BranchTwoFiles;
  TCertificateFiles ExpiredBranchFiles;
  TCertificateFiles StrangerCaFiles;
  TCertificateFiles StrangerFiles;
};
