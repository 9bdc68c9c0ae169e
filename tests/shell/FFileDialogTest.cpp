#include "shell/FFileDialog.h"
#include "platform/Device.h"
#include "platform/DevicePath.h"
#include "routines/ListFiles.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "tests/shell/ModalWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <climits>
#include <filesystem>
#include <fstream>

using namespace tonaria;
namespace fs = std::filesystem;

namespace {

const QString Title = QStringLiteral("bellwyn");

// Runs one step every 20 ms, each in its own pass of whatever modal loop is
// running, so that the close checks of one step are done before the next.
class TScript {
public:
  explicit TScript(std::vector<std::function<void()>> Steps) : FSteps(std::move(Steps)) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (FNext >= FSteps.size()) {
        FTimer.stop();
        return;
      }
      FSteps[FNext++]();
    });
    FTimer.start();
  }
  bool Done() const { return FNext >= FSteps.size(); }

private:
  std::vector<std::function<void()>> FSteps;
  std::size_t FNext = 0;
  QTimer FTimer;
};

std::vector<std::string> Names(TfrmFileDialog& D) {
  std::vector<std::string> R;
  for (int I = 0; I < D.lsbFile->Count(); ++I)
    R.push_back(D.lsbFile->Items()[I]);
  return R;
}

// The message box on top: its caption and text labels, and a press on the
// button with the given caption.
struct TMessage {
  QString Caption, Text;
};
TMessage Answer(const QString& Button) {
  TMessage M;
  TForm* Top = App->TopForm();
  auto Labels = Top->findChildren<QLabel*>();
  if (Labels.size() == 2) {
    bool FirstIsCaption = Labels[0]->font().bold();
    M.Caption = Labels[FirstIsCaption ? 0 : 1]->text();
    M.Text = Labels[FirstIsCaption ? 1 : 0]->text();
  }
  for (QPushButton* B : Top->findChildren<QPushButton*>())
    if (B->text() == Button) QTest::mouseClick(B, Qt::LeftButton);
  return M;
}

class FileDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ProgramFileName = Dir + "\\tonaria";
    FileDialogVibrateMs = [] { return 20; };
    App = new TApp(Title, 0, 0, false);
    Main = std::make_unique<TForm>();
    Main->resize(240, 375);
    Application()->MainForm = Main.get();
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
    if (App->FormCount == 0) App->AppActivateOnce(Application());
  }
  void TearDown() override {
    FinalizeApp();
    Main.reset();
  }
  void MakeFolder(const std::string& Rel) { fs::create_directories(Native + "/" + Rel); }
  void MakeFile(const std::string& Rel, const std::string& Body = "x") {
    std::ofstream(Native + "/" + Rel) << Body;
  }
  // The order in which the folder search gives these files.
  std::vector<std::string> SearchOrder(const std::string& Mask) {
    TStringList L;
    ListFiles(Dir, MakeFilter(Mask, -1, "", -1), L, lfFiles, 0);
    std::vector<std::string> R;
    for (int I = 0; I < L.Count(); ++I)
      R.push_back(L[I]);
    return R;
  }
  // A tap on the list: pen down on one row, up on another.
  static void Tap(TfrmFileDialog& D, int DownRow, int UpRow) {
    QWidget* V = D.lsbFile->viewport();
    QTest::mousePress(V, Qt::LeftButton, {}, D.lsbFile->ItemRect(DownRow).center());
    QTest::mouseRelease(V, Qt::LeftButton, {}, D.lsbFile->ItemRect(UpRow).center());
  }
  test::TTempFolder Folder{"fd"};
  std::string Native = Folder.Native, Dir = Folder.Device();
  std::unique_ptr<TForm> Main;
};

} // namespace

TEST_F(FileDialogTest, FoldersSortedFirstThenFilesInSearchOrder) {
  for (const char* F : {"b", "A", "c"})
    MakeFolder(F);
  for (const char* F : {"z.wav", "a.wav", "skip.mid"})
    MakeFile(F);
  TfrmFileDialog D(Main.get(), fdOpen, "Wave file (*.wav)|*.wav", "Open wave", false);
  EXPECT_EQ(D.Folder(), Dir);
  EXPECT_EQ(D.Mask(), "*.wav");
  EXPECT_EQ(D.lblCaption->text(), " Open wave");
  D.LoadFolder(D.Folder(), D.Mask());
  std::vector<std::string> Expect{"A", "b", "c"};
  for (const std::string& F : SearchOrder("*.wav"))
    Expect.push_back(F);
  ASSERT_EQ(Expect.size(), 5u);
  EXPECT_EQ(Names(D), Expect);
  EXPECT_EQ(D.lsbFile->ItemIndex(), 0);
  EXPECT_EQ(D.edtFileName->text(), "");
  EXPECT_EQ(D.lblRoot->text().toStdString(), Native); // as the user names it, with '/'

  EXPECT_TRUE(D.lsbFile->isVisibleTo(&D));
  EXPECT_TRUE(D.lsbFile->OnDrawItem);
}

TEST_F(FileDialogTest, WithoutFoldersTheFirstFileIsNamed) {
  MakeFile("one.wav");
  MakeFile("two.wav");
  TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
  EXPECT_EQ(D.Mask(), "*.*;*"); // the design's filter
  EXPECT_EQ(D.lblCaption->text(), "-");
  D.LoadFolder(Dir, D.Mask());
  ASSERT_EQ(D.lsbFile->Count(), 2);
  EXPECT_EQ(D.edtFileName->text().toStdString(), SearchOrder("*")[0]);
}

