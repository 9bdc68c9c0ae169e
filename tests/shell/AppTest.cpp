#include "shell/App.h"
#include "platform/Device.h"
#include "platform/Registry.h"
#include "shell/Desktop.h"
#include "tests/shell/ModalWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <sys/un.h>

using namespace tonaria;

namespace {

const QString Title = QStringLiteral("bellwyn");

std::vector<QPushButton*> ButtonsOf(QWidget* W) {
  std::vector<QPushButton*> R;
  for (QPushButton* B : W->findChildren<QPushButton*>())
    R.push_back(B);
  std::sort(R.begin(), R.end(), [](QPushButton* A, QPushButton* B) { return A->y() < B->y(); });
  return R;
}

// Runs Check on the window on top of the stack once its modal loop is up.
void WhenModal(std::function<void(TForm* Top)> Check) {
  test::WhenModal([Check](QWidget*) { Check(App->TopForm()); });
}

// An application object with a plain window in place of the main window,
// activated as the program's first activation does.
class AppFixture : public ::testing::Test {
protected:
  void SetUp() override { Start(); }
  void Start(int W = 240, int H = 320) {
    App = new TApp(Title, 0, 0, false);
    Main = std::make_unique<TForm>();
    Main->resize(W, H);
    Application()->MainForm = Main.get();
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
    if (App->FormCount == 0) App->AppActivateOnce(Application());
    ASSERT_EQ(App->FormCount, 1);
  }
  void TearDown() override {
    FinalizeApp();
    Main.reset();
  }
  std::unique_ptr<TForm> Main;
};

// Every letter of a label's text is drawn: about as much ink as the text
// drawn in one long line.
void ExpectAllDrawn(QLabel* Txt) {
  auto InkOf = [](const QImage& I) {
    int N = 0;
    for (int Y = 0; Y < I.height(); ++Y)
      for (int X = 0; X < I.width(); ++X)
        N += qGray(I.pixel(X, Y)) < 128;
    return N;
  };
  const QString Text = Txt->text();
  const int Line = Txt->fontMetrics().height();
  QImage Whole(Txt->fontMetrics().horizontalAdvance(Text) + 2 * Line, 2 * Line,
               QImage::Format_RGB32);
  Whole.fill(Qt::white);
  QPainter P(&Whole);
  P.setFont(Txt->font());
  P.setPen(Qt::black);
  P.drawText(Line, Line + Txt->fontMetrics().ascent() / 2, Text);
  P.end();
  EXPECT_GT(InkOf(Txt->grab().toImage()), InkOf(Whole) * 9 / 10);
}

// A damaged file whose long name has no separator to break at.
const QString DamagedMessage = "The file /tmp/" + QString(189, 'n') +
                               ".Music is damaged (the header is not a music's); nothing was "
                               "loaded.";

} // namespace

// ------------------------------------------------------------ message dialog

TEST_F(AppFixture, MessageDialogGeometryFollowsTheScreen) {
  struct TCase {
    int W, H;
    int LabelX, CaptionY, TextY;
    int ButtonX, FirstTop, Step, ButtonW, ButtonH;
  } Cases[] = {
      {240, 320, 24, 24, 48, 24, 80, 52, 192, 48},
      {320, 240, 24, 24, 48, 24, 80, 52, 272, 48},
      {480, 640, 48, 48, 96, 48, 160, 104, 384, 96},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << " x " << C.H);
    Main->resize(C.W, C.H);
    int Result = -1;
    WhenModal([&](TForm* Dlg) {
      auto Labels = Dlg->findChildren<QLabel*>();
      ASSERT_EQ(Labels.size(), 2);
      QLabel* Cap = Labels[0]->text() == "Warning" ? Labels[0] : Labels[1];
      QLabel* Txt = Cap == Labels[0] ? Labels[1] : Labels[0];
      EXPECT_EQ(Cap->pos(), QPoint(C.LabelX, C.CaptionY));
      EXPECT_TRUE(Cap->font().bold());
      EXPECT_EQ(Txt->pos(), QPoint(C.LabelX, C.TextY));
      EXPECT_FALSE(Txt->font().bold());
      auto B = ButtonsOf(Dlg);
      EXPECT_EQ(B.size(), 5u);
      for (int R = 0; R < static_cast<int>(B.size()); ++R)
        EXPECT_EQ(B[R]->geometry(),
                  QRect(C.ButtonX, C.FirstTop + R * C.Step, C.ButtonW, C.ButtonH));
      EXPECT_EQ(Dlg->size(), QSize(C.W, C.H));
      QTest::mouseClick(B[1], Qt::LeftButton);
    });
    Result = App->ShowMessageDlg("Warning", "Text", mtWarning, 0xFFF);
    EXPECT_EQ(Result, mrNo);
  }
}

