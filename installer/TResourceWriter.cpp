/*
 * Builds an installer file: the stub's program bytes, stopping where any archive it already
 * carries begins, then each queued item's bytes in the order added, then a directory and a 32-byte
 * trailer in the layout TResourceStore reads. AddFile and AddBytes only queue items, and a source
 * file is read when WriteInstaller runs. Everything goes through one TFileReplacement, committed
 * only after the trailer is written.
 */
#include "installer/TResourceWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "installer/TResourceStore.h"
#include "platform/TFileReplacement.h"

namespace {

// Writes the low width bytes of value, least significant first: 0x0102 at width 4 gives 02 01 00
// 00.
void AppendLe(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The directory's name and type form: a u32 length, then the bytes.
void AppendText(std::string& out, const std::string& text) {
  AppendLe(out, text.size(), 4);
  out += text;
}

// Copies count bytes (all when count is negative) from in to out; throws
// std::runtime_error naming outputPath when out cannot take them.
std::uint64_t CopyStream(std::istream& in, TFileReplacement& out, std::int64_t count, const std::string& outputPath) {
  char buffer[1 << 16];
  std::uint64_t copied = 0;
  // A negative count copies until the stream ends. An empty read also ends the loop early, so
  // callers compare the returned count with what they expected.
  while (count < 0 || copied < static_cast<std::uint64_t>(count)) {
    std::streamsize want = sizeof buffer;
    if (count >= 0) want = static_cast<std::streamsize>(std::min<std::uint64_t>(want, count - copied));
    in.read(buffer, want);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (!out.Write(buffer, static_cast<size_t>(got))) throw std::runtime_error("Cannot write " + outputPath);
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
  // The installer's copy goes into an install folder that its user may
  // own: whatever holds the name is replaced, never written through.
  const std::filesystem::path output(outputPath);
  TFileReplacement out(output.has_parent_path() ? output.parent_path().string() : ".", output.filename().string());
  if (!out.Create(0700)) throw std::runtime_error("Cannot create " + outputPath);
  // fchmod is not masked by umask, so the file ends up exactly 0755.
  if (fchmod(out.FileFd(), 0755) != 0) throw std::runtime_error("Cannot make " + outputPath + " executable");
  const std::uint64_t start = CopyStream(program, out, static_cast<std::int64_t>(stub.ProgramSize()), outputPath);
  // A short copy means the stub is shorter than when its directory was read; this throws before
  // Commit.
  if (start != stub.ProgramSize()) throw std::runtime_error("Cannot read " + stubPath);

  std::string directory;
  // Each entry's offset is its absolute position in the file: with a 1000-byte program and items
  // of 10 and 20 bytes, the offsets are 1000 and 1010, and the directory starts at 1030.
  std::uint64_t offset = start;
  for (const auto& item : Items) {
    std::uint64_t size = 0;
    if (item.SourcePath.empty()) {
      if (!out.Write(item.Bytes)) throw std::runtime_error("Cannot write " + outputPath);
      size = item.Bytes.size();
    } else {
      std::ifstream source(item.SourcePath, std::ios::binary);
      if (!source) throw std::runtime_error("Cannot open " + item.SourcePath);
      size = CopyStream(source, out, -1, outputPath);
      // bad() marks a read error; the fail and eof state from reaching the end of the file is
      // expected.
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
  // After the loop, offset is where the directory begins.
  AppendLe(trailer, offset, 8);
  AppendLe(trailer, directory.size(), 8);
  trailer.append(TResourceStore::kMagic, 8);
  if (!out.Write(directory + trailer) || !out.Commit()) throw std::runtime_error("Cannot write " + outputPath);
}