// The folder line shortens a long folder in its middle to its label's
// width, in any font, and shows more of it as the window widens.
TEST_F(FileDialogTest, FolderLineShortensInTheMiddleToItsWidth) {
  const QString Head = "/" + QString(50, 'a'), Tail = QString(50, 'z');
  const std::string Long = NativeToDevice((Head + "/" + Tail).toStdString());
  for (int Points : {6, 8, 16}) {
    SCOPED_TRACE(Points);
    TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
    D.show();
    QFont F = D.font();
    F.setPointSize(Points);
    D.setFont(F);
    D.edtFileName->setText("kept");
    D.LoadFolder("\\short", "*");
    EXPECT_EQ(D.lblRoot->text(), "/short");
    EXPECT_EQ(D.lsbFile->Count(), 0); // no such folder: an empty list
    EXPECT_EQ(D.edtFileName->text(), "kept");
    D.LoadFolder(Long, "*");
    const QString Shown = D.lblRoot->text();
    EXPECT_LE(D.lblRoot->fontMetrics().horizontalAdvance(Shown), D.lblRoot->contentsRect().width());
    EXPECT_TRUE(Shown.startsWith("/aaa")) << Shown.toStdString();
    EXPECT_TRUE(Shown.endsWith("zzz")) << Shown.toStdString();
    EXPECT_TRUE(Shown.contains(QChar(0x2026)));
    D.resize(3000, 375);
    EXPECT_EQ(D.lblRoot->text(), Head + "/" + Tail);
  }
}

TEST_F(FileDialogTest, FileNameTakesTheFilterExtension) {
  struct TCase {
    const char* Filter;
    int Entry;
    const char* Typed;
    const char* Name;
  } Cases[] = {
      {"Music (*.Music)|*.Music|Wave file (*.wav)|*.wav", 1, "song", "song.wav"},
      {"Wave file (*.wav)|*.wav", 0, "song.mid", "song.mid"},
      {"All Files|*.*;*", 0, "song", "song"},
      {"Wave file (*.wav)|*.wav", 0, "sub\\song", "sub\\song.wav"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Typed);
    TfrmFileDialog D(Main.get(), fdSave, C.Filter, "Save", false);
    D.cmbMask->setCurrentIndex(C.Entry);
    D.edtFileName->setText(C.Typed);
    EXPECT_EQ(D.FileName(), Dir + "\\" + C.Name);
    EXPECT_EQ(D.edtFileName->text().toStdString(), DeviceToNative(C.Name));
  }
}

