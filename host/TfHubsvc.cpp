#include "host/TfHubsvc.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "db/DbHelpers.h"
#include "db/TConnectionTarget.h"
#include "db/TDbConnection.h"
#include "db/TDbQuery.h"
#include "directory/HqAddressRegistration.h"
#include "net/SocketCalls.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemHelpers.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

using namespace std::chrono_literals;

const char kCaption[] = "收银系统服务程序【V306】";
const char kDbServer[] = "127.0.0.1";
const char kDbPort[] = "1433";
const char kDbUser[] = "eComm";
const char kDbPassword[] = "QWLMTRXPNK@bvhdfyg";
const char kSvrKind[] = "Hubsvc";
const char kSvrVersion[] = "V305";
const char kNotHq[] = "系统安装类型非【总部】不能提供服务!";
const char kNotEnabled[] = "服务未启用!";
const char kForcedStart[] = "远程服务按命令行要求启动(设置文件中RmEnable不是Y)";
const char kExitQuestion[] = "重要提示:\r\n\r\n服务程序退出后，前后台收银系统将不能使用！\r\n\r\n确定要退出?";
const char kOk[] = "OK";
// Where the start sequence stands, for the service manager.
const char kSwitchedOff[] = "service switched off";

// The state while RmEnable is not Y, with the value and the file that say
// so: the operator who finds nothing listening learns where to switch it on.
std::string SwitchedOffState(const std::string& rmEnable, const std::string& settingsFile) {
  return std::string(kSwitchedOff) + " (RmEnable=" + rmEnable + " in " + settingsFile + ")";
}

// Window sizes from the designed panels: compact PanelStatus 376+49+10 by
// 8+86+20+30, full PanelFunc 432+161+10 by ListBox1 120+273+20+30.
constexpr int kCompactWidth = 435, kCompactHeight = 144;
constexpr int kFullWidth = 603, kFullHeight = 443;
// ListView1's width less the "时间" column's and 25.
constexpr int kContentColumnWidth = 417 - 150 - 25;

constexpr auto kTestPause = 1000ms;
constexpr int kTestConnectTimeout = 5;  // seconds

// $HUBSVC_MAX_PACKET_MIB in mebibytes (1 to 4095), or the service's
// default.
uint32_t PacketLimitFromEnvironment() {
  const char* text = std::getenv("HUBSVC_MAX_PACKET_MIB");
  const std::optional<uint32_t> mebibytes = text ? ParsePacketLimitMib(text) : std::nullopt;
  return mebibytes ? *mebibytes << 20 : TRmodbSvr::kDefaultMaxPacketBytes;
}

}  // namespace

std::optional<uint32_t> ParsePacketLimitMib(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 4095) return std::nullopt;
  return static_cast<uint32_t>(value);
}

TfHubsvc::TfHubsvc(TConsoleView& view, TConsolePoster& poster, TConsoleOptions options)
    : Timer1("Timer1", 500ms, [this] { Timer1Timer(); }),
      TimerInit("TimerInit", 500ms, [this] { TimerInitTimer(); }),
      DnsTimer("DnsTimer", 180000ms, [this] { DnsTimerTimer(); }),
      View(view),
      Poster(poster),
      Options(std::move(options)),
      SettingsFile(Options.SettingsPath.empty() ? THubsvcSettings::SettingsPath() : Options.SettingsPath),
      Worker(std::make_unique<TConsoleWorker>(poster)) {}

TfHubsvc::~TfHubsvc() { FormDestroy(); }

void TfHubsvc::FormCreate() {
  ExitRequested = false;
  DnsTimer.SetEnabled(false);
  Timer1.SetEnabled(false);
  TimerInit.SetEnabled(false);
  View.SetCaption(kCaption);
  View.SetVisible(!Options.ServiceMode);
  LoadSettings();
  ERmEnable = Settings.RmEnable;
  View.SetSwitch(ERmEnable);
  ApplyLayout();
  ServiceRunning = false;
  Timer1.SetEnabled(true);
}

