// The status popup of the post-install steps: a window without border or
// caption, 228 x 71, filled by the panel PInfo with its centred status text.
// Owned by the wizard, which shows it while it hides itself; window thread.
#pragma once

#include <QWidget>
#include <string>

class QLabel;

class TfProcess : public QWidget {
 public:
  // Centred on wizard; owner holds the window.
  TfProcess(QWidget* wizard, QWidget* owner);

  // Sets the panel text, lets pending window messages run and repaints the
  // panel at once.
  void ShowStatus(const std::string& text);
  QString StatusText() const;

 private:
  void CreatePInfo();

  QLabel* PInfo = nullptr;
};
