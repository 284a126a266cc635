// The installer's windows offscreen: the background window and the wizard
// driven through their real widgets by clicks and keys, installing a package
// packed by kitpack. Pictures of every page go to the build's screens folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "installer/CopyInstallFiles.h"
#include "qtplatform/QtGbkText.h"
#include "installer/TInstallContext.h"
#include "installer/TResourceStore.h"
#include "installer/TWorkFolder.h"
#include "installer/TfMain.h"
#include "installer/TfStep.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;

namespace {

// TTempDir finds its parent through TMPDIR, which each install moves.
const std::string kTmpDir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";

QApplication& App() {
  static int argc = 1;
  static char name[] = "TfStep_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Never destroyed: its end at exit would come after the font and style
  // objects it still uses.
  static auto* app = new QApplication(argc, argv);
  return *app;
}

void Picture(QWidget* widget, const std::string& name) {
  QDir().mkpath(SCREENS_DIR);
  EXPECT_TRUE(widget->grab().save(QString(SCREENS_DIR "/") + QString::fromStdString(name) + ".png")) << name;
}

// Records every box and answers with the scripted buttons, then with the
// default button.
class TScriptedBoxes : public TMessageBoxBackend {
 public:
  int Show(const std::string& text, unsigned flags, const std::string& caption) override {
    Shown.push_back({text, flags, caption});
    if (Answers.empty()) return DefaultButton(flags);
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  struct TBox {
    std::string Text;
    unsigned Flags;
    std::string Caption;
  };
  std::vector<TBox> Shown;
  std::deque<int> Answers;
};

// Swallows the activation of the window it watches, as an X session
// without a window manager never activates one.
class TActivationFilter : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) return true;
    return QObject::eventFilter(watched, event);
  }
};

// Links, the uninstall entry, the Windows folders and the temporary folder
// of an install go below root.
void KeepInstallInside(const fs::path& root) {
  for (const char* folder : {"tmp", "data", "config", "win", "sys"}) fs::create_directories(root / folder);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
  unsetenv("SUDO_USER");
  setenv("KITSETUP_WINDOWS_DIR", (root / "win").c_str(), 1);
  setenv("KITSETUP_SYSTEM_DIR", (root / "sys").c_str(), 1);
  setenv("KITSETUP_REGISTRY_ROOT", (root / "registry").c_str(), 1);
}

// Every file below root with its bytes, root itself written as "<root>".
// The files under root with their bytes, root's path written as "<root>".
// The install log's sums are left out: they are taken of files that hold
// root's path, so two installs under different roots differ there alone.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file() || item.path().filename() == "install.sums") continue;
    // The record root keeps of an install is under a key named after the
    // install folder, which differs from one install to the other.
    if (item.path().string().find("/software/kitsetup/installrecords/") != std::string::npos) continue;
    std::string bytes = ReadFile(item.path());
    for (size_t at; (at = bytes.find(root.string())) != std::string::npos;)
      bytes.replace(at, root.string().size(), "<root>");
    files[fs::relative(item.path(), root).string()] = bytes;
  }
  return files;
}

