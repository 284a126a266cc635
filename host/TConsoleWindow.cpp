#include "host/TConsoleWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>

#include <algorithm>
#include <utility>

#include "host/TSetFormWindow.h"
#include "host/TfHubsvc.h"
#include "log/TIOer.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "qtplatform/QtGbkText.h"

namespace {

// The designed outer sizes include Windows' single border and caption: the
// client area of the full form is 598 x 415 for its 603 x 443.
constexpr int kFrameWidth = 603 - 598, kFrameHeight = 443 - 415;
constexpr int kStatusBarHeight = 20;
constexpr int kTimeColumnWidth = 150, kTimeColumnMin = 100, kTimeColumnMax = 180;
constexpr int kContentColumnDesigned = 350;
constexpr int kStatusItemHeight = 16;
const char kTrayHint[] = "收银系统服务程序";
const char kBanner[] = "连锁店总部远程数据服务";

// A round badge with a letter: the program's icon and the log kinds'.
QIcon Badge(const QColor& colour, char letter, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(colour.darker(150));
  painter.drawEllipse(1, 1, size - 2, size - 2);
  QFont font;
  font.setBold(true);
  font.setPixelSize(size * 2 / 3);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(letter)));
  return QIcon(pixmap);
}

QIcon ProgramIcon() { return Badge(QColor(0, 110, 190), 'H', 32); }

// ImageListLogLevel: the icon index of a log entry is its kind.
QIcon LogLevelIcon(int index) {
  switch (index) {
    case lkInfo: return Badge(QColor(40, 140, 60), 'i', 16);
    case lkError: return Badge(QColor(200, 40, 40), '!', 16);
    default: return QIcon();
  }
}

QFrame* BevelledPanel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setGeometry(geometry);
  return panel;
}

QLabel* Label(QWidget* parent, const char* gbkText, int left, int top) {
  auto* label = new QLabel(GbkToQString(gbkText), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLabel* HeaderPanel(QWidget* parent, const char* name, const char* gbkCaption, const QRect& geometry) {
  auto* header = new QLabel(GbkToQString(gbkCaption), parent);
  header->setObjectName(name);
  header->setGeometry(geometry);
  header->setFrameStyle(QFrame::Panel | QFrame::Raised);
  header->setAlignment(Qt::AlignCenter);
  header->setAutoFillBackground(true);
  QPalette palette = header->palette();
  palette.setColor(QPalette::Window, QColor(0, 84, 166));
  palette.setColor(QPalette::WindowText, Qt::white);
  header->setPalette(palette);
  return header;
}

}  // namespace

TConsoleWindow::TConsoleWindow(bool hasTray, std::function<void(const std::string&)> onStatusLine)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      HasTray(hasTray),
      OnStatusLine(std::move(onStatusLine)) {
  setObjectName("fHubsvc");
  setFont(DesignedFont(12));
  setWindowIcon(ProgramIcon());
  CreatePanel2();
  CreatePanel4();
  CreatePanelStatus();
  CreatePanelFunc();
  CreateLogView();
  CreateStatusView();
  CreateStatusBar();
  CreateTrayIcon1();
}

TConsoleWindow::~TConsoleWindow() = default;

void TConsoleWindow::CreatePanel2() {
  QFrame* panel = BevelledPanel(this, "Panel2", {8, 8, 361, 20});
  auto* banner = new QLabel(GbkToQString(kBanner), panel);
  banner->setGeometry(2, 2, 357, 16);
  banner->setAlignment(Qt::AlignCenter);
}

void TConsoleWindow::CreatePanel4() {
  QFrame* panel = BevelledPanel(this, "Panel4", {8, 29, 361, 65});
  Label(panel, "远程流服务", 184, 39 + 2);
  ERmEnable = new QComboBox(panel);
  ERmEnable->setObjectName("ERmEnable");
  ERmEnable->setGeometry(248, 39, 97, 18);
  ERmEnable->addItem(GbkToQString("未启用"), QStringLiteral("N"));
  ERmEnable->addItem(GbkToQString("启用"), QStringLiteral("Y"));
  // activated: the operator's choice only, not SetSwitch's.
  connect(ERmEnable, &QComboBox::activated, this, [this](int index) {
    if (Console) Console->ERmEnableChange(ERmEnable->itemData(index).toString().toStdString());
  });
}

void TConsoleWindow::CreatePanelStatus() {
  QFrame* panel = BevelledPanel(this, "PanelStatus", {376, 8, 49, 86});
  auto* picture = new QLabel(panel);
  picture->setGeometry(8, 27, 32, 32);
  picture->setPixmap(ProgramIcon().pixmap(32, 32));
}

void TConsoleWindow::CreatePanelFunc() {
  QFrame* panel = BevelledPanel(this, "PanelFunc", {432, 8, 161, 86});
  BtnSet = new QPushButton(GbkToQString("参数设置"), panel);
  BtnSet->setObjectName("BtnSet");
  BtnSet->setGeometry(16, 8, 129, 30);
  BtnClear = new QPushButton(GbkToQString("清空日志"), panel);
  BtnClear->setObjectName("BtnClear");
  BtnClear->setGeometry(16, 48, 129, 30);
  for (QPushButton* button : {BtnSet, BtnClear}) button->setFlat(true);
  connect(BtnSet, &QPushButton::clicked, this, [this] {
    if (Console) Console->BtnSetClick();
  });
  connect(BtnClear, &QPushButton::clicked, this, [this] {
    if (Console) Console->BtnClearClick();
  });
}

void TConsoleWindow::CreateLogView() {
  HeaderPanel(this, "Panel6", "连锁店-远程数据服务日志", {8, 99, 417, 20});
  ListView1 = new QTableWidget(0, 2, this);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(8, 120, 417, 273);
  ListView1->setHorizontalHeaderLabels({GbkToQString("时间"), GbkToQString("内容")});
  ListView1->setShowGrid(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSortingEnabled(false);
  ListView1->setWordWrap(false);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(18);
  QHeaderView* header = ListView1->horizontalHeader();
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  ListView1->setColumnWidth(0, kTimeColumnWidth);
  ListView1->setColumnWidth(1, kContentColumnDesigned);
  // "时间" keeps between its designed least and most width.
  connect(header, &QHeaderView::sectionResized, this, [header](int index, int, int size) {
    if (index == 0 && (size < kTimeColumnMin || size > kTimeColumnMax)) {
      header->resizeSection(0, std::clamp(size, kTimeColumnMin, kTimeColumnMax));
    }
  });
}

void TConsoleWindow::CreateStatusView() {
  HeaderPanel(this, "Panel7", "系统运行信息", {432, 99, 161, 20});
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setGeometry(432, 120, 161, 273);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
}

void TConsoleWindow::CreateStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  for (int i = 0; i < 2; ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setFixedWidth(100);
    StatusBar1->addWidget(panel);
  }
}

void TConsoleWindow::CreateTrayIcon1() {
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu1");
  QAction* n1 = PopupMenu->addAction(GbkToQString("显示(&V)"));
  n1->setObjectName("N1");
  QAction* e1 = PopupMenu->addAction(GbkToQString("退出(&E)"));
  e1->setObjectName("E1");
  // "显示" does what the double-click does: a menu item that does nothing
  // would only puzzle the operator.
  connect(n1, &QAction::triggered, this, [this] {
    if (Console) Console->TrayIcon1DblClick();
  });
  connect(e1, &QAction::triggered, this, [this] {
    if (Console) Console->E1Click();
  });
  if (!HasTray) return;
  TrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setToolTip(GbkToQString(kTrayHint));
  TrayIcon1->setContextMenu(PopupMenu);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick && Console) Console->TrayIcon1DblClick();
  });
  TrayIcon1->show();
}