TEST_F(AppFixture, MessageDialogRowsAndResults) {
  struct TCase {
    std::uint32_t Mask;
    std::vector<QString> Captions;
    int Press; // row to press
    int Result;
  } Cases[] = {
      {11, {"&Yes", "&No", "&Cancel"}, 0, mrYes},
      {11, {"&Yes", "&No", "&Cancel"}, 1, mrNo},
      {11, {"&Yes", "&No", "&Cancel"}, 2, mrCancel},
      {3, {"&Yes", "&No"}, 1, mrNo},
      {4, {"&OK"}, 0, mrOk},
      {0xFFF, {"&Yes", "&No", "&OK", "&Cancel", "&Abort"}, 4, mrAbort},
      {0xF00, {"No to All", "Yes to All", "&Help", "&Close"}, 1, mrYesToAll},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "mask " << C.Mask << " row " << C.Press);
    WhenModal([&](TForm* Dlg) {
      auto B = ButtonsOf(Dlg);
      ASSERT_EQ(B.size(), C.Captions.size());
      for (size_t I = 0; I < B.size(); ++I) {
        EXPECT_EQ(B[I]->text(), C.Captions[I]);
        EXPECT_TRUE(B[I]->font().bold());
        EXPECT_EQ(B[I]->isDefault(), I == 0); // the top one
      }
      EXPECT_EQ(Dlg->windowTitle(), Title);
      QTest::mouseClick(B[C.Press], Qt::LeftButton);
    });
    EXPECT_EQ(App->ShowMessageDlg("Caption", "Text", mtConfirmation, C.Mask), C.Result);
  }
}

// A text longer than a line wraps within the buttons' width, between words
// and inside a path without blanks, and the buttons stand below it; the
// label keeps the text as it was given.
TEST_F(AppFixture, MessageDialogWrapsALongTextAboveTheButtons) {
  const QString Texts[] = {
      "The wave out device could not be opened: the device that the settings name is not "
      "there, nor is any other device of that kind",
      "Cannot write file \"/home/someone/Aufnahmen_des_Sommerkonzerts_im_Stadtpark_zweitausend"
      "vierundzwanzig.wav\". No space left on device",
      DamagedMessage,
  };
  for (const QString& Text : Texts) {
    SCOPED_TRACE(Text.toStdString());
    WhenModal([&](TForm* Dlg) {
      QLabel* Txt = nullptr;
      for (QLabel* L : Dlg->findChildren<QLabel*>())
        if (!L->font().bold()) Txt = L;
      ASSERT_NE(Txt, nullptr);
      auto B = ButtonsOf(Dlg);
      ASSERT_EQ(B.size(), 2u);
      EXPECT_EQ(Txt->text(), Text);
      EXPECT_EQ(Txt->x(), B[0]->x());
      EXPECT_LE(Txt->geometry().right(), B[0]->geometry().right());
      const int Line = Txt->fontMetrics().height();
      EXPECT_GE(Txt->height(), 3 * Line);
      EXPECT_GT(B[0]->y(), Txt->geometry().bottom());
      ExpectAllDrawn(Txt);
      QTest::mouseClick(B[1], Qt::LeftButton);
    });
    EXPECT_EQ(App->ShowMessageDlg("Options", Text, mtError, 3), mrNo);
  }
}

