#include "platform/SystemHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "tests/common/TRecordingMessageBox.h"

TEST(MessageBoxTest, HeadlessBoxAnswersTheDefaultButton) {
  struct {
    unsigned flags;
    int answer;
  } cases[] = {
      {mb::kOk | mb::kIconWarning, mb::kIdOk},
      {mb::kYesNo | mb::kIconQuestion, mb::kIdYes},
      {mb::kYesNo | mb::kIconQuestion | mb::kDefaultButton2, mb::kIdNo},
      {mb::kOkCancel, mb::kIdOk},
      {mb::kOkCancel | mb::kDefaultButton2, mb::kIdCancel},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultButton(c.flags), c.answer) << c.flags;
}

TEST(MessageBoxTest, WarningAndInfoUseTheirCaptionsAndIcons) {
  TRecordingMessageBox boxes;
  ShowWarning("端口已被占用");
  ShowInfo("保存成功");
  EXPECT_EQ(ShowMessageBox("继续?", mb::kYesNo | mb::kIconQuestion, "询问"), mb::kIdYes);
  std::vector<TShownBox> shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 3u);
  struct {
    std::string text;
    unsigned flags;
    std::string caption;
  } expected[] = {
      {"端口已被占用", mb::kOk | mb::kIconWarning, "警告"},
      {"保存成功", mb::kOk | mb::kIconInformation, "提示"},
      {"继续?", mb::kYesNo | mb::kIconQuestion, "询问"},
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].Text, expected[i].text);
    EXPECT_EQ(shown[i].Flags, expected[i].flags);
    EXPECT_EQ(shown[i].Caption, expected[i].caption);
  }
}
