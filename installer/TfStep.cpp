/*
 * Builds the eight-page wizard window and keeps it in step with the TWizard logic it owns.
 * FormCreate composes the texts and default choices from the package, creates every page in TPage
 * order into the stacked widget, adds the button bar and places the component boxes, then hooks
 * FWizard.Changed to Sync. Control runs one way: clicks, keys and edits write into Choices or call
 * FWizard, and Sync copies the page index, button states, summary text, folder and box states back
 * onto the widgets. The same window is the install view, sending progress to its labels and bars
 * and, while hidden, to a TfProcess popup.
 */
#include "installer/TfStep.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <algorithm>
#include <filesystem>

#include "qtplatform/QtGbkText.h"
#include "installer/TPackageInfo.h"
#include "installer/TfProcess.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kWidth = 539;
constexpr int kHeight = 419;
constexpr int kButtonBar = 48;
// The stacked pages fill the window above the button bar: 419 - 48 = 371 pixels high.
constexpr int kPageHeight = kHeight - kButtonBar;
constexpr int kHeaderHeight = 58;
constexpr int kPictureWidth = 169;
constexpr int kButtonWidth = 85;
constexpr int kButtonHeight = 25;
// Page 3: rows of the two box columns and the six description lines.
constexpr int kLeftColumn = 30;
constexpr int kRightColumn = 280;
constexpr int kFirstBoxRow = 172;
constexpr int kBoxRowHeight = 28;
constexpr int kFirstLine = 66;
constexpr int kLineHeight = 17;

// Rows and lines count from 1: box row 3 is at 172 + 2 * 28 = 228, and LineTop(4) is 66 + 3 * 17 =
// 117.
int BoxTop(int row) { return kFirstBoxRow + (row - 1) * kBoxRowHeight; }
int LineTop(int line) { return kFirstLine + (line - 1) * kLineHeight; }

// The pictures of the welcome and finish pages are images stored in the
// designed form, which we do not have: a picture of our own takes their
// place, the background window's blue fading to white.
QPixmap SidePicture() {
  // The picture is exactly one page high, so it fills the left strip of the welcome and finish
  // pages; the two translucent discs are centred a third of the way down, at 371 / 3 = 123.
  QPixmap picture(kPictureWidth, kPageHeight);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 0, kPageHeight);
  gradient.setColorAt(0, QColor(0, 64, 128));
  gradient.setColorAt(1, QColor(200, 220, 240));
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 60));
  painter.drawEllipse(QPoint(kPictureWidth / 2, kPageHeight / 3), 60, 60);
  painter.setBrush(QColor(255, 255, 255, 90));
  painter.drawEllipse(QPoint(kPictureWidth / 2, kPageHeight / 3), 34, 34);
  return picture;
}

QFont BoldFont() {
  QFont font = DesignedFont(12);
  font.setBold(true);
  return font;
}

}  // namespace

