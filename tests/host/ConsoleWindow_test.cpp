// The console window and the settings dialog offscreen, driven through
// their real widgets over the console logic: a real listener on 127.0.0.1,
// embedded database files, the designed timers on Qt's timers. Each state a
// person would want to see is left as a picture in the screens folder.
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "db/DbHelpers.h"
#include "db/TDbConnection.h"
#include "db/TSessionPool.h"
#include "directory/HqAddressRegistration.h"
#include "host/TConsoleWindow.h"
#include "host/TWindowPoster.h"
#include "host/TWindowTimer.h"
#include "host/TfHubsvc.h"
#include "net/ProtocolCodes.h"
#include "qtplatform/QtGbkText.h"
#include "qtplatform/TQtMessageBox.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TRecordingMessageBox.h"
#include "tests/common/TTempDir.h"
#include "TConsoleFixture.h"

namespace {

namespace fs = std::filesystem;

// The exit question word for word, with its CRLF breaks; the box that the menu item E1 raises must
// carry exactly this text.
const char kExitQuestion[] = "重要提示:\r\n\r\n服务程序退出后，前后台收银系统将不能使用！\r\n\r\n确定要退出?";

// The whole file as bytes; a file that cannot be opened reads as empty, so a search for a settings
// line in it fails rather than throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a fresh client on the port gets the protocol's accepted greeting; any exception thrown
// while connecting or greeting counts as not accepting.
bool Accepts(uint16_t port) {
  try {
    TProtocolPeer peer(port);
    return peer.Greet() == protocol::kAccepted;
  } catch (const std::exception&) {
    return false;
  }
}

// Saves the widget's current rendering under the screens folder set at build time, creating the
// folder first; a failed save fails the test but does not stop it.
void SavePicture(QWidget& widget, const char* name) {
  fs::create_directories(HUBSVC_SCREENS_DIR);
  EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(HUBSVC_SCREENS_DIR "/") + name)));
}

// Runs a real console over a real window on the fixture's settings file, database folder and port.
// Each test calls Create or StartUp, and TearDown takes everything down again.
class ConsoleWindowTest : public TConsoleFixture {
 protected:
  // Order matters here: the timer wrappers go first, the window is disconnected from the console
  // before the console is destroyed, and the console, which was built on the window, goes before
  // the window does.
  void TearDown() override {
    Timers.clear();
    if (Window) Window->Connect(nullptr);
    Console.reset();
    Window.reset();
    TConsoleFixture::TearDown();
  }

  // Builds the window and the console and wraps each of the console's three timers in a Qt-driven
  // timer. It then connects the window, records the close code and runs FormCreate, which writes
  // the default settings when there is no file.
  void Create(bool hasTray = false) {
    Window = std::make_unique<TConsoleWindow>(hasTray, nullptr);
    Console = std::make_unique<TfHubsvc>(*Window, Poster, Options);
    for (TConsoleTimer* timer : {&Console->Timer1, &Console->TimerInit, &Console->DnsTimer}) {
      Timers.push_back(std::make_unique<TWindowTimer>(*timer));
    }
    Window->Connect(Console.get());
    Console->OnClosed = [this](int code) { ClosedWith = code; };
    Console->FormCreate();
  }

  // The designed timers run the start until the service serves.
  void StartUp() {
    Create();
    // Gives the timers up to a minute to bring the service up; the fixture's Port must be set once
    // it serves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Console->ServiceRunning; }, 60000));
    ASSERT_NE(Port, 0);
  }

  template <typename T>
  T& Element(const char* name) {
    // A missing widget is reported as a failure that carries its name.
    T* element = Window->findChild<T*>(name);
    EXPECT_NE(element, nullptr) << name;
    return *element;
  }

  void ChooseSwitch(const char* value) {
    auto& choice = Element<QComboBox>("ERmEnable");
    const int index = choice.findData(QString::fromLatin1(value));
    choice.setCurrentIndex(index);
    // setCurrentIndex alone does not raise activated, which is the signal a person's choice
    // raises, so it is emitted by hand with the same index.
    emit choice.activated(index);
  }

  // Looks up a popup-menu action by object name; when none matches, the test fails and the first
  // action is returned so the caller still gets a reference.
  QAction& MenuItem(const char* name) {
    for (QAction* action : Window->PopupMenu1()->actions()) {
      if (action->objectName() == name) return *action;
    }
    ADD_FAILURE() << name;
    return *Window->PopupMenu1()->actions().front();
  }

