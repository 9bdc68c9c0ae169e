#include "ui/FMain.h"

#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "engine/WaveExport.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/WaveAudio.h"
#include "routines/MaskRoutines.h"
#include "routines/NumberRoutines.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/FFileDialog.h"
#include "shell/Progress.h"
#include "ui/FAbout.h"
#include "ui/FOptions.h"
#include "ui/FProperties.h"
#include "ui/FTracks.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <array>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tonaria {

TfrmMain* frmMain = nullptr;

void FMainUnitInit() {
  App = new TApp(QStringLiteral("bellwyn"), 0, 0, true);
}

namespace {

const char Options[] = "Options";
const char FormName[] = "frmMain";

// The design's integers are 32 bits wide and keep their low bits.
std::int32_t Wrap32(std::int64_t V) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(V)));
}

// Halves to the even neighbour; values beyond 32 bits (a pen far off the
// strip) stop at the limits.
std::int32_t Round(double V) {
  const double R = std::nearbyint(V);
  if (!(R > INT32_MIN)) return INT32_MIN;
  if (R > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(R);
}

std::string SettingsFileName() {
  return PathChangeExt(ProgramFileName, ".Ini", psDevice);
}

void ReportError(const std::exception& E) {
  if (TApplication* A = Application())
    A->ShowException(E);
  else
    qWarning("%s", E.what());
}

// The hourglass while a long command runs; the default cursor again also
// when it fails.
struct THourGlass {
  THourGlass() { SetScreenCursor(crHourGlass); }
  ~THourGlass() { SetScreenCursor(crDefault); }
};

bool IsBlackKey(std::int32_t Key) {
  switch (Key % 12) {
  case 1:
  case 3:
  case 6:
  case 8:
  case 10:
    return true;
  default:
    return false;
  }
}

} // namespace

// ---------------------------------------------------------------- keyboard layout

void TKeyboardLayout::Init(std::int32_t AA, std::int32_t AB, std::int32_t AC, std::int32_t AD) {
  A = AA;
  B = AB;
  C = AC;
  D = AD;
  Size = 30;
  Single = AD == -1;
}

std::int32_t TKeyboardLayout::WhiteKeyToNote(std::int32_t Index, bool Black) {
  // Semitones above C of each white key, and whether a black key lies above it.
  static constexpr std::array<std::int32_t, 7> Semitones{0, 2, 4, 5, 7, 9, 11};
  static constexpr std::array<bool, 7> HasBlack{true, true, false, true, true, true, false};
  const std::int32_t R = Index % 7;
  if (R < 0) return -1;
  return 12 * (Index / 7) + Semitones[R] + (Black && HasBlack[R] ? 1 : 0);
}

// ---------------------------------------------------------------- the window

TfrmMain::TfrmMain(QWidget* Parent) : TForm(Parent), FWindowThread(std::this_thread::get_id()) {
  setupUi(this);
  SetControlHeight(MainMenu, MainMenu->sizeHint().height());
  // Every action works by its shortcut whether or not its menu is open.
  for (QAction* A : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!A->shortcut().isEmpty() && A != actMerge) addAction(A);
    // A held key acts once: its repeats would toggle the pedal at random,
    // queue a section again and again, or open one window after another.
    // Only the steps of the tempo and the volume go on while held.
    A->setAutoRepeat(false);
  }
  for (QAction* A : {actTempoUp, actTempoDown, actVolumeUp, actVolumeDown})
    A->setAutoRepeat(true);
  LoadPictures();
  BindActions();
  BindPenEvents();

  IdleTimer = new QTimer(this);
  IdleTimer->setInterval(100);
  connect(IdleTimer, &QTimer::timeout, this, [this] {
    try {
      IdleTimerTimer(IdleTimer);
    } catch (const std::exception& E) {
      ReportError(E);
    }
  });

  BindFormEvents();
  FormCreate(this);
  FCreated = true;
  IdleTimer->start();
}

void TfrmMain::LoadPictures() {
  // The speed buttons are not known to Qt's type system: look them up by C++ type.
  for (QToolButton* Q : findChildren<QToolButton*>()) {
    auto* B = dynamic_cast<TSpeedButton*>(Q);
    if (!B) continue;
    B->SetAction(findChild<QAction*>(B->ActionName()));
    B->LoadGlyph(PictureName(FormName, B->objectName()));
  }
  FPlayGlyph.load(PictureName(FormName, "btnPlay"));
  FRecordGlyph.load(PictureName(FormName, "btnRecord"));
  imgOctave->SetPicture(QImage(PictureName(FormName, "imgOctave")));
}

