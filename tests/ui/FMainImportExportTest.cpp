// The main window's import and export commands on the offscreen platform:
// the browsers, the question whether to save, the file names left behind,
// the message pumping of a running export and the report of its failures.
#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "engine/WaveExport.h"
#include "platform/WaveAudio.h"
#include "shell/App.h"
#include "shell/FFileDialog.h"
#include "shell/Progress.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FMain.h"
#include "ui/FProperties.h"
#include "ui/FTracks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>

using namespace tonaria;
using namespace tonaria::test;
using namespace tonaria::miditest;

namespace {

class Commands : public ::testing::Test {
protected:
  void SetUp() override {
    SavedCount = BufferCount;
    BufferCount = 1;
    Folder = std::make_unique<TProgramFolder>(true);
    Form = ShowMainWindow();
    Application()->OnException = [this](const std::exception& E) { Errors.push_back(E.what()); };
  }
  void TearDown() override {
    Application()->OnException = nullptr;
    Form.reset();
    Folder.reset();
    BufferCount = SavedCount;
  }
  // Types Name into the next file browser (which opens in the program
  // folder) and confirms it; Then answers the window that follows, if any.
  static void Choose(const QString& Name, std::function<void(QWidget*)> Then = nullptr) {
    WhenModal([Name, Then](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      if (Then) WhenModal(Then);
      D->edtFileName->setText(Name);
      D->actOk->trigger();
    });
  }
  void Write(const QString& Name, const std::string& Bytes) const {
    QFile F(Folder->Path(Name));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Bytes.data(), qint64(Bytes.size()));
  }
  // Opens a saved document, so that a file name and a title are there to lose.
  void OpenTune() {
    Form->Music->Save(Folder->DevicePath("Tune.Music"));
    Choose("Tune.Music");
    Form->actOpen->trigger();
    ASSERT_EQ(Form->Title, "[Tune.Music]");
  }
  void ExpectRestored() {
    TMusic& M = *Form->Music;
    EXPECT_EQ(M.State, msStopped);
    EXPECT_EQ(M.Tracks.Position, 0);
    EXPECT_EQ(M.Tracks.FollowClock, 1);
    EXPECT_EQ(M.AudioOpen, 1);
    EXPECT_EQ(ScreenCursor(), crDefault);
  }
  QStringList Files() const { return QDir(Folder->Path()).entryList(QDir::Files, QDir::Name); }

