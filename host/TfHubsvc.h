// The console: the program's settings in memory, the activity log and the
// remote data service, and the designed handlers and timers that run the
// start sequence, the periodic registration and the switch. The window (or
// the headless view) shows what it says through TConsoleView. Made, driven
// and destroyed on the console's thread; the blocking steps run on its
// worker and come back through the poster.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/TConsoleOptions.h"
#include "host/TConsolePoster.h"
#include "host/TConsoleTimer.h"
#include "host/TConsoleView.h"
#include "host/TConsoleWorker.h"
#include "host/TDatabaseSettings.h"
#include "host/THttpSettings.h"
#include "host/THttpStatusServer.h"
#include "host/THubsvcSettings.h"
#include "host/TServiceDrain.h"
#include "host/TTlsSettings.h"
#include "log/TIOer.h"
#include "service/TRmodbSvr.h"

// The start of the start sequence's state line while it waits for the
// database; the driver's message follows.
inline constexpr char kWaitingForDatabase[] = "waiting for the database: ";

// A batch packet limit in mebibytes as the operator writes it (1 to 4095);
// unset when the text is no such number.
std::optional<uint32_t> ParsePacketLimitMib(const std::string& text);

class TfHubsvc {
 public:
  using TResult = std::function<void(const std::string& result)>;

  TfHubsvc(TConsoleView& view, TConsolePoster& poster, TConsoleOptions options);
  ~TfHubsvc();  // runs FormDestroy
  TfHubsvc(const TfHubsvc&) = delete;
  TfHubsvc& operator=(const TfHubsvc&) = delete;

  THubsvcSettings Settings;
  std::string ERmEnable;  // the switch's value
  bool ServiceRunning = false;
  bool ExitRequested = false;

  TConsoleTimer Timer1;     // 500 ms, once: hides the window
  TConsoleTimer TimerInit;  // 500 ms: the wait for the database
  TConsoleTimer DnsTimer;   // 180 000 ms: the registration

  // Called once the window closed for good, with the program's exit code.
  std::function<void(int exitCode)> OnClosed;

  void FormCreate();
  void Timer1Timer();
  void TimerInitTimer();
  void DnsTimerTimer();
  // The operator set the switch to value ("Y" or "N").
  void ERmEnableChange(const std::string& value);
  // Opens the settings dialog; its OK result writes the settings file.
  void BtnSetClick();
  void BtnClearClick();
  void TrayIcon1DblClick();
  void E1Click();
  // Answers whether the window may close.
  bool FormClose();
  void FormDestroy();

  // "OK" or the failure; done (may be empty) hears the result on the
  // console's thread once the start, the registration included, is over.
  void StartRemoteService(TResult done);
  void StopRemoteService();
  // A stop by signal: the remote data service drains for at most
  // Options.DrainTimeoutSeconds (new connections refused, /healthz
  // "draining"), then stopped runs; at once when no service runs or the
  // time-out is 0. The release itself is left to the window's end.
  void DrainRemoteService(std::function<void()> stopped);
  bool Draining() const { return Drain != nullptr; }
  // Ends a drain now (a second signal); its stopped runs.
  void EndDrain();
  // Any thread; blocks up to the connect time-out.
  static std::string TestDatabase(const std::string& connectionText, bool skipTypeCheck);
  static std::string GetSysTypeName(const std::string& code);
  // What TestDatabase opens for the HQ database of a system type.
  std::string TestConnectionText(const std::string& sysType) const;
  void ApplyLayout();

  // The settings file read again and applied as a save of the settings
  // dialog would: the service is restarted only when a value it depends on
  // changed or it is not running.
  void ReloadSettings();

  // The HTTP side's port while it listens, else 0.
  uint16_t HttpPort() const { return HttpStatus ? HttpStatus->Port() : 0; }

  TIOer* Log() const { return ActivityLog.get(); }
  TRmodbSvr* Server() const { return RemoteService.get(); }
  bool RegistrationRunning() const { return Registering; }

 private:
  void LoadSettings();
  // The settings file's Database section with the command line's overrides.
  TDatabaseSettings EffectiveDatabaseSettings() const;
  // Checks every setting the start uses before anything listens: the TLS
  // section and its files, the listeners, the HTTP side, the database and,
  // for `serve`, the login rule. An empty text when all can be used, else
  // why not (UTF-8). Reads the database password file into Database.
  std::string CheckSettings();
  // Its two halves: the listeners (the TLS section and files, the HTTP
  // side), and the service (the database, the login rule).
  std::string CheckListenerSettings() const;
  std::string CheckServiceSettings();
  // Whether other machines reach the service although no login is set:
  // a listener on more than loopback that asks for no client certificate.
  bool ServesOthersWithoutLogin() const;
  // Writes the settings; a failure is shown, the values in memory stay.
  void SaveSettings();
  void ApplyOverrides();
  bool ChecksHqDatabase() const;
  TSvrInfo ServiceParameters() const;
  void DatabaseTested(const std::string& result);
  void FinishStart(std::string result, const TResult& done);
  // RegisterHqAddress on the worker; then (may be empty) runs with the stop
  // flag once the result is applied.
  void RegisterAddress(std::function<void(bool stop)> then);
  void ShowError(const std::string& text);
  // Tells the entry where the start sequence stands, when that changed.
  void ReportStartState(const std::string& state);
  // The settings file's TLS section with the command line's overrides.
  TTlsSettings EffectiveTlsSettings() const;
  // Sets up the listeners of a new server as the settings ask: the plain
  // one, and the TLS one with its certificates read. An error text when
  // they cannot be used (logged), else empty.
  std::string ConfigureListeners(TRmodbSvr& server, const TTlsSettings& tls);
  // Reads the TLS certificates again for new connections (SIGHUP).
  void ReloadTlsCertificates();
  void WarnAboutKeyFile(const std::string& keyFile);
  // The settings file's Http section with the command line's overrides.
  THttpSettings EffectiveHttpSettings() const;
  // Starts the HTTP side when the settings ask for it; false (the reason
  // shown) when they cannot be served.
  bool StartHttpStatus();

  TConsoleView& View;
  TConsolePoster& Poster;
  const TConsoleOptions Options;
  std::string SettingsFile;
  // The HQ database's connection as the settings and the command line say,
  // the password file read.
  TDatabaseSettings Database;
  // The embedded database file the operator named that did not exist when
  // the start began: it is made empty, which the log says once.
  std::string MissingDatabaseFile;
  bool ForcedStart = false;  // serve started it although RmEnable said otherwise
  bool Waiting = false;      // a database test is on the worker
  bool Registering = false;  // a registration is on the worker
  bool Destroyed = false;
  std::string StartState;  // as last reported
  std::unique_ptr<TIOer> ActivityLog;
  std::unique_ptr<TRmodbSvr> RemoteService;
  // While the service drains before a stop; it borrows the service.
  std::unique_ptr<TServiceDrain> Drain;
  std::function<void()> DrainStopped;
  // The TLS listener's certificates, while the service has one.
  std::shared_ptr<TTlsCertificates> TlsCertificates;
  std::unique_ptr<TConsoleWorker> Worker;
  // The HTTP side, from the console's start to its end; it reads the log
  // and the service, so it stops before they go.
  std::unique_ptr<THttpStatusServer> HttpStatus;
};