void TfrmMain::BindActions() {
  static constexpr struct {
    QAction* Ui::frmMain::*Action;
    void (TfrmMain::*Handler)(QObject*);
  } Bindings[] = {
      {&Ui::frmMain::actNavRecord, &TfrmMain::actNavRecordExecute},
      {&Ui::frmMain::actNavPlay, &TfrmMain::actNavPlayExecute},
      {&Ui::frmMain::actNavPause, &TfrmMain::actNavPauseExecute},
      {&Ui::frmMain::actNavStop, &TfrmMain::actNavStopExecute},
      {&Ui::frmMain::actNavFirst, &TfrmMain::actNavFirstExecute},
      {&Ui::frmMain::actNavEnd, &TfrmMain::actNavEndExecute},
      {&Ui::frmMain::actVolumeUp, &TfrmMain::actVolumeUpExecute},
      {&Ui::frmMain::actVolumeDown, &TfrmMain::actVolumeDownExecute},
      {&Ui::frmMain::actTempoUp, &TfrmMain::actTempoUpExecute},
      {&Ui::frmMain::actTempoDown, &TfrmMain::actTempoDownExecute},
      {&Ui::frmMain::actMetronomeLong, &TfrmMain::actMetronomeLongExecute},
      {&Ui::frmMain::actMetronomeShort, &TfrmMain::actMetronomeShortExecute},
      {&Ui::frmMain::actPedal, &TfrmMain::actPedalExecute},
      {&Ui::frmMain::actInstMode, &TfrmMain::actInstModeExecute},
      // One handler for the twelve function keys: the action tells which.
      {&Ui::frmMain::actF1, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF2, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF3, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF4, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF5, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF6, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF7, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF8, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF9, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF10, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF11, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actF12, &TfrmMain::actF1Execute},
      {&Ui::frmMain::actNew, &TfrmMain::actNewExecute},
      {&Ui::frmMain::actNewFromTemplate, &TfrmMain::actNewFromTemplateExecute},
      {&Ui::frmMain::actOpen, &TfrmMain::actOpenExecute},
      {&Ui::frmMain::actSave, &TfrmMain::actSaveExecute},
      {&Ui::frmMain::actSaveAs, &TfrmMain::actSaveAsExecute},
      {&Ui::frmMain::actRemoveStartBlank, &TfrmMain::actRemoveStartBlankExecute},
      {&Ui::frmMain::actExit, &TfrmMain::actExitExecute},
      {&Ui::frmMain::actTracks, &TfrmMain::actTracksExecute},
      {&Ui::frmMain::actNewFromInstrument, &TfrmMain::actNewFromInstrumentExecute},
      {&Ui::frmMain::actProperties, &TfrmMain::actPropertiesExecute},
      {&Ui::frmMain::actOptions, &TfrmMain::actOptionsExecute},
      {&Ui::frmMain::actAbout, &TfrmMain::actAboutExecute},
      {&Ui::frmMain::actImportMIDI, &TfrmMain::actImportMIDIExecute},
      {&Ui::frmMain::actExportWave, &TfrmMain::actExportWaveExecute},
  };
  for (const auto& B : Bindings)
    Bind(this->*B.Action, B.Handler);
}

void TfrmMain::BindPenEvents() {
  auto Guard = [](auto F) {
    return [F](auto... Args) {
      try {
        F(Args...);
      } catch (const std::exception& E) {
        ReportError(E);
      }
    };
  };
  imgKeyboard->OnMouseDown = Guard([this](QObject* S, TMouseButton B, TShiftState Sh, int X,
                                          int Y) { imgKeyboardMouseDown(S, B, Sh, X, Y); });
  imgKeyboard->OnMouseMove = Guard(
      [this](QObject* S, TShiftState Sh, int X, int Y) { imgKeyboardMouseMove(S, Sh, X, Y); });
  imgKeyboard->OnMouseUp = Guard([this](QObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    imgKeyboardMouseUp(S, B, Sh, X, Y);
  });
  imgKeyboard->setAttribute(Qt::WA_AcceptTouchEvents);
  imgKeyboard->OnTouch = Guard([this](QObject* S, int Point, TTouchPhase Phase, int X, int Y) {
    imgKeyboardTouch(S, Point, Phase, X, Y);
  });
  imgOctave->OnMouseDown = [this](QObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    imgOctaveMouseDown(S, B, Sh, X, Y);
  };
  imgOctave->OnMouseMove = [this](QObject* S, TShiftState Sh, int X, int Y) {
    imgOctaveMouseMove(S, Sh, X, Y);
  };
  // The red marker lies over the strip's column: the pen on it chooses the
  // octave as on the strip beneath.
  pnlOctavePos->OnMouseDown = [this](QObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    imgOctaveMouseDown(S, B, Sh, X, Y + pnlOctavePos->y());
  };
  pnlOctavePos->OnMouseMove = [this](QObject* S, TShiftState Sh, int X, int Y) {
    imgOctaveMouseMove(S, Sh, X, Y + pnlOctavePos->y());
  };
  pnlSeek->OnMouseDown = Guard([this](QObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    pnlSeekMouseDown(S, B, Sh, X, Y);
  });
  pnlSeek->OnMouseMove =
      Guard([this](QObject* S, TShiftState Sh, int X, int Y) { pnlSeekMouseMove(S, Sh, X, Y); });
  pnlSeekPos->OnMouseDown = Guard([this](QObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    pnlSeekPosMouseDown(S, B, Sh, X, Y);
  });
  pnlSeekPos->OnMouseMove =
      Guard([this](QObject* S, TShiftState Sh, int X, int Y) { pnlSeekPosMouseMove(S, Sh, X, Y); });
}

void TfrmMain::BindFormEvents() {
  OnCloseQuery = [this](QObject* Sender, bool& CanClose) {
    try {
      FormCloseQuery(Sender, CanClose);
    } catch (const std::exception& E) {
      // The save that was asked for failed: the music is still unsaved.
      CanClose = false;
      ReportError(E);
    }
  };

  // An output device that failed to open at the start is told once the
  // window is up (a missing microphone takes nothing from playing): before
  // the first activation puts this window at the bottom of the stack, a
  // modal window would take its place there. No window of the program asked
  // for it, so it goes under the program's title.
  OnActivate = [this](QObject*) {
    if (!FTellAudioFailure) return;
    if (App && App->FormCount == 0 && Application() && Application()->MainForm == this) return;
    FTellAudioFailure = false;
    // Not inside the activation: the message is a modal window of its own.
    QTimer::singleShot(0, this, [] {
      ReportAudioOpenFailure(Application() ? Application()->Title : QString(), false);
    });
  };
}

