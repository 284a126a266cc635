// The installer's extraction component (the wizard's UnZipIt): reads a ZIP
// archive with libzip, decrypts PKWARE traditional encryption with the
// password it is given, and writes the chosen entries under a destination
// folder. Paths and entry names are GBK inside, UTF-8 on disk. Owned by the
// step that extracts and used on one thread, which also runs the handlers;
// Extract reads entries ahead on worker threads of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;
class TZipReadAhead;

class TZipArchive {
 public:
  TZipArchive();
  ~TZipArchive();
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  // Opens the archive and reads its directory, closing any archive open
  // before. Throws std::runtime_error naming the archive when it cannot.
  void Open(const std::string& archivePath);
  void Close();
  bool IsOpen() const { return Archive != nullptr; }
  // Number of entries in the directory (files and folders).
  int Count() const;

  // Password bytes for encrypted entries; entries without the encryption
  // flag are read without it.
  std::string Password;
  // Destination folder, with or without a trailing "/".
  std::string Destination;
  bool OverwriteAlways = true;
  bool ReplaceReadOnly = true;
  bool RecreateFolders = true;
  // Empty: every entry. Otherwise only entries whose file name (without
  // folders) matches one of these masks, as "update.dat.*"; letters match
  // without regard to case, as on the system the archives come from.
  std::vector<std::string> Masks;

  // Start of each file entry: its full target path and a skip flag the
  // handler may set (UnZipItStartUnZip).
  std::function<void(const std::string& targetPath, bool& skip)> OnStartUnZip;
  // Percent done of the current entry, 0 to 100 (UnZipItFilePercentDone).
  std::function<void(int percent)> OnFilePercentDone;
  // Asked before replacing an existing file when OverwriteAlways is off;
  // the file is kept unless the handler sets overwrite.
  std::function<void(const std::string& targetPath, bool& overwrite)> OnPromptForOverwrite;
  // An entry whose name is refused by SafeRelativeName; it is never
  // written. The text names the entry (GBK, what is no GBK character shown
  // as "\xHH").
  std::function<void(const std::string& message)> OnUnsafeEntry;

  // What one Extract call did with the entries it selected.
  struct TResult {
    int Extracted = 0;
    int Skipped = 0;                        // by the handler, or kept by the overwrite rule
    std::vector<std::string> Locked;        // the password does not open them
    std::vector<std::string> Damaged;       // data failed its check; never written, any existing file kept
    std::vector<std::string> Unsafe;        // never written
  };

  // Extracts the selected entries of the open archive. In each folder it
  // writes a file into, it first removes the temporary files a killed
  // extraction left there (regular files named as it names them), and
  // nothing else. Throws
  // std::runtime_error when a target cannot be written (its folder cannot
  // be made, the file cannot be created or replaced, the disk is full);
  // the entries before it stay extracted.
  TResult Extract();

  // The names the open archive's entries are written under below the
  // destination with folders kept (SafeRelativeName of each name it takes,
  // a folder's ending in "/"), in the directory's order; refused names are
  // left out.
  std::vector<std::string> RelativeNames() const;

  // How an entry's name is stored: unmarked names are in the code page of
  // the system the archives come from (GBK), marked ones in UTF-8.
  enum class TNameEncoding { Gbk, Utf8 };

  // The entry name as a relative GBK path with "/" separators (a "\" that
  // is a GBK trail byte stays) and without "." or empty parts ("./a//b" is
  // "a/b"), or empty when the name is refused: nothing but such parts, absolute,
  // climbing out of the folder it is extracted to, not text in its encoding
  // (a UTF-8 name must also be one GBK holds, or two names could become one
  // file), or holding a control character (a line break would carry the
  // rest of the name into the install log as lines of their own). The
  // packer refuses the same names.
  static std::string SafeRelativeName(const std::string& entryName, TNameEncoding encoding = TNameEncoding::Gbk);

 private:
  // An entry of the directory and what Extract does with it, decided for
  // all entries before the first is written so that the files can be read
  // ahead.
  enum class TAction { Refuse, MakeFolder, Write, Pass };  // Pass: a file the masks leave out
  struct TPlannedEntry {
    unsigned long long Index = 0;
    std::string Name;      // as stored, in GBK; a refused name as it is shown
    std::string Relative;  // SafeRelativeName of Name
    TAction Action = TAction::Pass;
  };

  struct TStoredName {
    std::string Bytes;
    TNameEncoding Encoding = TNameEncoding::Gbk;
  };

  std::vector<TPlannedEntry> PlanEntries() const;
  TStoredName EntryName(unsigned long long index) const;
  bool Selected(const std::string& fileName) const;
  // Writes one entry with the data readAhead has for it; answers false when
  // the entry's data was bad.
  bool WriteEntry(TZipReadAhead& readAhead, unsigned long long index, const std::string& entry,
                  const std::string& target, TResult& result);
  // Before the first file of an Extract call is written into a folder, the
  // temporary files a killed run left there go.
  void RemoveLeftoversOnce(const std::string& folderUtf8);

  std::set<std::string> FoldersCleared;  // of the current Extract call, UTF-8

  zip* Archive = nullptr;
  std::string ArchivePath;
};

// Extracts every entry of an unencrypted archive into folder, recreating
// its folders and replacing existing files: "OK", or the text of what
// stopped it (an unreadable archive, a file that cannot be written, an
// unsafe or damaged entry).
std::string UnzipAllTo(const std::string& archivePath, const std::string& folder);

// Removes, in folder alone, the regular files named as the extraction's
// temporary files (".kitsetup-XXXXXX", or ".<name>.kitsetup-XXXXXX" as
// earlier versions named them): what a killed run left. Anything else,
// links included, stays.
void RemoveLeftoverTempFiles(const std::filesystem::path& folder);