void TfHubsvc::Timer1Timer() {
  Timer1.SetEnabled(false);
  View.SetVisible(false);
  const std::string settingsError = CheckSettings();
  if (!settingsError.empty()) {
    // Nothing listens yet: a setting that cannot be used ends the start
    // before a listener opens on what the operator did not mean.
    ShowError(Utf8ToGbk(settingsError));
    if (OnClosed) OnClosed(1);
    return;
  }
  if (!StartHttpStatus() && Options.Serve) {
    // As with a busy data port, `serve` cannot do what it was asked.
    if (OnClosed) OnClosed(1);
    return;
  }
  TimerInit.SetEnabled(true);
}

void TfHubsvc::TimerInitTimer() {
  TimerInit.SetEnabled(false);
  if (Settings.RmEnable != "Y") ReportStartState(SwitchedOffState(Settings.RmEnable, SettingsFile));
  if (Settings.RmEnable != "Y" || Waiting) return;
  if (!ChecksHqDatabase()) {
    // A directory's or SQL log's own database: nothing to wait for.
    StartRemoteService(nullptr);
    return;
  }
  if (!MissingDatabaseFile.empty() && StartState.empty()) {
    // The wait's first test makes the file; the log, which says so too,
    // exists only once the service starts.
    View.ShowStartState("database file " + Utf8ToGbk(MissingDatabaseFile) + " did not exist: it is made empty");
  }
  Waiting = true;
  TConsoleWorker& worker = *Worker;
  Worker->Run([this, &worker, connectionText = TestConnectionText(Settings.SysType)]() -> std::function<void()> {
    std::string result = TestDatabase(connectionText, true);
    if (result != kOk) worker.Pause(kTestPause);
    return [this, result] { DatabaseTested(result); };
  });
}

void TfHubsvc::DatabaseTested(const std::string& result) {
  Waiting = false;
  if (result == kOk) {
    StartRemoteService(nullptr);
  } else {
    ReportStartState(std::string(kWaitingForDatabase) + result);
    TimerInit.SetEnabled(true);
  }
}

void TfHubsvc::DnsTimerTimer() {
  // Ticks that come while the last registration still runs are passed
  // over, so that two never overlap.
  if (Settings.AutoDNS == "Y" && !Registering) RegisterAddress(nullptr);
}

void TfHubsvc::ERmEnableChange(const std::string& value) {
  ERmEnable = value;
  ApplyLayout();
}

void TfHubsvc::BtnSetClick() {
  if (View.ShowSetForm(*this)) SaveSettings();
}

void TfHubsvc::BtnClearClick() {
  if (ActivityLog) ActivityLog->ClearLogView();
}

void TfHubsvc::TrayIcon1DblClick() { View.SetVisible(true); }

void TfHubsvc::E1Click() {
  if (View.MessageBox(kExitQuestion, mb::kYesNo | mb::kIconQuestion | mb::kDefaultButton2, "提示") != mb::kIdYes) return;
  ExitRequested = true;
  if (FormClose() && OnClosed) OnClosed(0);
}

bool TfHubsvc::FormClose() {
  if (!ExitRequested) {
    View.SetVisible(false);
    return false;
  }
  return true;
}

void TfHubsvc::FormDestroy() {
  if (Destroyed) return;
  Destroyed = true;
  Timer1.SetEnabled(false);
  TimerInit.SetEnabled(false);
  DnsTimer.SetEnabled(false);
  // The HTTP side reads the log and the service's state, so it goes
  // first; the worker may be using the log; the service writes to it while
  // it shuts down; so the worker goes next and the log last.
  HttpStatus.reset();
  Worker.reset();
  Drain.reset();
  RemoteService.reset();
  ActivityLog.reset();
}