const char kDescription[] =
    "[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=7\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
    "[FileType]\r\nC0=SCData\r\nC1=POSData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
    "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppCompany=助力餐饮企业实现信息化管理\r\nfAppType=";

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Previous = SetMessageBoxBackend(Boxes);
    const fs::path sc = Temp.Path() / "c0";
    const fs::path pos = Temp.Path() / "c1";
    ziptest::WriteFile(sc / "DINE.exe", "back office program");
    ziptest::WriteFile(sc / "DINE.ini", "[DBINFO]\r\nServerName=old\r\n");
    ziptest::WriteFile(sc / "UnInstall.exe", "uninstaller");
    ziptest::WriteFile(pos / "DINEPOS.exe", "pos program");
    ziptest::WriteFile(pos / "DINEPOS.ini", "[ConnInfo]\r\nSCHost=old\r\n");
    fs::create_directories(Package);
    ziptest::WritePayloadResource(sc, Package / "C0", kPayloadPassword);
    ziptest::WritePayloadResource(pos, Package / "C1", kPayloadPassword);
    Pack("DINE");
  }
  void TearDown() override {
    Main.reset();
    WorkFolder.reset();
    SetMessageBoxBackend(Previous);
    if (kTmpDir.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", kTmpDir.c_str(), 1);
  }

  // fileCount above 2 names an archive the package lacks.
  void Pack(const std::string& appType, int fileCount = 2) {
    std::string description = kDescription;
    description.replace(description.find("FileCount=2"), 11, "FileCount=" + std::to_string(fileCount));
    std::ofstream(Package / "CEND", std::ios::binary | std::ios::trunc) << description << appType << "\r\n";
    ASSERT_EQ(WaitFor(Spawn({KITPACK_PATH, Package.string(), Installer.string()}, "/dev/null", Temp.Path() / "out",
                            Temp.Path() / "err"),
                      std::chrono::seconds(60)),
              0);
  }

  // Starts the program's windows as the entry does, with root as the home.
  // Without a window manager the background window is never activated.
  void Start(const fs::path& root, bool windowManager = true) {
    KeepInstallInside(root);
    WorkFolder = TWorkFolder::Create(DefaultTempFolder());
    Store = std::make_unique<TResourceStore>(Installer.string());
    Main = std::make_unique<TfMain>(*Store, WorkFolder->Path());
    if (!windowManager) Main->installEventFilter(&NoActivation);
    Main->show();
    Step = Main->Step();
    for (int i = 0; i < 200 && !Step->isVisible(); ++i) QTest::qWait(10);
    ASSERT_TRUE(Step->isVisible()) << "the background window shows the wizard";
  }

  template <class T = QWidget>
  T* Find(const char* name) {
    T* widget = Step->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
  void Type(const char* field, const std::string& utf8) {
    auto* edit = Find<QLineEdit>(field);
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(utf8));
  }
  TWizard::TPage Page() { return Step->Wizard().CurrentPage; }
  QString Text(const char* name) { return Find<QAbstractButton>(name)->text(); }

  // Welcome to the edition page, with the folder typed and Enter pressed.
  void ToEditionPage(const fs::path& folder) {
    Click("BNext");
    Type("EInstallFolder", folder.string());
    QTest::keyClick(Find("EInstallFolder"), Qt::Key_Return);
    ASSERT_EQ(Page(), TWizard::Edition);
  }

  TTempDir Temp;
  fs::path Package = Temp.Path() / "package";
  fs::path Installer = Temp.Path() / "setup";
  std::shared_ptr<TScriptedBoxes> Boxes = std::make_shared<TScriptedBoxes>();
  std::shared_ptr<TMessageBoxBackend> Previous;
  std::unique_ptr<TWorkFolder> WorkFolder;
  std::unique_ptr<TResourceStore> Store;
  TActivationFilter NoActivation;
  std::unique_ptr<TfMain> Main;
  TfStep* Step = nullptr;
};

}  // namespace

