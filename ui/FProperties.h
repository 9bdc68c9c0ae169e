#pragma once
// The properties window: volume, pan, octave, key and tune of one sound
// engine, the music's own or a track's, written into the engine as the bars
// move. User-interface thread only.
#include "shell/Forms.h"
#include "ui_FProperties.h"

#include <QPointer>

#include <cstdint>

class QSlider;

namespace tonaria {

struct TSoundEngine;
class TMusic;
class TTrack;

class TfrmProperties : public TForm, public Ui::frmProperties {
public:
  explicit TfrmProperties(QWidget* Owner = nullptr);

  // The engine being edited (not owned) and the document it belongs to, whose
  // engine lock guards it against the audio thread and which a change marks
  // modified; both set before every show.
  TSoundEngine* Engine = nullptr;
  TMusic* Music = nullptr;

  // Sets a bar as the program does: clamped into its range, no change handler.
  void SetPosition(QSlider* Bar, std::int64_t Position);

  void MenuItem1Click(QObject* Sender);
  void FormResize(QObject* Sender);
  void btnResetOctaveClick(QObject* Sender);
  void btnResetPanClick(QObject* Sender);
  void btnResetKeyClick(QObject* Sender);
  void btnResetFreqClick(QObject* Sender);
  void MenuItem3Click(QObject* Sender);
  void MenuItem4Click(QObject* Sender);
  void MenuItem6Click(QObject* Sender);
  void trbVolumeChange(QObject* Sender);
  void trbPanChange(QObject* Sender);
  void trbOctaveChange(QObject* Sender);
  void trbKeyChange(QObject* Sender);
  void trbFreqChange(QObject* Sender);

protected:
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void ShowPage(const QString& Caption);
  void Write(std::int32_t TSoundEngine::*Field, int Value);
  bool FSetting = false; // the program is placing a bar
};

// The one properties window: made by the first ShowProperties and kept, as a
// child of the main window, until the program ends.
extern QPointer<TfrmProperties> frmProperties;

// Track nullptr edits the music's own engine.
void ShowProperties(TTrack* Track);

} // namespace tonaria
