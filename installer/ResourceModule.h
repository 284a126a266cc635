// Reads one resource out of a Windows resource module (a PE file such as
// "OemRes.dll") without loading it: only the file's resource tree is used.
#pragma once

#include <string>

// The RCDATA resource type.
constexpr unsigned kRtRcData = 10;

// The bytes of the resource name (matched without regard to ASCII case, as
// Windows does) of the numbered type, first language. False when the file is
// not a PE file, has no such resource, or its tables point outside the file.
// module is a GBK path.
bool ReadModuleResource(const std::string& module, unsigned typeId, const std::string& name, std::string& bytes);
