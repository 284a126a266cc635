// Program icons and file times. A Linux program file carries no icon
// resources, so a program's replacement icon is kept beside it as
// ProgramIconPath(program), a one-image .ico that the program's .desktop
// links name as their Icon; the program file itself is left as it is.
#pragma once

#include <chrono>
#include <string>

// program (GBK) + ".ico": "DINE.exe" has the icon "DINE.exe.ico".
std::string ProgramIconPath(const std::string& program);

// Takes the first image of the icon file and writes it, as an icon of its
// own, to ProgramIconPath(program). False when the icon file cannot be read,
// is not an icon, claims more bytes than it holds, when program does not
// exist, or when the icon cannot be written; an existing icon is then as it
// was. Paths are GBK.
bool ReplaceExeIcon(const std::string& iconFile, const std::string& program);

// The file's last-write time; false when the file does not exist.
bool FileWriteTime(const std::string& file, std::chrono::system_clock::time_point& time);

// Sets the file's last-write time to time as local time with two-second
// resolution (the MS-DOS date and time the design passes it through), so
// 10:00:05.7 becomes 10:00:04. Failure is ignored; times outside the MS-DOS
// range (1980 to 2107) are not set.
void SetFileWriteTime(const std::string& file, std::chrono::system_clock::time_point time);
