// The wizard's page logic without windows: the eight pages, Next and Back
// with their checks and messages, the summary, the install sequence run when
// the installing page opens, Finish, the close question, the Enter key and
// the end of the wizard. The window (TfStep) shows what this holds and
// forwards its clicks; tests drive it directly. Owned by whoever runs the
// wizard; one thread.
#pragma once

#include <functional>
#include <string>

#include "installer/TInstallContext.h"

class TWizard {
 public:
  enum TPage { Welcome, InstallFolder, Edition, TabSelSys, Server, Summary, Installing, Finish };
  static constexpr int kPageCount = 8;

  explicit TWizard(TInstallContext& context);
  TWizard(const TWizard&) = delete;
  TWizard& operator=(const TWizard&) = delete;

  void BNextClick();
  void BPreClick();
  // A close request (Cancel, the close box, Esc): answers whether the wizard
  // closes. Before Finish it asks first; while installing it has no effect.
  bool FormCloseQuery();
  // Enter in ServerPort or EInstallFolder: presses BNext when it is visible.
  void EnterPressesNext();
  // The wizard ends: the working copy of the package description goes.
  void FormDestroy();

  TPage CurrentPage = Welcome;
  bool FinishedFlag = false;
  bool Closed = false;
  bool ChkRunIt = false;
  std::string Memo2;  // the summary
  std::string BNextCaption;
  bool BNextVisible = true;
  bool BPreEnabled = false;
  bool BPreVisible = true;
  bool BCancelEnabled = true;
  bool BCancelVisible = true;

  // Whether a folder exists (message M2); starts the back-office program
  // after Finish. Both replaceable for tests.
  std::function<bool(const std::string& folder)> FolderExists;
  std::function<void(const std::string& program)> StartProgram;
  // Told when a click changed the page or the buttons and more work follows
  // in the same click (the install sequence), so a window can show them.
  std::function<void()> Changed;

 private:
  void ShowPage(TPage page);
  bool Message(const std::string& text, unsigned flags, const std::string& caption);
  void RunInstallSequenceOnPage();

  TInstallContext& Context;
  bool SequenceRunning = false;
};
