// The built installer on an X server with no window manager, as a kiosk
// session runs: started on a bare Xvfb, it shows its wizard above the
// background window, and a person's clicks and keys, sent through the
// server, carry the install to its end; the copy left in the install
// folder removes it again through its question and result boxes. Pictures
// of the screen with the wizard and with the question go to the build's
// screens folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "installer/CopyInstallFiles.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every wait below is for something that should come at once; the bound
// only keeps a fault from hanging the run.
constexpr int kPolls = 600;
constexpr auto kPollPause = 100ms;

// The wizard's size, and where its Next button and folder field sit in it.
constexpr int kWizardWidth = 539;
constexpr int kWizardHeight = 419;
constexpr int kNextX = 361;
constexpr int kNextY = 394;
constexpr int kFolderX = 220;
constexpr int kFolderY = 171;

const char kDescription[] =
    "[InstallFiles]\r\nFileCount=1\r\nfTotalFiles=3\r\n[FileDest]\r\nC0=ApplicationDir\r\n"
    "[FileType]\r\nC0=SCData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
    "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppCompany=助力餐饮企业实现信息化管理\r\nfAppType=DINE\r\n";

// A started program whose end is noticed without waiting for it; one
// still running at the end is stopped.
class TChild {
 public:
  explicit TChild(pid_t pid) : Pid(pid) {}
  ~TChild() {
    if (!Running()) return;
    kill(Pid, SIGTERM);
    for (int i = 0; i < kPolls && Running(); ++i) std::this_thread::sleep_for(kPollPause);
    if (Running()) kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Running() {
    int status = 0;
    if (Exit || waitpid(Pid, &status, WNOHANG) != Pid) return !Exit;
    Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit code as WaitFor answers it.
  int Wait(std::chrono::seconds limit) {
    if (!Exit) Exit = WaitFor(Pid, limit);
    return *Exit;
  }
  pid_t Id() const { return Pid; }

 private:
  pid_t Pid;
  std::optional<int> Exit;
};

// An X server with no window manager on a display it picks itself among
// the free ones; it names the display on its standard output once it takes
// connections.
class TBareXServer {
 public:
  explicit TBareXServer(const fs::path& folder)
      : Process(Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                      "/dev/null", folder / "display", folder / "xvfb-errors")) {
    for (int i = 0; i < kPolls && Display.empty() && Process.Running(); ++i) {
      const std::string number = ReadFile(folder / "display");
      if (!number.empty() && number.back() == '\n') Display = ":" + number.substr(0, number.size() - 1);
      else std::this_thread::sleep_for(kPollPause);
    }
  }

  std::string Display;  // ":N"; empty when the server did not start

 private:
  TChild Process;
};

// This test's own connection to the display, to see the screen as a person
// would. It must end before the server does.
class TScreenReader {
 public:
  TScreenReader() : App(std::make_unique<QGuiApplication>(Argc, Argv)) {}
  QImage Screen() const { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

 private:
  int Argc = 1;
  char Name[32] = "KitsetupWithoutWindowManager";
  char* Argv[2] = {Name, nullptr};
  std::unique_ptr<QGuiApplication> App;
};

class BareXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path sc = Temp.Path() / "c0";
    ziptest::WriteFile(sc / "DINE.exe", "back office program");
    ziptest::WriteFile(sc / "DINE.ini", "[DBINFO]\r\nServerName=old\r\n");
    ziptest::WriteFile(sc / "UnInstall.exe", "uninstaller");
    const fs::path package = Temp.Path() / "package";
    fs::create_directories(package);
    ziptest::WritePayloadResource(sc, package / "C0", kPayloadPassword);
    std::ofstream(package / "CEND", std::ios::binary) << kDescription;
    ASSERT_EQ(WaitFor(Spawn({KITPACK_PATH, package.string(), Installer.string()}, "/dev/null", Temp.Path() / "out",
                            Temp.Path() / "err"),
                      std::chrono::seconds(60)),
              0)
        << ReadFile(Temp.Path() / "err");
    // Links, the uninstall entry and the work folder go below root.
    for (const char* folder : {"tmp", "data", "config", "win", "sys"}) fs::create_directories(Root / folder);
    setenv("TMPDIR", (Root / "tmp").c_str(), 1);
    setenv("HOME", Root.c_str(), 1);
    setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (Root / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Root / "config").c_str(), 1);
    unsetenv("SUDO_USER");
    setenv("KITSETUP_WINDOWS_DIR", (Root / "win").c_str(), 1);
    setenv("KITSETUP_SYSTEM_DIR", (Root / "sys").c_str(), 1);
    setenv("KITSETUP_REGISTRY_ROOT", (Root / "registry").c_str(), 1);
    // The X server, for the installer and for this test's screen reader.
    ASSERT_FALSE(Server.Display.empty()) << ReadFile(Temp.Path() / "xvfb-errors");
    setenv("DISPLAY", Server.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
  }