// Return presses the button that has the focus: at first the top one, but
// for a question whose Yes destroys the answer that changes nothing. Escape
// answers as the title bar's close does. A held key's repeats answer nothing.
TEST_F(AppFixture, MessageDialogReturnAndEscape) {
  struct TCase {
    std::uint32_t Mask;
    TQuestionKind Kind;
    int FocusRow; // -1: the focus as the window opened
    Qt::Key Key;
    int Result;
  } Cases[] = {
      {11, qkPlain, -1, Qt::Key_Return, mrYes},
      {3, qkPlain, -1, Qt::Key_Enter, mrYes},
      {4, qkPlain, -1, Qt::Key_Return, mrOk},
      {11, qkPlain, 1, Qt::Key_Return, mrNo},
      {3, qkDestructive, -1, Qt::Key_Return, mrNo},
      {3, qkDestructive, -1, Qt::Key_Enter, mrNo},
      {11, qkDestructive, -1, Qt::Key_Return, mrCancel},
      {4, qkDestructive, -1, Qt::Key_Return, mrOk}, // nothing to choose
      {3, qkDestructive, 0, Qt::Key_Return, mrYes}, // the user's own choice
      {3, qkPlain, -1, Qt::Key_Escape, mrCancel},
      {4, qkPlain, -1, Qt::Key_Escape, mrCancel},
      {11, qkDestructive, 1, Qt::Key_Escape, mrCancel},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "mask " << C.Mask << " kind " << C.Kind << " row "
                                    << C.FocusRow << " key " << C.Key);
    WhenModal([&](TForm* Dlg) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(Dlg)); // as the user sees it, keys go there
      auto B = ButtonsOf(Dlg);
      if (C.FocusRow >= 0) B[static_cast<size_t>(C.FocusRow)]->setFocus();
      auto* Focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
      ASSERT_NE(Focused, nullptr);
      if (C.FocusRow < 0) {
        EXPECT_TRUE(Focused->isDefault());
      }
      // The repeats of the Return, or the keypad's Enter, that asked the question.
      const Qt::Key Held = C.Key == Qt::Key_Enter ? Qt::Key_Enter : Qt::Key_Return;
      QKeyEvent Repeat(QEvent::KeyPress, Held, Qt::NoModifier, "\r", true);
      QApplication::sendEvent(Focused, &Repeat);
      QCoreApplication::processEvents();
      EXPECT_EQ(Dlg->ModalResult, mrNone);
      QTest::keyClick(Focused, C.Key);
    });
    EXPECT_EQ(App->ShowMessageDlg("Caption", "Text", mtConfirmation, C.Mask, C.Kind), C.Result);
  }
}

TEST_F(AppFixture, MessageDialogClosedWithoutAButtonGivesCancel) {
  for (std::uint32_t Mask : {3u, 4u, 0u}) {
    SCOPED_TRACE(Mask);
    WhenModal([&](TForm* Dlg) {
      auto B = ButtonsOf(Dlg);
      ASSERT_FALSE(B.empty());
      if (Mask == 0) {
        // One blank button that closes nothing.
        ASSERT_EQ(B.size(), 1u);
        EXPECT_TRUE(B[0]->text().isEmpty());
        QTest::mouseClick(B[0], Qt::LeftButton);
        QTimer::singleShot(0, Dlg, [Dlg] {
          EXPECT_TRUE(Dlg->isVisible());
          Dlg->close();
        });
        return;
      }
      Dlg->close();
    });
    EXPECT_EQ(App->ShowMessageDlg("Caption", "Text", mtError, Mask), mrCancel);
  }
  EXPECT_EQ(App->FormCount, 1);
}