  // Two notes on channel 0, at 96 ticks a quarter.
  static std::string Song() {
    return Header(0, 1, 96) +
           Track(Bytes({0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0x90, 64, 100, 96, 0x80, 64, 0}) +
                 EndOfTrack());
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TfrmMain> Form;
  std::vector<std::string> Errors;
  int32_t SavedCount = 0;
};

// The imported song has no file: the windows name it as Save proposes it,
// and Save asks where to write it.
TEST_F(Commands, ImportBuildsANewDocumentWithoutAFileName) {
  OpenTune();
  Write("song.mid", Song());
  const int Before = Answered();
  Choose("song.mid");
  Form->actImportMIDI->trigger();
  EXPECT_EQ(Answered() - Before, 1) << "an unmodified document goes without a question";
  TMusic& M = *Form->Music;
  EXPECT_EQ(M.Name, "song");
  EXPECT_EQ(M.FileName, "");
  EXPECT_EQ(Form->Title, "[song.Music]");
  EXPECT_EQ(M.Tempo, 50);
  EXPECT_EQ(M.Tracks.Get(0)->EventCount(), 5); // two notes after a pedal-up
  EXPECT_EQ(M.AudioOpen, 1);
  EXPECT_EQ(ScreenCursor(), crDefault);
  EXPECT_TRUE(Errors.empty());

  QString Caption;
  WhenModal([&](QWidget*) {
    Caption = frmTracks->lblCaption->Caption();
    frmTracks->MenuItem1->trigger();
  });
  Form->actTracks->trigger();
  EXPECT_EQ(Caption, " [song.Music] - Tracks");
  QString Proposed;
  WhenModal([&](QWidget* W) {
    auto* D = dynamic_cast<TfrmFileDialog*>(W);
    ASSERT_NE(D, nullptr) << "Save writes over no file: it asks for a name";
    Proposed = D->edtFileName->text();
    CancelModal(W);
  });
  Form->actSave->trigger();
  EXPECT_EQ(Proposed, "song");
}

TEST_F(Commands, ImportAsksToSaveAModifiedDocumentAndStopsOnCancel) {
  Write("song.mid", Song());
  for (const char* Answer : {"&Cancel", "&No"}) {
    SCOPED_TRACE(Answer);
    Form->Music->Tempo = 333;
    Form->Music->Modified = 1;
    const int Before = Answered();
    Choose("song.mid", [Answer](QWidget* W) { ClickButton(W, Answer); });
    Form->actImportMIDI->trigger();
    EXPECT_EQ(Answered() - Before, 2);
    EXPECT_EQ(Form->Music->Tempo, QString(Answer) == "&No" ? 50 : 333);
  }
  // A browser closed without Ok does nothing at all.
  Form->Music->Tempo = 333;
  const int Before = Answered();
  WhenModal(CancelModal);
  Form->actImportMIDI->trigger();
  EXPECT_EQ(Answered() - Before, 1);
  EXPECT_EQ(Form->Music->Tempo, 333);
}

TEST_F(Commands, AnUnreadableMidiFileIsReportedAndChangesNothing) {
  OpenTune();
  const std::string Before = Form->Music->FileName;
  const std::string Title = Form->Title;
  const int32_t Tracks = Form->Music->Tracks.Count();
  Write("broken.mid", Header(0, 1, 96).substr(0, 10));
  Choose("broken.mid");
  Form->actImportMIDI->trigger();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Form->Music->FileName, Before);
  EXPECT_EQ(Form->Title, Title);
  EXPECT_EQ(Form->Music->Tracks.Count(), Tracks);
  EXPECT_EQ(ScreenCursor(), crDefault);
}

TEST_F(Commands, ExportReplacesOnYesAndPumpsMessagesMeanwhile) {
  Write("x.wav", "old");
  // Once the export plays, a posted call shows whether the window's messages
  // are handled between blocks, and that another import or export waits.
  bool Pumped = false;
  int32_t AudioWhilePumped = -1;
  int NestedAnswers = 0;
  TMusicStateEvent Former = Form->Music->OnStateChange;
  Form->Music->OnStateChange = [&](TMusicObject* S, int32_t State) {
    Former(S, State);
    if (State != msPlaying || Pumped) return;
    QTimer::singleShot(0, Form.get(), [&] {
      Pumped = true;
      AudioWhilePumped = Form->Music->AudioOpen;
      const int Before = Answered();
      WhenModal(CancelModal); // answers a browser that should not have opened
      Form->actExportWave->trigger();
      Form->actImportMIDI->trigger();
      NestedAnswers = Answered() - Before;
    });
  };
  // The browser's question about overwriting x.wav is answered Yes: the
  // export replaces it, as a save replaces a document.
  Choose("x.wav", [](QWidget* W) { ClickButton(W, "&Yes"); });
  Form->actExportWave->trigger();
  Form->Music->OnStateChange = Former;

  EXPECT_TRUE(Pumped);
  EXPECT_EQ(AudioWhilePumped, 0);
  EXPECT_EQ(NestedAnswers, 0);
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(QFile::exists(Folder->Path("x 001.wav")));
  QFile Replaced(Folder->Path("x.wav"));
  ASSERT_TRUE(Replaced.open(QIODevice::ReadOnly));
  EXPECT_TRUE(Replaced.read(4) == "RIFF");
  ExpectRestored();
  // The answer left waiting for a nested browser goes to this one.
  const int Before = Answered();
  Form->actImportMIDI->trigger();
  EXPECT_EQ(Answered() - Before, 1);
}