// Page by page with clicks and keys, pictures of each; Esc while installing
// does nothing; the status popup shows while the wizard is hidden. What the
// install leaves (files, settings, install.dl, links, uninstall entry) is
// what the unattended install of the same choices leaves.
TEST_F(WindowsTest, FullInstallLeavesWhatTheUnattendedInstallLeaves) {
  const fs::path gui = Temp.Path() / "gui";
  ASSERT_NO_FATAL_FAILURE(Start(gui));
  Picture(Main.get(), "TfMain");
  EXPECT_EQ(Main->findChild<QLabel*>("BannerText")->text(), GbkToQString("餐饮管理系统 安装程序     "));
  EXPECT_EQ(Step->windowTitle(), GbkToQString("安装"));
  EXPECT_EQ(Step->size(), QSize(539, 419));
  EXPECT_FALSE(Find<QAbstractButton>("BPre")->isEnabled());
  Picture(Step, "TfStep-0-welcome");
  Click("BNext");
  // The folder page starts in its field: the folder is typed at once.
  ASSERT_EQ(Page(), TWizard::InstallFolder);
  EXPECT_EQ(Step->focusWidget(), Find("EInstallFolder"));
  Picture(Step, "TfStep-1-folder");
  Type("EInstallFolder", (gui / "app").string());
  QTest::keyClick(Find("EInstallFolder"), Qt::Key_Return);
  ASSERT_EQ(Page(), TWizard::Edition);
  Click("RHQ");
  EXPECT_TRUE(Find("RHQDescription")->isVisible());
  EXPECT_FALSE(Find("RNTDescription")->isVisible());
  Picture(Step, "TfStep-2-edition");
  Click("BNext");
  for (const char* box : {"CkInsSC", "CkInsPOS", "ChkAutoRun", "ChkKITPRINT"}) Click(box);
  Picture(Step, "TfStep-3-components");
  Click("BNext");
  ASSERT_EQ(Page(), TWizard::Server);
  Type("ServerIP", "10.0.0.9");
  QTest::keyClick(Find("ServerIP"), Qt::Key_Return);
  EXPECT_EQ(Step->focusWidget(), Find("ServerPort"));
  Picture(Step, "TfStep-4-server");
  QTest::keyClick(Find("ServerPort"), Qt::Key_Return);
  ASSERT_EQ(Page(), TWizard::Summary);
  EXPECT_EQ(Text("BNext"), GbkToQString("安装(&I)"));
  EXPECT_TRUE(Find<QPlainTextEdit>("Memo2")->toPlainText().contains(GbkToQString("数据库服务器:10.0.0.9")));
  Picture(Step, "TfStep-5-summary");

  // What happens while the sequence runs, seen from the events it pumps.
  bool escWhileInstalling = false;
  bool popupWhileHidden = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (Page() == TWizard::Installing && !escWhileInstalling && Step->isVisible()) {
      escWhileInstalling = true;
      Picture(Step, "TfStep-6-installing");
      QTest::keyClick(Step, Qt::Key_Escape);
      EXPECT_FALSE(Step->close());
    }
    auto* popup = Main->findChild<QWidget*>("TfProcess");
    if (popup != nullptr && popup->isVisible() && !Step->isVisible() && !popupWhileHidden) {
      popupWhileHidden = true;
      EXPECT_EQ(popup->size(), QSize(228, 71));
      Picture(popup, "TfProcess");
    }
  });
  watch.start(0);
  Click("BNext");
  watch.stop();
  EXPECT_TRUE(escWhileInstalling);
  EXPECT_TRUE(popupWhileHidden);
  EXPECT_TRUE(Boxes->Shown.empty()) << GbkToUtf8(Boxes->Shown.front().Text);
  ASSERT_EQ(Page(), TWizard::Finish);
  EXPECT_TRUE(Step->isVisible());
  EXPECT_EQ(Main->findChild<QWidget*>("TfProcess"), nullptr);
  EXPECT_EQ(Text("BNext"), GbkToQString("完成(&F)"));
  EXPECT_FALSE(Find("BPre")->isVisible());
  EXPECT_FALSE(Find("BCancel")->isVisible());
  Picture(Step, "TfStep-7-finish");
  Click("BNext");
  EXPECT_FALSE(Main->isVisible()) << "the accepted close ends the background window";
  EXPECT_TRUE(Boxes->Shown.empty());
  Main.reset();
  WorkFolder.reset();

  const fs::path silent = Temp.Path() / "silent";
  KeepInstallInside(silent);
  ASSERT_EQ(WaitFor(Spawn({Installer.string(), "--silent", "--dir", (silent / "app").string(), "--edition", "HQ",
                           "--components", "sc,pos,autorun,kitprint", "--server", "10.0.0.9"},
                          "/dev/null", Temp.Path() / "out", Temp.Path() / "err"),
                    std::chrono::seconds(60)),
            0)
      << ReadFile(Temp.Path() / "err");
  const auto installed = Snapshot(gui);
  EXPECT_EQ(installed, Snapshot(silent));
  for (const char* file : {"app/DINE.exe", "app/DINEPOS.exe", "app/install.dl", "app/Install.in", "app/kitsetup"})
    EXPECT_EQ(installed.count(file), 1u) << file;
  EXPECT_TRUE(fs::exists(gui / "app" / "install.sums"));
  EXPECT_NE(installed.at("app/DINE.ini").find("InstallType=HQ"), std::string::npos);
}