  // Presses "参数设置" and, once the dialog shows, hands it to act, which
  // leaves it closed (a dialog still open after the limit is cancelled, so
  // that a failing test ends). Answers the dialog's result, -1 when none
  // showed.
  int WithSettingsDialog(const std::function<void(QDialog&)>& act) {
    int result = -1;
    // Queued before the click, so it runs inside the modal loop that the click starts; when no
    // modal dialog is active it does nothing and result stays -1.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      QObject::connect(dialog, &QDialog::finished, [&result](int code) { result = code; });
      // Parented to the dialog, so this timer goes away with the dialog if the dialog is destroyed
      // first.
      QTimer::singleShot(60000, dialog, [dialog] { dialog->done(QDialog::Rejected); });
      act(*dialog);
    });
    Element<QPushButton>("BtnSet").click();
    return result;
  }

  // Marks the log view: a start empties it, so a marker still there means
  // the service was not restarted.
  void Mark() { Console->Log()->Log("marker", lkInfo); }
  // Scans the log view's snapshot for the text that Mark wrote.
  bool Marked() const {
    for (const TLogEntry& entry : Console->Log()->LogViewSnapshot()) {
      if (entry.Text == "marker") return true;
    }
    return false;
  }

  // The code passed to OnClosed; -1 means the console has not closed.
  int ClosedWith = -1;
  // Records every message box shown and answers each with the button set through AnswerWith.
  TRecordingMessageBox Boxes;
  // Declared before Window, Console and Timers, so it is destroyed after the console that was
  // given it.
  TWindowPoster Poster;
  std::unique_ptr<TConsoleWindow> Window;
  std::unique_ptr<TfHubsvc> Console;
  std::vector<std::unique_ptr<TWindowTimer>> Timers;
};

template <typename T>
T& Field(QDialog& dialog, const char* name) {
  T* field = dialog.findChild<T*>(name);
  // Throws with the missing name instead of returning null.
  if (field == nullptr) throw std::runtime_error(std::string("no ") + name);
  return *field;
}

void Choose(QDialog& dialog, const char* name, const char* value) {
  auto& choice = Field<QComboBox>(dialog, name);
  // Picks the item by its data value, not its shown text, and raises no activated signal.
  choice.setCurrentIndex(choice.findData(QString::fromLatin1(value)));
}

// Runs once without and once with a notification area; the settings file is removed first, so each
// pass starts as a first run.
TEST_F(ConsoleWindowTest, FirstStartShrinksToCompactWritesTheDefaultsAndThenHides) {
  for (const bool hasTray : {false, true}) {
    SCOPED_TRACE(hasTray ? "notification area" : "no notification area");
    fs::remove(Ini);
    Create(hasTray);
    EXPECT_EQ(Window->windowTitle(), GbkToQString("收银系统服务程序【V306】"));
    // 435 x 144 outside, less the designed border and caption.
    EXPECT_EQ(Window->size(), QSize(430, 116));
    EXPECT_EQ(Element<QComboBox>("ERmEnable").currentText(), GbkToQString("未启用"));
    EXPECT_TRUE(Window->isVisible());
    const std::string ini = ReadFile(Ini);
    for (const char* line : {"RmEnable=N\r\n", "SysType=DINE\r\n", "AutoDNS=Y\r\n", "ShowConDtl=N\r\n"}) {
      EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
    // Timer1 puts the window away: hidden beside a notification area,
    // minimised where there is none, so that it stays reachable.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->isVisible() || Window->isMinimized(); }, 30000));
    // With a notification area the window is hidden; without one it stays visible but minimised.
    EXPECT_EQ(Window->isVisible(), !hasTray);
    // Off: no database tried, no log.
    QTest::qWait(700);
    EXPECT_EQ(Console->Log(), nullptr);
    // A double-click on the icon (or a second start) brings it back.
    Console->TrayIcon1DblClick();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Window->isMinimized());
    // Taken down by hand so that the second pass builds a fresh window and console; the fixture's
    // own teardown then finds them already gone.
    TearDown();
  }
}

