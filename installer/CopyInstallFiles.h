// Payload extraction, the first step of the install sequence: the payload
// archives carried as resources "C0", "C1", ... are written to a work folder
// in the temporary folder and unzipped into their destinations under the
// rules of their file type and the chosen components; every file touched
// goes into the install log. Runs on the thread of the install sequence.
#pragma once

#include <string>
#include <vector>

struct TInstallContext;

// The password of every payload archive: the GBK bytes of "青松明月".
extern const char* const kPayloadPassword;
// The message box shown when extracting an archive fails.
extern const char* const kExtractFailedMessage;

// Archive n, for n below "FileCount": archive path TAB file type TAB
// destination macro TAB.
using TWorkList = std::vector<std::string>;

// Writes every payload archive into the work folder (temporary folder +
// "_wtsInstall/"), creating the install folder first when it is missing.
// Throws std::runtime_error when an archive cannot be written (a missing
// resource, a file that cannot be created); the overall maximum is then
// still set to "fTotalFiles".
TWorkList ExtractPayloadResources(TInstallContext& ctx);

// The folder of a destination macro with a trailing "/": "ApplicationDir"
// the install folder, "WindowsDir" and "SystemDir" the mapped folders.
// Empty for any other text (macros are compared case-sensitively).
std::string ExpandDestination(const TInstallContext& ctx, const std::string& macro);

// Field index (zero-based) of line split at delimiter; one leading
// delimiter is dropped; empty when there are fewer fields.
std::string GetDelimitedField(const std::string& line, char delimiter, int index);

// Deletes every file directly inside folder (GBK); folders inside stay.
void ClearFolderFiles(const std::string& folder);

// Empty when every archive's [FileDest] in the description at
// descriptionPath (GBK) names one of the three macros; otherwise the message
// that rejects the package. The packer asks the same at pack time.
std::string CheckFileDestinations(const std::string& descriptionPath);

// The whole step: log reset, archives written and unzipped, work folder
// removed, "Install.in" and "PosUiDef.db" stored. Answers the folder of the
// last archive handled with a trailing "/", empty when none was. A failing
// archive ends the loop with kExtractFailedMessage and sets ctx.Failed, and
// the step goes on; so do unsafe, damaged and undecryptable entries (the
// run fails, each entry named: unsafe ones in a message, the others through
// ctx.Fail). A damaged entry never replaces the file already there. Throws std::runtime_error, and
// so ends the install sequence, when a package's [FileDest] is not a macro
// (before anything is written), when an archive cannot be written to the
// work folder, or when "Install.in" cannot be saved.
std::string CopyInstallFiles(TInstallContext& ctx);