// The error report of a failed command: as wide as the screen of the design
// at most, its text all shown, however long a name it holds.
TEST_F(AppFixture, ErrorReportWrapsALongNameWithinTheScreen) {
  for (int W : {240, 480}) {
    SCOPED_TRACE(W);
    Main->resize(W, 320);
    WhenModal([&](TForm*) {
      QWidget* Box = QApplication::activeModalWidget();
      ASSERT_NE(Box, nullptr);
      EXPECT_LE(Box->width(), W);
      QLabel* Txt = nullptr;
      for (QLabel* L : Box->findChildren<QLabel*>())
        if (L->text() == DamagedMessage) Txt = L;
      ASSERT_NE(Txt, nullptr);
      EXPECT_TRUE(Box->rect().contains(Txt->geometry()));
      ExpectAllDrawn(Txt);
      QTest::keyClick(Box, Qt::Key_Escape);
    });
    ShowErrorReport(nullptr, Title, DamagedMessage);
  }
  // A short message keeps to its own width.
  WhenModal([&](TForm*) {
    QWidget* Box = QApplication::activeModalWidget();
    ASSERT_NE(Box, nullptr);
    EXPECT_LT(Box->width(), 400);
    QTest::keyClick(Box, Qt::Key_Return);
  });
  ShowErrorReport(nullptr, Title, "File not Found.");
}

TEST_F(AppFixture, MessageDialogKindMakesNoDifference) {
  QImage Shots[2];
  for (TMsgDlgType Kind : {mtWarning, mtError}) {
    WhenModal([&](TForm* Dlg) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(Dlg)); // the focus drawn alike
      Shots[Kind] = Dlg->grab().toImage();
      Dlg->close();
    });
    App->ShowMessageDlg("Caption", "Text", Kind, 3);
  }
  EXPECT_FALSE(Shots[0].isNull());
  EXPECT_EQ(Shots[0], Shots[1]);
}

// ------------------------------------------------------------ the stack of windows

TEST_F(AppFixture, ModalStackMovesTheTitleAndGivesTheHooksBack) {
  int Deactivations = 0;
  App->OnDeactivate = [&](QObject*) { ++Deactivations; };
  int OwnActivations = 0;
  TForm Child;
  Child.OnActivate = [&](QObject*) { ++OwnActivations; };
  EXPECT_EQ(Main->windowTitle(), Title);

  bool Checked = false;
  WhenModal([&](TForm* Top) {
    EXPECT_EQ(Top, &Child);
    EXPECT_EQ(App->FormCount, 2);
    EXPECT_EQ(Child.windowTitle(), Title);
    EXPECT_TRUE(Main->windowTitle().isEmpty());
    EXPECT_FALSE(Main->OnActivate);
    EXPECT_FALSE(Main->OnDeactivate);
    EXPECT_EQ(Child.size(), Main->size());
    // A message box above it takes the title in turn.
    WhenModal([&](TForm* Dlg) {
      EXPECT_EQ(App->FormCount, 3);
      EXPECT_EQ(Dlg->windowTitle(), Title);
      EXPECT_TRUE(Child.windowTitle().isEmpty());
      EXPECT_TRUE(Main->windowTitle().isEmpty());
      QTest::mouseClick(ButtonsOf(Dlg)[0], Qt::LeftButton);
    });
    EXPECT_EQ(App->ShowMessageDlg("Q", "Sure?", mtConfirmation, 3), mrYes);
    EXPECT_EQ(App->FormCount, 2);
    EXPECT_EQ(Child.windowTitle(), Title);
    Checked = true;
    Child.ModalResult = mrOk;
  });
  EXPECT_EQ(App->ShowModalForm(&Child), mrOk);
  EXPECT_TRUE(Checked);
  EXPECT_EQ(App->FormCount, 1);
  EXPECT_EQ(Main->windowTitle(), Title);
  EXPECT_EQ(Child.windowTitle(), Title); // a closed modal window keeps it
  EXPECT_FALSE(Child.isVisible());
  EXPECT_TRUE(Main->OnActivate);
  // The child has its own handler back, not a hook.
  int Before = OwnActivations;
  ASSERT_TRUE(Child.OnActivate);
  Child.OnActivate(&Child);
  EXPECT_EQ(OwnActivations, Before + 1);
  QTest::qWait(50);
  EXPECT_EQ(Deactivations, 0);
  EXPECT_TRUE(App->Active);
}