TEST_F(FileDialogTest, SaveAsksBeforeOverwritingAndVibratesOnOk) {
  MakeFile("song.wav");
  TfrmFileDialog D(Main.get(), fdSave, "Wave file (*.wav)|*.wav", "Save", false);
  TMessage Asked;
  int LedChanges = NLedChanges();
  TScript Script({
      [&] { D.edtFileName->setText("song"); },
      [&] { D.actOk->trigger(); },
      [&] { Asked = Answer("&No"); },
      [&] {
        EXPECT_TRUE(D.isVisible());
        EXPECT_EQ(NLedChanges(), LedChanges); // no vibration yet
        D.MenuItem1->trigger();               // the soft key runs actOk
      },
      [&] { Answer("&Yes"); },
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Asked.Caption, "Warning");
  EXPECT_EQ(Asked.Text, "File Exists! Overwrite?");
  EXPECT_EQ(D.FileName(), Dir + "\\song.wav");
  EXPECT_EQ(NLedChanges(), LedChanges + 2);
  EXPECT_GE(NLedLastOff().Time - NLedLastOn().Time, std::chrono::milliseconds(20));

  // A new name saves without a question.
  TScript Again({[&] { D.edtFileName->setText("new"); }, [&] { D.actOk->trigger(); }});
  EXPECT_TRUE(D.Execute());
  EXPECT_EQ(D.FileName(), Dir + "\\new.wav");
}

TEST_F(FileDialogTest, OpenNeedsAnExistingFile) {
  MakeFile("there.txt");
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  TMessage Told;
  TScript Script({
      [&] { D.edtFileName->setText("  missing.txt "); },
      [&] { D.actOk->trigger(); },
      [&] { Told = Answer("&OK"); },
      [&] {
        EXPECT_TRUE(D.isVisible());
        EXPECT_EQ(D.edtFileName->text(), "missing.txt"); // trimmed
        D.edtFileName->setText("there.txt");
        D.actOk->trigger();
      },
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_EQ(Told.Caption, "Error");
  EXPECT_EQ(Told.Text, "File not Found.");
  EXPECT_EQ(D.FileName(), Dir + "\\there.txt");
}

TEST_F(FileDialogTest, CancelTheCloseCommandAndEscapeGiveFalse) {
  MakeFile("there.txt");
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  int LedChanges = NLedChanges();
  TScript Cancel({[&] { D.MenuItem2->trigger(); }});
  EXPECT_FALSE(D.Execute());
  TScript Close({[&] { D.close(); }});
  EXPECT_FALSE(D.Execute());
  for (QWidget* Focus : std::initializer_list<QWidget*>{D.lsbFile, D.edtFileName}) {
    TScript Escape({[&] { QTest::keyClick(Focus, Qt::Key_Escape); }});
    EXPECT_FALSE(D.Execute()) << Focus->objectName().toStdString();
  }
  EXPECT_EQ(NLedChanges(), LedChanges);
}

// Holding Return in the name field of Save As asks once; the key's repeats
// answer nothing, and a fresh Return answers No.
TEST_F(FileDialogTest, HoldingReturnNeverOverwrites) {
  MakeFile("song.txt", "old");
  TfrmFileDialog D(Main.get(), fdSave, "Text (*.txt)|*.txt", "Save As", false);
  TForm* Question = nullptr;
  TScript Script({
      [&] {
        D.edtFileName->setText("song.txt");
        QTest::keyPress(D.edtFileName, Qt::Key_Return);
      },
      [&] {
        Question = App->TopForm();
        ASSERT_NE(Question, &D);
        QWidget* Focus = Question->focusWidget();
        ASSERT_NE(Focus, nullptr);
        for (int I = 0; I < 5; ++I) {
          QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
          QApplication::sendEvent(Focus, &Repeat);
        }
      },
      [&] {
        EXPECT_EQ(App->TopForm(), Question);
        // Let go, then a fresh press.
        QTest::keyRelease(Question->focusWidget(), Qt::Key_Return);
        QTest::keyClick(Question->focusWidget(), Qt::Key_Return);
      },
      [&] {
        EXPECT_EQ(App->TopForm(), &D);
        D.actCancel->trigger();
      },
  });
  EXPECT_FALSE(D.Execute());
  EXPECT_TRUE(Script.Done());
}

// A key held down answers a question once at most, and opens one once per
// press: after No its repeats in the name field ask nothing, and only a
// fresh press asks again.
TEST_F(FileDialogTest, AHeldReturnAsksOncePerPress) {
  MakeFile("song.txt", "old");
  TfrmFileDialog D(Main.get(), fdSave, "Text (*.txt)|*.txt", "Save As", false);
  // The desktop's repeats: flagged ones with their releases, and plain pairs
  // of a release and a press at the same moment (the flag could not be told
  // in time).
  quint64 Time = 1000;
  auto Repeat = [&Time](QWidget* W, int Times) {
    for (int I = 0; I < Times; ++I) {
      QKeyEvent Up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", false);
      Up.setTimestamp(++Time);
      QApplication::sendEvent(W, &Up);
      QKeyEvent Down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", false);
      Down.setTimestamp(Time);
      QApplication::sendEvent(W, &Down);
      QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
      QApplication::sendEvent(W, &Press);
      QKeyEvent Release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", true);
      QApplication::sendEvent(W, &Release);
    }
  };
  int Asked = 0;
  TForm* Question = nullptr;
  TScript Script({
      [&] { QTest::keyPress(D.edtFileName, Qt::Key_Return); },
      [&] {
        Question = App->TopForm();
        ASSERT_NE(Question, &D);
        ++Asked;
        Repeat(Question->focusWidget(), 5);
      },
      [&] {
        ASSERT_EQ(App->TopForm(), Question) << "a repeat answered the question";
        Answer("&No"); // Return still held
      },
      [&] {
        ASSERT_EQ(App->TopForm(), &D);
        Repeat(D.edtFileName, 5);
      },
      [&] {
        if (App->TopForm() != &D) {
          ++Asked;
          Answer("&No");
        }
      },
      [&] {
        QTest::keyRelease(D.edtFileName, Qt::Key_Return);
        QTest::keyPress(D.edtFileName, Qt::Key_Return);
      },
      [&] {
        if (App->TopForm() != &D) ++Asked;
        Answer("&Yes");
      },
  });
  EXPECT_TRUE(D.Execute("song"));
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Asked, 2);
  EXPECT_TRUE(D.Overwrites());
  EXPECT_EQ(D.FileName(), Dir + "\\song.txt");
}

// A save browser starts with the name of what is saved, the focus in the
// name field and nothing of the list in it; typing in the list reaches the
// field too. An open browser still proposes the folder's first file.
TEST_F(FileDialogTest, SaveBrowsersStartWithTheNameBeingSaved) {
  MakeFile("aaa.txt");
  TfrmFileDialog Save(Main.get(), fdSave, "Text (*.txt)|*.txt", "Save As", false);
  QString Shown;
  bool NameFocused = false;
  int Selected = 9;
  TScript Script({[&] {
    Shown = Save.edtFileName->text();
    NameFocused = Save.focusWidget() == Save.edtFileName;
    Selected = Save.lsbFile->ItemIndex();
    Save.actOk->trigger();
  }});
  EXPECT_TRUE(Save.Execute("tune"));
  EXPECT_EQ(Shown, "tune");
  EXPECT_TRUE(NameFocused);
  EXPECT_EQ(Selected, -1);
  EXPECT_FALSE(Save.Overwrites());
  EXPECT_EQ(Save.FileName(), Dir + "\\tune.txt");

  // Walking into a folder, by key or by a tap on its row, keeps the name
  // being saved, typed or proposed.
  MakeFolder("sub");
  for (const bool ByTap : {false, true})
    for (const bool Typed : {false, true}) {
      SCOPED_TRACE(std::string(ByTap ? "a tap" : "Right") + (Typed ? ", typed" : ", proposed"));
      Save.LoadFolder(Dir, Save.Mask());
      TScript Walk({
          [&] {
            if (Typed) Save.edtFileName->setText("mine");
            if (ByTap) {
              Tap(Save, 0, 0); // "sub"
            } else {
              Save.lsbFile->SetItemIndex(0);
              QTest::keyClick(Save.lsbFile, Qt::Key_Right);
            }
          },
          [&] {
            Shown = Save.edtFileName->text();
            EXPECT_EQ(Save.Folder(), Dir + "\\sub");
            Save.actOk->trigger();
          },
      });
      EXPECT_TRUE(Save.Execute("tune"));
      EXPECT_EQ(Shown, Typed ? "mine" : "tune");
      EXPECT_EQ(Save.FileName(), Dir + (Typed ? "\\sub\\mine.txt" : "\\sub\\tune.txt"));
    }

  TfrmFileDialog Open(Main.get(), fdOpen, "Text (*.txt)|*.txt", "Open", false);
  TScript Typed({[&] {
    Shown = Open.edtFileName->text();
    QTest::keyClicks(Open.lsbFile, "bb");
    Open.actCancel->trigger();
  }});
  EXPECT_FALSE(Open.Execute());
  EXPECT_EQ(Shown, ""); // "sub" is selected
  EXPECT_EQ(Open.edtFileName->text(), "bb");
}

// A browser of the user's own files starts in the home folder, or in the
// program's where there is none; one of the shipped files in the program's.
TEST_F(FileDialogTest, StartsInTheHomeFolderOrTheProgramsFolder) {
  MakeFolder("home");
  const std::string Home = Native + "/home", Gone = Native + "/gone";
  const struct {
    const char* What;
    const char* Home; // nullptr: unset
    TFileDialogStart Start;
    std::string Folder;
  } Cases[] = {
      {"a home", Home.c_str(), dsHomeFolder, Dir + "\\home"},
      {"no home", nullptr, dsHomeFolder, Dir},
      {"a home that is gone", Gone.c_str(), dsHomeFolder, Dir},
      {"shipped files", Home.c_str(), dsProgramFolder, Dir},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    test::TEnvironmentVariable Variable("HOME", C.Home);
    TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false, C.Start);
    EXPECT_EQ(D.Folder(), C.Folder);
  }
}

// A proposed name names one file in the folder shown: what the device paths
// read as a separator or as the end of a drive name becomes "_".
TEST_F(FileDialogTest, ProposedNamesHoldNoSeparatorNorDrive) {
  const struct {
    const char* Name;
    const char* Proposed;
  } Cases[] = {
      {"Intro: Theme", "Intro_ Theme"},
      {"AC/DC\\Live", "AC_DC_Live"},
      {"C:\\", "C__"},
      {"  Lead \t", "Lead"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Proposed = ProposedFileName(C.Name);
    EXPECT_EQ(Proposed, C.Proposed);
    const std::string File = JoinWith(Dir, Proposed, '\\');
    EXPECT_EQ(PathName(File, psDevice), Proposed);
    EXPECT_EQ(PathDir(File, psDevice), Dir);
  }
}

// In an empty folder, what the user types with the browser just opened is
// the name saved, whichever control has the focus.
TEST_F(FileDialogTest, TypedTextInAnEmptyFolderIsSaved) {
  MakeFolder("empty");
  for (bool InList : {false, true}) {
    SCOPED_TRACE(InList ? "typed in the list" : "typed where the focus is");
    TfrmFileDialog D(Main.get(), fdSave, "Music file (*.Music)|*.Music", "Save Music", false);
    D.LoadFolder(Dir + "\\empty", D.Mask());
    TScript Script({[&] {
      QWidget* To = InList ? static_cast<QWidget*>(D.lsbFile) : D.focusWidget();
      ASSERT_NE(To, nullptr);
      QTest::keyClicks(To, "song1");
      QTest::keyClick(InList ? static_cast<QWidget*>(D.edtFileName) : To, Qt::Key_Return);
    }});
    EXPECT_TRUE(D.Execute(""));
    EXPECT_TRUE(Script.Done());
    EXPECT_EQ(D.FileName(), Dir + "\\empty\\song1.Music");
  }
}

// The second click of a double click never acts on what came to lie under
// the pointer when its first click entered a folder; a second tap that is no
// part of a double click still opens.
TEST_F(FileDialogTest, ADoubleClickOnAFolderEntersItOnly) {
  MakeFolder("f");
  MakeFile("f/one.txt");
  MakeFile("f/two.txt");
  const int Interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  const auto Send = test::SendMouseAt;
  struct TCase {
    const char* What;
    std::vector<QEvent::Type> Second; // before its release
    int Row, After;
    bool Opens;
  } Cases[] = {
      {"the desktop's double click", {QEvent::MouseButtonDblClick}, 0, 0, false},
      {"a press within the interval", {QEvent::MouseButtonPress}, 0, Interval - 1, false},
      {"a press and its double click",
       {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick},
       0,
       Interval / 2,
       false},
      {"a press after the interval", {QEvent::MouseButtonPress}, 0, Interval + 1, true},
      {"a press elsewhere", {QEvent::MouseButtonPress}, 1, Interval / 2, true},
  };
  quint64 Time = 1000000;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
    D.resize(240, 375);
    D.show();
    D.LoadFolder(Dir, "*");
    QWidget* V = D.lsbFile->viewport();
    const QPoint First = D.lsbFile->ItemRect(0).center();
    Time += 10000;
    Send(V, QEvent::MouseButtonPress, First, Time);
    Send(V, QEvent::MouseButtonRelease, First, Time + 1);
    ASSERT_EQ(D.Folder(), Dir + "\\f");
    const std::string Under = D.lsbFile->Items()[C.Row];
    const QPoint At = D.lsbFile->ItemRect(C.Row).center();
    for (QEvent::Type T : C.Second)
      Send(V, T, At, Time + static_cast<quint64>(C.After));
    Send(V, QEvent::MouseButtonRelease, At, Time + static_cast<quint64>(C.After) + 1);
    EXPECT_EQ(D.ModalResult, C.Opens ? mrOk : mrNone);
    EXPECT_EQ(D.lsbFile->ItemIndex(), C.Opens ? C.Row : 0);
    if (C.Opens) {
      EXPECT_EQ(D.FileName(), Dir + "\\f\\" + Under);
    }
  }
}

// No name is cut: the field takes a path as long as the system allows, a
// longer one is refused with a message, and the list shows every file there.
TEST_F(FileDialogTest, LongPathsAreTakenWholeOrRefused) {
  // A deep folder: 300 characters down to its file.
  std::string Deep;
  while (Native.size() + Deep.size() + 41 <= 250)
    Deep += "/" + std::string(40, 'd');
  MakeFolder(Deep.substr(1));
  const std::string Name = std::string(300 - Native.size() - Deep.size() - 1 - 4, 'n') + ".txt";
  const std::string Path = Native + Deep + "/" + Name;
  ASSERT_EQ(Path.size(), 300u);
  MakeFile(Deep.substr(1) + "/" + Name);
  const std::string Long240 = std::string(236, 'L') + ".wav";
  MakeFile(Deep.substr(1) + "/" + Long240);
  MakeFile(Deep.substr(1) + "/short.mid");

  TfrmFileDialog Lister(Main.get(), fdOpen, "Wave file (*.wav)|*.wav", "Open", false);
  Lister.LoadFolder(NativeToDevice(Native + Deep), Lister.Mask());
  EXPECT_EQ(Names(Lister), std::vector<std::string>{Long240}); // filtered on the whole name

  // A path of Size bytes in components of at most 200, with the filter's
  // extension so that none is added.
  auto OfSize = [&](std::size_t Size) {
    std::string P = Native;
    while (P.size() + 201 < Size)
      P += "/" + std::string(200, 'p');
    return P + "/" + std::string(Size - P.size() - 5, 'q') + ".txt";
  };
  struct TCase {
    TFileDialogMode Mode;
    std::string Typed;
    bool Taken;
  } Cases[] = {
      {fdOpen, Path, true},
      {fdSave, Native + Deep + "/new-" + Name, true},
      {fdSave, OfSize(PATH_MAX - 1), true},
      {fdSave, OfSize(PATH_MAX), false},
      {fdSave, Native + "/" + std::string(NAME_MAX - 4, 'x') + ".txt", true},
      {fdSave, Native + "/" + std::string(NAME_MAX - 3, 'x') + ".txt", false},
      {fdSave, Native + "/" + std::string(NAME_MAX, 'd') + "/a.txt", true},
      {fdSave, Native + "/" + std::string(NAME_MAX + 1, 'd') + "/a.txt", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Typed.size());
    TfrmFileDialog D(Main.get(), C.Mode, "Text (*.txt)|*.txt", "Choose", false);
    TMessage Told;
    TScript Script({
        [&] {
          D.edtFileName->setText(QString::fromStdString(C.Typed));
          D.actOk->trigger();
        },
        [&] { Told = Answer("&OK"); }, // only when the window stayed with a message
        [&] { D.actCancel->trigger(); },
    });
    EXPECT_EQ(D.Execute(), C.Taken);
    EXPECT_EQ(Told.Text, C.Taken ? "" : "File name too long.");
    if (C.Taken) {
      EXPECT_EQ(D.FileName(), NativeToDevice(C.Typed));
    }
  }
}

TEST_F(FileDialogTest, TypedMaskStaysInForceForTheNextUse) {
  MakeFile("a.mid");
  MakeFile("b.wav");
  MakeFile("c.mid");
  TfrmFileDialog D(Main.get(), fdOpen, "Wave file (*.wav)|*.wav", "Open", false);
  std::vector<std::string> Shown;
  TScript Script({
      [&] { EXPECT_EQ(Names(D), std::vector<std::string>{"b.wav"}); },
      [&] {
        D.edtFileName->setText("*.mid");
        D.actOk->trigger();
      },
      [&] {
        Shown = Names(D);
        EXPECT_EQ(D.cmbMask->currentText(), "Wave file (*.wav)");
        D.actCancel->trigger();
      },
  });
  EXPECT_FALSE(D.Execute());
  EXPECT_EQ(Shown, SearchOrder("*.mid"));
  EXPECT_EQ(D.Mask(), "*.mid");
  TScript Next({[&] {
    Shown = Names(D);
    D.actCancel->trigger();
  }});
  EXPECT_FALSE(D.Execute());
  EXPECT_EQ(Shown, SearchOrder("*.mid"));
  // Choosing a filter entry brings its mask back.
  D.cmbMask->setCurrentIndex(0);
  D.cmbMaskSelect();
  EXPECT_EQ(Names(D), std::vector<std::string>{"b.wav"});
}

TEST_F(FileDialogTest, OkEntersTypedAndSelectedFolders) {
  MakeFolder("sub/inner");
  MakeFile("sub/x.wav");
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  TScript Script({
      [&] {
        // The bare name of a sub-folder goes in through the "/"-joined path.
        D.edtFileName->setText("sub");
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Dir + "\\sub");
        EXPECT_EQ(D.lblRoot->text().toStdString().find("/sub") != std::string::npos, true);
        EXPECT_EQ(Names(D)[0], "inner");
        // An empty field with a folder selected enters that folder.
        D.edtFileName->setText("");
        D.lsbFile->SetItemIndex(0);
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Dir + "\\sub\\inner");
        EXPECT_TRUE(D.isVisible());
        // A full folder path typed is taken as it stands.
        D.edtFileName->setText(QString::fromStdString(Dir + "\\sub"));
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Dir + "\\sub");
        // An empty field with a file selected accepts that file.
        D.lsbFile->SetItemIndex(1);
        D.edtFileName->setText("");
        D.actOk->trigger();
      },
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_EQ(D.FileName(), Dir + "\\sub\\x.wav");
}