// No to "File Exists! Overwrite?" goes back to the browser, whose Cancel
// then exports nothing; a name that no file has is written as typed.
TEST_F(Commands, ExportOnNoReturnsAndANewNameReplacesNothing) {
  Write("x.wav", "old");
  const QStringList Before = Files();
  bool BackInTheBrowser = false;
  Choose("x.wav", [&](QWidget* Question) {
    WhenModal([&](QWidget* W) {
      BackInTheBrowser = dynamic_cast<TfrmFileDialog*>(W) != nullptr;
      CancelModal(W);
    });
    ClickButton(Question, "&No");
  });
  Form->actExportWave->trigger();
  EXPECT_TRUE(BackInTheBrowser);
  EXPECT_EQ(Files(), Before);

  Choose("y");
  Form->actExportWave->trigger();
  EXPECT_TRUE(Errors.empty());
  QStringList After = Before;
  After << "y.wav";
  After.sort();
  EXPECT_EQ(Files(), After);
  ExpectRestored();
}

// Yes over a file of another kind keeps that file: the export takes its name
// with ".wav", and asks again only when a file has that name; No to that
// question goes back to the browser, which then shows the wave file's name.
TEST_F(Commands, ExportOverAFileOfAnotherKindTakesItsWaveName) {
  Write("notes.txt", "text");
  auto Content = [this](const QString& Name) {
    QFile F(Folder->Path(Name));
    return F.open(QIODevice::ReadOnly) ? F.readAll().left(4) : QByteArray("none");
  };
  const QStringList Before = Files();
  std::vector<TQuestion> Asked;
  auto Answer = [&Asked](QWidget* W, const char* Button) {
    Asked.push_back(ReadQuestion(W));
    ClickButton(W, Button);
  };
  const TQuestion Overwrite{"Warning", "File Exists! Overwrite?", {"&Yes", "&No"}};

  // No wave file of that name yet: written without a further question.
  int Answers = Answered();
  Choose("notes.txt", [&](QWidget* W) { Answer(W, "&Yes"); });
  Form->actExportWave->trigger();
  EXPECT_EQ(Answered() - Answers, 2);
  EXPECT_EQ(Content("notes.txt"), "text");
  EXPECT_EQ(Content("notes.wav"), "RIFF");

  // Now there is one: the question comes again, and No returns to the
  // browser with the wave file's name, whose Cancel exports nothing.
  Write("notes.wav", "old");
  QString Shown;
  Choose("notes.txt", [&](QWidget* First) {
    WhenModal([&](QWidget* Second) {
      WhenModal([&](QWidget* W) {
        auto* D = dynamic_cast<TfrmFileDialog*>(W);
        if (D) Shown = D->edtFileName->text();
        CancelModal(W);
      });
      Answer(Second, "&No");
    });
    Answer(First, "&Yes");
  });
  Form->actExportWave->trigger();
  EXPECT_EQ(Shown, "notes.wav");
  EXPECT_EQ(Content("notes.wav"), "old");

  // Yes to it replaces the wave file.
  Choose("notes.txt", [&](QWidget* First) {
    WhenModal([&](QWidget* Second) { Answer(Second, "&Yes"); });
    Answer(First, "&Yes");
  });
  Form->actExportWave->trigger();
  EXPECT_EQ(Content("notes.txt"), "text");
  EXPECT_EQ(Content("notes.wav"), "RIFF");
  QStringList After = Before;
  After << "notes.wav";
  After.sort();
  EXPECT_EQ(Files(), After);
  EXPECT_EQ(Asked, std::vector<TQuestion>(5, Overwrite));
  EXPECT_TRUE(Errors.empty());
  ExpectRestored();
}