// Where nothing activates the program before a modal window opens, the main
// window still goes to the bottom of the stack first, and the activation that
// comes late changes nothing: the modal window gets its own handlers back and
// can be shown and activated again.
TEST_F(AppFixture, AModalWindowBeforeTheFirstActivationPutsTheMainWindowUnder) {
  FinalizeApp();
  App = new TApp(Title, 0, 0, false);
  ASSERT_EQ(App->FormCount, 0);
  TForm Child;
  int Own = 0;
  Child.OnActivate = [&](QObject*) { ++Own; };
  for (int Show = 0; Show < 2; ++Show) {
    SCOPED_TRACE(Show);
    WhenModal([&](TForm* Top) {
      EXPECT_EQ(Top, &Child);
      EXPECT_EQ(App->FormCount, 2);
      EXPECT_EQ(App->Forms[0].Form, Main.get());
      // The platform's activation, late.
      if (TNotifyEvent E = Application()->OnActivate) E(Application());
      EXPECT_EQ(App->FormCount, 2);
      Child.OnActivate(&Child);
      Child.ModalResult = mrOk;
    });
    EXPECT_EQ(App->ShowModalForm(&Child), mrOk);
    EXPECT_EQ(App->FormCount, 1);
  }
  EXPECT_GE(Own, 2);
  const int Before = Own;
  Child.OnActivate(&Child);
  EXPECT_EQ(Own, Before + 1) << "the child's own handler, not a hook";
}

TEST_F(AppFixture, CloseChecksCanKeepAModalWindowOpen) {
  TForm Child;
  int Queries = 0;
  Child.OnCloseQuery = [&](QObject*, bool& CanClose) {
    ++Queries;
    CanClose = Queries > 1;
  };
  WhenModal([&](TForm*) {
    Child.ModalResult = mrOk;
    QTimer::singleShot(10, [&] {
      EXPECT_TRUE(Child.isVisible());
      EXPECT_EQ(Child.ModalResult, mrNone);
      Child.close(); // the window's own close command
    });
  });
  EXPECT_EQ(App->ShowModalForm(&Child), mrCancel);
  EXPECT_EQ(Queries, 2);
}

// Another program's window taking the focus leaves the program active: it
// leaves the screen only when none of its windows is shown, and comes back
// with the first one shown again.
TEST_F(AppFixture, TheProgramIsInactiveOnlyWhileNoneOfItsWindowsIsShown) {
  int Activations = 0, Deactivations = 0;
  App->OnActivate = [&](QObject* S) {
    EXPECT_EQ(S, App);
    ++Activations;
  };
  App->OnDeactivate = [&](QObject* S) {
    EXPECT_EQ(S, App);
    ++Deactivations;
  };
  ASSERT_TRUE(App->Active);
  EXPECT_EQ(ThreadPriority(), 2);
  EXPECT_EQ(ScreenCursor(), crDefault); // the first activation ends the hourglass
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("ControlPanel\\MotionSensor", true));
  R.WriteInteger("AutoOrientation", 1);
  int Changes = DisplayOrientationChanges();

  QWidget Other; // another program's window
  Other.show();
  Other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
  QCoreApplication::processEvents();
  EXPECT_EQ(Deactivations, 0);
  EXPECT_TRUE(App->Active);
  EXPECT_EQ(ThreadPriority(), 2);

  // A modal window that opens and closes leaves the program on screen too.
  WhenModal([](TForm* Top) { Top->ModalResult = mrOk; });
  TForm Child;
  App->ShowModalForm(&Child);
  QCoreApplication::processEvents();
  EXPECT_EQ(Deactivations, 0);

  Main->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_EQ(Deactivations, 1);
  EXPECT_FALSE(App->Active);
  EXPECT_EQ(ThreadPriority(), 7);
  EXPECT_EQ(R.ReadInteger("AutoOrientation"), 1); // not given back on deactivation

  Main->showNormal();
  Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  QCoreApplication::processEvents();
  EXPECT_EQ(Activations, 1);
  EXPECT_EQ(Deactivations, 1);
  EXPECT_TRUE(App->Active);
  EXPECT_EQ(ThreadPriority(), 2);
  EXPECT_EQ(R.ReadInteger("AutoOrientation"), 0);
  EXPECT_EQ(DisplayOrientationChanges(), Changes + 1);
  EXPECT_EQ(DisplayOrientation(), 0);

  // Hidden counts as minimised; shown again without the focus, the program
  // is back on screen.
  Main->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(Deactivations, 2);
  Other.activateWindow();
  Main->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(Activations, 2);
  EXPECT_TRUE(App->Active);
}

