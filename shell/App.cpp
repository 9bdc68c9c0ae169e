#include "shell/App.h"

#include "platform/Device.h"
#include "platform/Registry.h"
#include "routines/NumberRoutines.h"
#include "shell/Controls.h"
#include "shell/Desktop.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tonaria {

TApp* App = nullptr;

void FinalizeApp() {
  delete App;
  App = nullptr;
}

const TButtonKind ButtonKinds[12] = {
    {"&Yes", mrYes},
    {"&No", mrNo},
    {"&OK", mrOk},
    {"&Cancel", mrCancel},
    {"&Abort", mrAbort},
    {"&Retry", mrRetry},
    {"&Ignore", mrIgnore},
    {"&All", mrAll},
    {"No to All", mrNoToAll},
    {"Yes to All", mrYesToAll},
    {"&Help", mrHelp},
    {"&Close", mrClose},
};

namespace {

const char MotionSensorKey[] = "ControlPanel\\MotionSensor";
const char AutoOrientationValue[] = "AutoOrientation";
const char RotationKey[] = "System\\GDI\\Rotation";
const char AngleValue[] = "Angle";

// The registry keeps the rotation in degrees; the display takes a code.
int OrientationOfAngle(std::int32_t Angle) {
  switch (Angle) {
  case 0:
    return 0;
  case 90:
    return 1;
  case 180:
    return 2;
  case 270:
    return 3;
  default:
    return -1;
  }
}

QWidget* FindTitled(const QString& Title) {
  QWidget* Hidden = nullptr;
  for (QWidget* W : QApplication::topLevelWidgets()) {
    if (W->windowTitle() != Title) continue;
    // Shown windows lie above hidden ones.
    if (W->isVisible()) return W;
    if (!Hidden) Hidden = W;
  }
  return Hidden;
}

// A button of the message box that Return presses only as a fresh press: the
// repeats of a held key would answer the question that its first press asked
// (Return in a name field that asks "File Exists! Overwrite?").
class TMessageButton : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void keyPressEvent(QKeyEvent* Event) override {
    const int Key = Event->key();
    if (Event->isAutoRepeat() && (Key == Qt::Key_Return || Key == Qt::Key_Enter)) {
      Event->accept();
      return;
    }
    QPushButton::keyPressEvent(Event);
  }
};

void Foreground(QWidget* W) {
  if (W->windowState() & Qt::WindowMinimized)
    W->setWindowState(W->windowState() & ~Qt::WindowMinimized);
  W->raise();
  W->activateWindow();
}

} // namespace

TApp::TApp(const QString& Title, std::int32_t AutoOrientation, std::int32_t Orientation,
           bool SingleInstance)
    : AutoOrientation(AutoOrientation), Orientation(Orientation), FTitle(Title) {
  if (SingleInstance) {
    if (TInstanceChannel::SignalRunning(Title)) {
      // The running copy has come forward; this one ends before it shows
      // anything, and the exit handlers still run. A start from a terminal
      // would otherwise end without a word.
      std::fprintf(stderr, "%s is running already: its window was brought forward.\n", ProgramName);
      std::fflush(stderr);
      if (TApplication* A = Application()) A->Terminate();
      std::exit(0);
    }
    FChannel = std::make_unique<TInstanceChannel>();
    FChannel->Listen(Title, [this, Title] { BringForward(Title); });
  }
  SetScreenCursor(crHourGlass);
  SetThreadPriority(tpAboveNormal);
  if (QCoreApplication* A = QCoreApplication::instance()) A->installEventFilter(this);
  try {
    TRegistry User;
    User.RootKey = TRootKey::CurrentUser;
    if (User.OpenKey(MotionSensorKey, false)) {
      if (User.ValueExists(AutoOrientationValue)) {
        SavedAutoOrientation = User.ReadInteger(AutoOrientationValue);
        FAutoOrientationSaved = true;
        User.WriteInteger(AutoOrientationValue, AutoOrientation);
      }
      User.CloseKey();
    }
    TRegistry Machine(KEY_READ);
    Machine.RootKey = TRootKey::LocalMachine;
    if (Machine.OpenKey(RotationKey, false)) {
      if (Machine.ValueExists(AngleValue)) SavedAngle = Machine.ReadInteger(AngleValue);
      Machine.CloseKey();
    }
  } catch (...) {
    // Give back what was changed so far; a value never read is left alone.
    Restore();
    SetScreenCursor(crDefault);
    throw;
  }
  if (Orientation != SavedAngle) ChangeDisplayOrientation(Orientation);
  if (TApplication* A = Application()) {
    A->Title = Title;
    A->OnActivate = [this](QObject* Sender) { AppActivateOnce(Sender); };
    FAppHooked = true;
    A->CaptureExceptions = true;
  }
}