TfrmMain::~TfrmMain() {
  IdleTimer->stop();
  // The window that goes takes its deactivation handler with it.
  if (App) App->OnDeactivate = nullptr;
  FormDestroy(this);
  if (tonaria::frmMain == this) tonaria::frmMain = nullptr;
}

void TfrmMain::Bind(QAction* Action, void (TfrmMain::*Handler)(QObject*)) {
  connect(Action, &QAction::triggered, this, [this, Action, Handler] {
    try {
      (this->*Handler)(Action);
    } catch (const std::exception& E) {
      ReportError(E);
    }
  });
}

std::unique_lock<std::mutex> TfrmMain::LockEngine() {
  return std::unique_lock<std::mutex>(Music->Lock);
}

void TfrmMain::Vibrate() {
  if (App) App->Vibrate(VibrateMs);
}

void TfrmMain::LoadKeyboardPicture() {
  if (Mode == kmPiano)
    imgKeyboard->LoadFromFile(AppPath("piano.jpg"));
  else if (Mode == kmBlow)
    imgKeyboard->LoadFromFile(AppPath("blow.jpg"));
}

void TfrmMain::FormCreate(QObject*) {
  Music = std::make_unique<TMusic>(this, false);
  Music->OnStateChange = [this](TMusicObject* Sender, std::int32_t State) {
    MusicStateChange(Sender, State);
  };
  Layout.Init(4, 0, 5, -1);
  FileDialogVibrateMs = [this] { return VibrateMs; };
  dlgNewFromTemplate = std::make_unique<TfrmFileDialog>(
      this, fdOpen, "Music Template (*.Template)|*.Template", "New from Template", false);
  // The user's own files start in the home folder, the shipped templates
  // in the program's.
  dlgOpen = std::make_unique<TfrmFileDialog>(this, fdOpen, "Music file (*.Music)|*.Music",
                                             "Open Music", false, dsHomeFolder);
  dlgSave = std::make_unique<TfrmFileDialog>(
      this, fdSave, "Music file (*.Music)|*.Music|Music Template (*.Template)|*.Template",
      "Save Music/Template", false, dsHomeFolder);
  dlgImportMIDI = std::make_unique<TfrmFileDialog>(this, fdOpen, "MIDI file (*.mid)|*.mid",
                                                   "Import MIDI file", false, dsHomeFolder);
  dlgExportWave = std::make_unique<TfrmFileDialog>(this, fdSave, "Wave file (*.wav)|*.wav",
                                                   "Export Wave file", false, dsHomeFolder);
  try {
    NewMusic();
  } catch (const std::exception& E) {
    // A "Default.Template" that cannot be read must not keep the program from
    // starting: the empty document stays.
    ReportError(E);
  }
  FTellAudioFailure = Music->AudioOpen && !WaveOutOpenError().empty();
  {
    TIniFile Ini(SettingsFileName());
    Touch = Ini.ReadInteger(Options, "Touch", 250);
    Mode = static_cast<TKeyboardMode>(Ini.ReadInteger(Options, "Mode", kmPiano));
    // A missing picture leaves the keyboard blank; the window still works.
    LoadKeyboardPicture();
    VibrateMs = Ini.ReadInteger(Options, "Vibrate", 35);
    Pedal = true;
  }
  if (App) App->OnDeactivate = [this](QObject* Sender) { AppDeactivate(Sender); };
}

void TfrmMain::FormDestroy(QObject*) {
  dlgNewFromTemplate.reset();
  dlgOpen.reset();
  dlgSave.reset();
  dlgImportMIDI.reset();
  dlgExportWave.reset();
  FileDialogVibrateMs = [] { return 35; };
  try {
    TIniFile Ini(SettingsFileName());
    Ini.WriteInteger(Options, "Touch", Touch);
    Ini.WriteInteger(Options, "Mode", Mode);
    Ini.WriteInteger(Options, "Vibrate", VibrateMs);
  } catch (const std::exception& E) {
    // A settings file that cannot be written must not keep the music open.
    qWarning("%s", E.what());
  }
  Layout.Done();
  Music.reset();
}

void TfrmMain::resizeEvent(QResizeEvent* Event) {
  TForm::resizeEvent(Event);
  if (FCreated) FormResize(this);
}

