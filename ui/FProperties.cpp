/*
 * Shows one sound engine's volume, pan, octave, key and tune on sliders, and writes each slider
 * move back into that engine under the document's lock, marking the document modified when a value
 * really changes. ShowProperties makes the single window on first use, points Engine and Music at
 * the music's or a track's engine, reads the five values and places the sliders through
 * SetPosition, whose FSetting flag keeps those placements from writing back. The reset buttons
 * place a slider at 0 and then write it by hand. An event filter on the page panel stretches the
 * volume bar and moves the pan row as the panel grows.
 */
#include "ui/FProperties.h"

#include "engine/Music.h"
#include "engine/SoundEngine.h"
#include "engine/Track.h"
#include "routines/NumberRoutines.h"
#include "shell/App.h"
#include "ui/FMain.h"

#include <QEvent>
#include <QResizeEvent>
#include <QSlider>

#include <mutex>

namespace tonaria {

QPointer<TfrmProperties> frmProperties;

namespace {

// Height of the pages' panels in the window definition: the volume bar
// stretches with the panel, the pan row keeps its distance from the bottom.
constexpr int DesignPanelHeight = 319;
// These design positions are offset by the panel's growth: a panel 50 pixels taller than 319 gives
// a volume bar 282 high and puts the pan bar at 303.
constexpr int VolumeTop = 53, VolumeHeight = 232;
constexpr int PanLabelTop = 221, PanResetTop = 210, PanBarTop = 253;

} // namespace

TfrmProperties::TfrmProperties(QWidget* Owner) : TForm(Owner) {
  setupUi(this);
  Panel1->installEventFilter(this);
  // A slider's change reaches its handler only while FSetting is clear, so a bar placed by the
  // program neither writes into the engine nor marks the song modified.
  auto Bar = [this](QSlider* S, void (TfrmProperties::*Change)(QObject*)) {
    connect(S, &QSlider::valueChanged, this, [this, S, Change] {
      if (!FSetting) (this->*Change)(S);
    });
  };
  Bar(trbVolume, &TfrmProperties::trbVolumeChange);
  Bar(trbPan, &TfrmProperties::trbPanChange);
  Bar(trbOctave, &TfrmProperties::trbOctaveChange);
  Bar(trbKey, &TfrmProperties::trbKeyChange);
  Bar(trbFreq, &TfrmProperties::trbFreqChange);
  connect(btnResetPan, &QPushButton::clicked, this, [this] { btnResetPanClick(btnResetPan); });
  connect(btnResetOctave, &QPushButton::clicked, this,
          [this] { btnResetOctaveClick(btnResetOctave); });
  connect(btnResetKey, &QPushButton::clicked, this, [this] { btnResetKeyClick(btnResetKey); });
  connect(btnResetFreq, &QPushButton::clicked, this, [this] { btnResetFreqClick(btnResetFreq); });
  connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(MenuItem1); });
  connect(MenuItem3, &QAction::triggered, this, [this] { MenuItem3Click(MenuItem3); });
  connect(MenuItem4, &QAction::triggered, this, [this] { MenuItem4Click(MenuItem4); });
  connect(MenuItem6, &QAction::triggered, this, [this] { MenuItem6Click(MenuItem6); });
}

void TfrmProperties::SetPosition(QSlider* Bar, std::int64_t Position) {
  FSetting = true;
  // The clamp is done in 64 bits before the cast, so an engine value outside the bar's range lands
  // on the nearest end: 150 on a bar from 0 to 100 shows 100.
  Bar->setValue(static_cast<int>(
      VarClamp(Position, std::int64_t{Bar->minimum()}, std::int64_t{Bar->maximum()})));
  FSetting = false;
}

void TfrmProperties::Write(std::int32_t TSoundEngine::*Field, int Value) {
  if (!Engine) return;
  bool Changed;
  {
    // The audio thread reads the engine while it renders.
    std::unique_lock<std::mutex> L;
    // With no document the write takes no lock and nothing is marked modified.
    if (Music) L = std::unique_lock<std::mutex>(Music->Lock);
    Changed = Engine->*Field != Value;
    Engine->*Field = Value;
  }
  // The engine's values are stored with the song; a reset of a value that
  // is 0 already changes nothing.
  if (Changed && Music) Music->Modified = 1;
}

void TfrmProperties::trbVolumeChange(QObject*) {
  // The engine's volume is the bar's distance from its maximum: with a maximum of 100, a bar at 30
  // writes 70. ShowProperties applies the same reversal when it places the bar.
  Write(&TSoundEngine::Volume, trbVolume->maximum() - trbVolume->value());
}
void TfrmProperties::trbPanChange(QObject*) {
  Write(&TSoundEngine::Pan, trbPan->value());
}
void TfrmProperties::trbOctaveChange(QObject*) {
  Write(&TSoundEngine::Octave, trbOctave->value());
}
void TfrmProperties::trbKeyChange(QObject*) {
  Write(&TSoundEngine::Key, trbKey->value());
}
void TfrmProperties::trbFreqChange(QObject*) {
  Write(&TSoundEngine::Tune, trbFreq->value());
}

