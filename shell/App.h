#pragma once
// The application object: one running copy, the display orientation held
// while the program runs, the thread priority that follows activation, the
// stack of shown windows of which only the top one carries the title, modal
// windows and message dialogs, and the vibration, keep-awake and input-panel
// services. Everything here runs on the user-interface thread.
#include "shell/Forms.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>

class QKeyEvent;
class QMouseEvent;

namespace tonaria {

class TInstanceChannel;

// The program's name, as a user knows it; the window title that a second
// start looks for is a key of its own.
inline constexpr char ProgramName[] = "Tonaria";

// Which answer of a message dialog Return and Enter press: the top button,
// or, for a question whose Yes overwrites, removes or clears without undo,
// the answer that changes nothing (Cancel, else No).
enum TQuestionKind { qkPlain, qkDestructive };

// The look a message dialog is asked for; a warning and an error look alike.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };

// The button kinds of a message dialog as bits of its mask, in the order of
// ButtonKinds.
constexpr std::uint32_t mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3,
                        mbAbort = 1u << 4, mbRetry = 1u << 5, mbIgnore = 1u << 6, mbAll = 1u << 7,
                        mbNoToAll = 1u << 8, mbYesToAll = 1u << 9, mbHelp = 1u << 10,
                        mbClose = 1u << 11;

struct TFormHook {
  QPointer<TForm> Form; // not owned; a window freed meanwhile is skipped
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
};

class TApp : public QObject {
public:
  static constexpr int MaxForms = 16;

  // With SingleInstance, a second start hands over to the running copy and
  // ends the program with exit code 0 inside this constructor. Raises
  // ERegistryException when a registry value it reads is not a number.
  TApp(const QString& Title, std::int32_t AutoOrientation, std::int32_t Orientation,
       bool SingleInstance);
  virtual ~TApp();

  std::int32_t AutoOrientation;
  std::int32_t SavedAutoOrientation = -1;
  std::int32_t Orientation;
  std::int32_t SavedAngle = -1;
  std::int32_t FormCount = 0;
  TFormHook Forms[MaxForms];
  // The program is on screen: from its first activation while one of its
  // windows is shown and not minimised. Another program's window in front,
  // or with the focus, leaves it active.
  bool Active = false;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // Shows Form modally above the stack and returns its modal result. Raises
  // std::length_error, before changing anything, when the stack is full.
  int ShowModalForm(TForm* Form);
  // The program's message box: Buttons is a mask of the twelve button kinds
  // (bit 0 Yes, 1 No, 2 OK, 3 Cancel, ...); the result is the modal result of
  // the button pressed (6 Yes, 7 No, 1 OK, 2 Cancel), 2 when closed otherwise
  // (the title bar's close or Escape).
  std::uint16_t ShowMessageDlg(const QString& Caption, const QString& Text, TMsgDlgType DlgType,
                               std::uint32_t Buttons, TQuestionKind Kind = qkPlain);
  TForm* TopForm() const; // nullptr before the first activation
  void Vibrate(int Ms);   // blocks the user-interface thread for Ms
  void LedOn();
  void LedOff();
  void KeepAwake();
  bool ShowInputPanel(int Flag);

  void AppActivateOnce(QObject* Sender);
  void FormActivateHook(QObject* Sender);
  void FormDeactivateHook(QObject* Sender);

protected:
  // The input that outlives a modal window reaches no other window: the rest
  // of the click that closed it and that click's double click, and the
  // repeats of a key held down while a modal window opens or closes.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // What a modal window leaves behind when it closes: the click that closed
  // it, and any key still held.
  void ModalOpened();
  void ModalClosed(TForm* Form);
  // The two halves of eventFilter: true when the event is swallowed.
  bool FilterMouse(QWidget* W, const QMouseEvent& M);
  bool GuardSwallows(const QMouseEvent& M);
  bool FilterKey(const QKeyEvent& K);
  struct TClick {
    QPointer<QWidget> Window; // the window the press went to
    quint64 Time = 0;         // of the press
    QPointF At;               // global, of the press
    bool Held = false;        // the button is still down
  };
  TClick FLastClick;            // the latest press that reached a window
  bool FLastInputMouse = false; // the latest press or release was the mouse's, not a key's
  bool FClickGuard = false;     // the closing click and its double click are swallowed
  TClick FGuarded;
  bool FSwallowing = false; // a second press was swallowed: so are its moves and release
  int FKeyDown = 0;         // the key pressed last and not yet released
  int FStaleKey = 0;        // held across a modal window's opening or closing
  int FReleasedKey = 0;     // FKeyDown's last release, and when it came
  quint64 FReleaseTime = 0;
  bool FPressRepeat = false; // the latest press was a repeat, flagged or not
  // Entering and leaving the screen: the priority, the events and the
  // orientation settings.
  void Activate();
  void Deactivate();
  static bool AnyFormShown();
  // Shown, hidden or minimised windows are looked at once their change is
  // done: the program becomes active when one of its windows is on screen
  // again and inactive when none is.
  void QueueVisibilityCheck();
  void FollowVisibility();
  bool FVisibilityQueued = false;
  void Hook(TForm* Form);
  void Unhook(const TFormHook& Entry);
  void Restore();
  void BringForward(const QString& Title);
  void WriteAutoOrientation(std::int32_t Value);
  QString FTitle;
  bool FAutoOrientationSaved = false;
  bool FAppHooked = false;
  std::unique_ptr<TInstanceChannel> FChannel;
};

// The one application object, made by the main window's unit and freed by
// FinalizeApp after the message loop and before the windows are destroyed.
extern TApp* App;
void FinalizeApp();

// The caption and modal result of each button kind of ShowMessageDlg.
struct TButtonKind {
  const char* Caption;
  int ModalResult;
};
extern const TButtonKind ButtonKinds[12];

} // namespace tonaria