// Context holds references to Choices, Log and this window, and FWizard is built from Context; the
// class declares Log, Choices, Context and FWizard in that order, so each exists before it is
// referenced.
TfStep::TfStep(TResourceStore& store, TPackageInfo& package, const std::string& tempFolder, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      Context{store, package, Choices, Log, *this, tempFolder, DefaultWindowsDir(), DefaultSystemDir()},
      FWizard(Context) {
  setObjectName("TfStep");
  setWindowTitle(GbkToQString("安装"));
  // Application-modal, so the background window takes no input while the wizard is up.
  setWindowModality(Qt::ApplicationModal);
  setFont(DesignedFont(12));
  setFixedSize(kWidth, kHeight);
  // Centred on the available area of the primary screen, not on the full screen that the
  // background window covers.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  move(screen.center().x() - kWidth / 2, screen.center().y() - kHeight / 2);
  FormCreate();
}

// Runs while every member and child widget still exists; the children are deleted only later, in
// QWidget's destructor.
TfStep::~TfStep() { FWizard.FormDestroy(); }

void TfStep::FormCreate() {
  // Texts and the default folder must be set before the pages are built, because the page builders
  // read them.
  Texts = ComposeWizardTexts(Context.Package);
  Choices.InstallFolder = DefaultInstallFolder(Context.Package);
  // Visible decides which edition and component boxes are shown for the product type;
  // CreateEditionPage and PlaceComponents read it.
  Visible = ApplyProductType(Context.Package.fAppType, Choices);
  Pages = new QStackedWidget(this);
  Pages->setGeometry(0, 0, kWidth, kPageHeight);
  // Pages are added in TPage order, so a page's stack index equals its TWizard::TPage value, which
  // Sync relies on when it sets the current index.
  for (int page = 0; page < TWizard::kPageCount; ++page) Pages->addWidget(CreatePage(static_cast<TWizard::TPage>(page)));
  CreateButtonBar();
  PlaceComponents();
  // Until an install step writes a path, the installing page shows the shortened install folder.
  LExtractFilesInfo->setText(GbkToQString(ShortenPathForDisplay(Choices.InstallFolder)));
  ProgressBar1->setValue(0);
  ZipBar->setValue(0);
  // Each change the logic reports is drawn and then painted at once, because the logic may go on
  // working on the window thread before the event loop runs again.
  FWizard.Changed = [this] {
    Sync();
    QApplication::processEvents();
  };
  // The window sees key presses before its controls.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  // ShownPage starts at -1, so this first Sync counts as a page change and the focus rules apply
  // to the first page too.
  Sync();
}

// Finish, and any value that matches no case, falls through to the finish page.
QWidget* TfStep::CreatePage(TWizard::TPage page) {
  switch (page) {
    case TWizard::Welcome: return CreateWelcomePage();
    case TWizard::InstallFolder: return CreateInstallFolderPage();
    case TWizard::Edition: return CreateEditionPage();
    case TWizard::TabSelSys: return CreateTabSelSys();
    case TWizard::Server: return CreateServerPage();
    case TWizard::Summary: return CreateSummaryPage();
    case TWizard::Installing: return CreateInstallingPage();
    case TWizard::Finish: break;
  }
  return CreateFinishPage();
}

// The label is sized to the text given here only; labels whose text changes later, like those of
// the installing page, get a fixed width instead.
QLabel* TfStep::CreateLabel(QWidget* page, const char* name, const std::string& text, int left, int top) {
  auto* label = new QLabel(GbkToQString(text), page);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// Pages 1 to 6: a white band with the bold header, the sub-header and the
// page icon, a line under it, the page's content below.
QWidget* TfStep::CreateHeaderPage(const std::string& header, const std::string& subHeader) {
  // The page has no parent yet; addWidget in FormCreate gives it the stacked widget as parent.
  auto* page = new QWidget;
  auto* band = new QFrame(page);
  band->setGeometry(0, 0, kWidth, kHeaderHeight);
  band->setAutoFillBackground(true);
  QPalette white = band->palette();
  white.setColor(QPalette::Window, Qt::white);
  band->setPalette(white);
  CreateLabel(band, "LHeader", header, 16, 10)->setFont(BoldFont());
  CreateLabel(band, "LSubHeader", subHeader, 32, 32);
  auto* icon = new QLabel(band);
  icon->setObjectName("PageIcon");
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
  icon->setGeometry(kWidth - 50, 13, 32, 32);
  auto* line = new QFrame(page);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, kHeaderHeight, kWidth, 2);
  return page;
}

QWidget* TfStep::CreateWelcomePage() {
  auto* page = new QWidget;
  auto* picture = new QLabel(page);
  picture->setObjectName("WelcomePicture");
  picture->setPixmap(SidePicture());
  picture->setGeometry(0, 0, kPictureWidth, kPageHeight);
  auto* header = CreateLabel(page, "LWelcome1", Texts.Welcome1, kPictureWidth + 16, 20);
  header->setFont(BoldFont());
  auto* text = CreateLabel(page, "LWelcome2", Texts.Welcome2, kPictureWidth + 16, 60);
  // Word wrap needs the fixed width before adjustSize, so the height is computed for 539 - 169 -
  // 32 = 338 pixels.
  text->setWordWrap(true);
  text->setFixedWidth(kWidth - kPictureWidth - 32);
  text->adjustSize();
  return page;
}

QWidget* TfStep::CreateInstallFolderPage() {
  QWidget* page = CreateHeaderPage("请选择安装文件夹", Texts.SelectInstallFolder2);
  CreateLabel(page, "LSelectInstallFolder3", Texts.SelectInstallFolder3, 30, 80);
  CreateLabel(page, "LSelectInstallFolder4",
              "如果要继续请按 \"下一步\"  如果您想要安装到其它文件夹请按 \"浏览\"", 30, 108);
  EInstallFolder = new QLineEdit(GbkToQString(Choices.InstallFolder), page);
  EInstallFolder->setObjectName("EInstallFolder");
  EInstallFolder->setGeometry(30, 160, 380, 22);
  // Only user edits update the choice: textEdited is not emitted for setText, so Sync writing the
  // folder back into the field does not loop.
  connect(EInstallFolder, &QLineEdit::textEdited, this,
          [this](const QString& text) { Choices.InstallFolder = QStringToGbk(text); });
  Button1 = new QPushButton(GbkToQString("浏览(&B)..."), page);
  Button1->setObjectName("Button1");
  Button1->setGeometry(420, 158, kButtonWidth, kButtonHeight);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  CreateLabel(page, "LDiskSpace", "程序需要至少50 MB 的磁盘空间.", 30, 330);
  return page;
}

QWidget* TfStep::CreateEditionPage() {
  QWidget* page = CreateHeaderPage("请选择安装类型", "您要安装哪个版本的程序？");
  const struct {
    const char* Name;
    const char* Caption;
    const char* Description;
  } editions[] = {
      {"RNT", "标准版(&N)",
       "标准版：应用于非连锁模式客户,局域网内每台电脑都可安装【标准版】系统，可以把\r\n\r\n"
       "后台和前台POS安装在不同的电脑上，只需要在服务器上安装SQL Server数据库"},
      {"RHQ", "连锁版（总部）(&H)",
       "连锁店版（总部）：连锁店版适用于处理多个分店的业务，该选项安装总部程序，总部\r\n\r\n必须要安装SQL Server数据库"},
      {"RSC", "连锁版（分店）(&S)",
       "连锁店版（分店）：连锁店版适用于处理多个分店的业务，该选项安装分店程序，分店\r\n\r\n"
       "必须要安装SQL Server数据库，通过网络与总部数据交换数据。"},
      {"RFS", "美食广场版(&F)",
       "美食广场版：适用于处理美食广场业态的收银与管理，包括档口销售、提成、结算等，\r\n\r\n"
       "服务器需安装SQL Server或MSDE 数据库。"},
  };
  // The radio buttons stack from y 82 in 28-pixel steps (82, 110, 138, 166); all four descriptions
  // share y 210, and ShowEdition keeps just one of them visible.
  int top = 82;
  for (const auto& edition : editions) {
    auto* button = new QRadioButton(GbkToQString(edition.Caption), page);
    button->setObjectName(edition.Name);
    button->move(50, top);
    button->adjustSize();
    top += 28;
    QLabel* description = CreateLabel(page, "", edition.Description, 50, 210);
    description->setObjectName(QString(edition.Name) + "Description");
    // The value is the entry's index cast to TEdition; this cast and the index by RFS below both
    // rely on TEdition's values following the array order RNT, RHQ, RSC, RFS.
    const auto value = static_cast<TWizardChoices::TEdition>(Editions.size());
    connect(button, &QRadioButton::clicked, this, [this, value] { ShowEdition(value); });  // RNTClick ... RFSClick
    Editions.emplace_back(button, description);
  }
  Editions[TWizardChoices::RFS].first->setVisible(Visible.RFS);
  // ShowEdition also stores the edition in Choices, so the default edition ends up both checked
  // and described.
  ShowEdition(Choices.Edition);
  return page;
}

QCheckBox* TfStep::CreateCheckBox(QWidget* page, const char* name, const std::string& caption,
                                  TComponentBox TWizardChoices::*box) {
  // Each box is paired with a pointer to its TComponentBox member, so Sync and ReadComponents walk
  // one list to move state in both directions.
  auto* check = new QCheckBox(GbkToQString(caption), page);
  check->setObjectName(name);
  Components.emplace_back(check, box);
  return check;
}

QWidget* TfStep::CreateTabSelSys() {
  QWidget* page = CreateHeaderPage("请选择要安装的程序", "您想要安装程序执行哪些程序到您的电脑？");
  const char* lines[] = {
      "后台管理系统：实现商品基本信息的录入、采购、批发、库存、结算、管理等业务",
      "前台收银系统：实现前台POS机销售功能",
      "移动互联服务程序:支持微信点餐/二维码点餐/营运助理-等移动互联整套解决方案",
      "支持无线点菜：无线点餐监控程序,安装在后台服务器上.",
      "启用厨打监控：启用后,所有厨打单都集中到厨打监控统一打印.",
      "系统启动时自动运行前台POS：电脑在启动系统时自动运行前台收银程序",
  };
  for (const char* line : lines)
    SystemLines.push_back(CreateLabel(page, "", line, kLeftColumn, LineTop(static_cast<int>(SystemLines.size()) + 1)));
  for (size_t i = 0; i < SystemLines.size(); ++i) SystemLines[i]->setObjectName(QString("LSystem%1").arg(i + 1));
  CkInsSC = CreateCheckBox(page, "CkInsSC", "安装后台管理系统(&S)", &TWizardChoices::CkInsSC);
  CkInsPOS = CreateCheckBox(page, "CkInsPOS", "安装前台收银系统(&O)", &TWizardChoices::CkInsPOS);
  ChkAutoRun = CreateCheckBox(page, "ChkAutoRun", "系统启动时自动运行前台POS(&A)", &TWizardChoices::ChkAutoRun);
  CkInsMiSvr = CreateCheckBox(page, "CkInsMiSvr", "安装移动互联服务程序(&I)", &TWizardChoices::CkInsMiSvr);
  ChkHC = CreateCheckBox(page, "ChkHC", "安装触屏划菜系统(&H)", &TWizardChoices::ChkHC);
  ChkPADMON = CreateCheckBox(page, "ChkPADMON", "安装无线点菜宝监控(&W)", &TWizardChoices::ChkPADMON);
  ChkLineUp = CreateCheckBox(page, "ChkLineUp", "安装排队叫号系统(&L)", &TWizardChoices::ChkLineUp);
  ChkKITPRINT = CreateCheckBox(page, "ChkKITPRINT", "安装厨打监控程序(&M)", &TWizardChoices::ChkKITPRINT);
  CkWmInter = CreateCheckBox(page, "CkWmInter", "安装外卖平台接单系统(&I)", &TWizardChoices::CkWmInter);
  // CkInsSC and the five boxes below go through rules that may change other boxes before the
  // redraw; the three plain boxes only store their own state.
  connect(CkInsSC, &QCheckBox::clicked, this, [this] { CkInsSCClick(); });
  for (QCheckBox* shared : {CkInsPOS, CkInsMiSvr, ChkHC, ChkLineUp, CkWmInter})
    connect(shared, &QCheckBox::clicked, this, [this] { CkInsPOSClick(); });
  for (QCheckBox* plain : {ChkAutoRun, ChkPADMON, ChkKITPRINT})
    connect(plain, &QCheckBox::clicked, this, [this] { ReadComponents(); });
  return page;
}

// The designed rows, and for MART and PLAY the shorter list moved up.
void TfStep::PlaceComponents() {
  // The visibility of ChkPADMON picks the layout: without it only four boxes are placed, on rows 3
  // to 5.
  const bool shortList = !Visible.ChkPADMON;
  struct TPlace {
    QCheckBox* Box;
    int Left;
    int Row;
  };
  const std::vector<TPlace> places =
      shortList ? std::vector<TPlace>{{CkInsSC, kLeftColumn, 3}, {CkInsPOS, kLeftColumn, 4},
                                      {CkInsMiSvr, kLeftColumn, 5}, {ChkAutoRun, kRightColumn, 5}}
                : std::vector<TPlace>{{CkInsSC, kLeftColumn, 1},    {CkInsPOS, kLeftColumn, 2},
                                      {ChkAutoRun, kRightColumn, 2}, {CkInsMiSvr, kLeftColumn, 3},
                                      {ChkHC, kRightColumn, 3},      {ChkPADMON, kLeftColumn, 4},
                                      {ChkLineUp, kRightColumn, 4},  {ChkKITPRINT, kLeftColumn, 5},
                                      {CkWmInter, kRightColumn, 5}};
  // Only these five boxes depend on Visible; the four boxes placed in both layouts stay shown.
  for (const auto& [box, show] : std::initializer_list<std::pair<QCheckBox*, bool>>{
           {ChkHC, Visible.ChkHC}, {ChkPADMON, Visible.ChkPADMON}, {ChkLineUp, Visible.ChkLineUp},
           {ChkKITPRINT, Visible.ChkKITPRINT}, {CkWmInter, Visible.CkWmInter}})
    box->setVisible(show);
  for (const auto& place : places) {
    place.Box->move(place.Left, BoxTop(place.Row));
    place.Box->adjustSize();
  }
  if (shortList) {
    for (int hidden : {2, 3, 4}) SystemLines[static_cast<size_t>(hidden)]->hide();
    SystemLines[0]->move(kLeftColumn, LineTop(4));
    SystemLines[1]->move(kLeftColumn, LineTop(5));
  }
}

QWidget* TfStep::CreateServerPage() {
  QWidget* page = CreateHeaderPage("服务器地址", "请输入数据库服务器的连接信息");
  CreateLabel(page, "LServerHelp1",
              "请在数据库服务器一栏填入安装SQL Server机器的IP地址或机器名称，\r\n例如: 192.168.0.1 或 SERVER", 30,
              80);
  CreateLabel(page, "LServerHelp2",
              "请在数据库端口号一栏填入安装SQL Server的端口号，SQL Server的默认\r\n端口号是:1433", 30, 130);
  CreateLabel(page, "LServerIP", "数据库服务器：", 60, 203);
  ServerIP = new QLineEdit(GbkToQString(Choices.ServerIP), page);
  ServerIP->setObjectName("ServerIP");
  ServerIP->setGeometry(160, 200, 200, 22);
  connect(ServerIP, &QLineEdit::textEdited, this, [this](const QString& text) { Choices.ServerIP = QStringToGbk(text); });
  CreateLabel(page, "LServerPort", "数据库端口号：", 60, 238);
  ServerPort = new QLineEdit(GbkToQString(Choices.ServerPort), page);
  ServerPort->setObjectName("ServerPort");
  ServerPort->setGeometry(160, 235, 200, 22);
  // The port field is read-only but drawn with the window background and the disabled text colour,
  // so it looks greyed while it can still take focus for the Enter handling.
  ServerPort->setReadOnly(true);
  QPalette greyed = ServerPort->palette();
  greyed.setColor(QPalette::Base, greyed.color(QPalette::Window));
  greyed.setColor(QPalette::Text, greyed.color(QPalette::Disabled, QPalette::Text));
  ServerPort->setPalette(greyed);
  return page;
}

QWidget* TfStep::CreateSummaryPage() {
  QWidget* page = CreateHeaderPage("开始安装", Texts.PreInstallMsg2);
  CreateLabel(page, "LPreInstallMsg3", "按下 \"安装\" 继续安装程序,或者按 \"上一步\" 重新设置各项内容", 30, 76);
  Memo2 = new QPlainTextEdit(page);
  Memo2->setObjectName("Memo2");
  // The text is never typed here: Sync replaces it with FWizard.Memo2 on every redraw.
  Memo2->setReadOnly(true);
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo2->setGeometry(30, 100, 480, 255);
  return page;
}

QWidget* TfStep::CreateInstallingPage() {
  QWidget* page = CreateHeaderPage("正在安装", Texts.InstallingMsg);
  EInstallProcess = CreateLabel(page, "EInstallProcess", "解压文件...", 30, 90);
  EInstallProcess->setFixedWidth(480);
  LExtractFilesInfo = CreateLabel(page, "LExtractFilesInfo", "", 30, 115);
  LExtractFilesInfo->setFixedWidth(480);
  ProgressBar1 = new QProgressBar(page);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(30, 150, 480, 18);
  ZipBar = new QProgressBar(page);
  ZipBar->setObjectName("ZipBar");
  ZipBar->setGeometry(30, 180, 480, 18);
  // Both bars start at 0..100 and show no text; SetOverallMaximum later changes ProgressBar1's
  // maximum, while ZipBar stays a percentage.
  for (QProgressBar* bar : {ProgressBar1, ZipBar}) {
    bar->setRange(0, 100);
    bar->setTextVisible(false);
  }
  return page;
}

QWidget* TfStep::CreateFinishPage() {
  auto* page = new QWidget;
  auto* picture = new QLabel(page);
  picture->setObjectName("FinishPicture");
  picture->setPixmap(SidePicture());
  picture->setGeometry(0, 0, kPictureWidth, kPageHeight);
  CreateLabel(page, "LFinishInstallMsg1", Texts.FinishInstallMsg1, kPictureWidth + 16, 20)->setFont(BoldFont());
  QLabel* text = CreateLabel(page, "LFinishInstallMsg2", Texts.FinishInstallMsg2, kPictureWidth + 16, 60);
  text->setWordWrap(true);
  text->setFixedWidth(kWidth - kPictureWidth - 32);
  text->adjustSize();
  ChkRunIt = new QCheckBox(GbkToQString(Texts.RunIt), page);
  ChkRunIt->setObjectName("ChkRunIt");
  ChkRunIt->move(kPictureWidth + 16, 300);
  ChkRunIt->adjustSize();
  // ChkRunIt writes straight into the logic on toggled, so changes made in code count as well; it
  // is not in Components, and Sync never sets it.
  connect(ChkRunIt, &QCheckBox::toggled, this, [this](bool checked) { FWizard.ChkRunIt = checked; });
  return page;
}

void TfStep::CreateButtonBar() {
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, kPageHeight, kWidth, 2);
  // The buttons are centred in the bar at top = 371 + (48 - 25) / 2 = 382. Cancel is at 539 - 85 -
  // 25 = 429 and Next at 429 - 25 - 85 = 319. Previous is at 319 - 85 = 234, so it touches Next
  // while Cancel stands 25 pixels apart.
  const int top = kPageHeight + (kButtonBar - kButtonHeight) / 2;
  const int cancelLeft = kWidth - kButtonWidth - 25;
  const int nextLeft = cancelLeft - 25 - kButtonWidth;
  const struct {
    QPushButton** Button;
    const char* Name;
    const char* Caption;
    int Left;
    void (TfStep::*Click)();
  } buttons[] = {
      {&BPre, "BPre", "<< 上一步(&P)", nextLeft - kButtonWidth, &TfStep::BPreClick},
      {&BNext, "BNext", "下一步(&N) >>", nextLeft, &TfStep::BNextClick},
      {&BCancel, "BCancel", "取消(&C)", cancelLeft, &TfStep::BCancelClick},
  };
  for (const auto& b : buttons) {
    *b.Button = new QPushButton(GbkToQString(b.Caption), this);
    (*b.Button)->setObjectName(b.Name);
    (*b.Button)->setGeometry(b.Left, top, kButtonWidth, kButtonHeight);
    // The member-function pointer is captured by value because b no longer exists once the loop
    // has ended.
    connect(*b.Button, &QPushButton::clicked, this, [this, click = b.Click] { (this->*click)(); });
  }
}