void TfHubsvc::StartRemoteService(TResult done) {
  View.SetContentColumnWidth(kContentColumnWidth);
  if (!ActivityLog) {
    const std::string logDir = Options.LogDir.empty() ? LogFolderOf(AppPath()) : Options.LogDir;
    try {
      ActivityLog = std::make_unique<TIOer>(true, logDir, true);
    } catch (const std::exception& error) {
      ShowError(std::string(error.what()) + "(" + logDir + ")");
      if (Options.Serve && OnClosed) OnClosed(1);
      if (done) done(error.what());
      return;
    }
    View.AttachLog(*ActivityLog);
    if (HttpStatus) HttpStatus->SetLog(ActivityLog.get());
  }
  if (!MissingDatabaseFile.empty()) {
    ActivityLog->Log("database file " + Utf8ToGbk(MissingDatabaseFile) + " did not exist: it is made empty", lkInfo);
    MissingDatabaseFile.clear();
  }
  if (Settings.RmEnable != "Y") {
    ReportStartState(SwitchedOffState(Settings.RmEnable, SettingsFile));
    ActivityLog->Log(kNotEnabled, lkQuiet);
    if (done) done(kNotEnabled);
    return;
  }
  try {
    ActivityLog->ClearLogView();
    if (ForcedStart) ActivityLog->Log(kForcedStart, lkInfo);
    if (!RemoteService) {
      // The service's port, which its start lines show, is the TLS one
      // when there is no plain listener.
      const TTlsSettings tls = EffectiveTlsSettings();
      const uint16_t port = tls.PlainListener ? Options.Port : tls.PortNumber().value_or(0);
      auto server = std::make_unique<TRmodbSvr>(port, ActivityLog.get(), false);
      server->Core().BindTo = Options.BindAddress;
      server->SetMaxPacketBytes(Options.MaxPacketBytes.value_or(PacketLimitFromEnvironment()));
      const std::string listenerError = ConfigureListeners(*server, tls);
      if (listenerError.empty()) server->Core().Start();
      if (!listenerError.empty() || !server->WaitUntilListening()) {
        // The core (or the TLS setup) has logged why; `serve` cannot do its
        // one job.
        TlsCertificates.reset();
        if (HttpStatus) {
          HttpStatus->Health().SetListenerClosed("listener closed: port " + std::to_string(port) +
                                                 " could not be opened");
        }
        if (Options.Serve && OnClosed) OnClosed(1);
        if (done) done("启动失败(端口" + std::to_string(port) + ")");
        return;
      }
      RemoteService = std::move(server);
      TServerCore& core = RemoteService->Core();
      if (core.Tls) {
        ActivityLog->Log("TLS listening on port " + std::to_string(core.ListeningTlsPort()) +
                             (core.Tls->Files().TrustedCa.empty() ? "" : ", client certificates required"),
                         lkInfo);
      }
      const uint16_t servicePort = core.ServePlain ? core.ListeningPort() : core.ListeningTlsPort();
      if (Options.OnListening) Options.OnListening(servicePort);
      ReportStartState("远程服务成功启动,端口:" + std::to_string(servicePort));
      if (ServesOthersWithoutLogin()) {
        ActivityLog->Log("warning: no login is set (UserName is empty): whoever reaches port " +
                             std::to_string(servicePort) + " may run any SQL on the HQ database",
                         lkInfo);
      }
    }
    RemoteService->SvrInfo = ServiceParameters();
    std::string result = RemoteService->StartService();
    if (HttpStatus) HttpStatus->Health().SetListenerOpen(RemoteService->Parameters());
    if (result != kOk) return FinishStart(result, done);
    if (ChecksHqDatabase()) {
      std::string sysType;
      result = RemoteService->Data()->ReadParam("SysType", sysType);
      if (result != kOk) return FinishStart(result, done);
      if (sysType != "HQ") result = kNotHq;
    }
    if (Settings.RmEnable == "Y" && Settings.AutoDNS == "Y") {
      RegisterAddress([this, result, done](bool stop) {
        if (!stop) DnsTimer.SetEnabled(true);
        // A stop while the registration ran leaves the service off.
        if (RemoteService) ServiceRunning = true;
        FinishStart(result, done);
      });
      return;
    }
    ServiceRunning = true;
    FinishStart(result, done);
  } catch (const std::exception& error) {
    FinishStart(std::string("启动失败(") + error.what() + ")", done);
  }
}

