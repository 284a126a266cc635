// The extraction side of bench/extract.sh: unzips every entry of an archive
// with the installer's extraction component, as the install does.
//   zip_extract ARCHIVE FOLDER PASSWORD
// Arguments are bytes as given (the script passes the GBK password).
#include <cstdio>
#include <exception>

#include "installer/TZipArchive.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zip_extract ARCHIVE FOLDER PASSWORD\n");
    return 2;
  }
  try {
    TZipArchive zip;
    zip.Open(argv[1]);
    zip.Destination = argv[2];
    zip.Password = argv[3];
    TZipArchive::TResult result = zip.Extract();
    if (!result.Locked.empty() || !result.Damaged.empty() || !result.Unsafe.empty()) {
      std::fprintf(stderr, "zip_extract: %zu locked, %zu damaged, %zu unsafe entries\n", result.Locked.size(),
                   result.Damaged.size(), result.Unsafe.size());
      return 1;
    }
    std::printf("%d files\n", result.Extracted);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zip_extract: %s\n", error.what());
    return 1;
  }
  return 0;
}