TEST_F(AppFixture, FreeingTheAppTakesTheHooksOff) {
  int Own = 0;
  FinalizeApp();
  Main->OnActivate = [&](QObject*) { ++Own; };
  App = new TApp(Title, 0, 0, false);
  App->AppActivateOnce(Application());
  EXPECT_EQ(Own, 1); // the main window's own handler runs through the hook
  FinalizeApp();
  ASSERT_TRUE(Main->OnActivate);
  Main->OnActivate(Main.get());
  EXPECT_EQ(Own, 2);
  EXPECT_FALSE(Main->OnDeactivate);
}

TEST_F(AppFixture, AFullStackIsRefusedBeforeAnythingChanges) {
  std::vector<std::unique_ptr<TForm>> Open;
  std::function<void()> OpenNext;
  bool Refused = false;
  OpenNext = [&] {
    if (App->FormCount == TApp::MaxForms) {
      TForm Extra;
      EXPECT_THROW(App->ShowModalForm(&Extra), std::length_error);
      EXPECT_EQ(App->FormCount, TApp::MaxForms);
      Refused = true;
      App->TopForm()->ModalResult = mrCancel;
      return;
    }
    Open.push_back(std::make_unique<TForm>());
    TForm* F = Open.back().get();
    QTimer::singleShot(0, OpenNext);
    App->ShowModalForm(F);
    if (TForm* T = App->TopForm(); T != Main.get()) T->ModalResult = mrCancel;
  };
  OpenNext();
  EXPECT_TRUE(Refused);
  EXPECT_EQ(App->FormCount, 1);
  EXPECT_EQ(Main->windowTitle(), Title);
}

TEST_F(AppFixture, AnExceptionOfAHandlerIsReportedAndTheProgramGoesOn) {
  EXPECT_TRUE(Application()->CaptureExceptions);
  QString Reported;
  Application()->OnException = [&](const std::exception& E) { Reported = E.what(); };
  QTimer::singleShot(0, [] { throw std::runtime_error("Stream read error"); });
  QTest::qWait(20);
  EXPECT_EQ(Reported, "Stream read error");
  bool Later = false;
  QTimer::singleShot(0, [&] { Later = true; });
  QTest::qWait(20);
  EXPECT_TRUE(Later);
  Application()->OnException = nullptr;
}

// ------------------------------------------------------------ device services

TEST_F(AppFixture, VibrationSwitchesTheLastLed) {
  SetNLedCount(3);
  int Before = NLedChanges();
  App->Vibrate(0);
  EXPECT_EQ(NLedChanges(), Before + 2);
  EXPECT_EQ(NLedLastOn().Index, 2);
  EXPECT_EQ(NLedLastOff().Index, 2);
  EXPECT_EQ(NLedState(2), 0);

  auto Start = std::chrono::steady_clock::now();
  App->Vibrate(250);
  auto Held = std::chrono::steady_clock::now() - Start;
  EXPECT_GE(Held, std::chrono::milliseconds(250));
  EXPECT_GE(NLedLastOff().Time - NLedLastOn().Time, std::chrono::milliseconds(250));
  EXPECT_EQ(NLedState(2), 0);

  SetNLedCount(0); // no LED: the calls go nowhere
  Before = NLedChanges();
  App->Vibrate(0);
  EXPECT_EQ(NLedChanges(), Before);
}

TEST_F(AppFixture, KeepAwakeAndInputPanelDoNotFailWithoutADesktop) {
  App->KeepAwake();
  EXPECT_TRUE(App->ShowInputPanel(1));
  EXPECT_TRUE(App->ShowInputPanel(0));
}