// File names are byte strings: the name field shows them decoded, and a name
// the user leaves alone goes back to the file system with its own bytes.
TEST_F(FileDialogTest, NamesKeepTheirBytesAndShowDecoded) {
  struct TCase {
    const char* Bytes;
    const char16_t* Shown;
  } Cases[] = {
      {"caf\xe9.txt", u"caf\u00e9.txt"},           // Latin-1
      {"caf\xc3\xa9.txt", u"caf\u00e9.txt"},       // UTF-8
      {"\xf0\x9f\x8e\xb9.mid", u"\U0001F3B9.mid"}, // four bytes
      {"\xc0\xaf.x", u"\u00c0\u00af.x"},           // an overlong '/'
      {"\xed\xa0\x80.x", u"\u00ed\u00a0\u0080.x"}, // a surrogate
      {"end\xe2\x82", u"end\u00e2\u0082"},         // cut short
  };
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    const std::string Folder = "case" + std::to_string(N++);
    MakeFolder(Folder);
    MakeFile(Folder + "/" + C.Bytes);
    TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
    D.LoadFolder(Dir + "\\" + Folder, D.Mask());
    EXPECT_EQ(D.edtFileName->text(), QString::fromUtf16(C.Shown));
    EXPECT_EQ(D.FileName(), Dir + "\\" + Folder + "\\" + C.Bytes);
  }
}