void TfrmMain::FormResize(QObject*) {
  const int S = VarMinOf(width(), height());
  if (S <= 0) return;
  const bool Tall = static_cast<double>(height()) / width() > 1.4;
  SetControlVisible(btnF6, Tall);
  SetControlVisible(btnF7, Tall);
  SetControlVisible(btnF8, Tall);
  // The two button columns keep the design's proportions while they fit
  // between the menu bar and the window's bottom edge. In a wider window
  // their scale C comes from that height instead, so that no button covers
  // another: the top panel holds the mode picture, the wave view and 6 or 9
  // buttons, the transport column 10 buttons and 4 separators (design pixels).
  const int Column = height() - (ControlVisible(MainMenu) ? MainMenu->height() : 0);
  const int Design = VarMaxOf(28 * (Tall ? 10 : 7) + 56, 28 * 10 + 4 * 4);
  const int C = VarMinOf(S, VarMaxOf(Column, 0) * 240 / Design);
  SetControlWidth(pnlTop, C * 28 / 240);
  SetControlHeight(pnlMode, pnlTop->width());
  SetControlHeight(imgWave, VarMinOf(C * 56 / 240, 200));
  for (QWidget* B : {btnPedal, btnF1, btnF2, btnF3, btnF4, btnF5, btnF6, btnF7, btnF8})
    SetControlHeight(B, pnlTop->width());
  SetControlWidth(pnlSeparator, S / 240);
  SetControlWidth(pnlToolbar, C * 28 / 240);
  for (QWidget* B : {btnRecord, btnPlay, btnPause, btnStop, btnEnd, btnFirst, btnTempoUp,
                     btnTempoDown, btnTracks, btnInstMode})
    SetControlHeight(B, pnlToolbar->width());
  SetControlHeight(pnlSep1, C * 4 / 240);
  for (QWidget* P : {pnlSep2, pnlSep3, pnlSep4})
    SetControlHeight(P, pnlSep1->height());
  SetControlWidth(imgOctave, S * 32 / 240);
  SetControlWidth(pnlOctave, S * 3 / 240);
  SetControlWidth(pnlSeek, S * 8 / 240);
  for (TImage* I : {imgMode, imgWave}) {
    I->BrushColor = pnlTop->Color();
    I->ClearPicture();
  }
  DrawnSeek = -1;
  SetControlHeight(pnlSeekPos, 0);
  DrawnOctave = 255;
  imgOctaveMouseMove(imgOctave, ssLeft, 0, imgOctave->height() / 2);
}

void TfrmMain::FillMode() {
  if (imgMode->Canvas().isNull())
    imgMode->ClearPicture();
  else
    imgMode->Canvas().fill(imgMode->BrushColor);
}

void TfrmMain::MusicStateChange(TMusicObject* Sender, std::int32_t State) {
  (void)Sender;
  if (std::this_thread::get_id() != FWindowThread) {
    // The end of the song, announced inside the audio callback, which
    // touches no window and allocates nothing: the idle timer shows it.
    FAudioState = State;
    return;
  }
  // A state announced here is newer than one the audio thread left.
  FAudioState = NoAudioState;
  ShowState(State);
}

void TfrmMain::ShowAudioState() {
  const std::int32_t State = FAudioState.exchange(NoAudioState);
  if (State != NoAudioState) ShowState(State);
}

void TfrmMain::ShowState(std::int32_t State) {
  // A state of no name is shown as a paused one.
  if (State < msStopped || State > msRecording) return;
  const QPixmap* Glyph = nullptr;
  switch (static_cast<TMusicState>(State)) {
  case msStopped:
    break;
  case msPlaying:
    Glyph = &FPlayGlyph;
    break;
  case msRecording:
    Glyph = &FRecordGlyph;
    break;
  case msPlayPaused:
  case msRecordPaused:
    return; // the idle timer makes the picture blink
  }
  FillMode();
  if (Glyph && !Glyph->isNull()) {
    QPainter P(&imgMode->Canvas());
    const int H = Glyph->height();
    P.drawPixmap((imgMode->Canvas().width() - H) / 2, (imgMode->Canvas().height() - H) / 2, *Glyph);
  }
  imgMode->Changed();
  if (!FExporting) EnableTransport(State);
}

void TfrmMain::EnableTransport(std::int32_t State) {
  actNavRecord->setEnabled(State == msStopped);
  actNavPlay->setEnabled(State == msStopped);
  actNavPause->setEnabled(State != msStopped);
}

void TfrmMain::EnableDocumentCommands(bool Enabled) {
  // What would break the export: replacing the document, a second export,
  // new audio settings, the tracks, moving the song's start, closing and the
  // transport, which the export drives itself. Saving, the tempo, the volume,
  // the music's properties and the metronomes change only what the next
  // blocks sound like.
  for (QAction* A : {actNew, actNewFromTemplate, actNewFromInstrument, actOpen, actImportMIDI,
                     actExportWave, actOptions, actExit, actTracks, actRemoveStartBlank,
                     actNavRecord, actNavPlay, actNavPause, actNavStop, actNavFirst, actNavEnd})
    A->setEnabled(Enabled);
  if (Enabled) EnableTransport(Music->State);
}

void TfrmMain::AppDeactivate(QObject*) {
  // The running export plays the song itself; it is not stopped.
  if (FExporting) return;
  // A command's progress holds the document: the stop comes once the
  // command is done, unless the program is active again by then.
  if (TProgressWindow::Running()) {
    QTimer::singleShot(0, this, [this] {
      if (App && !App->Active) AppDeactivate(nullptr);
    });
    return;
  }
  if (Music->MetronomeLong) {
    actMetronomeLong->setChecked(false);
    actMetronomeLongExecute(actMetronomeLong);
  }
  if (Music->MetronomeShort) {
    actMetronomeShort->setChecked(false);
    actMetronomeShortExecute(actMetronomeShort);
  }
  Music->Stop();
}

// ---------------------------------------------------------------- keyboard