// ------------------------------------------------------------ registry and display

TEST(AppRegistry, OrientationValuesAreHeldAndGivenBack) {
  struct TCase {
    bool HasAuto;
    int Auto;
    bool HasAngle;
    int Angle;
    int SavedAuto, SavedAngle;
    int ChangesAtStart; // display changes made by construction
    int RestoredCode;   // -1: the end changes nothing
  } Cases[] = {
      {true, 1, true, 0, 1, 0, 0, -1},   {false, 0, true, 0, -1, 0, 0, -1},
      {true, 1, false, 0, 1, -1, 1, -1}, {false, 0, false, 0, -1, -1, 1, -1},
      {true, 0, true, 90, 0, 90, 1, 1},  {true, 1, true, 270, 1, 270, 1, 3},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.HasAuto << C.HasAngle << " angle " << C.Angle);
    RegistryClear();
    ResetDisplayOrientation();
    TRegistry User, Machine;
    ASSERT_TRUE(User.OpenKey("ControlPanel\\MotionSensor", true));
    if (C.HasAuto) User.WriteInteger("AutoOrientation", C.Auto);
    Machine.RootKey = TRootKey::LocalMachine;
    ASSERT_TRUE(Machine.OpenKey("System\\GDI\\Rotation", true));
    if (C.HasAngle) Machine.WriteInteger("Angle", C.Angle);

    auto* A = new TApp(Title, 0, 0, false);
    EXPECT_EQ(A->SavedAutoOrientation, C.SavedAuto);
    EXPECT_EQ(A->SavedAngle, C.SavedAngle);
    EXPECT_EQ(User.ValueExists("AutoOrientation"), C.HasAuto); // never created
    if (C.HasAuto) {
      EXPECT_EQ(User.ReadInteger("AutoOrientation"), 0);
    }
    EXPECT_EQ(DisplayOrientationChanges(), C.ChangesAtStart);
    EXPECT_EQ(DisplayOrientation(), 0);
    EXPECT_FALSE(A->Active);
    EXPECT_EQ(ScreenCursor(), crHourGlass);
    delete A;
    EXPECT_EQ(User.ValueExists("AutoOrientation"), C.HasAuto);
    if (C.HasAuto) {
      EXPECT_EQ(User.ReadInteger("AutoOrientation"), C.Auto);
    }
    EXPECT_EQ(DisplayOrientationChanges(), C.ChangesAtStart + (C.RestoredCode >= 0 ? 1 : 0));
    if (C.RestoredCode >= 0) {
      EXPECT_EQ(DisplayOrientation(), C.RestoredCode);
    }
  }
}

TEST(AppRegistry, MissingKeysReadNothingAndWriteNothing) {
  RegistryClear();
  auto* A = new TApp(Title, 0, 0, false);
  EXPECT_EQ(A->SavedAutoOrientation, -1);
  EXPECT_EQ(A->SavedAngle, -1);
  delete A;
  TRegistry R;
  EXPECT_FALSE(R.OpenKey("ControlPanel\\MotionSensor", false));
}

TEST(AppRegistry, AValueThatIsNotANumberStopsTheStart) {
  RegistryClear();
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("ControlPanel\\MotionSensor", true));
  R.WriteString("AutoOrientation", "sideways");
  EXPECT_THROW(TApp(Title, 0, 0, false), ERegistryException);
  EXPECT_TRUE(R.ValueExists("AutoOrientation"));
  EXPECT_THROW(R.ReadInteger("AutoOrientation"), ERegistryException); // left as it was
  EXPECT_EQ(ScreenCursor(), crDefault);

  R.WriteInteger("AutoOrientation", 1);
  TRegistry M;
  M.RootKey = TRootKey::LocalMachine;
  ASSERT_TRUE(M.OpenKey("System\\GDI\\Rotation", true));
  M.WriteString("Angle", "up");
  EXPECT_THROW(TApp(Title, 0, 0, false), ERegistryException);
  EXPECT_EQ(R.ReadInteger("AutoOrientation"), 1); // given back
}