  // Runs xdotool on the display and answers what it printed.
  std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    const fs::path output = Temp.Path() / "xdotool-out";
    WaitFor(Spawn(command, "/dev/null", output, Temp.Path() / "xdotool-err"), std::chrono::seconds(30));
    return ReadFile(output);
  }

  // The installer's mapped window of the wizard's size; empty when none is.
  std::string MappedWizard() {
    std::istringstream windows(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(Setup->Id())}));
    const std::string size = "WIDTH=" + std::to_string(kWizardWidth) + "\nHEIGHT=" + std::to_string(kWizardHeight);
    for (std::string window; windows >> window;)
      if (Xdotool({"getwindowgeometry", "--shell", window}).find(size) != std::string::npos) return window;
    return {};
  }

  std::string WaitForWizard() {
    std::string wizard;
    for (int i = 0; i < kPolls && (wizard = MappedWizard()).empty() && Setup->Running(); ++i)
      std::this_thread::sleep_for(kPollPause);
    return wizard;
  }

  void ClickAt(const std::string& window, int x, int y) {
    Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }

  TTempDir Temp;
  fs::path Installer = Temp.Path() / "setup";
  fs::path Root = Temp.Path() / "root";
  TBareXServer Server{Temp.Path()};
  std::unique_ptr<TChild> Setup;
};

}  // namespace

// Nothing on the server activates a window. The wizard still maps, is drawn
// above the background window and takes the mouse and the keyboard: the
// folder typed, the back office ticked with its key, Enter through the
// server page, installed, finished; the program ends with 0.
TEST_F(BareXTest, WizardAppearsAndInstalls) {
  Setup = std::make_unique<TChild>(
      Spawn({Installer.string()}, "/dev/null", Temp.Path() / "setup-out", Temp.Path() / "setup-errors"));
  const std::string wizard = WaitForWizard();
  ASSERT_FALSE(wizard.empty()) << "no wizard mapped on a display without a window manager\n"
                               << ReadFile(Temp.Path() / "setup-errors");
  {
    TScreenReader reader;
    const QColor background(0, 64, 128);
    QImage screen = reader.Screen();
    // Mapped comes before drawn: the middle of the screen turns from the
    // background's blue to the wizard's page.
    for (int i = 0; i < kPolls && screen.pixelColor(screen.rect().center()) == background; ++i) {
      std::this_thread::sleep_for(kPollPause);
      screen = reader.Screen();
    }
    EXPECT_NE(screen.pixelColor(screen.rect().center()), background);
    EXPECT_EQ(screen.pixelColor(5, 5), background);
    QDir().mkpath(SCREENS_DIR);
    EXPECT_TRUE(screen.save(SCREENS_DIR "/kitsetup-without-window-manager.png"));
  }

  const fs::path folder = Root / "app";
  ClickAt(wizard, kNextX, kNextY);
  ClickAt(wizard, kFolderX, kFolderY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "--delay", "5", folder.string()});
  Xdotool({"key", "Return"});  // to the edition page
  ClickAt(wizard, kNextX, kNextY);
  Xdotool({"key", "alt+s"});  // the back office
  ClickAt(wizard, kNextX, kNextY);
  Xdotool({"key", "Return", "Return"});  // server, port: to the summary
  ClickAt(wizard, kNextX, kNextY);       // install
  // The finish page's button takes the place of Next once the install
  // ends; until then a click there meets no button.
  for (int i = 0; i < kPolls && Setup->Running(); ++i) {
    if (!MappedWizard().empty()) ClickAt(wizard, kNextX, kNextY);
    std::this_thread::sleep_for(kPollPause);
  }
  EXPECT_EQ(Setup->Wait(std::chrono::seconds(30)), 0) << ReadFile(Temp.Path() / "setup-errors");
  EXPECT_EQ(ReadFile(folder / "DINE.exe"), "back office program");
  EXPECT_TRUE(fs::exists(folder / "install.dl"));
}