TEST_F(ConsoleWindowTest, ServedQueryFillsTheViewsAndSwitchingOffClosesTheListener) {
  MakeDatabase("HQ");
  // With ShowConDtl=Y, a logged-in client should appear as one connection in the status list and
  // as at least two rows in the log view.
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nShowConDtl=Y\r\nUserName=hq01\r\nPassword=secret\r\n");
  StartUp();
  auto& listView = Element<QTableWidget>("ListView1");
  auto& listBox = Element<QListWidget>("ListBox1");
  EXPECT_EQ(Window->size(), QSize(598, 415));
  EXPECT_EQ(listView.columnWidth(0), 150);
  EXPECT_EQ(listView.columnWidth(1), 242);

  TProtocolPeer client(Port);
  ASSERT_EQ(client.Greet(), protocol::kAccepted);
  ASSERT_EQ(client.Login("hq01", "secret"), protocol::kAccepted);
  EXPECT_EQ(client.Exec("update tbl_posInfo set value = 'HQ' where name = 'SysType'"), "OK");
  const auto showsClient = [&] {
    for (int row = 0; row < listBox.count(); ++row) {
      if (listBox.item(row)->text() == GbkToQString("当前连接数:1")) return listView.rowCount() >= 2;
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(showsClient, 30000));
  EXPECT_EQ(listBox.sizeHintForRow(0), 16);
  for (int row = 0; row < listView.rowCount(); ++row) EXPECT_FALSE(listView.item(row, 0)->icon().isNull());
  SavePicture(*Window, "console-full.png");

  // Switching off through the combo shrinks the window to its compact size, stops the service,
  // closes the listener and saves RmEnable=N.
  ChooseSwitch("N");
  EXPECT_EQ(Window->size(), QSize(430, 116));
  EXPECT_FALSE(Console->ServiceRunning);
  EXPECT_FALSE(Accepts(Port));
  EXPECT_NE(ReadFile(Ini).find("RmEnable=N\r\n"), std::string::npos);
  SavePicture(*Window, "console-compact.png");
}

TEST_F(ConsoleWindowTest, CloseOnlyHidesAndExitAsksFirst) {
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nPassword=secret\r\n");
  StartUp();
  Console->TrayIcon1DblClick();
  ASSERT_TRUE(Window->isVisible());
  // The close is refused: the window is only minimised and the service keeps accepting.
  EXPECT_FALSE(Window->close());
  EXPECT_TRUE(Window->isMinimized());  // offscreen has no notification area
  EXPECT_TRUE(Accepts(Port));

  // Answering No leaves everything as it was: no close code, no exit request, and the port still
  // accepting.
  Boxes.AnswerWith(mb::kIdNo);
  MenuItem("E1").trigger();
  ASSERT_EQ(Boxes.Shown().size(), 1u);
  const TShownBox question = Boxes.Shown().front();
  EXPECT_EQ(question.Caption, "提示");
  EXPECT_EQ(question.Text, kExitQuestion);
  // Yes/No buttons with the question icon, and the second button as the default.
  EXPECT_EQ(question.Flags, mb::kYesNo | mb::kIconQuestion | mb::kDefaultButton2);
  EXPECT_EQ(ClosedWith, -1);
  EXPECT_FALSE(Console->ExitRequested);
  EXPECT_TRUE(Accepts(Port));

  // The question as the desktop's back end draws it: "否" is the default.
  std::unique_ptr<QMessageBox> box = TQtMessageBox::Build(question.Text, question.Flags, question.Caption, Window.get());
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  box->adjustSize();
  SavePicture(*box, "exit-question.png");

  // Answering Yes closes the console with code 0.
  Boxes.AnswerWith(mb::kIdYes);
  MenuItem("E1").trigger();
  EXPECT_EQ(ClosedWith, 0);
}

TEST_F(ConsoleWindowTest, ClearEmptiesTheLogViewAndKeepsTheStatusView) {
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nPassword=secret\r\n");
  StartUp();
  auto& listView = Element<QTableWidget>("ListView1");
  auto& listBox = Element<QListWidget>("ListBox1");
  Mark();
  // Waits both for log rows and for the status list's seven lines, so that clearing is seen to
  // leave the status view alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listView.rowCount() > 0 && listBox.count() == 7; }, 30000));
  Element<QPushButton>("BtnClear").click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return listView.rowCount() == 0; }, 30000));
  EXPECT_EQ(listBox.count(), 7);
}

TEST_F(ConsoleWindowTest, EnablingForTheFirstTimeThroughTheDialogStartsTheService) {
  MakeDatabase("HQ");
  // No WriteIni here, so turning the switch on enlarges the window but starts no server until the
  // dialog saves.
  Create();
  ChooseSwitch("Y");
  EXPECT_EQ(Window->size(), QSize(598, 415));
  EXPECT_EQ(Console->Server(), nullptr);
  Console->TrayIcon1DblClick();

  const int result = WithSettingsDialog([&](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), GbkToQString("远程服务设置"));
    EXPECT_EQ(dialog.size(), QSize(374, 196));
    EXPECT_TRUE(Field<QLineEdit>(dialog, "EUserName").isReadOnly());
    EXPECT_EQ(Field<QLineEdit>(dialog, "EPassWord").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Field<QComboBox>(dialog, "ESysType").currentText(), GbkToQString("餐饮服务"));
    Choose(dialog, "EAutoDNS", "N");
    // Blanks next to other characters are kept.
    Field<QLineEdit>(dialog, "EPassWord").setText(" pw 1 ");
    SavePicture(dialog, "settings-dialog.png");
    // BitBtn1 is the dialog's OK; BitBtn2, used in the refused cases, ends the dialog with
    // Rejected.
    Field<QPushButton>(dialog, "BitBtn1").click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_TRUE(Console->ServiceRunning);
  EXPECT_TRUE(Accepts(Port));
  const std::string ini = ReadFile(Ini);
  EXPECT_NE(ini.find("RmEnable=Y\r\n"), std::string::npos) << ini;
  // The password is stored with its leading and trailing blanks intact.
  EXPECT_NE(ini.find("Password= pw 1 \r\n"), std::string::npos) << ini;
}

