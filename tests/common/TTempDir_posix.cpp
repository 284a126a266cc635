#include "tests/common/TTempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hubsvc-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Folder = pattern;
}
