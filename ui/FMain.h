#pragma once
// The main window: the vertical keyboard with its octave strip and seek bar,
// the transport column, the mode picture and wave view, the menus of the
// document and window commands. It owns the music document for its whole
// life. Everything here runs on the user-interface thread; the one event that
// may arrive from the audio thread, the document's state change, is handed
// over to it.
#include "shell/Controls.h"
#include "shell/Forms.h"
#include "ui_FMain.h"

#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tonaria {

class TMusic;
class TMusicObject;
class TfrmFileDialog;

// How the white keys of the keyboard picture map to key numbers.
struct TKeyboardLayout {
  // The window passes (4, 0, 5, -1); nothing reads the values back.
  void Init(std::int32_t A, std::int32_t B, std::int32_t C, std::int32_t D);
  void Done() {}
  // The key number of white key Index (0 = C of octave 0), or with Black of
  // the black key just above it (above E and B there is none: the white key's
  // own number). A negative Index that is not a whole octave gives -1.
  static std::int32_t WhiteKeyToNote(std::int32_t Index, bool Black);

  std::int32_t A = 0, B = 0, C = 0, D = 0;
  std::int32_t Size = 0;
  bool Single = false;
};

// The keyboard picture and what sets a key's velocity: the pen (piano) or
// the input level (blow). Stored in the settings by these numbers.
enum TKeyboardMode : std::int32_t { kmPiano = 1, kmBlow = 2 };

class TfrmMain : public TForm, public Ui::frmMain {
public:
  explicit TfrmMain(QWidget* Parent = nullptr);
  ~TfrmMain() override;

  // ---- fields that the secondary windows read (and the options window writes)
  std::unique_ptr<TMusic> Music;
  TKeyboardLayout Layout;
  std::string Title; // "[" + file name + "]" of the document
  std::unique_ptr<TfrmFileDialog> dlgNewFromTemplate, dlgOpen, dlgSave, dlgImportMIDI,
      dlgExportWave;
  std::int32_t TickCount = 0;
  std::int32_t Touch = 250;
  TKeyboardMode Mode = kmPiano; // a stored number of neither is kept as read
  std::int32_t VibrateMs = 35;
  std::int32_t Velocity = 0;
  bool Pedal = false;
  std::uint8_t Octave = 0;
  std::uint8_t DrawnOctave = 255;
  std::int32_t CurKey = 0;
  std::int32_t DrawnSeek = -1;

  QTimer* IdleTimer = nullptr;