void TfStep::Sync() {
  const int page = FWizard.CurrentPage;
  // ShownPage remembers the last page drawn, so focus moves only when the page changes, not on
  // every redraw.
  const bool pageChanged = page != ShownPage;
  ShownPage = page;
  Pages->setCurrentIndex(page);
  BNext->setText(GbkToQString(FWizard.BNextCaption));
  BNext->setVisible(FWizard.BNextVisible);
  // Next is enabled on every redraw, whatever state it was left in.
  BNext->setEnabled(true);
  BPre->setEnabled(FWizard.BPreEnabled);
  BPre->setVisible(FWizard.BPreVisible);
  BCancel->setEnabled(FWizard.BCancelEnabled);
  BCancel->setVisible(FWizard.BCancelVisible);
  Memo2->setPlainText(GbkToQString(FWizard.Memo2));
  const QString folder = GbkToQString(Choices.InstallFolder);
  // Compared first, so a redraw does not reset the cursor while the user is typing in the folder
  // field.
  if (EInstallFolder->text() != folder) EInstallFolder->setText(folder);
  // Box states come only from Choices: a click that ReadComponents stored and a rule then changed
  // is drawn back here.
  for (const auto& [box, field] : Components) {
    box->setChecked((Choices.*field).Checked);
    box->setEnabled((Choices.*field).Enabled);
  }
  // Each page with a field starts in it, where a person types first; the
  // accelerators reach the buttons from there.
  if (pageChanged && page == TWizard::InstallFolder) EInstallFolder->setFocus();
  if (pageChanged && page == TWizard::Server) ServerIP->setFocus();
  if (pageChanged && page == TWizard::Finish) BNext->setFocus();
}

