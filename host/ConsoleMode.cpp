#include "host/ConsoleMode.h"

#include "host/TConsoleLoop.h"
#include "host/TfHubsvc.h"
#include "host/THeadlessView.h"

void HandleConsoleRequest(TfHubsvc& console, const TConsoleOptions& options, TConsoleRequest request,
                          const std::function<void()>& quit) {
  switch (request) {
    case TConsoleRequest::ReloadSettings:
      console.ReloadSettings();
      break;
    case TConsoleRequest::ShowConsole:
      console.TrayIcon1DblClick();
      break;
    case TConsoleRequest::Stop:
      if (console.Draining()) {
        // A second stop does not wait for the drain.
        console.EndDrain();
        return;
      }
      // An operator's, the system's or the service manager's stop: no
      // question asked. The requests in progress may finish first; the
      // window then closes.
      if (options.OnStopping) options.OnStopping();
      console.ExitRequested = true;
      console.DrainRemoteService([&console, quit] {
        if (console.FormClose()) quit();
      });
  }
}

int RunConsole(const TConsoleOptions& options) {
  // Before the console makes its threads, so that they leave the requests
  // to the console's loop.
  BlockConsoleSignals();
  int exitCode = 0;
  TConsoleLoop loop;
  THeadlessView view(options);
  TfHubsvc console(view, loop, options);
  const TConsoleRequests requests(loop, console, options);
  if (!requests.Ok()) return 1;
  loop.AddTimer(console.Timer1);
  loop.AddTimer(console.TimerInit);
  loop.AddTimer(console.DnsTimer);
  console.OnClosed = [&](int code) {
    exitCode = code;
    loop.Quit();
  };
  console.FormCreate();
  loop.Run();
  console.FormDestroy();
  return exitCode;
}