// Saves while the service runs that need no restart: the dialog closes with
// OK, the file is written again, the service goes on (its log not emptied).
TEST_F(ConsoleWindowTest, SavesThatNeedNoRestart) {
  const struct {
    const char* Name;
    bool TickShowConDtl;
    const char* Expected;
  } cases[] = {
      {"nothing changed", false, "ShowConDtl=N\r\n"},
      {"only the connection details", true, "ShowConDtl=Y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each pass starts from an empty session pool and an empty data folder, so nothing from the
    // previous pass's database carries over.
    TSessionPool::Instance().Clear();
    fs::remove_all(Folder.Path() / "data");
    fs::create_directories(Folder.Path() / "data");
    MakeDatabase("HQ");
    WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nShowConDtl=N\r\nPassword=secret\r\n");
    StartUp();
    TRmodbSvr* server = Console->Server();
    Mark();
    // The file is removed before the save, so finding the expected line afterwards shows that the
    // save wrote it again.
    fs::remove(Ini);
    const int result = WithSettingsDialog([&](QDialog& dialog) {
      EXPECT_EQ(Field<QLineEdit>(dialog, "EPassWord").text(), "secret");
      Field<QCheckBox>(dialog, "EShowConDtl").setChecked(c.TickShowConDtl);
      Field<QPushButton>(dialog, "BitBtn1").click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(Marked());
    // The same server object means the service was not restarted.
    EXPECT_EQ(Console->Server(), server);
    EXPECT_NE(ReadFile(Ini).find(c.Expected), std::string::npos);
    TearDown();
    // A fresh fixture for the next pass, since the loop runs inside a single test.
    SetUp();
  }
}

// Refused saves: the dialog stays open with the designed message, nothing
// changes in the console or the file.
TEST_F(ConsoleWindowTest, RefusedSavesKeepTheDialogOpenAndStoreNothing) {
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nPassword=secret\r\n");
  StartUp();
  const std::string iniBefore = ReadFile(Ini);
  // The blank password is refused with an information box and focus on the password. The MART
  // system type, with only the HQ database made, is refused with a warning whose text starts with
  // the error prefix.
  const struct {
    const char* Name;
    const char* Password;
    const char* SysType;
    const char* Caption;
    unsigned Icon;
    std::string Text;  // the text's beginning
    bool FocusOnPassword;
  } cases[] = {
      {"blank password", "   ", "DINE", "提示", mb::kIconInformation, "***服务密码不能为空***", true},
      {"missing database", "other", "MART", "警告", mb::kIconWarning, "错误(", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t shownBefore = Boxes.Shown().size();
    bool stayedOpen = false;
    QWidget* focused = nullptr;
    QWidget* password = nullptr;
    const int result = WithSettingsDialog([&](QDialog& dialog) {
      password = &Field<QLineEdit>(dialog, "EPassWord");
      Field<QLineEdit>(dialog, "EPassWord").setText(c.Password);
      Choose(dialog, "ESysType", c.SysType);
      // Focus goes to the user name first, so focus found on the password afterwards was put there
      // by the dialog.
      Field<QLineEdit>(dialog, "EUserName").setFocus();
      Field<QPushButton>(dialog, "BitBtn1").click();
      stayedOpen = dialog.isVisible();
      focused = dialog.focusWidget();
      // Cancels the dialog that stayed open, so the result is Rejected.
      Field<QPushButton>(dialog, "BitBtn2").click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Boxes.Shown().size(), shownBefore + 1);
    const TShownBox box = Boxes.Shown().back();
    EXPECT_EQ(box.Caption, c.Caption);
    EXPECT_EQ(box.Flags, mb::kOk | c.Icon);
    EXPECT_EQ(box.Text.rfind(c.Text, 0), 0u) << GbkToQString(box.Text).toStdString();
    EXPECT_EQ(focused == password, c.FocusOnPassword);
  }
  // After both refusals, the console's settings, the running service and the file bytes are all
  // unchanged.
  EXPECT_EQ(Console->Settings.SysType, "DINE");
  EXPECT_EQ(Console->Settings.Password, "secret");
  EXPECT_TRUE(Console->ServiceRunning);
  EXPECT_EQ(ReadFile(Ini), iniBefore);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication exists, because Qt chooses its platform when the application is
  // constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  // Windows are hidden and destroyed between tests, so the application must not quit when the last
  // one closes.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