// M1 to M4, the component rules and Back through the widgets.
TEST_F(WindowsTest, MessagesAndRulesThroughTheWindows) {
  ASSERT_NO_FATAL_FAILURE(Start(Temp.Path() / "root"));
  const fs::path existing = Temp.Path() / "existing";
  fs::create_directories(existing);
  Click("BNext");
  Type("EInstallFolder", "   ");
  Click("BNext");
  const struct {
    const char* folder;
    std::deque<int> answers;
    TWizard::TPage page;
  } cases[] = {{"   ", {}, TWizard::InstallFolder},
               {existing.c_str(), {mb::kIdNo}, TWizard::InstallFolder},
               {existing.c_str(), {mb::kIdYes}, TWizard::Edition}};
  Boxes->Shown.clear();
  for (const auto& c : cases) {
    Type("EInstallFolder", c.folder);
    Boxes->Answers = c.answers;
    Click("BNext");
    EXPECT_EQ(Page(), c.page) << c.folder;
  }
  ASSERT_EQ(Boxes->Shown.size(), 3u);
  EXPECT_EQ(Boxes->Shown[0].Text, "您必须输入完整的路径名称及驱动器;\n\r\n\r例如: C:\\APP");
  EXPECT_EQ(Boxes->Shown[0].Caption, "提示");
  EXPECT_EQ(Boxes->Shown[0].Flags, mb::kOk | mb::kIconWarning);
  EXPECT_EQ(Boxes->Shown[1].Text,
            "文件夹：\n\r\n\r" + Utf8ToGbk(existing.string()) + "\n\r\n\r已经存在，您希望安装到此文件夹中吗？");
  EXPECT_EQ(Boxes->Shown[1].Caption, "提示 ");
  EXPECT_EQ(Boxes->Shown[1].Flags, mb::kYesNo | mb::kIconQuestion);

  Click("BNext");
  Click("BNext");
  ASSERT_EQ(Boxes->Shown.size(), 4u);
  EXPECT_EQ(Boxes->Shown[3].Text, "没有选择任何系统，无法安装。");
  EXPECT_EQ(Page(), TWizard::TabSelSys);
  EXPECT_FALSE(Find("ChkKITPRINT")->isEnabled());
  Click("CkInsSC");
  EXPECT_TRUE(Find("ChkKITPRINT")->isEnabled());
  Click("ChkKITPRINT");
  Click("CkInsSC");
  EXPECT_FALSE(Find("ChkKITPRINT")->isEnabled());
  EXPECT_TRUE(Find<QAbstractButton>("ChkKITPRINT")->isChecked());
  EXPECT_FALSE(Find("ChkAutoRun")->isEnabled());
  Click("CkInsPOS");
  EXPECT_TRUE(Find("ChkAutoRun")->isEnabled());
  Click("ChkAutoRun");
  Click("CkInsPOS");
  EXPECT_FALSE(Find<QAbstractButton>("ChkAutoRun")->isChecked());
  Click("CkInsPOS");
  Click("BNext");
  Click("BNext");
  ASSERT_EQ(Page(), TWizard::Summary);
  const QString summary = Find<QPlainTextEdit>("Memo2")->toPlainText();
  EXPECT_TRUE(summary.contains(GbkToQString("        启用厨打监控"))) << summary.toStdString();
  EXPECT_FALSE(summary.contains(GbkToQString("        后台管理系统"))) << summary.toStdString();
  Click("BPre");
  EXPECT_EQ(Page(), TWizard::Server);
  EXPECT_EQ(Text("BNext"), GbkToQString("下一步(&N) >>"));

  // Esc asks M4: No keeps the wizard, Yes ends it with the background.
  Boxes->Answers = {mb::kIdNo};
  QTest::keyClick(Find("ServerIP"), Qt::Key_Escape);
  ASSERT_EQ(Boxes->Shown.size(), 5u);
  EXPECT_EQ(Boxes->Shown[4].Text, "确定要退出安装程序吗？");
  EXPECT_EQ(Boxes->Shown[4].Caption, "提示 ");
  EXPECT_TRUE(Step->isVisible());
  EXPECT_TRUE(Main->isVisible());
  Click("BCancel");
  EXPECT_EQ(Boxes->Shown.size(), 6u);
  EXPECT_FALSE(Main->isVisible());
}