std::int32_t TfrmMain::KeyAt(int X, int Y) {
  const int W = imgKeyboard->width();
  const int H = imgKeyboard->height();
  if (H <= 0) return TKeyboardLayout::WhiteKeyToNote(5, false);
  const QColor C = imgKeyboard->ShownColor(X, Y);
  const bool Dark = C.isValid() && C.red() + C.green() + C.blue() < 500;
  if (Dark && X < (W * 2) / 3) {
    const auto N = static_cast<std::int32_t>((std::int64_t{H} - Y - H / 24) * 12 / H);
    return TKeyboardLayout::WhiteKeyToNote(N + 5, true);
  }
  const auto N = static_cast<std::int32_t>((std::int64_t{H} - Y) * 12 / H);
  return TKeyboardLayout::WhiteKeyToNote(N + 5, false);
}

void TfrmMain::SetVelocity(int X, std::int32_t Key) {
  if (Mode != kmPiano) return;
  // The pen and the window are measured in pixels of the 240-pixel design,
  // so that the touch plays alike at every window size.
  std::int64_t DX = X;
  std::int64_t DW = width();
  if (const int S = VarMinOf(width(), height()); S > 0) {
    DX = DX * 240 / S;
    DW = DW * 240 / S;
  }
  std::int64_t V = 2 * DX + (static_cast<std::int64_t>(Touch) - DW);
  if (IsBlackKey(Key)) V += 2 * DX;
  Velocity = Wrap32(V);
}

void TfrmMain::KeyDown(std::int32_t& Key, int X, int Y) {
  Key = KeyAt(X, Y);
  SetVelocity(X, Key);
  auto L = LockEngine();
  Music->Tracks.KeyEvent(EventNoteOn, Key, Key, Octave - 1, Velocity);
}

void TfrmMain::KeySlide(std::int32_t& Key, int X, int Y) {
  const std::int32_t K = KeyAt(X, Y);
  if (K == Key) return;
  auto L = LockEngine();
  Music->Tracks.KeyEvent(EventNoteOff, Key, Key, Octave - 1, -1);
  Key = K;
  SetVelocity(X, K);
  Music->Tracks.KeyEvent(EventNoteOn, K, K, Octave - 1, Velocity - Velocity / 4);
}

void TfrmMain::KeyUp(std::int32_t Key) {
  auto L = LockEngine();
  Music->Tracks.KeyEvent(EventNoteOff, Key, Key, Octave - 1, -1);
}

void TfrmMain::imgKeyboardMouseDown(QObject*, TMouseButton Button, TShiftState, int X, int Y) {
  if (Button == mbLeft) KeyDown(CurKey, X, Y);
}

void TfrmMain::imgKeyboardMouseMove(QObject*, TShiftState Shift, int X, int Y) {
  if (Shift & ssLeft) KeySlide(CurKey, X, Y);
}

void TfrmMain::imgKeyboardMouseUp(QObject*, TMouseButton, TShiftState, int X, int Y) {
  CurKey = KeyAt(X, Y);
  KeyUp(CurKey);
}

void TfrmMain::imgKeyboardTouch(QObject*, int Point, TTouchPhase Phase, int X, int Y) {
  // Every finger is a pen of its own, so that fingers hold a chord.
  if (Phase == tpDown) {
    KeyDown(FTouchKeys[Point], X, Y);
    return;
  }
  const auto It = FTouchKeys.find(Point);
  if (It == FTouchKeys.end()) return;
  if (Phase == tpMove) {
    KeySlide(It->second, X, Y);
    return;
  }
  // A finger lets go of the key it holds, wherever it was lifted.
  const std::int32_t Key = It->second;
  FTouchKeys.erase(It);
  KeyUp(Key);
}

void TfrmMain::imgOctaveMouseDown(QObject* Sender, TMouseButton, TShiftState Shift, int X, int Y) {
  imgOctaveMouseMove(Sender, Shift, X, Y);
}

void TfrmMain::imgOctaveMouseMove(QObject*, TShiftState Shift, int, int Y) {
  if (!(Shift & ssLeft)) return;
  const int H = imgOctave->height();
  if (H <= 0) return; // a strip squeezed to nothing has no octaves to choose
  const double Step = H / 68.0;
  Octave = static_cast<std::uint8_t>(VarClamp(Round((H - Y) / (Step * 7.0)), 1, 9));
  if (Octave != DrawnOctave) {
    pnlOctavePos->setGeometry(0, Round(H - (Octave * (Step * 7.0) + Step * 5.0)),
                              imgOctave->width(), Round(Step * 12.0));
    DrawnOctave = Octave;
  }
}

void TfrmMain::pnlSeekMouseDown(QObject* Sender, TMouseButton, TShiftState Shift, int X, int Y) {
  pnlSeekMouseMove(Sender, Shift, X, Y);
}

void TfrmMain::pnlSeekMouseMove(QObject*, TShiftState Shift, int, int Y) {
  if (!(Shift & ssLeft) || FExporting) return;
  const int H = pnlSeek->height();
  if (H <= 0) return; // a bar squeezed to nothing has no song positions
  auto L = LockEngine();
  // In 64 bits: a long song times a tall bar must not wrap around.
  const std::int64_t P =
      static_cast<std::int64_t>(Music->Tracks.EndTime(-1)) * (std::int64_t{H} - Y) / H;
  Music->Tracks.SetPosition(static_cast<std::int32_t>(VarClamp(P, INT32_MIN, INT32_MAX)));
}

void TfrmMain::pnlSeekPosMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                                   int Y) {
  pnlSeekMouseDown(Sender, Button, Shift, X, Y + pnlSeek->height() - pnlSeekPos->height());
}