TEST(AppRegistry, FileBackedStoreSurvivesAndSkipsDamage) {
  QString Dir =
      QDir::tempPath() + "/tonaria-reg-" + QString::number(QCoreApplication::applicationPid());
  QDir().mkpath(Dir);
  std::string File = (Dir + "/registry.txt").toStdString();
  RegistrySetFileName(File);
  {
    TRegistry R;
    ASSERT_TRUE(R.OpenKey("ControlPanel\\MotionSensor", true));
    R.WriteInteger("AutoOrientation", 7);
    R.WriteString("Name", "tab\there"); // not representable in the file: kept in memory only
  }
  {
    QFile F(QString::fromStdString(File));
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write("garbage line\nHKEY_CURRENT_USER\\x\tv\tdword\t99999999999\n\t\t\t\n");
  }
  RegistrySetFileName(File);
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("controlpanel\\motionsensor", false));
  EXPECT_EQ(R.ReadInteger("autoorientation"), 7);
  EXPECT_FALSE(R.ValueExists("Name"));
  EXPECT_FALSE(R.OpenKey("x", false));
  TRegistry ReadOnly(KEY_READ);
  ASSERT_TRUE(ReadOnly.OpenKey("ControlPanel\\MotionSensor", false));
  EXPECT_THROW(ReadOnly.WriteInteger("AutoOrientation", 1), ERegistryException);
  RegistrySetFileName("");
  QDir(Dir).removeRecursively();
}

// ------------------------------------------------------------ one running copy

TEST(AppInstance, SecondStartBringsTheFirstForwardAndEnds) {
  for (const char* Mode : {"visible", "hidden"}) {
    SCOPED_TRACE(Mode);
    // As short as the program's own title, so that the test runs wherever
    // the program's channel can be made.
    const QString T = QStringLiteral("t%1%2").arg(QCoreApplication::applicationPid()).arg(Mode[0]);
    if (TInstanceChannel::SocketPath(T).toUtf8().size() >= int(sizeof(sockaddr_un::sun_path)))
      GTEST_SKIP() << "the temporary folder " << QDir::tempPath().toStdString()
                   << " leaves no room for a socket's path of at most 107 bytes";
    QProcess First;
    First.setProcessChannelMode(QProcess::MergedChannels);
    First.start(QStringLiteral(TONARIA_INSTANCE_HELPER), {T, QString::fromLatin1(Mode)});
    QByteArray Out;
    for (int I = 0; I < 100 && !Out.contains("ready"); ++I) {
      First.waitForReadyRead(100);
      Out += First.readAll();
    }
    ASSERT_TRUE(Out.contains("ready")) << Out.constData();

    QProcess Second;
    Second.start(QStringLiteral(TONARIA_INSTANCE_HELPER), {T, QString::fromLatin1(Mode)});
    ASSERT_TRUE(Second.waitForFinished(15000));
    EXPECT_EQ(Second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Second.exitCode(), 0);
    QByteArray SecondOut = Second.readAllStandardOutput();
    EXPECT_FALSE(SecondOut.contains("window")) << SecondOut.constData();
    // One line tells a start from a terminal where the program went; Qt's
    // own notes about the environment are no lines of ours.
    QList<QByteArray> Said;
    for (const QByteArray& Line : Second.readAllStandardError().split('\n'))
      if (!Line.isEmpty() && !Line.startsWith("QStandardPaths:")) Said << Line;
    // It names the program, not the window title the copies find each other by.
    EXPECT_EQ(Said, QList<QByteArray>{"Tonaria is running already: its window was brought "
                                      "forward."});

    QByteArray Expect = std::string(Mode) == "visible" ? "activated" : "shown untitled";
    for (int I = 0; I < 50 && !Out.contains(Expect); ++I) {
      First.waitForReadyRead(100);
      Out += First.readAll();
    }
    EXPECT_TRUE(Out.contains(Expect)) << Out.constData();
    First.write("quit\n");
    if (!First.waitForFinished(5000)) First.kill();
    First.waitForFinished(2000);
  }
}