void TfHubsvc::FinishStart(std::string result, const TResult& done) {
  if (result != kOk && ActivityLog) ActivityLog->Log(result, lkError);
  if (done) done(result);
}

void TfHubsvc::DrainRemoteService(std::function<void()> stopped) {
  if (!RemoteService || Options.DrainTimeoutSeconds <= 0) return stopped();
  DrainStopped = std::move(stopped);
  if (HttpStatus) HttpStatus->Health().SetDraining();
  Drain = std::make_unique<TServiceDrain>(*RemoteService, std::chrono::seconds(Options.DrainTimeoutSeconds), Poster,
                                          [this] { EndDrain(); });
}

void TfHubsvc::EndDrain() {
  if (!Drain) return;
  Drain.reset();
  const std::function<void()> stopped = std::move(DrainStopped);
  DrainStopped = nullptr;
  if (stopped) stopped();
}

void TfHubsvc::StopRemoteService() {
  EndDrain();
  if (!RemoteService) return;
  RemoteService.reset();
  TlsCertificates.reset();
  ServiceRunning = false;
  if (HttpStatus) HttpStatus->Health().SetListenerClosed("listener closed");
  ReportStartState(SwitchedOffState(Settings.RmEnable, SettingsFile));
}

std::string TfHubsvc::TestDatabase(const std::string& connectionText, bool skipTypeCheck) {
  try {
    TDbConnection connection;
    connection.ConnectionTimeout = kTestConnectTimeout;
    connection.LoginPrompt = false;
    connection.ConnectionString = connectionText;
    connection.Open();
    TDbQuery query;
    query.Connection = &connection;
    query.SQL = "select Value from tbl_posInfo where name = 'SysType' ";
    query.Open();
    if (!skipTypeCheck) {
      const std::string value = query.Eof() ? std::string() : query.FieldByName("Value");
      if (value != "HQ") throw std::runtime_error(kNotHq);
    }
    return kOk;
  } catch (const std::exception& error) {
    return std::string("错误(") + error.what() + ")";
  }
}

std::string TfHubsvc::GetSysTypeName(const std::string& code) {
  if (code == "DINE") return "餐饮服务";
  if (code == "MART") return "商业流通";
  if (code == "PLAY") return "休闲娱乐";
  return "未知";
}

void TfHubsvc::ApplyLayout() {
  if (ERmEnable == "N") {
    View.SetSize(kCompactWidth, kCompactHeight);
  } else {
    View.SetSize(kFullWidth, kFullHeight);
  }
  Settings.RmEnable = ERmEnable;
  if (ERmEnable == "N") {
    SaveSettings();
    StopRemoteService();
  }
}

void TfHubsvc::ReloadSettings() {
  const THubsvcSettings before = Settings;
  const TDatabaseSettings databaseBefore = Database;
  const bool wasRunning = ServiceRunning;
  LoadSettings();
  // The TLS files are read again below, where a failure keeps the old ones.
  const std::string settingsError = CheckServiceSettings();
  if (!settingsError.empty()) {
    // The running service keeps what it was started with.
    Settings = before;
    Database = databaseBefore;
    SetOdbcDriver(GbkToUtf8(Database.Driver.value_or("")));
    ShowError(Utf8ToGbk("settings not applied: " + settingsError));
    return;
  }
  if (Database.Driver != databaseBefore.Driver) {
    // Pooled sessions are kept by connection string, which does not name
    // the driver: a new one is taken at the next start, not under them.
    Database.Driver = databaseBefore.Driver;
    SetOdbcDriver(GbkToUtf8(Database.Driver.value_or("")));
    ShowError("the database's ODBC driver (Driver) changes at the program's next start");
  }
  ReloadTlsCertificates();
  const bool restart = before.RmEnable != Settings.RmEnable || before.SysType != Settings.SysType ||
                       before.AutoDNS != Settings.AutoDNS || before.UserName != Settings.UserName ||
                       before.Password != Settings.Password || Database != databaseBefore || !wasRunning;
  if (ERmEnable != Settings.RmEnable) {
    ERmEnable = Settings.RmEnable;
    View.SetSwitch(ERmEnable);
    ApplyLayout();
  }
  // A start still waiting for the database picks the new values up itself.
  if (!restart || Settings.RmEnable != "Y" || Waiting || TimerInit.Enabled() || Timer1.Enabled()) return;
  StartRemoteService(nullptr);
}