TEST_F(FileDialogTest, ALatin1NamedFileIsOpenedAndSavedOver) {
  const std::string Cafe = "caf\xe9.txt";
  const QString Shown = QString::fromUtf16(u"caf\u00e9.txt");
  MakeFolder("m\xfcsik");
  MakeFile("m\xfcsik/" + Cafe, "old");
  const std::string Folder = Dir + "\\m\xfcsik";

  TfrmFileDialog Open(Main.get(), fdOpen, "Text (*.txt)|*.txt", "Open", false);
  TScript Script({
      [&] { QTest::keyClick(Open.lsbFile, Qt::Key_Right); },
      [&] {
        EXPECT_EQ(Open.Folder(), Folder);
        EXPECT_TRUE(Open.lblRoot->text().endsWith(QString::fromUtf16(u"/m\u00fcsik")));
        EXPECT_EQ(Open.edtFileName->text(), Shown);
        Open.actOk->trigger();
      },
  });
  EXPECT_TRUE(Open.Execute()); // found, no "File not Found."
  EXPECT_EQ(Open.FileName(), Folder + "\\" + Cafe);

  TfrmFileDialog Save(Main.get(), fdSave, "Text (*.txt)|*.txt", "Save As", false);
  Save.LoadFolder(Folder, Save.Mask());
  TMessage Asked;
  // Picked from the list: its bytes are the name.
  TScript Again({[&] { Tap(Save, 0, 0); }, [&] { Asked = Answer("&Yes"); }});
  EXPECT_TRUE(Save.Execute());
  EXPECT_EQ(Asked.Text, "File Exists! Overwrite?"); // the same file, so it asks
  ASSERT_EQ(Save.FileName(), Folder + "\\" + Cafe);
  std::ofstream(DeviceToNative(Save.FileName())) << "new";
  std::vector<std::string> There;
  for (const auto& E : fs::directory_iterator(Native + "/m\xfcsik"))
    There.push_back(E.path().filename().string());
  EXPECT_EQ(There, std::vector<std::string>{Cafe});
  std::ifstream In(Native + "/m\xfcsik/" + Cafe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "new");

  // A name the user types is UTF-8, also where it reads like the one shown.
  TScript Typed({[&] {
    Save.edtFileName->setText(QString::fromUtf16(u"caf\u00e9 2.txt"));
    Save.actOk->trigger();
  }});
  EXPECT_TRUE(Save.Execute());
  EXPECT_EQ(Save.FileName(), Folder + "\\caf\xc3\xa9 2.txt");
}