void TfrmMain::pnlSeekPosMouseMove(QObject* Sender, TShiftState Shift, int X, int Y) {
  pnlSeekMouseMove(Sender, Shift, X, Y + pnlSeek->height() - pnlSeekPos->height());
}

// ---------------------------------------------------------------- idle timer

void TfrmMain::IdleTimerTimer(QObject*) {
  TickCount = Wrap32(static_cast<std::int64_t>(TickCount) + 1);
  ShowAudioState();
  // The events that a command's progress pumps run this timer inside the
  // command, which holds the document: a save walks its lists, a load holds
  // its collections aside.
  if (TProgressWindow::Running()) return;
  // While a window of the program is on screen, whichever window has the
  // focus: the user plays and watches beside other programs' windows.
  if (App && App->Active) {
    KeepBreathLevel(DrawWaveView());
    if (TickCount % 5 == 0) MoveSeekMarker();
    if (TickCount % 10 == 0) BlinkModePicture();
    if (TickCount % 5 == 0) EnableBlowMode();
  }
  if (TickCount % 100 == 0) KeepAwake();
  Music->KeepRecordingRoom();
}

// Each duty of the timer reads what it needs of the document under the
// engine lock and changes its controls once the lock is released.

std::int32_t TfrmMain::MusicState() {
  auto L = LockEngine();
  return Music->State;
}

std::int32_t TfrmMain::DrawWaveView() {
  // The copies fill a whole engine block: the view's buffers are that size.
  constexpr int Frames = MaxFramesPerBlock;
  std::array<std::int16_t, Frames * 2> Out{}, In{};
  Music->CopyOutBuffer(Out.data());
  Music->CopyInBuffer(In.data());
  QImage& Canvas = imgWave->Canvas();
  if (Canvas.isNull()) return 0;
  std::int32_t Peak = 0;
  const int W = imgWave->width();
  const int H = imgWave->height();
  Canvas.fill(imgWave->BrushColor);
  QPainter P(&Canvas);
  P.setPen(ColorOf(0x00FF00));
  for (int Y = 1; Y <= H / 2 - 2 && Y < Frames; ++Y) {
    const int Left = std::abs(static_cast<int>(Out[Y * 2]));
    const int Right = std::abs(static_cast<int>(Out[Y * 2 + 1]));
    P.drawLine(W / 2 - Left / 1000, Y, W / 2 + Right / 1000, Y);
  }
  P.setPen(ColorOf(0x00FFFF));
  for (int Y = H / 2 + 1; Y <= H - 2 && Y < Frames; ++Y) {
    const int Right = std::abs(static_cast<int>(In[Y * 2 + 1]));
    Peak = VarMaxOf(Peak, Right);
    P.drawLine(W / 2 - Right / 1000, Y, W / 2 + Right / 1000, Y);
  }
  P.end();
  imgWave->Changed();
  return Peak;
}

void TfrmMain::KeepBreathLevel(std::int32_t Peak) {
  if (Mode == kmPiano) {
    Velocity = Touch;
  } else if (Mode == kmBlow) {
    if (Velocity < Peak) Velocity = Wrap32(static_cast<std::int64_t>(Velocity) + Peak / 250);
    Velocity = VarMaxOf(Velocity / 2, 1);
    if (Velocity <= 1) return;
    auto L = LockEngine();
    if (Music->State == msStopped || Music->State == msRecording)
      Music->Tracks.KeyEvent(EventLevel, 0, 0, 0, Velocity);
  }
}

void TfrmMain::MoveSeekMarker() {
  std::int32_t End, State, Position;
  {
    auto L = LockEngine();
    End = Music->Tracks.EndTime(-1);
    State = Music->State;
    Position = Music->Tracks.Position;
  }
  std::int32_t Height = 0;
  if (End >= 1 && (State == msStopped || State == msPlayPaused || State == msPlaying))
    Height = static_cast<std::int32_t>(VarClamp(
        static_cast<std::int64_t>(pnlSeek->height()) * Position / End, INT32_MIN, INT32_MAX));
  if (Height != DrawnSeek) {
    SetControlHeight(pnlSeekPos, Height);
    DrawnSeek = Height;
  }
}

void TfrmMain::BlinkModePicture() {
  const std::int32_t State = MusicState();
  if (State == msPlayPaused || State == msRecordPaused)
    SetControlVisible(imgMode, !ControlVisible(imgMode));
  else
    SetControlVisible(imgMode, true);
}

void TfrmMain::EnableBlowMode() {
  bool Possible = false;
  {
    auto L = LockEngine();
    const std::int32_t N = Music->Tracks.Count();
    for (std::int32_t I = 0; I < N && !Possible; ++I) {
      const TTrack* T = Music->Tracks.Get(I);
      if (!T->Armed || T->Kind != tkMusic) continue;
      const TInstrument* Inst = Music->Instruments.Get(T->InstrumentIndex);
      // Blow mode swells and fades a held note with the breath: a sound
      // that ends by itself while held would give one fading note.
      Possible = Inst->DecayHeld == 0 && Inst->NoTranspose == 0 && Inst->Sustains();
    }
  }
  actInstMode->setEnabled(Possible);
  if (!Possible && Mode == kmBlow) {
    Mode = kmPiano;
    LoadKeyboardPicture();
  }
}

void TfrmMain::KeepAwake() {
  if (!App) return;
  const std::int32_t State = MusicState();
  if (State == msPlaying || State == msRecording) App->KeepAwake();
}

