// Windows has no mkdtemp: a random name under the temporary folder, taken
// with CreateDirectoryW, which fails when the name is there already.
#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "tests/common/TTempDir.h"

TTempDir::TTempDir() {
  std::random_device seed;
  std::mt19937_64 names(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("hubsvc-test-" + std::to_string(names() % 1000000000000ull));
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      Folder = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}