// Return in the name field confirms the name as Ok does, with its checks.
TEST_F(FileDialogTest, ReturnInTheNameFieldActsAsOk) {
  MakeFile("there.txt");
  struct TCase {
    TFileDialogMode Mode;
    const char* Typed;
    bool Confirmed;
  } Cases[] = {
      {fdOpen, "there.txt", true},
      {fdSave, "new.txt", true},
      {fdOpen, "missing.txt", false}, // "File not Found.", and the window stays
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Typed);
    TfrmFileDialog D(Main.get(), C.Mode, "Text (*.txt)|*.txt", "Name", false);
    TMessage Told;
    std::vector<std::function<void()>> Steps{[&] {
      D.edtFileName->setText(C.Typed);
      QTest::keyClick(D.edtFileName, Qt::Key_Return);
    }};
    if (!C.Confirmed)
      Steps.insert(Steps.end(), {[&] { Told = Answer("&OK"); }, [&] { D.actCancel->trigger(); }});
    TScript Script(Steps);
    EXPECT_EQ(D.Execute(), C.Confirmed);
    EXPECT_EQ(Told.Text, C.Confirmed ? "" : "File not Found.");
    if (C.Confirmed) {
      EXPECT_EQ(D.FileName(), Dir + "\\" + C.Typed);
    }
  }
}

