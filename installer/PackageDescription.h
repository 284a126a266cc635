// Start-up of the installer: the package description carried as resource
// CEND, the optional branding archive UISETUPRES, and the two texts of the
// background window.
#pragma once

#include <string>

#include "installer/TPackageInfo.h"

class TResourceStore;
class TInstallView;

// Saves CEND as tempFolder + "cRc.in" (an older copy is deleted first and
// never read) and reads [BaseInfo] from it, then applies the branding
// overrides. Without CEND the error goes to view.ShowMessage and every
// value stays empty, DescriptionPath included.
TPackageInfo LoadPackageDescription(const TResourceStore& store, const std::string& tempFolder, TInstallView& view);

// Applies "IniResFile.ini" from the branding archive, when there is one.
// Every failure leaves info as it was, silently: the branding is optional.
void LoadSetupOverrides(const TResourceStore& store, const std::string& tempFolder, TPackageInfo& info);

// fAppName + " 安装程序     ".
std::string BannerText(const TPackageInfo& info);
// fAppCompany, four blanks, fAppWebsite.
std::string FooterText(const TPackageInfo& info);