void TfrmProperties::btnResetPanClick(QObject*) {
  // SetPosition keeps the change handler quiet, so the handler is called here to write the 0 into
  // the engine.
  SetPosition(trbPan, 0);
  trbPanChange(nullptr);
}
void TfrmProperties::btnResetOctaveClick(QObject*) {
  SetPosition(trbOctave, 0);
  trbOctaveChange(nullptr);
}
void TfrmProperties::btnResetKeyClick(QObject*) {
  SetPosition(trbKey, 0);
  trbKeyChange(nullptr);
}
void TfrmProperties::btnResetFreqClick(QObject*) {
  SetPosition(trbFreq, 0);
  trbFreqChange(nullptr);
}

void TfrmProperties::MenuItem6Click(QObject*) {
  if (!App || App->ShowMessageDlg(QStringLiteral("Reset All"), QStringLiteral("Are you sure?"),
                                  mtConfirmation, mbYes | mbNo, qkDestructive) != mrYes)
    return;
  // Reset All resets pan, octave, key and tune but leaves the volume as it is.
  btnResetPanClick(nullptr);
  btnResetOctaveClick(nullptr);
  btnResetKeyClick(nullptr);
  btnResetFreqClick(nullptr);
}

void TfrmProperties::ShowPage(const QString& Caption) {
  // The page whose title equals Caption is shown. With no match the current page stays; with
  // several, the last one wins.
  for (int I = 0; I < ntbMain->count(); ++I)
    if (ntbMain->widget(I)->windowTitle() == Caption) ntbMain->setCurrentIndex(I);
}

void TfrmProperties::MenuItem3Click(QObject*) {
  // The Main and Move items behave as a pair: each checks itself and clears the other.
  ShowPage(QStringLiteral("Main"));
  MenuItem3->setChecked(true);
  MenuItem4->setChecked(false);
}

void TfrmProperties::MenuItem4Click(QObject*) {
  ShowPage(QStringLiteral("Move"));
  MenuItem4->setChecked(true);
  MenuItem3->setChecked(false);
}

void TfrmProperties::MenuItem1Click(QObject*) {
  ModalResult = mrOk;
}

void TfrmProperties::FormResize(QObject*) {
  const int S = VarMinOf(width(), height());
  // The separator is a 240th of the shorter side: 480 gives 2, anything under 240 gives 0.
  pnlSeparator0->setFixedHeight(VarMaxOf(S / 240, 0));
}

void TfrmProperties::resizeEvent(QResizeEvent* Event) {
  TForm::resizeEvent(Event);
  FormResize(this);
}

bool TfrmProperties::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Panel1 && Event->type() == QEvent::Resize) {
    // The anchors of the definition: the volume bar to both edges, the pan
    // row to the bottom.
    const int Grow = Panel1->height() - DesignPanelHeight;
    trbVolume->setGeometry(trbVolume->x(), VolumeTop, trbVolume->width(),
                           VarMaxOf(VolumeHeight + Grow, 0));
    Label5->move(Label5->x(), PanLabelTop + Grow);
    btnResetPan->move(btnResetPan->x(), PanResetTop + Grow);
    trbPan->move(trbPan->x(), PanBarTop + Grow);
  }
  // The filter only repositions; every event still goes on to the form's own filter.
  return TForm::eventFilter(Watched, Event);
}

void ShowProperties(TTrack* Track) {
  if (!frmProperties) {
    frmProperties = new TfrmProperties(frmMain);
    frmProperties->MenuItem3->setChecked(true);
  }
  TfrmProperties& F = *frmProperties;
  const QString Title = DisplayText(frmMain ? frmMain->Title : std::string());
  // Without a main window Engine stays null, and the sliders keep whatever they showed last.
  if (!Track) {
    F.lblCaption->SetCaption(" " + Title + " - Properties");
    F.Engine = frmMain ? &frmMain->Music->Engine : nullptr;
  } else {
    F.lblCaption->SetCaption(" " + Title + " - Track Properties");
    F.Engine = &Track->Engine;
  }
  F.Music = frmMain ? frmMain->Music.get() : nullptr;
  if (F.Engine) {
    std::int64_t Volume, Pan, Octave, Key, Tune;
    {
      std::unique_lock<std::mutex> L;
      if (F.Music) L = std::unique_lock<std::mutex>(F.Music->Lock);
      Volume = F.Engine->Volume;
      Pan = F.Engine->Pan;
      Octave = F.Engine->Octave;
      Key = F.Engine->Key;
      Tune = F.Engine->Tune;
    }
    F.SetPosition(F.trbVolume, F.trbVolume->maximum() - Volume);
    F.SetPosition(F.trbPan, Pan);
    F.SetPosition(F.trbOctave, Octave);
    F.SetPosition(F.trbKey, Key);
    F.SetPosition(F.trbFreq, Tune);
  }
  if (App) App->ShowModalForm(&F);
}

} // namespace tonaria
