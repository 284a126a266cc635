// The run modes with the service control manager (under Wine, the test
// prefix's): this test program registers itself as the service NJHubsvc,
// reads the registration back through the manager and the registry, and
// removes it; the prefix holds no NJHubsvc before and after each case.
#include "host/RunMode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/ServiceIdentity.h"
#include "platform/MessageBox.h"
#include "platform/WideText.h"
#include "tests/common/TRecordingMessageBox.h"

namespace {

// The service's registration as the manager and the registry hold it.
struct TRegistration {
  DWORD Type = 0;
  DWORD Start = 0;
  DWORD ErrorControl = 0;
  std::wstring BinaryPath;
  std::wstring Account;
  std::wstring DisplayName;
  std::wstring Description;
};

std::optional<TRegistration> ReadRegistration() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::nullopt;
  const SC_HANDLE service = OpenServiceW(manager, GbkToWide(kServiceName).c_str(), SERVICE_QUERY_CONFIG);
  std::optional<TRegistration> registration;
  if (service != nullptr) {
    std::vector<QUERY_SERVICE_CONFIGW> buffer(64);
    DWORD needed = 0;
    auto* config = buffer.data();
    if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size() * sizeof(buffer[0])), &needed)) {
      registration = TRegistration{config->dwServiceType,     config->dwStartType,
                                   config->dwErrorControl,    config->lpBinaryPathName,
                                   config->lpServiceStartName, config->lpDisplayName,
                                   L""};
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  if (registration) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + GbkToWide(kServiceName);
    wchar_t text[512] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_REG_SZ, nullptr, text, &size) ==
        ERROR_SUCCESS) {
      registration->Description = text;
    }
  }
  return registration;
}

// Deletes a registration that an earlier run left behind.
void DeleteRegistration() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  const SC_HANDLE service = OpenServiceW(manager, GbkToWide(kServiceName).c_str(), DELETE);
  if (service != nullptr) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

std::wstring ThisProgram() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TRunMode Choose(std::vector<const char*> arguments) {
  std::vector<char*> argv{const_cast<char*>("hubsvc")};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  bool silent = false;
  return ChooseRunMode(static_cast<int>(argv.size()) - 1, argv.data(), silent);
}

// A failure's message: the designed words, then the system's text on one
// line, without the full stop the system ends it with.
void ExpectFailureMessage(const TShownBox& box, const std::string& action) {
  const std::string start = "Service NJHubsvc failed to " + action + " with error: ";
  ASSERT_EQ(box.Text.substr(0, start.size()), start) << box.Text;
  const std::string reason = box.Text.substr(start.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
  EXPECT_EQ(box.Flags, mb::kOk | mb::kIconError);
  EXPECT_EQ(box.Caption, kServiceName);
}

class ServiceRegistration : public testing::Test {
 protected:
  void SetUp() override { DeleteRegistration(); }
  void TearDown() override { DeleteRegistration(); }

  TRecordingMessageBox Boxes;
};

}  // namespace

TEST_F(ServiceRegistration, InstallRegistersTheDesignedServiceWithItsDescriptionAndUninstallRemovesIt) {
  ASSERT_EQ(InstallService(false), 0);
  const std::optional<TRegistration> registration = ReadRegistration();
  ASSERT_TRUE(registration);
  // Its own process, interactive; automatic start; a failed start logged;
  // the local system's account; this program without arguments.
  EXPECT_EQ(registration->Type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
  EXPECT_EQ(registration->Start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(registration->ErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(CompareStringOrdinal(registration->Account.c_str(), -1, L"LocalSystem", -1, TRUE), CSTR_EQUAL)
      << WideToUtf8(registration->Account);
  EXPECT_EQ(registration->BinaryPath, ThisProgram());
  EXPECT_EQ(registration->DisplayName, L"NJHubsvc");
  EXPECT_EQ(registration->Description, L"收银系统服务程序：为各门店提供总部后台远程数据服务");

  // A second install changes nothing and says why, silent or not.
  EXPECT_EQ(InstallService(true), 1);
  EXPECT_TRUE(ReadRegistration());

  EXPECT_EQ(UninstallService(false), 0);
  EXPECT_FALSE(ReadRegistration());
  EXPECT_EQ(UninstallService(true), 1);

  const std::vector<TShownBox> shown = Boxes.Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Text, "Service installed successfully");
  EXPECT_EQ(shown[0].Flags, mb::kOk | mb::kIconInformation);
  ExpectFailureMessage(shown[1], "install");
  EXPECT_EQ(shown[2].Text, "Service uninstalled successfully");
  ExpectFailureMessage(shown[3], "uninstall");
}

// A user's start runs in application mode also while the service is
// registered: this process does not run as the service's account.
TEST_F(ServiceRegistration, AUsersStartChoosesTheApplicationWhetherOrNotTheServiceIsRegistered) {
  for (const bool registered : {false, true}) {
    if (registered) {
      ASSERT_EQ(InstallService(true), 0);
    }
    EXPECT_EQ(Choose({}), TRunMode::Application) << registered;
    EXPECT_EQ(Choose({"\\install"}), TRunMode::ServiceOutsideManager) << registered;
    EXPECT_EQ(Choose({"/INSTALL", "-silent"}), TRunMode::Install) << registered;
  }
}

// "\install": the choice says service, but outside the manager the
// dispatcher fails at once; the run ends with 1 and no console runs.
TEST(ServiceRun, OutsideTheServiceManagerTheRunEndsWithoutAConsole) {
  EXPECT_EQ(ReportServiceOutsideManager(), 1);
}