// A name typed without a leading separator lies within the folder shown,
// whatever the process's working folder holds.
TEST_F(FileDialogTest, ATypedFolderNameLiesWithinTheFolderShown) {
  MakeFolder("shown/inner");
  MakeFile("shown/inner/a.txt");
  MakeFolder("work/inner");
  MakeFolder("work/elsewhere");
  struct TWorkingFolder {
    fs::path Saved = fs::current_path();
    ~TWorkingFolder() { fs::current_path(Saved); }
  } Restore;
  fs::current_path(Native + "/work");
  const std::string Shown = Dir + "\\shown";
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  D.LoadFolder(Shown, D.Mask());
  TMessage Told;
  TScript Script({
      [&] {
        D.edtFileName->setText("inner");
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Shown + "\\inner");
        D.actUpExecute(); // back to the folder shown, not the drive letters
        EXPECT_EQ(D.Folder(), Shown);
        D.edtFileName->setText("elsewhere"); // only the working folder has it
        D.actOk->trigger();
      },
      [&] { Told = Answer("&OK"); },
      [&] {
        EXPECT_EQ(D.Folder(), Shown);
        D.edtFileName->setText("inner/../inner/");
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Shown + "\\inner");
        D.edtFileName->setText("..");
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Shown);
        // A path from the root is taken as it stands, kept in the device form.
        D.edtFileName->setText(QString::fromStdString(Native + "/shown/inner"));
        D.actOk->trigger();
      },
      [&] {
        EXPECT_EQ(D.Folder(), Shown + "\\inner");
        D.edtFileName->setText("a.txt");
        D.actOk->trigger();
      },
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Told.Text, "File not Found.");
  EXPECT_EQ(D.FileName(), Shown + "\\inner\\a.txt");
}

// A typed name with a leading separator is a full path in both modes: the
// open finds the file there, the save names it there.
TEST_F(FileDialogTest, ATypedFullPathNamesItsFile) {
  MakeFolder("shown");
  MakeFolder("far");
  MakeFile("far/song.txt");
  const struct {
    TFileDialogMode Mode;
    const char* Name;
  } Cases[] = {{fdOpen, "song.txt"}, {fdSave, "new.txt"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode);
    TfrmFileDialog D(Main.get(), C.Mode, "Text (*.txt)|*.txt", "Choose", false);
    D.LoadFolder(Dir + "\\shown", D.Mask());
    TMessage Told;
    TScript Script({
        [&] {
          D.edtFileName->setText(QString::fromStdString(Native + "/far/" + C.Name));
          D.actOk->trigger();
        },
        [&] { Told = Answer("&OK"); }, // only when the window stayed with a message
        [&] { D.actCancel->trigger(); },
    });
    EXPECT_TRUE(D.Execute());
    EXPECT_EQ(Told.Text, "");
    EXPECT_EQ(D.FileName(), Dir + "\\far\\" + C.Name);
    // The next use opens where this one ended, the name field and folder agreeing.
    EXPECT_EQ(D.Folder(), Dir + "\\far");
    EXPECT_EQ(D.edtFileName->text(), C.Name);
    EXPECT_EQ(D.FileName(), Dir + "\\far\\" + C.Name);
  }
}