TApp::~TApp() {
  if (TApplication* A = Application(); A && FAppHooked) A->OnActivate = nullptr;
  FAppHooked = false;
  Restore();
  if (ScreenCursor() == crHourGlass) SetScreenCursor(crDefault);
}

void TApp::Restore() {
  // The windows outlive us: none of their activations may reach a freed object.
  for (int I = 0; I < FormCount; ++I)
    Unhook(Forms[I]);
  if (FAutoOrientationSaved) WriteAutoOrientation(SavedAutoOrientation);
  // Without an angle found at start there is nothing known to go back to.
  if (Orientation != SavedAngle) {
    int Code = OrientationOfAngle(SavedAngle);
    if (Code >= 0) ChangeDisplayOrientation(Code);
  }
}

void TApp::WriteAutoOrientation(std::int32_t Value) {
  TRegistry User;
  User.RootKey = TRootKey::CurrentUser;
  if (!User.OpenKey(MotionSensorKey, false)) return;
  if (User.ValueExists(AutoOrientationValue)) User.WriteInteger(AutoOrientationValue, Value);
  User.CloseKey();
}

void TApp::Hook(TForm* Form) {
  Form->OnActivate = [this](QObject* Sender) { FormActivateHook(Sender); };
  Form->OnDeactivate = [this](QObject* Sender) { FormDeactivateHook(Sender); };
}

void TApp::Unhook(const TFormHook& Entry) {
  if (!Entry.Form) return;
  Entry.Form->OnActivate = Entry.OnActivate;
  Entry.Form->OnDeactivate = Entry.OnDeactivate;
}

TForm* TApp::TopForm() const {
  return FormCount > 0 ? Forms[FormCount - 1].Form.data() : nullptr;
}

void TApp::AppActivateOnce(QObject*) {
  TApplication* A = Application();
  // The main window's activation makes the program active; until it exists
  // there is nothing to put at the bottom of the stack.
  if (!A || !A->MainForm) return;
  A->OnActivate = nullptr; // runs once
  FAppHooked = false;
  TForm* Main = A->MainForm;
  Main->SetCaption(A->Title);
  Forms[0] = {Main, Main->OnActivate, Main->OnDeactivate};
  FormCount = 1;
  Hook(Main);
  SetScreenCursor(crDefault);
  FormActivateHook(Main);
}

void TApp::FormActivateHook(QObject*) {
  if (!Active) Activate();
  if (FormCount > 0) {
    const TFormHook& Top = Forms[FormCount - 1];
    if (TNotifyEvent E = Top.OnActivate; E && Top.Form) E(Top.Form);
  }
}

void TApp::FormDeactivateHook(QObject*) {
  // Another window taking the focus leaves the program running: on a desktop
  // the user plays beside other programs' windows. The program leaves the
  // screen only when none of its windows is shown (FollowVisibility).
  if (FormCount > 0) {
    const TFormHook& Top = Forms[FormCount - 1];
    if (TNotifyEvent E = Top.OnDeactivate; E && Top.Form) E(Top.Form);
  }
}