void TfStep::BNextClick() {
  // If the logic marks itself Closed during this click, the window closes through closeEvent,
  // which still asks FormCloseQuery.
  FWizard.BNextClick();
  Sync();
  if (FWizard.Closed) close();
}

void TfStep::BPreClick() {
  FWizard.BPreClick();
  Sync();
}

// Cancel is only a close request; closeEvent decides whether the wizard really ends.
void TfStep::BCancelClick() { close(); }

void TfStep::Button1Click() {
  QFileDialog dialog(this, GbkToQString("选择要安装的文件夹后按 \"确定\""));
  dialog.setObjectName("FolderDialog");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  std::error_code failed;
  // The dialog starts from the folder part of what the field shows, converted to UTF-8 for the
  // filesystem check; an empty or missing path, or one whose check fails, opens the dialog at the
  // root.
  const std::string current = GbkToUtf8(InstallFolderOf(QStringToGbk(EInstallFolder->text())));
  if (!current.empty() && std::filesystem::is_directory(current, failed))
    dialog.setDirectory(QString::fromStdString(current));
  else
    dialog.setDirectory(QStringLiteral("/"));
  // Cancelling, or accepting with nothing selected, leaves the choice unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The choice is stored as GBK, and Sync writes it back into the field.
  Choices.InstallFolder = QStringToGbk(dialog.selectedFiles().front());
  Sync();
}

