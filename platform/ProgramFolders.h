// Where the program keeps its settings file, its data and its logs. A
// program run from a build or an unpacked folder keeps them beside itself;
// one installed under /usr (the package's /usr/bin/hubsvc), where nothing
// may be written beside the program, keeps them where the system keeps a
// service's: /etc/hubsvc, /var/lib/hubsvc and /var/log/hubsvc. On Windows
// they all stay beside the program, as designed. Folders are answered
// ending in a separator ("/", or "\" on Windows where the folder given has
// none); what is added is ASCII, so an answer keeps the encoding of the
// folder given (GBK or UTF-8). Any thread.
#pragma once

#include <string>

// The running program's own file, UTF-8 as the file system names it (the
// link /proc/self/exe on Linux, GetModuleFileNameW on Windows); empty when
// the system does not say.
std::string ProgramFile();
// The characters that may end a folder in a path: "/", and on Windows "\"
// too.
extern const char kFolderSeparators[];

// Whether the program in the folder is installed under /usr (never on
// Windows).
bool IsInstalledUnderUsr(const std::string& programFolder);

// The folder of the settings file.
std::string SettingsFolderOf(const std::string& programFolder);

// The folder of the embedded database files: $HUBSVC_DATA_DIR when set
// (bytes as the environment holds them), else by the layout.
std::string DataFolderOf(const std::string& programFolder);

// The folder of the daily error files.
std::string LogFolderOf(const std::string& programFolder);