void TApp::Activate() {
  SetThreadPriority(tpAboveNormal);
  if (TNotifyEvent E = OnActivate) E(this);
  Active = true;
  WriteAutoOrientation(AutoOrientation);
  ChangeDisplayOrientation(Orientation);
}

void TApp::Deactivate() {
  if (TNotifyEvent E = OnDeactivate) E(this);
  Active = false;
  SetThreadPriority(tpIdle);
}

bool TApp::AnyFormShown() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (dynamic_cast<TForm*>(W) && W->isVisible() && !W->isMinimized()) return true;
  return false;
}

void TApp::QueueVisibilityCheck() {
  // After the event: a window being shown, hidden or minimised is still
  // changing, and the handlers must not run inside the platform's change.
  if (FVisibilityQueued) return;
  FVisibilityQueued = true;
  QTimer::singleShot(0, this, [this] {
    FVisibilityQueued = false;
    FollowVisibility();
  });
}

void TApp::FollowVisibility() {
  // Until the first activation the program has not started running.
  if (FormCount == 0) return;
  const bool Shown = AnyFormShown();
  if (Active && !Shown)
    Deactivate();
  else if (!Active && Shown)
    Activate();
}

int TApp::ShowModalForm(TForm* Form) {
  if (!Form) return mrNone;
  if (FormCount >= MaxForms) throw std::length_error("Too many windows are open.");
  // A modal window that comes before the program's first activation (a
  // desktop without a window manager activates nothing by itself) would take
  // the main window's place at the bottom of the stack, and the activation
  // arriving meanwhile would put the main window there under it, leaving the
  // modal window hooked for good: its next show then saves the hook as its own
  // handler, which calls itself at the next activation. The main window goes
  // to the bottom first.
  if (TApplication* A = Application();
      FormCount == 0 && FAppHooked && A && A->MainForm && A->MainForm != Form)
    AppActivateOnce(A);
  QString Title = Application() ? Application()->Title : FTitle;
  if (TForm* Top = TopForm()) {
    Top->setWindowTitle(QString());
    Top->OnActivate = nullptr;
    Top->OnDeactivate = nullptr;
  }
  Form->SetCaption(Title);
  Forms[FormCount] = {Form, Form->OnActivate, Form->OnDeactivate};
  Hook(Form);
  ++FormCount;
  // The main window is the device's screen: modal windows cover it.
  if (TForm* Main = Forms[0].Form; Main && Main != Form) Form->setGeometry(Main->geometry());

  // Pops also when the modal loop raises, so that no entry outlives its call.
  struct TPop {
    TApp* Self;
    TForm* Form;
    QString Title;
    ~TPop() {
      --Self->FormCount;
      Self->Unhook(Self->Forms[Self->FormCount]);
      Self->Forms[Self->FormCount] = {};
      Self->ModalClosed(Form);
      if (TForm* Top = Self->TopForm()) {
        Self->Hook(Top);
        Top->setWindowTitle(Title);
        Top->raise();
        Top->activateWindow();
      }
    }
  } Pop{this, Form, Title};
  ModalOpened();
  return Form->ShowModal();
}

void TApp::ModalOpened() {
  // The key that opened the window (Return on Ok, whose check asks a
  // question) must not answer it, nor open the next one, by repeating.
  FStaleKey = FKeyDown;
}

void TApp::ModalClosed(TForm* Form) {
  FStaleKey = FKeyDown;
  // Closed on a click: what is left of it, and the second click of a double
  // click, would land on whatever lies below the window.
  if (FLastInputMouse && FLastClick.Window == Form) {
    FGuarded = FLastClick;
    FClickGuard = true;
    FSwallowing = false;
  }
}

