#include "installer/TRegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/TTempDir.h"

namespace {

TEST(TRegistryStoreTest, KeysStayUnderTheRootAndValuesRoundTrip) {
  TTempDir temp;
  const std::string root = (temp.Path() / "root").string();
  TRegistryStore store(root);
  const auto hive = TRegistryStore::HKEY_LOCAL_MACHINE;
  // Parts that would climb out of the root or into a neighbour are names.
  for (const std::string key : {"Uninstall\\..\\..\\..", "Uninstall\\a/../../b", "Uninstall\\.values"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(store.WriteString(hive, key, "Displayname", "卸载"));
    std::string value;
    ASSERT_TRUE(store.ReadString(hive, key, "DISPLAYNAME", value));
    EXPECT_EQ(value, "卸载");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path())) {
    EXPECT_EQ(entry.path().string().rfind(root, 0), 0u) << entry.path();
  }
  // Missing and empty are different answers; unstorable values are refused.
  std::string value = "untouched";
  EXPECT_FALSE(store.ReadString(hive, "Uninstall\\..", "Other", value));
  EXPECT_FALSE(store.ReadString(hive, "Missing", "Displayname", value));
  EXPECT_EQ(value, "untouched");
  ASSERT_TRUE(store.WriteString(hive, "k", "Empty", ""));
  EXPECT_TRUE(store.ReadString(hive, "K\\", "empty", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(store.WriteString(hive, "k", "Line", "a\nInjected=1"));
  EXPECT_FALSE(store.WriteString(hive, "\\", "Name", "v"));
  // A root that cannot be made is a failure, not an exception.
  { std::ofstream(temp.Path() / "file") << "x"; }
  EXPECT_FALSE(TRegistryStore((temp.Path() / "file").string()).WriteString(hive, "k", "n", "v"));
}

// Deleting a key takes its values and sub-keys, and the parents it leaves
// empty; a neighbour and the store's root stay.
TEST(TRegistryStoreTest, DeletedKeysGoWithTheParentsTheyLeaveEmpty) {
  TTempDir temp;
  const std::string root = (temp.Path() / "root").string();
  TRegistryStore store(root);
  const auto hive = TRegistryStore::HKEY_LOCAL_MACHINE;
  const std::string parent = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  ASSERT_TRUE(store.WriteString(hive, parent + "餐饮", "UnInstallString", "a"));
  ASSERT_TRUE(store.WriteString(hive, parent + "餐饮\\Sub", "Name", "b"));
  ASSERT_TRUE(store.WriteString(hive, parent + "商业", "UnInstallString", "c"));
  std::string error;
  std::string value;
  EXPECT_TRUE(store.DeleteKey(hive, parent + "餐饮", error)) << error;
  EXPECT_FALSE(store.ReadString(hive, parent + "餐饮", "UnInstallString", value));
  EXPECT_FALSE(store.ReadString(hive, parent + "餐饮\\Sub", "Name", value));
  EXPECT_TRUE(store.ReadString(hive, parent + "商业", "UnInstallString", value));
  EXPECT_TRUE(store.DeleteKey(hive, parent + "商业", error)) << error;
  EXPECT_TRUE(std::filesystem::is_empty(root));
  EXPECT_TRUE(store.DeleteKey(hive, parent + "Missing", error));
}

}  // namespace
