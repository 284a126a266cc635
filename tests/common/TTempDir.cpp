#include "tests/common/TTempDir.h"

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(Folder, ignored);
}