void TfStep::ShowEdition(TWizardChoices::TEdition edition) {
  Choices.Edition = edition;
  // Exactly one radio button is checked and only its description is shown; an edition with no
  // matching index leaves all of them unchecked and hidden.
  for (size_t i = 0; i < Editions.size(); ++i) {
    Editions[i].first->setChecked(i == static_cast<size_t>(edition));
    Editions[i].second->setVisible(i == static_cast<size_t>(edition));
  }
}

void TfStep::ReadComponents() {
  // Copies only the checked state of each box into Choices; the enabled state flows only from
  // Choices to the boxes.
  for (const auto& [box, field] : Components) (Choices.*field).Checked = box->isChecked();
}

void TfStep::CkInsSCClick() {
  // Order matters: the click is read into Choices first, then the rule adjusts the choices, and
  // Sync draws the result, which can differ from what was clicked.
  ReadComponents();
  ApplyBackOfficeRule(Choices);
  Sync();
}

void TfStep::CkInsPOSClick() {
  ReadComponents();
  ApplyPosRule(Choices);
  Sync();
}

bool TfStep::eventFilter(QObject* watched, QEvent* event) {
  // The filter is on every child, so Escape cancels from anywhere. Return or Enter in ServerIP
  // moves to the port; in the port or folder field it asks the logic to act as Next and closes if
  // the logic ended. Any other key goes on to the control.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Escape) {
    BCancelClick();
    return true;
  }
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return QWidget::eventFilter(watched, event);
  if (watched == ServerIP) {  // ServerIPKeyDown
    ServerPort->setFocus();
    return true;
  }
  if (watched == ServerPort || watched == EInstallFolder) {  // ServerPortKeyDown, EInstallFolderKeyDown
    FWizard.EnterPressesNext();
    Sync();
    if (FWizard.Closed) close();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfStep::keyPressEvent(QKeyEvent* event) {
  // Reached when the window itself has the key, where no child's filter sees it.
  if (event->key() == Qt::Key_Escape) BCancelClick();
  else QWidget::keyPressEvent(event);
}

void TfStep::closeEvent(QCloseEvent* event) {
  // FormCloseQuery decides every close, whether it comes from Cancel, Escape, the title bar or the
  // background window; only an accepted close calls OnClosed.
  if (!FWizard.FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  if (OnClosed) OnClosed();
}

void TfStep::SetStatus(const std::string& text) { EInstallProcess->setText(GbkToQString(text)); }

void TfStep::SetPathText(const std::string& text) { LExtractFilesInfo->setText(GbkToQString(text)); }

// A bar whose maximum is 0 would turn into Qt's busy indicator.
void TfStep::SetOverallMaximum(int maximum) { ProgressBar1->setMaximum(std::max(maximum, 1)); }

void TfStep::SetOverallPosition(int position) { ProgressBar1->setValue(position); }

void TfStep::SetItemPosition(int percent) { ZipBar->setValue(percent); }

void TfStep::ShowProcessStatus(const std::string& text) {
  if (Process == nullptr) {
    // A window owned by the hidden wizard would be hidden with it: the
    // background window holds the popup, which still centres on the wizard.
    Process = new TfProcess(this, parentWidget() != nullptr ? parentWidget() : this);
    // Created on first use and shown once; later calls only change its text.
    Process->show();
  }
  Process->ShowStatus(text);
}

void TfStep::ProcessMessages() { QApplication::processEvents(); }

// Hidden for the post-install steps; shown again at their end and after a
// failure, which is also when the status popup goes.
void TfStep::SetWizardVisible(bool visible) {
  // Set before hiding, so the background window's activation handler does not show the wizard
  // again meanwhile.
  FHiddenByInstall = !visible;
  if (!visible) {
    hide();
    return;
  }
  // Showing the wizard again deletes the popup; a later ShowProcessStatus creates a new one.
  delete Process;
  Process = nullptr;
  show();
}

int TfStep::ShowMessage(const std::string& text, unsigned flags, const std::string& caption) {
  // Same as the start-up view: the platform message box, with its return value passed back.
  return PlatformMessageBox(text, flags, caption);
}