bool TApp::eventFilter(QObject* Watched, QEvent* Event) {
  // Mouse and key events come to the platform window first and then to the
  // widget under them: only the widget's copy counts.
  switch (Event->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseMove:
    if (auto* W = qobject_cast<QWidget*>(Watched);
        W && FilterMouse(W, *static_cast<QMouseEvent*>(Event)))
      return true;
    break;
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
    if (qobject_cast<QWidget*>(Watched) && FilterKey(*static_cast<QKeyEvent*>(Event))) return true;
    break;
  case QEvent::ShortcutOverride:
    // A press is offered to the shortcuts first and reaches the window only
    // when none takes it: a shortcut's press is seen here alone.
    if (qobject_cast<QWidget*>(Watched)) FilterKey(*static_cast<QKeyEvent*>(Event));
    break;
  case QEvent::Shortcut:
    // The shortcuts drop only the flagged repeats; a repeat that came as a
    // plain pair of release and press must not act again either.
    if (auto* A = qobject_cast<QAction*>(Watched); A && FPressRepeat && !A->autoRepeat())
      return true;
    break;
  case QEvent::Show:
  case QEvent::Hide:
  case QEvent::WindowStateChange:
    if (auto* W = qobject_cast<QWidget*>(Watched); W && W->isWindow() && dynamic_cast<TForm*>(W))
      QueueVisibilityCheck();
    break;
  default:
    break;
  }
  return QObject::eventFilter(Watched, Event);
}

bool TApp::FilterMouse(QWidget* W, const QMouseEvent& M) {
  if (FClickGuard && GuardSwallows(M)) return true;
  if (M.type() == QEvent::MouseButtonPress || M.type() == QEvent::MouseButtonDblClick) {
    FLastClick = {W->window(), M.timestamp(), M.globalPosition(), true};
    FLastInputMouse = true;
  } else if (M.type() == QEvent::MouseButtonRelease) {
    FLastClick.Held = false;
    FLastInputMouse = true;
  }
  return false;
}

bool TApp::GuardSwallows(const QMouseEvent& M) {
  const QEvent::Type Type = M.type();
  if (Type == QEvent::MouseMove) return FGuarded.Held || FSwallowing;
  if (Type == QEvent::MouseButtonRelease) {
    if (FGuarded.Held) {
      FGuarded.Held = false; // the closing click ends; its double click may follow
      return true;
    }
    if (FSwallowing) {
      FClickGuard = FSwallowing = false;
      return true;
    }
    return false;
  }
  if (FSwallowing) return true; // the double click that the desktop makes of a swallowed press
  const QStyleHints* Hints = QGuiApplication::styleHints();
  const qint64 Since = static_cast<qint64>(M.timestamp() - FGuarded.Time);
  if (Since >= 0 && Since < Hints->mouseDoubleClickInterval() &&
      (M.globalPosition() - FGuarded.At).manhattanLength() <= Hints->mouseDoubleClickDistance()) {
    FSwallowing = true;
    return true;
  }
  FClickGuard = false;
  return false;
}

bool TApp::FilterKey(const QKeyEvent& K) {
  const int Key = K.key();
  if (K.type() == QEvent::KeyRelease) {
    if (!K.isAutoRepeat() && Key == FKeyDown) {
      FKeyDown = 0;
      FReleasedKey = Key;
      FReleaseTime = K.timestamp();
    }
    return K.isAutoRepeat() && Key == FStaleKey;
  }
  // A repeat: flagged, or a press at the very time of that key's release
  // (the desktop's repeats come as such pairs when the flag could not be
  // told in time; 0 is no time at all). A press after a release that never
  // came is a fresh one: a window that closes may take a release with it.
  const bool Repeat = K.isAutoRepeat() ||
                      (Key == FReleasedKey && FReleaseTime != 0 && K.timestamp() == FReleaseTime);
  FKeyDown = Key;
  FPressRepeat = Repeat;
  FLastInputMouse = false;
  if (!Repeat) {
    FReleasedKey = 0;
    if (Key == FStaleKey) FStaleKey = 0; // pressed anew
  } else if (Key == FStaleKey) {
    return true;
  }
  return false;
}

