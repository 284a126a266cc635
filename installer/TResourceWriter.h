// Builds an installer: a copy of the kitsetup program with named resources
// appended in the layout TResourceStore reads. Used by the packer and by
// tests that need an installer with particular resources.
#pragma once

#include <string>
#include <vector>

class TResourceWriter {
 public:
  // Resource bytes come from a file (file-system path), read when written.
  void AddFile(const std::string& name, const std::string& type, const std::string& sourcePath);
  void AddBytes(const std::string& name, const std::string& type, std::string bytes);

  // Writes stub's program bytes (without any archive it already carries)
  // and then the resources to output, mode 0755. The file is written under
  // a private name and then renamed over output, so whatever held that name
  // (a link, a pipe, a hard link to another file) is replaced, never
  // written through. Throws std::runtime_error naming the file that failed;
  // output is then as it was.
  void WriteInstaller(const std::string& stubPath, const std::string& outputPath) const;

 private:
  struct TItem {
    std::string Name;
    std::string Type;
    std::string SourcePath;  // empty: Bytes holds the content
    std::string Bytes;
  };
  std::vector<TItem> Items;
};