// A full path typed into the browser is where the export writes, and no
// folder appears anywhere else (it once went deep into the program folder).
TEST_F(Commands, ExportWritesWhereATypedFullPathSays) {
  QTemporaryDir Elsewhere;
  ASSERT_TRUE(Elsewhere.isValid());
  const QString Target = Elsewhere.filePath("song.wav");
  Choose(Target);
  Form->actExportWave->trigger();
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(QFile::exists(Target));
  EXPECT_EQ(QDir(Folder->Path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
  EXPECT_EQ(QDir(Elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"song.wav"});
}

// While an export runs, what would break it is locked out, also where a
// handler is reached without its action (the seek bar, the deactivation,
// closing, and the handlers that guard themselves); the other commands run
// between blocks. It is looked at in the middle of a song of some seconds.
TEST_F(Commands, WhileAnExportRunsOnlyWhatWouldBreakItIsLockedOut) {
  TfrmMain& F = *Form;
  TMusic& M = *F.Music;
  {
    auto L = F.LockEngine();
    TTrack* T = M.Tracks.Get(0);
    T->AddEvent(EventNoteOn, 1, 60, 100, 0, 3000);
    T->AddEvent(EventNoteOff, 1, 60, -1, 3000, -1);
    M.FileName = Folder->DevicePath("during.Music");
  }
  const std::vector<QAction*> Locked = {
      F.actNew,        F.actNewFromTemplate,  F.actNewFromInstrument, F.actOpen,
      F.actImportMIDI, F.actExportWave,       F.actOptions,           F.actExit,
      F.actTracks,     F.actRemoveStartBlank, F.actNavRecord,         F.actNavPlay,
      F.actNavPause,   F.actNavStop,          F.actNavFirst,          F.actNavEnd};
  const std::vector<QAction*> Free = {F.actSave,       F.actSaveAs,        F.actTempoUp,
                                      F.actTempoDown,  F.actVolumeUp,      F.actVolumeDown,
                                      F.actProperties, F.actMetronomeLong, F.actMetronomeShort,
                                      F.actF2,         F.actPedal,         F.actAbout};
  const int32_t Tempo = M.Tempo, Volume = M.Engine.Volume;
  int64_t Blocks = 0;
  int32_t Remainder = 0;
  for (int64_t Position = 0; Position < M.Tracks.EndTime(-1) + ExportTail; ++Blocks)
    Position += ExportStep(Tempo, Remainder);
  ASSERT_GT(Blocks, 400);

  bool Looked = false;
  std::vector<std::string> Wrong;   // commands enabled that should not be, or the reverse
  std::vector<std::string> Windows; // the modal windows that opened meanwhile
  std::vector<std::string> Moved;   // what the locked-out handlers changed
  std::vector<std::string> DidRun;  // the free commands that did what they do
  QTimer Closer;
  Closer.setInterval(5);
  QObject::connect(&Closer, &QTimer::timeout, [&] {
    QWidget* W = QApplication::activeModalWidget();
    if (!W || !W->isVisible()) return;
    if (W == F.dlgSave.get()) {
      Windows.push_back("save browser");
      F.dlgSave->edtFileName->setText("as.Music");
      F.dlgSave->actOk->trigger();
      return;
    }
    Windows.push_back(W == frmProperties.data() ? "properties" : W->objectName().toStdString());
    CancelModal(W);
  });
  auto Playing = [&] {
    auto L = F.LockEngine();
    return std::pair(M.State, M.Tracks.Position);
  };
  QTimer Midway;
  Midway.setInterval(0);
  QObject::connect(&Midway, &QTimer::timeout, [&] {
    const auto [State, Position] = Playing();
    if (Looked || M.Tracks.FollowClock != 0 || Position <= 0) return;
    Looked = true;
    Midway.stop();
    for (QAction* A : Locked)
      if (A->isEnabled()) Wrong.push_back(A->objectName().toStdString());
    for (QAction* A : Free)
      if (!A->isEnabled()) Wrong.push_back("not " + A->objectName().toStdString());
    Closer.start();

    // Locked out: a disabled action does nothing, and the handlers that are
    // reached otherwise look for themselves.
    F.actMetronomeLong->trigger();
    for (QAction* A : Locked)
      A->trigger();
    F.actImportMIDIExecute(nullptr);
    F.actExportWaveExecute(nullptr);
    F.close();
    F.AppDeactivate(nullptr);                  // would stop the song and the metronome
    F.pnlSeekMouseMove(nullptr, ssLeft, 0, 0); // would jump to the end of the song
    if (Playing() != std::pair(State, Position)) Moved.push_back("the transport");
    if (!F.isVisible()) Moved.push_back("the window closed");
    if (M.MetronomeLong != 1) Moved.push_back("the metronome");
    if (!Windows.empty()) Moved.push_back("a window opened");

    // Free: each does what it does.
    F.actMetronomeLong->trigger();
    if (M.MetronomeLong == 0) DidRun.push_back("metronome long");
    F.actMetronomeShort->trigger();
    if (M.MetronomeShort == 1) DidRun.push_back("metronome short");
    F.actMetronomeShort->trigger();
    F.actTempoUp->trigger();
    if (M.Tempo == Tempo + 10) DidRun.push_back("tempo up");
    F.actTempoDown->trigger();
    if (M.Tempo == Tempo) DidRun.push_back("tempo down");
    F.actVolumeUp->trigger();
    if (M.Engine.Volume == Volume + 20) DidRun.push_back("volume up");
    F.actVolumeDown->trigger();
    if (M.Engine.Volume == Volume) DidRun.push_back("volume down");
    F.actSave->trigger();
    if (QFile::exists(Folder->Path("during.Music"))) DidRun.push_back("save");
    F.actSaveAs->trigger();
    if (QFile::exists(Folder->Path("as.Music"))) DidRun.push_back("save as");
    F.actProperties->trigger();
    Closer.stop();
  });
  Midway.start();
  Choose("song.wav");
  F.actExportWave->trigger();
  Midway.stop();

  ASSERT_TRUE(Looked);
  EXPECT_EQ(Wrong, std::vector<std::string>{});
  EXPECT_EQ(Moved, std::vector<std::string>{});
  EXPECT_EQ(DidRun,
            (std::vector<std::string>{"metronome long", "metronome short", "tempo up", "tempo down",
                                      "volume up", "volume down", "save", "save as"}));
  EXPECT_EQ(Windows, (std::vector<std::string>{"save browser", "properties"}));
  EXPECT_TRUE(F.isVisible());
  EXPECT_TRUE(Errors.empty());
  // The song was rendered once from its start to its end, neither stopped
  // nor moved meanwhile.
  EXPECT_EQ(QFileInfo(Folder->Path("song.wav")).size(),
            WaveFileHeaderSize + Blocks * FramesPerBlock * 4);
  ExpectRestored();
  for (QAction* A : Locked)
    EXPECT_EQ(A->isEnabled(), A != F.actNavPause) << A->objectName().toStdString();
}

TEST_F(Commands, AFailedExportIsReportedAndLeavesNoFile) {
  {
    auto L = Form->LockEngine();
    TTrack* T = Form->Music->Tracks.Get(0);
    T->AddEvent(EventNoteOn, 1, 60, 100, 0, 100000);
    T->AddEvent(EventNoteOff, 1, 60, -1, 100000, -1);
  }
  const QStringList Before = Files();
  auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit Old{};
  ::getrlimit(RLIMIT_FSIZE, &Old);
  rlimit Small = Old;
  Small.rlim_cur = 50000;
  Choose("big.wav");
  ::setrlimit(RLIMIT_FSIZE, &Small);
  Form->actExportWave->trigger();
  ::setrlimit(RLIMIT_FSIZE, &Old);
  std::signal(SIGXFSZ, OldHandler);
  ASSERT_EQ(Errors.size(), 1u);
  // The report names the file as the user chose it and the system's reason.
  EXPECT_EQ(Errors[0],
            "Cannot write file \"" + Folder->Path("big.wav").toStdString() + "\". File too large");
  EXPECT_EQ(Files(), Before);
  ExpectRestored();
}

// A save long enough to show its progress: the window comes up with the
// command's caption and goes when the save ends, also when it fails; a key
// or a click meanwhile reaches no command; the file is the one a save
// without progress writes.
TEST_F(Commands, ALongSaveShowsItsProgressAndLetsNoInputThrough) {
  TMusic& M = *Form->Music;
  std::vector<int16_t> Frames(2 * 1000000, 5);
  {
    std::lock_guard L(M.Lock);
    TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
    T->Kind = tkWave;
    T->RecordWave(0, EventWave, 1, Frames.data(), static_cast<int32_t>(Frames.size() / 2), 128);
  }
  struct TQuick {
    int Former = TProgressWindow::ShowAfterMs;
    TQuick() { TProgressWindow::ShowAfterMs = 0; }
    ~TQuick() { TProgressWindow::ShowAfterMs = Former; }
  } Quick;
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  int Triggered = 0;
  for (QAction* A : Form->findChildren<QAction*>())
    QObject::connect(A, &QAction::triggered, [&Triggered] { ++Triggered; });
  // The progress leaves the main window active: its deactivation would stop
  // playback.
  auto Shown = [this] {
    QStringList Titles;
    for (QWidget* W : QApplication::allWidgets())
      if (W->objectName() == "frmProgress" && W->isVisible()) Titles << W->windowTitle();
    EXPECT_TRUE(Form->isActiveWindow());
    return Titles;
  };
  auto Poke = [this] {
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::mouseClick(Form->findChild<QWidget*>("btnPlay"), Qt::LeftButton);
  };
  QStringList During;
  auto PokeWhileBusy = [&] {
    // The first repaint of the progress window runs this timer.
    QTimer::singleShot(0, Form.get(), [&] {
      During = Shown();
      Poke();
    });
  };

  M.FileName = Folder->DevicePath("Long.Music");
  PokeWhileBusy();
  Form->actSave->trigger();
  EXPECT_EQ(During, QStringList{"Save"});
  EXPECT_EQ(Triggered, 1); // the Save itself
  EXPECT_EQ(Shown(), QStringList());
  EXPECT_EQ(M.State, msStopped);
  M.Save(Folder->DevicePath("Quiet.Music"));
  QFile Heard(Folder->Path("Long.Music")), Quiet(Folder->Path("Quiet.Music"));
  ASSERT_TRUE(Heard.open(QIODevice::ReadOnly) && Quiet.open(QIODevice::ReadOnly));
  EXPECT_GT(Heard.size(), qint64(Frames.size() * 2));
  EXPECT_TRUE(Heard.readAll() == Quiet.readAll());

  // A save that fails closes its progress too.
  M.FileName = Folder->DevicePath("Long.Music\\no folder\\x.Music");
  During.clear();
  PokeWhileBusy();
  Form->actSave->trigger();
  EXPECT_EQ(During, QStringList{"Save"});
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Shown(), QStringList());

  // The same input with no command running reaches its commands.
  Triggered = 0;
  Poke();
  EXPECT_GE(Triggered, 1);
  Form->actNavStop->trigger();
}

// What was held when a long save began is let go inside it: the release
// gets through, the rest of the input does not. A note held on the keyboard
// while recording ends and is recorded with its length (the file holds the
// song as the save began); a held button comes up without running its
// command; a key let go reaches the window, a key pressed does not.
TEST_F(Commands, ALongSaveLetsWhatWasHeldGo) {
  Form->resize(240, 370);
  QCoreApplication::processEvents();
  TMusic& M = *Form->Music;
  TTrack* T = nullptr;
  {
    // Events enough that the save hears its progress while it writes them.
    std::lock_guard L(M.Lock);
    for (int32_t I = 0; I < M.Tracks.Count(); ++I)
      if (M.Tracks.Get(I)->Armed && M.Tracks.Get(I)->Kind == tkMusic) T = M.Tracks.Get(I);
    ASSERT_NE(T, nullptr);
    T->KeyLow = 0;
    T->KeyHigh = 255;
    for (int I = 0; I < 100000; ++I)
      T->AddEvent(EventPedalDown, 0, 32, -1, 0, -1);
  }
  const int32_t Index = M.Tracks.IndexOf(T);
  struct TQuick {
    int Former = TProgressWindow::ShowAfterMs;
    TQuick() { TProgressWindow::ShowAfterMs = 0; }
    ~TQuick() { TProgressWindow::ShowAfterMs = Former; }
  } Quick;
  struct TProbe : QObject {
    std::map<QEvent::Type, int> Seen;
    bool eventFilter(QObject*, QEvent* E) override {
      ++Seen[E->type()];
      return false;
    }
  } Probe;
  auto WhileBusy = [this](std::function<void()> Do) {
    QTimer::singleShot(0, Form.get(), [Do] { Do(); });
  };
  M.FileName = Folder->DevicePath("Take.Music");
  const QPoint Key(130, 10);

  M.Record();
  QTest::mousePress(Form->imgKeyboard, Qt::LeftButton, {}, Key);
  ASSERT_EQ(T->Engine.VoiceCount, 1);
  const TEventFields On = T->Events.back();
  ASSERT_EQ(On.Kind, EventNoteOn);
  ASSERT_EQ(On.Duration, -1);
  const int32_t Events = T->EventCount();
  WhileBusy([&] { QTest::mouseRelease(Form->imgKeyboard, Qt::LeftButton, {}, Key); });
  Form->actSave->trigger();
  EXPECT_TRUE(Errors.empty());
  ASSERT_EQ(T->EventCount(), Events + 1);
  EXPECT_GE(T->GetEvent(Events - 1)->Duration, 100);
  EXPECT_EQ(T->GetEvent(Events)->Kind, EventNoteOff);
  ASSERT_EQ(T->Engine.VoiceCount, 1);
  EXPECT_TRUE(T->Engine.Voices[0].Released) << "the note was let go";
  EXPECT_EQ(M.Modified, 1) << "the file does not hold the note's end";
  TMusic Saved;
  Saved.LoadFromFile(M.FileName);
  ASSERT_GT(Saved.Tracks.Count(), Index);
  const TTrack& Was = *Saved.Tracks.Get(Index);
  ASSERT_EQ(Was.EventCount(), Events);
  EXPECT_EQ(Was.Events.back().Kind, EventNoteOn);
  EXPECT_EQ(Was.Events.back().Duration, -1);

  QWidget* TempoUp = Form->findChild<QWidget*>("btnTempoUp");
  auto* Button = qobject_cast<QAbstractButton*>(TempoUp);
  ASSERT_NE(Button, nullptr);
  QTest::mousePress(Button, Qt::LeftButton);
  ASSERT_TRUE(Button->isDown());
  QTest::keyPress(Form.get(), Qt::Key_A);
  Form->installEventFilter(&Probe);
  WhileBusy([&] {
    QTest::mouseRelease(Button, Qt::LeftButton);
    QTest::keyRelease(Form.get(), Qt::Key_A);
    QTest::keyPress(Form.get(), Qt::Key_B);
  });
  Form->actSave->trigger();
  Form->removeEventFilter(&Probe);
  EXPECT_FALSE(Button->isDown());
  EXPECT_EQ(M.Tempo, 100) << "the button's command did not run";
  EXPECT_EQ(Probe.Seen[QEvent::KeyRelease], 1);
  EXPECT_EQ(Probe.Seen[QEvent::KeyPress], 0);
  QTest::keyRelease(Form.get(), Qt::Key_B);
  Form->actNavStop->trigger();
}

} // namespace

int main(int Argc, char** Argv) {
  return tonaria::test::RunWindowTests(Argc, Argv,
                                       QStringLiteral("tonaria import and export tests"));
}
