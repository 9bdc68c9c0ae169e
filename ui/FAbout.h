#pragma once
// The about window: the program's picture and, on request, its read-me or
// user guide, all three read from the program's folder. User-interface
// thread only.
#include "shell/Forms.h"
#include "ui_FAbout.h"

#include <QPointer>

namespace tonaria {

class TfrmAbout : public TForm, public Ui::frmAbout {
public:
  explicit TfrmAbout(QWidget* Owner = nullptr);

  void MenuItem1Click(QObject* Sender);
  void mniReadmeClick(QObject* Sender);
  void mniUserGuideClick(QObject* Sender);
  void MenuItem6Click(QObject* Sender);

private:
  void ShowText(const char* Name);
};

// The one about window: made by the first ShowAbout and kept, as a child of
// the main window, until the program ends.
extern QPointer<TfrmAbout> frmAbout;

void ShowAbout();

} // namespace tonaria
