#include "tests/common/TTestCertificates.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/common/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

const char kOpenssl[] = "/usr/bin/openssl";
// P-256 keys: made at once, where RSA keys would cost the tests seconds.
const char kKeyAlgorithm[] = "ec";
const char kKeyParameter[] = "ec_paramgen_curve:prime256v1";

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

void TTestCertificates::Openssl(const std::vector<std::string>& args) {
  const fs::path base = Folder.Path() / ("openssl" + std::to_string(++Runs));
  std::vector<std::string> line = {kOpenssl};
  line.insert(line.end(), args.begin(), args.end());
  const int code = WaitFor(Spawn(line, "/dev/null", base.string() + ".out", base.string() + ".err"),
                           std::chrono::seconds(60));
  if (code != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed: " + ReadFile(base.string() + ".err"));
  }
}

TCertificateFiles TTestCertificates::MakeCa(const std::string& name, const std::string& commonName) {
  const TCertificateFiles files{Folder.Path() / (name + ".pem"), Folder.Path() / (name + ".key")};
  Openssl({"req", "-x509", "-newkey", kKeyAlgorithm, "-pkeyopt", kKeyParameter, "-nodes", "-keyout",
           files.Key.string(), "-out", files.Certificate.string(), "-subj", "/CN=" + commonName, "-days", "30",
           "-addext", "basicConstraints = critical, CA:TRUE", "-addext", "keyUsage = critical, keyCertSign, cRLSign"});
  return files;
}

TCertificateFiles TTestCertificates::MakeSigned(const std::string& name, const std::string& commonName,
                                                const TCertificateFiles& ca, const std::string& extensions, int days) {
  const TCertificateFiles files{Folder.Path() / (name + ".pem"), Folder.Path() / (name + ".key")};
  const fs::path request = Folder.Path() / (name + ".csr");
  const fs::path extensionFile = Folder.Path() / (name + ".ext");
  std::ofstream(extensionFile) << extensions;
  Openssl({"req", "-new", "-newkey", kKeyAlgorithm, "-pkeyopt", kKeyParameter, "-nodes", "-keyout",
           files.Key.string(), "-out", request.string(), "-subj", "/CN=" + commonName});
  Openssl({"x509", "-req", "-in", request.string(), "-CA", ca.Certificate.string(), "-CAkey", ca.Key.string(),
           "-set_serial", std::to_string(Runs), "-days", std::to_string(days), "-extfile", extensionFile.string(),
           "-out", files.Certificate.string()});
  return files;
}