TTlsSettings TfHubsvc::EffectiveTlsSettings() const {
  TTlsSettings tls = TTlsSettings::Load(SettingsFile);
  if (Options.TlsPort) tls.Port = *Options.TlsPort;
  if (Options.TlsCertFile) tls.CertFile = *Options.TlsCertFile;
  if (Options.TlsKeyFile) tls.KeyFile = *Options.TlsKeyFile;
  if (Options.TlsClientCaFile) tls.ClientCaFile = *Options.TlsClientCaFile;
  if (!Options.ServePlain) tls.PlainListener = false;
  return tls;
}

std::string TfHubsvc::ConfigureListeners(TRmodbSvr& server, const TTlsSettings& tls) {
  TServerCore& core = server.Core();
  core.ServePlain = tls.PlainListener;
  core.TlsHandshakeTimeoutMs = Options.TlsHandshakeTimeoutMs;
  std::string error;
  if (tls.Enabled()) {
    const std::optional<uint16_t> port = tls.PortNumber();
    if (!port) {
      error = "TLS port " + tls.Port + " is no number from 0 to 65535";
    } else {
      try {
        TlsCertificates = std::make_shared<TTlsCertificates>(tls.Files());
        core.Tls = TlsCertificates;
        core.TlsPort = *port;
        WarnAboutKeyFile(tls.KeyFile);
      } catch (const ETlsError& failure) {
        error = failure.what();
      }
    }
  } else if (!tls.PlainListener) {
    error = "no listener: the plain one is off and no TLS port is set";
  }
  if (!error.empty()) ActivityLog->Log(Utf8ToGbk(error), lkError);
  return error;
}

THttpSettings TfHubsvc::EffectiveHttpSettings() const {
  THttpSettings http = THttpSettings::Load(SettingsFile);
  if (Options.HttpListen) http.Listen = *Options.HttpListen;
  if (Options.HttpToken) http.Token = *Options.HttpToken;
  return http;
}

bool TfHubsvc::StartHttpStatus() {
  const THttpSettings http = EffectiveHttpSettings();
  if (HttpStatus || !http.Enabled()) return true;
  std::string address;
  uint16_t port = 0;
  std::string error = http.Check(address, port);
  if (error.empty()) {
    auto server = std::make_unique<THttpStatusServer>(http.Token, kCaption);
    error = server->Start(address, port);
    if (error.empty()) {
      server->SetLog(ActivityLog.get());
      HttpStatus = std::move(server);
      return true;
    }
  }
  ShowError(Utf8ToGbk(error));
  return false;
}

void TfHubsvc::ReloadTlsCertificates() {
  if (!RemoteService || !TlsCertificates) return;
  const TTlsSettings tls = EffectiveTlsSettings();
  try {
    TlsCertificates->Reload(tls.Files());
    ActivityLog->Log("TLS certificates read again", lkInfo);
    WarnAboutKeyFile(tls.KeyFile);
  } catch (const ETlsError& failure) {
    ActivityLog->Log(Utf8ToGbk(std::string("TLS certificates kept as they were: ") + failure.what()), lkError);
  }
}

void TfHubsvc::WarnAboutKeyFile(const std::string& keyFile) {
  const std::string warning = TTlsCertificates::KeyFileWarning(keyFile);
  if (!warning.empty()) ActivityLog->Log(Utf8ToGbk(warning), lkError);
}