TEST_F(FileDialogTest, ATapOpensOnlyWhenItStartsAndEndsOnOneItem) {
  MakeFolder("f1");
  MakeFolder("f2");
  MakeFile("f2/inside.txt");
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  TScript Script({
      [&] {
        Tap(D, 0, 1);
        EXPECT_EQ(D.Folder(), Dir);
      },
      [&] {
        Tap(D, 1, 1);
        EXPECT_EQ(D.Folder(), Dir + "\\f2");
        EXPECT_EQ(D.edtFileName->text(), "inside.txt");
      },
      [&] { Tap(D, 0, 0); }, // a tap on a file accepts it
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_EQ(D.FileName(), Dir + "\\f2\\inside.txt");
}

TEST_F(FileDialogTest, KeysEnterGoUpAndAccept) {
  MakeFolder("f");
  MakeFile("f/in.txt");
  MakeFile("top.txt");
  TfrmFileDialog D(Main.get(), fdOpen, "", "Open", false);
  TScript Script({
      [&] {
        QTest::keyClick(D.lsbFile, Qt::Key_Right);
        EXPECT_EQ(D.Folder(), Dir + "\\f");
        QTest::keyClick(D.lsbFile, Qt::Key_Right); // a file is not accepted by Right
        EXPECT_EQ(D.ModalResult, mrNone);
        QTest::keyClick(D.lsbFile, Qt::Key_Left);
        EXPECT_EQ(D.Folder(), Dir);
        EXPECT_EQ(D.lsbFile->ItemIndex(), 0); // the folder just left
        QTest::keyClick(D.lsbFile, Qt::Key_Down);
        EXPECT_EQ(D.edtFileName->text(), "top.txt");
        QTest::keyClick(D.lsbFile, Qt::Key_Return);
      },
  });
  EXPECT_TRUE(D.Execute());
  EXPECT_EQ(D.FileName(), Dir + "\\top.txt");
}

TEST_F(FileDialogTest, UpStopsAtTheRoot) {
  TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
  MakeFolder("a/b");
  D.LoadFolder(Dir + "\\a\\b", "*");
  D.actUpExecute();
  EXPECT_EQ(D.Folder(), Dir + "\\a");
  ASSERT_EQ(D.lsbFile->ItemIndex(), 0);
  EXPECT_EQ(D.lsbFile->Items()[0], "b"); // the folder just left
  D.LoadFolder("\\tmp", "*");
  D.actUpExecute();
  EXPECT_EQ(D.Folder(), "\\");
  D.actUpExecute();
  EXPECT_EQ(D.Folder(), "\\");
  // A folder left that is no longer there selects nothing.
  D.LoadFolder(Dir + "\\gone", "*");
  D.actUpExecute();
  EXPECT_EQ(D.Folder(), Dir);
  EXPECT_EQ(D.lsbFile->ItemIndex(), -1);
}

TEST_F(FileDialogTest, ResizeScalesSeparatorAndRows) {
  struct TCase {
    int W, H, Separator, Row;
  } Cases[] = {{240, 375, 1, 34}, {480, 640, 2, 68}, {200, 300, 0, 28}, {800, 500, 2, 70}};
  TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
  D.show();
  for (const TCase& C : Cases) {
    D.resize(C.W, C.H);
    EXPECT_EQ(D.pnlSeparator0->maximumHeight(), C.Separator) << C.W;
    EXPECT_EQ(D.lsbFile->ItemHeight(), C.Row) << C.W;
  }
}

TEST_F(FileDialogTest, RowsShowHiddenNamesInGrey) {
  MakeFile(".hidden", "abc");
  MakeFile("plain", "abc");
  TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
  D.resize(240, 375);
  D.show();
  D.LoadFolder(Dir, "*");
  ASSERT_EQ(D.lsbFile->Count(), 2);
  QImage Shot = D.lsbFile->viewport()->grab().toImage();
  // The darkest pixel of each name line: black text, or grey for hidden entries.
  auto Darkest = [&](int Row) {
    QRect R = D.lsbFile->ItemRect(Row);
    int Min = 255;
    for (int Y = R.top() + 3; Y < R.top() + 17; ++Y)
      for (int X = R.left() + 34; X < R.right(); ++X)
        Min = std::min(Min, qGray(Shot.pixel(X, Y)));
    return Min;
  };
  int Hidden = D.lsbFile->Items()[0] == ".hidden" ? 0 : 1;
  D.lsbFile->SetItemIndex(-1);
  Shot = D.lsbFile->viewport()->grab().toImage();
  EXPECT_GE(Darkest(Hidden), 0x90);
  EXPECT_LT(Darkest(1 - Hidden), 0x60);
  D.hide();
}

TEST_F(FileDialogTest, PicturesLoadAndAMissingOneLeavesTheControlBlank) {
  TfrmFileDialog D(Main.get(), fdOpen, "", "", false);
  ASSERT_EQ(D.ImageList1.Count(), 2);
  EXPECT_EQ(D.ImageList1.Image(0).size(), QSize(32, 32));
  EXPECT_FALSE(D.actUp->icon().isNull());
  EXPECT_EQ(D.btnUp->iconSize(), QSize(24, 24));

  TImageList Missing(32, 32);
  Missing.LoadStrip(PictureName("frmFileDialog", "NoSuchControl"));
  EXPECT_EQ(Missing.Count(), 0);
  QImage Canvas(40, 40, QImage::Format_RGB32);
  Canvas.fill(Qt::white);
  QPainter P(&Canvas);
  Missing.Draw(P, 0, 0, 0);
  D.ImageList1.Draw(P, 0, 0, 7); // past the end: nothing
  P.end();
  EXPECT_EQ(Canvas.pixel(5, 5), qRgb(255, 255, 255));
  EXPECT_TRUE(GlyphIcon(PictureName("frmFileDialog", "NoSuchControl")).isNull());
}