  // ---- the form's events
  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void FormResize(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void AppDeactivate(QObject* Sender);
  // May be called on any thread: off the user-interface thread it only
  // leaves the state for the idle timer, which shows it at its next tick.
  void MusicStateChange(TMusicObject* Sender, std::int32_t State);

  // ---- keyboard, octave strip and seek bar
  void imgKeyboardMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void imgKeyboardMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
  void imgKeyboardMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // Each finger on a touch screen plays as the pen does, with a key of its own.
  void imgKeyboardTouch(QObject* Sender, int Point, TTouchPhase Phase, int X, int Y);
  void imgOctaveMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void imgOctaveMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
  void pnlSeekMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void pnlSeekMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
  void pnlSeekPosMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void pnlSeekPosMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
  std::int32_t KeyAt(int X, int Y);

  // Ten times a second: the state the audio thread left, the wave view, the
  // breath level, the seek marker, the blinking mode picture, whether blow
  // mode may be chosen, and every 10 s while the song runs the keep-awake.
  // While a command's progress runs, only the state the audio thread left.
  void IdleTimerTimer(QObject* Sender);

  // ---- transport and performance
  void actNavRecordExecute(QObject* Sender);
  void actNavPlayExecute(QObject* Sender);
  void actNavPauseExecute(QObject* Sender);
  void actNavStopExecute(QObject* Sender); // vibrates only with a Sender
  void actNavFirstExecute(QObject* Sender);
  void actNavEndExecute(QObject* Sender);
  void actVolumeUpExecute(QObject* Sender);
  void actVolumeDownExecute(QObject* Sender);
  void actTempoUpExecute(QObject* Sender);
  void actTempoDownExecute(QObject* Sender);
  void actMetronomeLongExecute(QObject* Sender);
  void actMetronomeShortExecute(QObject* Sender);
  void actPedalExecute(QObject* Sender);
  void actInstModeExecute(QObject* Sender);
  void actF1Execute(QObject* Sender); // F1 to F12

  // ---- document commands
  void actNewExecute(QObject* Sender);
  void actNewFromTemplateExecute(QObject* Sender);
  void actOpenExecute(QObject* Sender);
  void actSaveExecute(QObject* Sender);
  void actSaveAsExecute(QObject* Sender);
  void actRemoveStartBlankExecute(QObject* Sender);
  void actExitExecute(QObject* Sender);

  // ---- the secondary windows
  void actTracksExecute(QObject* Sender);
  void actNewFromInstrumentExecute(QObject* Sender);
  void DoNewFromInstrument();
  void actPropertiesExecute(QObject* Sender);
  void actOptionsExecute(QObject* Sender);
  void actAboutExecute(QObject* Sender);

  // ---- MIDI import and wave export
  void actImportMIDIExecute(QObject* Sender);
  void actExportWaveExecute(QObject* Sender);

  void NewMusic();
  // Caption names the command in its progress window.
  void LoadMusicFile(const std::string& FileName, const QString& Caption);
  // Before a command replaces the document: true when it may go on (not
  // modified, or the user said No, or Yes and the save cleared Modified).
  bool AskToSave(const QString& Caption);

  // Runs an action's handler when the action is triggered, with the action
  // as Sender; an error escaping the handler goes to the program's error report.
  void Bind(QAction* Action, void (TfrmMain::*Handler)(QObject*));
  // The engine lock, for the moments the window touches what the audio
  // thread reads.
  std::unique_lock<std::mutex> LockEngine();

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  // The constructor's parts: the buttons' glyphs and the design pictures,
  // the actions' handlers, the pen handlers of the keyboard, octave strip and
  // seek bar, and the window's own events.
  void LoadPictures();
  void BindActions();
  void BindPenEvents();
  void BindFormEvents();
  void SetVelocity(int X, std::int32_t Key);
  // A pen's (or a finger's) key-down, slide and key-up; Key is the key it holds.
  void KeyDown(std::int32_t& Key, int X, int Y);
  void KeySlide(std::int32_t& Key, int X, int Y);
  void KeyUp(std::int32_t Key);
  std::map<int, std::int32_t> FTouchKeys; // the key each finger holds
  void LoadKeyboardPicture();
  void SaveUnder(const std::string& Name, const QString& Caption);
  // What a save browser proposes for the song: its file's name, or the
  // document's own name while it has no file.
  std::string SongName() const;
  void DoImportMIDI();
  void Vibrate();
  void FillMode();
  // The mode picture and the transport's enabling for State.
  void ShowState(std::int32_t State);
  // The duties of the idle timer.
  void ShowAudioState();
  // Answers the input's peak over the rows drawn.
  std::int32_t DrawWaveView();
  void KeepBreathLevel(std::int32_t Peak);
  void MoveSeekMarker();
  void BlinkModePicture();
  void EnableBlowMode();
  void KeepAwake();
  std::int32_t MusicState();
  // The thread the window lives on, and the state the audio thread announced
  // and the idle timer has not shown yet.
  static constexpr std::int32_t NoAudioState = INT32_MIN;
  const std::thread::id FWindowThread;
  std::atomic<std::int32_t> FAudioState{NoAudioState};
  QPixmap FPlayGlyph, FRecordGlyph;
  bool FCreated = false;
  bool FTellAudioFailure = false;
  // An export pumps the window's messages between its blocks: meanwhile
  // nothing may replace the document, change the audio settings or move the
  // transport that the export drives (the other commands, the keyboard, the
  // pedal and the function keys still work).
  bool FExporting = false;
  void EnableDocumentCommands(bool Enabled);
  void EnableTransport(std::int32_t State);
};

// The main window, made by the main block.
extern TfrmMain* frmMain;

// The last of the program's own start-up steps: the application object with
// the window title, upright display and the single-instance check. A second
// start ends inside it with exit code 0.
void FMainUnitInit();

} // namespace tonaria
