// The system's message boxes. Callers name a text, a caption and Windows
// style flags and get the pressed button back; what shows the box is a
// pluggable back end: headless (standard error), a window system, or a test
// recorder. Any thread may show a box; the back end serialises them.
#pragma once

#include <memory>
#include <string>

namespace mb {
constexpr unsigned kOk = 0x0000;
constexpr unsigned kOkCancel = 0x0001;
constexpr unsigned kYesNo = 0x0004;
constexpr unsigned kIconError = 0x0010;
constexpr unsigned kIconQuestion = 0x0020;
constexpr unsigned kIconWarning = 0x0030;
constexpr unsigned kIconInformation = 0x0040;
constexpr unsigned kDefaultButton2 = 0x0100;  // the second button is the default
constexpr unsigned kSystemModal = 0x1000;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
}  // namespace mb

class TMessageBoxBackend {
 public:
  virtual ~TMessageBoxBackend() = default;
  // text and caption are GBK; answers the identifier of the button pressed.
  virtual int Show(const std::string& text, unsigned flags, const std::string& caption) = 0;
};

// Installs the back end every later box goes to; nullptr restores the headless
// one. Returns the back end that was installed before.
std::shared_ptr<TMessageBoxBackend> SetMessageBoxBackend(std::shared_ptr<TMessageBoxBackend> backend);

// Shows a box through the installed back end.
int PlatformMessageBox(const std::string& text, unsigned flags, const std::string& caption);

// The default button of a style (the first, or the second with
// kDefaultButton2): what a headless box answers.
int DefaultButton(unsigned flags);