void TConsoleWindow::Connect(TfHubsvc* console) { Console = console; }

void TConsoleWindow::SetCaption(const std::string& caption) { setWindowTitle(GbkToQString(caption)); }

void TConsoleWindow::SetSize(int width, int height) {
  const QSize client(width - kFrameWidth, height - kFrameHeight);
  setFixedSize(client);
  StatusBar1->setGeometry(0, client.height() - kStatusBarHeight, client.width(), kStatusBarHeight);
}

void TConsoleWindow::SetVisible(bool visible) {
  if (visible) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
  } else if (HasTray || !isVisible()) {
    hide();
  } else {
    // Without a notification area a hidden window could not be found again.
    showMinimized();
  }
}

void TConsoleWindow::SetSwitch(const std::string& value) {
  ERmEnable->setCurrentIndex(ERmEnable->findData(QString::fromStdString(value)));
}

void TConsoleWindow::SetContentColumnWidth(int width) { ListView1->setColumnWidth(1, width); }

void TConsoleWindow::AttachLog(TIOer& log) {
  Log = &log;
  if (OnStatusLine) {
    log.SetMirror([onStatusLine = OnStatusLine](const std::string&, int kind, const std::string& text) {
      if (kind == lkStatus) onStatusLine(GbkToUtf8(text));
    });
  }
  log.SetOnChanged([this] { RequestRefresh(); });
  RequestRefresh();
}

void TConsoleWindow::RequestRefresh() {
  if (!RefreshPending.exchange(true)) QMetaObject::invokeMethod(this, "RefreshViews", Qt::QueuedConnection);
}

void TConsoleWindow::RefreshViews() {
  RefreshPending = false;
  if (Log == nullptr) return;
  const std::vector<TLogEntry> entries = Log->LogViewSnapshot();
  const std::vector<std::string> lines = Log->StatusViewSnapshot();

  ListView1->setUpdatesEnabled(false);
  ListView1->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    const TLogEntry& entry = entries[static_cast<size_t>(row)];
    auto* time = new QTableWidgetItem(LogLevelIcon(entry.IconIndex), QString::fromStdString(entry.TimeText));
    ListView1->setItem(row, 0, time);
    ListView1->setItem(row, 1, new QTableWidgetItem(GbkToQString(entry.Text)));
  }
  ListView1->setUpdatesEnabled(true);

  ListBox1->clear();
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(GbkToQString(line), ListBox1);
    item->setSizeHint(QSize(0, kStatusItemHeight));
  }
}

int TConsoleWindow::MessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  return PlatformMessageBox(text, flags, caption);
}

bool TConsoleWindow::ShowSetForm(TfHubsvc& console) {
  TSetFormWindow dialog(console, this);
  return dialog.exec() == QDialog::Accepted;
}

void TConsoleWindow::AppEvents1Minimize() {
  if (HasTray) hide();
}

void TConsoleWindow::closeEvent(QCloseEvent* event) {
  if (Console != nullptr && !Console->FormClose()) {
    event->ignore();
  } else {
    event->accept();
  }
}

// FormResize: the window stays in the middle of the screen.
void TConsoleWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QScreen* display = screen();
  if (display == nullptr) return;
  const QRect area = display->geometry();
  const QSize outer(width() + kFrameWidth, height() + kFrameHeight);
  move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TConsoleWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hidden once the state change is over, not in its midst.
    QMetaObject::invokeMethod(this, &TConsoleWindow::AppEvents1Minimize, Qt::QueuedConnection);
  }
}
