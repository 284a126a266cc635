// What the wizard's pages hold when the install sequence runs: the install
// folder, the edition, the nine component boxes (checked and enabled) and
// the database server. Filled by the wizard or by the unattended command
// line; read by extraction and post-install. A plain record.
#pragma once

#include <string>

struct TComponentBox {
  bool Checked = false;
  bool Enabled = false;
};

struct TWizardChoices {
  enum TEdition { RNT, RHQ, RSC, RFS };

  std::string InstallFolder;  // EInstallFolder's text (GBK; "/" separated)
  TEdition Edition = RNT;
  TComponentBox CkInsSC{false, true};
  TComponentBox CkInsPOS{false, true};
  TComponentBox ChkAutoRun;
  TComponentBox CkInsMiSvr;
  TComponentBox ChkHC;
  TComponentBox ChkPADMON;
  TComponentBox ChkLineUp;
  TComponentBox ChkKITPRINT;
  TComponentBox CkWmInter;
  std::string ServerIP = "127.0.0.1";
  std::string ServerPort = "1433";
};

// The edition code written into the programs' settings: "NT", "HQ", "SC", "FS".
const char* EditionCode(TWizardChoices::TEdition edition);