// The uninstall on a desktop: the copy left in the install folder asks
// first (Yes taken with its key), removes the install, and shows the result
// in a second box; the program ends with 0.
TEST_F(BareXTest, UninstallAsksAndShowsTheResult) {
  const fs::path folder = Root / "app";
  ASSERT_EQ(WaitFor(Spawn({Installer.string(), "--silent", "--dir", folder.string(), "--components", "sc"},
                          "/dev/null", Temp.Path() / "setup-out", Temp.Path() / "setup-errors"),
                    std::chrono::seconds(60)),
            0)
      << ReadFile(Temp.Path() / "setup-errors");
  fs::remove(Installer);
  Setup = std::make_unique<TChild>(Spawn({(folder / "kitsetup").string(), "--uninstall", "--dir", folder.string()},
                                         "/dev/null", Temp.Path() / "uninstall-out",
                                         Temp.Path() / "uninstall-errors"));
  // Each box in turn: focused (no window manager gives it the focus) and
  // answered from the keyboard.
  for (const char* key : {"alt+y", "Return"}) {
    std::string box;
    for (int i = 0; i < kPolls && Setup->Running() && box.empty(); ++i) {
      std::istringstream windows(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(Setup->Id())}));
      windows >> box;
      if (box.empty()) std::this_thread::sleep_for(kPollPause);
    }
    ASSERT_FALSE(box.empty()) << key << "\n" << ReadFile(Temp.Path() / "uninstall-errors");
    if (std::string(key) == "alt+y") {
      TScreenReader reader;
      QDir().mkpath(SCREENS_DIR);
      EXPECT_TRUE(reader.Screen().save(SCREENS_DIR "/kitsetup-uninstall-question.png"));
    }
    Xdotool({"windowfocus", "--sync", box});
    Xdotool({"key", key});
    for (int i = 0; i < kPolls && Setup->Running(); ++i) {
      std::istringstream windows(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(Setup->Id())}));
      std::string still;
      windows >> still;
      if (still != box) break;
      std::this_thread::sleep_for(kPollPause);
    }
  }
  EXPECT_EQ(Setup->Wait(std::chrono::seconds(30)), 0) << ReadFile(Temp.Path() / "uninstall-errors");
  EXPECT_FALSE(fs::exists(folder / "DINE.exe"));
  EXPECT_FALSE(fs::exists(folder / "install.dl"));
}

// A damaged installer file started on a desktop says so in a box before it
// makes anything, and ends with 1 once the box is closed.
TEST_F(BareXTest, DamagedInstallerSaysSoBeforeMakingAnything) {
  const fs::path damaged = Temp.Path() / "damaged";
  const std::string whole = ReadFile(Installer);
  std::ofstream(damaged, std::ios::binary) << whole.substr(0, whole.size() - 100);
  fs::permissions(damaged, fs::perms::owner_all);
  Setup = std::make_unique<TChild>(
      Spawn({damaged.string()}, "/dev/null", Temp.Path() / "setup-out", Temp.Path() / "setup-errors"));
  std::string box;
  for (int i = 0; i < kPolls && Setup->Running() && box.empty(); ++i) {
    std::istringstream windows(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(Setup->Id())}));
    windows >> box;
    if (box.empty()) std::this_thread::sleep_for(kPollPause);
  }
  ASSERT_FALSE(box.empty()) << ReadFile(Temp.Path() / "setup-errors");
  EXPECT_TRUE(MappedWizard().empty());
  Xdotool({"windowfocus", "--sync", box});
  Xdotool({"key", "Return"});
  EXPECT_EQ(Setup->Wait(std::chrono::seconds(30)), 1);
  for (const auto& item : fs::directory_iterator(Root / "tmp"))
    EXPECT_EQ(item.path().filename().string().rfind("kitsetup-", 0), std::string::npos) << item.path();
}