TDatabaseSettings TfHubsvc::EffectiveDatabaseSettings() const {
  TDatabaseSettings database = TDatabaseSettings::Load(SettingsFile);
  if (Options.DbType) database.Type = *Options.DbType;
  if (Options.DbServer) database.Server = *Options.DbServer;
  if (Options.DbPort) database.Port = *Options.DbPort;
  if (Options.DbName) database.Name = *Options.DbName;
  if (Options.DbUser) database.User = *Options.DbUser;
  // A password on the command line replaces either source of the file's.
  if (Options.DbPassword) {
    database.Password = *Options.DbPassword;
    database.PasswordFile.reset();
  }
  if (Options.DbPasswordFile) {
    database.PasswordFile = *Options.DbPasswordFile;
    database.Password.reset();
  }
  if (Options.DbDriver) database.Driver = Utf8ToGbk(*Options.DbDriver);
  return database;
}

std::string TfHubsvc::CheckSettings() {
  const std::string error = CheckListenerSettings();
  return error.empty() ? CheckServiceSettings() : error;
}

std::string TfHubsvc::CheckListenerSettings() const {
  const TTlsSettings tls = EffectiveTlsSettings();
  if (tls.Enabled()) {
    if (!tls.PortNumber()) return "TLS port " + GbkToUtf8(tls.Port) + " is no number from 0 to 65535";
    try {
      const TTlsCertificates readable(tls.Files());
    } catch (const ETlsError& failure) {
      return failure.what();
    }
  } else if (!tls.PlainListener) {
    return "no listener: the plain one is off and no TLS port is set";
  }
  const THttpSettings http = EffectiveHttpSettings();
  if (http.Enabled()) {
    std::string address;
    uint16_t port = 0;
    const std::string error = http.Check(address, port);
    if (!error.empty()) return error;
  }
  return {};
}

std::string TfHubsvc::CheckServiceSettings() {
  std::string error = Database.Resolve();
  if (!error.empty()) return error;
  SetOdbcDriver(GbkToUtf8(Database.Driver.value_or("")));
  MissingDatabaseFile.clear();
  if (SameText(Database.Type.value_or("MsSql"), "Access")) {
    // The service makes a missing Access file, as the data module does.
    const std::filesystem::path file = GbkToUtf8(Database.Name.value_or(Settings.SysType));
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (!std::filesystem::exists(file)) {
      // Only the file is made, never the operator's folder.
      if (!std::filesystem::is_directory(folder)) {
        return "the folder " + folder.string() + " of the database file " + file.string() + " does not exist";
      }
      MissingDatabaseFile = file.string();
    }
  } else {
    try {
      const TConnectionTarget target = ResolveConnectionString(TestConnectionText(Settings.SysType));
      if (target.Kind == TConnectionTarget::Embedded && !std::filesystem::exists(target.FilePath)) {
        MissingDatabaseFile = target.FilePath;
      }
    } catch (const std::exception& failure) {
      return GbkToUtf8(failure.what());
    }
  }
  if (Options.Serve && !Options.NoLogin && ServesOthersWithoutLogin()) {
    return "no login is set (UserName is empty) and the service would listen on " +
           (Options.BindAddress.empty() ? std::string("every address") : Options.BindAddress) +
           ": whoever reaches it could run any SQL on the HQ database. Set a login (--login-user and "
           "--login-password, or UserName and Password in the settings file), listen on loopback only "
           "(--bind 127.0.0.1), or serve without a login on purpose with --no-login";
  }
  return {};
}

bool TfHubsvc::ServesOthersWithoutLogin() const {
  if (!Settings.UserName.empty()) return false;
  uint32_t address = 0;
  if (sockets::ParseDottedQuad(Options.BindAddress, address) && sockets::IsLoopback(address)) {
    return false;
  }
  // A TLS peer without a certificate signed by the client CA never reaches
  // the protocol.
  const TTlsSettings tls = EffectiveTlsSettings();
  return tls.PlainListener || tls.ClientCaFile.empty();
}

