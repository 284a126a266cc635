#include "installer/TResourceWriter.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "installer/TResourceStore.h"

namespace {

void AppendLe(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendText(std::string& out, const std::string& text) {
  AppendLe(out, text.size(), 4);
  out += text;
}

// Copies count bytes (all when count is negative) from in to out.
std::uint64_t CopyStream(std::istream& in, std::ostream& out, std::int64_t count) {
  char buffer[1 << 16];
  std::uint64_t copied = 0;
  while (count < 0 || copied < static_cast<std::uint64_t>(count)) {
    std::streamsize want = sizeof buffer;
    if (count >= 0) want = static_cast<std::streamsize>(std::min<std::uint64_t>(want, count - copied));
    in.read(buffer, want);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.write(buffer, got);
    copied += static_cast<std::uint64_t>(got);
  }
  return copied;
}

}  // namespace

void TResourceWriter::AddFile(const std::string& name, const std::string& type, const std::string& sourcePath) {
  Items.push_back({name, type, sourcePath, {}});
}

void TResourceWriter::AddBytes(const std::string& name, const std::string& type, std::string bytes) {
  Items.push_back({name, type, {}, std::move(bytes)});
}

void TResourceWriter::WriteInstaller(const std::string& stubPath, const std::string& outputPath) const {
  // Packing a packed installer again keeps only its program part.
  const TResourceStore stub(stubPath);
  std::ifstream program(stubPath, std::ios::binary);
  if (!program) throw std::runtime_error("Cannot open " + stubPath);
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create " + outputPath);
  const std::uint64_t start = CopyStream(program, out, static_cast<std::int64_t>(stub.ProgramSize()));
  if (start != stub.ProgramSize()) throw std::runtime_error("Cannot read " + stubPath);

  std::string directory;
  std::uint64_t offset = start;
  for (const auto& item : Items) {
    std::uint64_t size = 0;
    if (item.SourcePath.empty()) {
      out.write(item.Bytes.data(), static_cast<std::streamsize>(item.Bytes.size()));
      size = item.Bytes.size();
    } else {
      std::ifstream source(item.SourcePath, std::ios::binary);
      if (!source) throw std::runtime_error("Cannot open " + item.SourcePath);
      size = CopyStream(source, out, -1);
      if (source.bad()) throw std::runtime_error("Cannot read " + item.SourcePath);
    }
    AppendText(directory, item.Name);
    AppendText(directory, item.Type);
    AppendLe(directory, offset, 8);
    AppendLe(directory, size, 8);
    offset += size;
  }
  std::string trailer;
  AppendLe(trailer, start, 8);
  AppendLe(trailer, offset, 8);
  AppendLe(trailer, directory.size(), 8);
  trailer.append(TResourceStore::kMagic, 8);
  out << directory << trailer;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + outputPath);
  if (chmod(outputPath.c_str(), 0755) != 0) throw std::runtime_error("Cannot make " + outputPath + " executable");
}
