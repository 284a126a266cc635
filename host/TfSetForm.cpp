/*
 * Fills the settings view from the console's settings and, on save, tests the chosen database,
 * writes the fields back and may start the remote service. When any service setting changed, or
 * the service is not running, saving starts the service. Save, Cancel and title-bar close are all
 * blocked until the start's result reaches StartFinished.
 */
#include "host/TfSetForm.h"

#include "host/TfHubsvc.h"
#include "platform/MessageBox.h"
#include "platform/TextHelpers.h"

namespace {

const char kOk[] = "OK";
const char kEmptyPassword[] = "***服务密码不能为空***";

}  // namespace

TfSetForm::TfSetForm(TfHubsvc& console, TSetFormView& view) : Console(console), View(view) {}

void TfSetForm::FormShow() {
  const THubsvcSettings& settings = Console.Settings;
  // ShowConDtl is kept as "Y" or "N" text; any value other than "Y" shows the box unchecked.
  View.SetFields({settings.SysType, settings.AutoDNS, settings.UserName, settings.Password,
                  settings.ShowConDtl == "Y"});
}

void TfSetForm::BitBtn1Click() {
  // Ignoring a second click keeps at most one StartRemoteService callback outstanding.
  if (Starting) return;
  const TSetFormFields fields = View.Fields();
  // The trimmed text serves this test only; the password stored is the
  // field's text as typed.
  if (Trim(fields.Password).empty()) {
    View.MessageBox(kEmptyPassword, mb::kOk | mb::kIconInformation, "提示");
    View.FocusPassword();
    return;
  }
  // The test uses the connection text for the SysType being saved, not the stored one, so a
  // changed system is proven before any setting is written.
  const std::string tested = TfHubsvc::TestDatabase(Console.TestConnectionText(fields.SysType), false);
  if (tested != kOk) {
    View.MessageBox(tested, mb::kOk | mb::kIconWarning, "警告");
    return;
  }

  THubsvcSettings& settings = Console.Settings;
  // ShowConDtl takes no part: toggling only that box saves it and closes without a restart.
  const bool restart = settings.RmEnable != Console.ERmEnable || settings.SysType != fields.SysType ||
                       settings.AutoDNS != fields.AutoDNS || settings.UserName != fields.UserName ||
                       settings.Password != fields.Password || !Console.ServiceRunning;
  // Settings are written before the start, so a failed start leaves them changed while the dialog
  // stays open.
  settings.RmEnable = Console.ERmEnable;
  settings.SysType = fields.SysType;
  settings.AutoDNS = fields.AutoDNS;
  settings.UserName = fields.UserName;
  settings.Password = fields.Password;
  settings.ShowConDtl = fields.ShowConDtl ? "Y" : "N";
  if (!restart) {
    View.CloseWith(true);
    return;
  }
  Starting = true;
  View.SetBusy(true);
  // When this object dies its Alive pointer goes too, so the weak copy expires and a late result
  // never reaches a destroyed form.
  Console.StartRemoteService([this, alive = std::weak_ptr<int>(Alive)](const std::string& result) {
    if (!alive.expired()) StartFinished(result);
  });
}

void TfSetForm::StartFinished(const std::string& result) {
  Starting = false;
  View.SetBusy(false);
  // On failure Starting is already cleared, so the user can save again or cancel.
  if (result != kOk) {
    View.MessageBox(result, mb::kOk | mb::kIconInformation, "提示");
    return;
  }
  View.CloseWith(true);
}

void TfSetForm::BitBtn2Click() {
  if (!Starting) View.CloseWith(false);
}