void TfHubsvc::LoadSettings() {
  Settings.LoadSettings(SettingsFile);
  Database = EffectiveDatabaseSettings();
  ForcedStart = false;
  if (!Options.Serve) return;
  // serve registers only where the operator's file (or an option) asks for
  // it: without a file it is a test, a container or a directory host.
  if (TIniFile(SettingsFile).ReadString("SysSet", "AutoDNS", "").empty()) Settings.AutoDNS = "N";
  ApplyOverrides();
}

void TfHubsvc::ApplyOverrides() {
  if (Options.SysType) Settings.SysType = *Options.SysType;
  if (Options.UserName) Settings.UserName = *Options.UserName;
  if (Options.Password) Settings.Password = *Options.Password;
  if (Options.ShowConDtl) Settings.ShowConDtl = *Options.ShowConDtl;
  if (Options.AutoDNS) Settings.AutoDNS = *Options.AutoDNS;
  ForcedStart = Settings.RmEnable != "Y";
  Settings.RmEnable = "Y";
}

void TfHubsvc::SaveSettings() {
  try {
    Settings.SaveSettings(SettingsFile);
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
}

void TfHubsvc::ReportStartState(const std::string& state) {
  if (HttpStatus) HttpStatus->Health().SetStartState(state);
  if (state == StartState) return;
  StartState = state;
  // The listening state has its line in the log already.
  if (state.rfind(kSwitchedOff, 0) == 0 || state.rfind(kWaitingForDatabase, 0) == 0) View.ShowStartState(state);
  if (Options.OnStartState) Options.OnStartState(state);
}

void TfHubsvc::ShowError(const std::string& text) { View.MessageBox(text, mb::kOk | mb::kIconError, "hubsvc"); }

bool TfHubsvc::ChecksHqDatabase() const {
  return SameText(Database.Type.value_or("MsSql"), "MsSql") && SameText(Options.SvrKind.value_or(kSvrKind), kSvrKind);
}

std::string TfHubsvc::TestConnectionText(const std::string& sysType) const {
  std::string dataSource = Database.Server.value_or(kDbServer);
  if (Database.Port) dataSource += "," + *Database.Port;
  return BuildSqlConnStr(dataSource, Database.User.value_or(kDbUser), Database.Password.value_or(kDbPassword),
                         Database.Name.value_or(sysType));
}

TSvrInfo TfHubsvc::ServiceParameters() const {
  TSvrInfo info;
  info.DbInfo = {Database.Type.value_or("MsSql"),
                 Database.Server.value_or(kDbServer),
                 Database.Port.value_or(kDbPort),
                 Database.Name.value_or(Settings.SysType),
                 Database.User.value_or(kDbUser),
                 Database.Password.value_or(kDbPassword)};
  info.SvrKind = Options.SvrKind.value_or(kSvrKind);
  info.SysType = Settings.SysType;
  info.SysTypeName = GetSysTypeName(Settings.SysType);
  info.LoginUser = Settings.UserName;
  info.LoginPassword = Settings.Password;
  info.SvrVersion = kSvrVersion;
  info.ShowClients = Settings.ShowConDtl;
  return info;
}

void TfHubsvc::RegisterAddress(std::function<void(bool stop)> then) {
  Registering = true;
  TIOer* log = ActivityLog.get();
  Worker->Run([this, log, then = std::move(then), userName = Settings.UserName,
               dnsIndex = Settings.DnsIndex]() mutable -> std::function<void()> {
    bool moved = false;
    const bool stop = RegisterHqAddress(userName, dnsIndex, log, [&moved](const std::string&) { moved = true; });
    return [this, then = std::move(then), stop, moved, dnsIndex] {
      Registering = false;
      Settings.DnsIndex = dnsIndex;
      if (moved) {
        try {
          Settings.SaveDnsIndex(SettingsFile);
        } catch (const std::exception& error) {
          ShowError(error.what());
        }
      }
      if (stop) DnsTimer.SetEnabled(false);
      if (then) then(stop);
    };
  });
}
