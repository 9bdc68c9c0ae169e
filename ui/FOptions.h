#pragma once
// The options window: the wave devices, the wave format, the buffer count,
// the touch of the keyboard and the vibration time. On Ok the audio is closed,
// the choices are stored and the audio opens again with them. User-interface
// thread only.
#include "shell/Forms.h"
#include "ui_FOptions.h"

#include <QPointer>

namespace tonaria {

class TMusic;

class TfrmOptions : public TForm, public Ui::frmOptions {
public:
  // Music gives the wave devices whose lists the window shows.
  explicit TfrmOptions(TMusic* Music, QWidget* Owner = nullptr);

  void FormCreate(QObject* Sender);
  void FormShow(QObject* Sender);
  void actOkExecute(QObject* Sender);
  void actCancelExecute(QObject* Sender);

  // The vibration class shown for a time: 0 "Off", 1 "Short", 2 "Long".
  static int VibrateClass(int Ms);

protected:
  void showEvent(QShowEvent* Event) override;

private:
  TMusic* FMusic;
};

// The one options window: made by the first ShowOptions and kept, as a child
// of the main window, until the program ends.
extern QPointer<TfrmOptions> frmOptions;

void ShowOptions();

// The audio loop ignores a device that failed to open, so without a word the
// program would just stay silent: this tells the user which wave device the
// last opening of the audio could not open, and why, in a message under
// Caption; the wave in device only WithInput. Nothing when they opened.
void ReportAudioOpenFailure(const QString& Caption, bool WithInput);

} // namespace tonaria