// ---------------------------------------------------------------- transport

void TfrmMain::actNavRecordExecute(QObject*) {
  Vibrate();
  Music->Record();
}

void TfrmMain::actNavPlayExecute(QObject*) {
  Vibrate();
  Music->Play();
}

void TfrmMain::actNavPauseExecute(QObject*) {
  Vibrate();
  Music->Pause();
}

void TfrmMain::actNavStopExecute(QObject* Sender) {
  if (Sender) Vibrate();
  Music->Stop();
}

void TfrmMain::actNavFirstExecute(QObject*) {
  Vibrate();
  auto L = LockEngine();
  Music->Tracks.Rewind();
}

void TfrmMain::actNavEndExecute(QObject*) {
  Vibrate();
  auto L = LockEngine();
  Music->Tracks.GoEnd();
}

void TfrmMain::actVolumeUpExecute(QObject*) {
  auto L = LockEngine();
  Music->Engine.Volume = static_cast<std::int32_t>(
      VarClamp(static_cast<std::int64_t>(Music->Engine.Volume) + 20, 0, 1200));
}

void TfrmMain::actVolumeDownExecute(QObject*) {
  auto L = LockEngine();
  Music->Engine.Volume = static_cast<std::int32_t>(
      VarClamp(static_cast<std::int64_t>(Music->Engine.Volume) - 20, 0, 1200));
}

void TfrmMain::actTempoUpExecute(QObject*) {
  auto L = LockEngine();
  Music->Tempo =
      static_cast<std::int32_t>(VarClamp(static_cast<std::int64_t>(Music->Tempo) + 10, 10, 500));
}

void TfrmMain::actTempoDownExecute(QObject*) {
  auto L = LockEngine();
  Music->Tempo =
      static_cast<std::int32_t>(VarClamp(static_cast<std::int64_t>(Music->Tempo) - 10, 10, 500));
}

void TfrmMain::actMetronomeLongExecute(QObject*) {
  auto L = LockEngine();
  Music->MetronomeLong = actMetronomeLong->isChecked() ? 1 : 0;
}

void TfrmMain::actMetronomeShortExecute(QObject*) {
  auto L = LockEngine();
  Music->MetronomeShort = actMetronomeShort->isChecked() ? 1 : 0;
}

void TfrmMain::actPedalExecute(QObject*) {
  Vibrate();
  Pedal = !Pedal;
  auto L = LockEngine();
  Music->Tracks.KeyEvent(Pedal ? EventPedalDown : EventPedalUp, 0, -1, 0, -1);
}

void TfrmMain::actInstModeExecute(QObject*) {
  Vibrate();
  Mode = static_cast<TKeyboardMode>(Wrap32(static_cast<std::int64_t>(Mode) + 1));
  if (Mode > kmBlow) Mode = kmPiano;
  LoadKeyboardPicture();
}

void TfrmMain::actF1Execute(QObject* Sender) {
  Vibrate();
  int Key = 0;
  if (auto* A = qobject_cast<QAction*>(Sender); A && !A->shortcut().isEmpty())
    Key = VirtualKeyOf(A->shortcut()[0].key());
  auto L = LockEngine();
  TTracks& Tracks = Music->Tracks;
  if (Key == vkF1) {
    Tracks.RhythmEvent(EventPart, -2);
  } else if (Key >= vkF2 && Key <= vkF12) {
    for (std::int32_t J = 0; J < Tracks.PartCount; ++J)
      if (Tracks.Parts[J].FKey == Key) Tracks.RhythmEvent(EventPart, Tracks.Parts[J].Id);
    const std::int32_t N = Tracks.CountInGroup(-1);
    for (std::int32_t Kind = tkNone; Kind <= tkRhythm; ++Kind) {
      bool Bound = false;
      for (std::int32_t I = 0; I < N && !Bound; ++I) {
        const TTrack* T = Tracks.Get(I);
        Bound = T->FKey == Key && T->Kind == Kind;
      }
      if (!Bound) continue;
      for (std::int32_t I = 0; I < N; ++I) {
        TTrack* T = Tracks.Get(I);
        if (T->Kind == Kind) T->Armed = T->FKey == Key ? 1 : 0;
      }
    }
  }
}

// ---------------------------------------------------------------- document commands

bool TfrmMain::AskToSave(const QString& Caption) {
  if (!Music->Modified) return true;
  switch (App->ShowMessageDlg(Caption, QStringLiteral("Save Current Music?"), mtWarning,
                              mbYes | mbNo | mbCancel)) {
  case mrYes:
    actSaveExecute(nullptr);
    return !Music->Modified;
  case mrNo:
    return true;
  default:
    return false;
  }
}

void TfrmMain::LoadMusicFile(const std::string& FileName, const QString& Caption) {
  THourGlass Busy;
  actNavStopExecute(nullptr);
  // A refused file (and one that cannot be read, which raises) leaves the
  // name and the title of the document that stays.
  TLoadResult Result = TLoadResult::Missing;
  {
    TProgressWindow Progress(Caption);
    Music->Open(FileName, &Result, Progress.Callback());
  }
  if (Result == TLoadResult::Refused) return;
  Title = "[" + PathName(Music->FileName, psDevice) + "]";
  if (IndexOfExtList(FileName, {"Template"}) == 0) Music->FileName.clear();
}

void TfrmMain::NewMusic() {
  LoadMusicFile(AppPath("Default.Template"), QStringLiteral("New"));
}