std::uint16_t TApp::ShowMessageDlg(const QString& Caption, const QString& Text, TMsgDlgType DlgType,
                                   std::uint32_t Buttons, TQuestionKind Kind) {
  (void)DlgType; // a warning and an error look alike
  auto Form = std::make_unique<TForm>();
  const int W = ScreenWidth();
  const int S = VarMinOf(W, ScreenHeight());

  auto* CaptionLabel = new QLabel(Caption, Form.get());
  QFont Bold = CaptionLabel->font();
  Bold.setBold(true);
  CaptionLabel->setFont(Bold);
  CaptionLabel->move(S / 10, S / 10);
  CaptionLabel->adjustSize();
  // The text wraps within the buttons' width; a text of more than one line
  // moves the buttons down by its extra lines.
  auto* TextLabel = new TWrapLabel(Text, Form.get());
  TextLabel->move(S / 10, S / 5);
  const int Below = TextLabel->FitWidth(W - S / 5);

  std::uint32_t Left = Buttons & 0xFFF; // the twelve kinds
  // A destructive question's Return answers Cancel, or No without a Cancel;
  // both lie among the five buttons shown whenever they are asked for.
  int DefaultBit = -1;
  if (Kind == qkDestructive) DefaultBit = (Left & (1u << 3)) ? 3 : (Left & (1u << 1)) ? 1 : -1;
  for (int Row = 0;; ++Row) {
    auto* Button = new TMessageButton(Form.get());
    Button->setFont(Bold);
    // Return presses the button that has the focus, as Space does; the focus
    // starts on the default.
    Button->setAutoDefault(true);
    Button->setGeometry(S / 10, Row * (S / 6 + S / 20) + S / 3 + Below, W - S / 5, S / 5);
    int Shown = -1; // the kind of this row
    for (int Bit = 0; Bit < 12; ++Bit) {
      if ((Left & (1u << Bit)) == 0) continue;
      Button->setText(QString::fromUtf8(ButtonKinds[Bit].Caption));
      const int Result = ButtonKinds[Bit].ModalResult;
      TForm* F = Form.get();
      QObject::connect(Button, &QPushButton::clicked, F, [F, Result] { F->ModalResult = Result; });
      Left &= ~(1u << Bit);
      Shown = Bit;
      break;
    }
    if (DefaultBit < 0 ? Row == 0 : Shown == DefaultBit) {
      Button->setDefault(true);
      Button->setFocus();
    }
    if (Left == 0 || Row == 4) break;
  }
  // The handheld's soft-key bar, left empty so that it offers nothing.
  (new QMenuBar(Form.get()))->hide();

  return static_cast<std::uint16_t>(ShowModalForm(Form.get()) & 0xFFFF);
}

void TApp::LedOn() {
  NLedSetDevice(NLedCount() - 1, 1);
}
void TApp::LedOff() {
  NLedSetDevice(NLedCount() - 1, 0);
}

void TApp::Vibrate(int Ms) {
  LedOn();
  struct TOff {
    TApp* Self;
    ~TOff() { Self->LedOff(); }
  } Off{this};
  if (Ms > 0) QThread::msleep(static_cast<unsigned long>(Ms));
}

void TApp::KeepAwake() {
  SimulateUserActivity();
}

bool TApp::ShowInputPanel(int Flag) {
  return ShowInputMethod(Flag);
}

void TApp::BringForward(const QString& Title) {
  QWidget* W = FindTitled(Title);
  if (!W) return;
  if (W->isVisible()) {
    Foreground(W);
    return;
  }
  W->setWindowTitle(QString());
  W->showNormal();
  if (QWidget* Again = FindTitled(Title)) Foreground(Again);
}

} // namespace tonaria
