#include "installer/TInstallLog.h"

#include <fstream>

#include "platform/GbkText.h"

void TInstallLog::Clear() {
  Entries.clear();
  Counter = 0;
}

void TInstallLog::Add(const std::string& path, bool existedOutsideInstallFolder) {
  Entries.push_back("File" + std::to_string(Counter) + "=" + path + (existedOutsideInstallFolder ? "Y" : "N"));
  ++Counter;
}

bool TInstallLog::SaveToFile(const std::string& path) const {
  std::ofstream out(GbkToUtf8(path), std::ios::binary | std::ios::trunc);
  for (const auto& line : Entries) out << line << "\r\n";
  out.flush();
  return static_cast<bool>(out);
}