void TfrmMain::SaveUnder(const std::string& Name, const QString& Caption) {
  THourGlass Busy;
  {
    TProgressWindow Progress(Caption);
    Music->Save(Name, Progress.Callback());
  }
  Title = "[" + PathName(Music->FileName, psDevice) + "]";
}

std::string TfrmMain::SongName() const {
  if (Music->FileName.empty()) return ProposedFileName(Music->Name);
  const std::string Name = PathName(Music->FileName, psDevice);
  return Name.substr(0, Name.size() - PathExt(Name, psDevice).size());
}

void TfrmMain::actNewExecute(QObject*) {
  if (AskToSave(QStringLiteral("New"))) NewMusic();
}

void TfrmMain::actNewFromTemplateExecute(QObject*) {
  if (!dlgNewFromTemplate->Execute()) return;
  if (AskToSave(QStringLiteral("New from Template")))
    LoadMusicFile(dlgNewFromTemplate->FileName(), QStringLiteral("New from Template"));
}

void TfrmMain::actOpenExecute(QObject*) {
  if (!dlgOpen->Execute()) return;
  if (AskToSave(QStringLiteral("Open"))) LoadMusicFile(dlgOpen->FileName(), QStringLiteral("Open"));
}

void TfrmMain::actSaveExecute(QObject* Sender) {
  if (Music->FileName.empty())
    actSaveAsExecute(Sender);
  else
    SaveUnder(std::string(), QStringLiteral("Save"));
}

void TfrmMain::actSaveAsExecute(QObject*) {
  if (dlgSave->Execute(SongName())) SaveUnder(dlgSave->FileName(), QStringLiteral("Save As"));
}

void TfrmMain::actRemoveStartBlankExecute(QObject*) {
  if (App->ShowMessageDlg(QStringLiteral("Remove Start Blank"), QStringLiteral("Are you sure?"),
                          mtConfirmation, mbYes | mbNo, qkDestructive) != mrYes)
    return;
  Music->Tracks.RemoveStartBlank(Music->Lock);
}

void TfrmMain::actExitExecute(QObject*) {
  close();
}

// ---------------------------------------------------------------- import and export

void TfrmMain::actImportMIDIExecute(QObject*) {
  if (FExporting) return;
  if (!dlgImportMIDI->Execute()) return;
  // No stop first: the import opens its template, which closes the devices.
  if (AskToSave(QStringLiteral("Open"))) DoImportMIDI();
}

void TfrmMain::DoImportMIDI() {
  {
    THourGlass Busy;
    Music->ImportMidi(dlgImportMIDI->FileName());
  }
  // The imported song has no file of its own: the next Save asks for one,
  // proposing the name the windows now show.
  Music->FileName.clear();
  Title = "[" + SongName() + ".Music]";
}

void TfrmMain::actExportWaveExecute(QObject*) {
  if (FExporting) return;
  // Yes to "File Exists! Overwrite?" replaces a wave file. A file of another
  // kind stays: the export takes its name with ".wav", and asks about that
  // file in turn when there is one; No goes back to the browser, as the
  // browser's own No does. A name not asked about gets a file of its own, so
  // that no file is replaced unasked.
  std::string Proposed = SongName(), Name;
  bool Replace = false;
  for (;;) {
    if (!dlgExportWave->Execute(Proposed)) return;
    Name = dlgExportWave->FileName();
    Replace = dlgExportWave->Overwrites();
    if (!Replace || IndexOfExtList(Name, {"wav"}) == 0) break;
    Name = PathChangeExt(Name, ".wav", psDevice);
    Replace = FileExists(Name);
    if (!Replace ||
        App->ShowMessageDlg(QStringLiteral("Warning"), QStringLiteral("File Exists! Overwrite?"),
                            mtWarning, mbYes | mbNo, qkDestructive) == mrYes)
      break;
    // The browser shows the name asked about, whole where it lies elsewhere.
    Proposed = PathDir(Name, psDevice) == dlgExportWave->Folder() ? PathName(Name, psDevice) : Name;
  }
  THourGlass Busy;
  FExporting = true;
  EnableDocumentCommands(false);
  struct TExporting {
    TfrmMain& Form;
    ~TExporting() {
      Form.FExporting = false;
      Form.EnableDocumentCommands(true);
    }
  } Exporting{*this};
  ExportWave(
      *Music, Name, [] { QCoreApplication::processEvents(); }, Replace);
}

void TfrmMain::FormCloseQuery(QObject*, bool& CanClose) {
  if (FExporting) {
    CanClose = false; // the export renders this window's document
    return;
  }
  CanClose = AskToSave(QStringLiteral("Close"));
}

// ---------------------------------------------------------------- secondary windows

void TfrmMain::actTracksExecute(QObject*) {
  Vibrate();
  ShowTracks(false);
}

void TfrmMain::actNewFromInstrumentExecute(QObject*) {
  if (AskToSave(QStringLiteral("New"))) DoNewFromInstrument();
}

void TfrmMain::DoNewFromInstrument() {
  NewMusic();
  ShowTracks(true);
  // The instrument just chosen does not count as a change of the new music.
  Music->Modified = 0;
}

void TfrmMain::actPropertiesExecute(QObject*) {
  Vibrate();
  ShowProperties(nullptr);
}

void TfrmMain::actOptionsExecute(QObject*) {
  ShowOptions();
}

void TfrmMain::actAboutExecute(QObject*) {
  ShowAbout();
}

} // namespace tonaria
