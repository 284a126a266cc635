// The wizard's rules as plain logic: composed texts, the default folder, the
// summary, the component and product-type rules and the shortened path of
// the installing page. The windows call these; so does the unattended mode.
#pragma once

#include <string>

#include "installer/TPackageInfo.h"
#include "installer/TWizardChoices.h"

struct TWizardTexts {
  std::string Welcome1;               // LWelcome1
  std::string Welcome2;               // LWelcome2
  std::string SelectInstallFolder2;   // LSelectInstallFolder2
  std::string SelectInstallFolder3;   // LSelectInstallFolder3
  std::string PreInstallMsg2;         // LPreInstallMsg2
  std::string InstallingMsg;          // LInstallingMsg
  std::string FinishInstallMsg1;      // LFinishInstallMsg1
  std::string FinishInstallMsg2;      // LFinishInstallMsg2
  std::string RunIt;                  // ChkRunIt's caption
};

TWizardTexts ComposeWizardTexts(const TPackageInfo& info);

// Message M1 (blank folder; its breaks are LF CR as stored) and message M3
// (neither back office nor POS), both with the caption "提示".
extern const char* const kFolderMissingMessage;
extern const char* const kNoSystemMessage;

// The designed default is "Program Files" on drive D: or C:; here programs
// of this kind live in /opt, so the default is "/opt/" + fAppDirName.
inline constexpr const char* kDefaultInstallRoot = "/opt/";
std::string DefaultInstallFolder(const TPackageInfo& info);

// The one install folder every step uses, from the folder field's text:
// trimmed (as messages M1 and M2 see it) and made absolute against the
// current folder. Empty when the text is blank (message M1).
std::string InstallFolderOf(const std::string& text);

// The path as LExtractFilesInfo shows it: unchanged up to 70 bytes (GBK),
// otherwise 70 bytes with "..." before the last two components.
std::string ShortenPathForDisplay(const std::string& path);

// Memo2 of the summary page, every line ended by CRLF.
std::string SummaryText(const TWizardChoices& choices);

// CkInsSC clicked: the six boxes that need the back office follow its check
// mark; disabling keeps their own check marks.
void ApplyBackOfficeRule(TWizardChoices& choices);
// CkInsPOS (or a box sharing its handler) clicked: auto-run follows the POS
// box and loses its check mark when disabled.
void ApplyPosRule(TWizardChoices& choices);

// What the product type leaves visible. MART and PLAY hide the dish-crossing,
// queue, takeaway, wireless-monitor and kitchen-print boxes and the food
// court edition; the latter two are also unchecked.
struct TComponentVisibility {
  bool ChkHC = true;
  bool ChkPADMON = true;
  bool ChkLineUp = true;
  bool ChkKITPRINT = true;
  bool CkWmInter = true;
  bool RFS = true;
};
TComponentVisibility ApplyProductType(const std::string& appType, TWizardChoices& choices);

// Neither back office nor POS: nothing to install (message M3).
bool HasSystemSelected(const TWizardChoices& choices);