// No window manager: the background window is never activated, and the
// wizard comes all the same, with its first page, and takes Esc.
TEST_F(WindowsTest, WizardShownWithoutWindowManager) {
  ASSERT_NO_FATAL_FAILURE(Start(Temp.Path() / "root", false));
  EXPECT_EQ(Page(), TWizard::Welcome);
  EXPECT_TRUE(Main->isVisible());
  Boxes->Answers = {mb::kIdYes};
  QTest::keyClick(Step, Qt::Key_Escape);
  ASSERT_EQ(Boxes->Shown.size(), 1u);
  EXPECT_EQ(Boxes->Shown[0].Text, "确定要退出安装程序吗？");
  EXPECT_FALSE(Main->isVisible());
}

// MART: four boxes moved up, three editions, the short description list.
TEST_F(WindowsTest, MartLayout) {
  Pack("MART");
  ASSERT_NO_FATAL_FAILURE(Start(Temp.Path() / "root"));
  ASSERT_NO_FATAL_FAILURE(ToEditionPage(Temp.Path() / "app"));
  EXPECT_TRUE(Find("RFS")->isHidden());
  Click("BNext");
  for (const char* hidden : {"ChkHC", "ChkPADMON", "ChkLineUp", "ChkKITPRINT", "CkWmInter", "LSystem3", "LSystem4",
                             "LSystem5"})
    EXPECT_TRUE(Find(hidden)->isHidden()) << hidden;
  for (const char* shown : {"CkInsSC", "CkInsPOS", "CkInsMiSvr", "ChkAutoRun", "LSystem1", "LSystem2", "LSystem6"})
    EXPECT_TRUE(Find(shown)->isVisible()) << shown;
  EXPECT_EQ(Find("CkInsMiSvr")->y(), Find("ChkAutoRun")->y());
  EXPECT_GT(Find("ChkAutoRun")->x(), Find("CkInsMiSvr")->x());
  EXPECT_EQ(Find("CkInsPOS")->y() - Find("CkInsSC")->y(), Find("CkInsMiSvr")->y() - Find("CkInsPOS")->y());
  EXPECT_EQ(Find("LSystem1")->y(), Find("LSystem4")->y());
  EXPECT_EQ(Find("LSystem2")->y(), Find("LSystem5")->y());
  Picture(Step, "TfStep-3-components-MART");
}

// A target that cannot be replaced: the designed box, the popup removed,
// and the install still reaches the finish page.
TEST_F(WindowsTest, FailedExtractionStillReachesTheFinishPage) {
  const fs::path root = Temp.Path() / "root";
  ASSERT_NO_FATAL_FAILURE(Start(root));
  fs::create_directories(root / "app" / "DINE.exe" / "in-use");
  ASSERT_NO_FATAL_FAILURE(ToEditionPage(root / "app"));
  Click("BNext");
  Click("CkInsSC");
  Boxes->Shown.clear();
  for (int i = 0; i < 3; ++i) Click("BNext");
  EXPECT_EQ(Page(), TWizard::Finish);
  ASSERT_EQ(Boxes->Shown.size(), 1u);
  EXPECT_EQ(Boxes->Shown[0].Text, "所要安装的程序正在运行中,请退出后再安装！");
  EXPECT_EQ(Boxes->Shown[0].Caption, "安装程序");
  EXPECT_TRUE(Step->isVisible());
  EXPECT_EQ(Main->findChild<QWidget*>("TfProcess"), nullptr);
}
