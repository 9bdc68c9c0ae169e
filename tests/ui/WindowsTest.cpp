// The tracks, properties, options and about windows on the offscreen
// platform, driven through their handlers and the main window's commands.
#include "engine/AudioSettings.h"
#include "engine/Collections.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "platform/WaveAudio.h"
#include "shell/App.h"
#include "shell/FFileDialog.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FAbout.h"
#include "ui/FMain.h"
#include "ui/FOptions.h"
#include "ui/FProperties.h"
#include "ui/FTracks.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// Each test calls Make to get its own program folder and main window; some tests do this several
// times and call TearDown in between. The audio globals that the options window writes are saved
// in SetUp and put back in TearDown, so one test's choices do not reach the next.
class Windows : public ::testing::Test {
protected:
  // The folder is made first so that ProgramFileName and HOME point into it before the main window
  // reads its settings and template. processEvents lets the resize take effect before anything is
  // measured.
  void Make(bool WithTemplate = true) {
    Folder = std::make_unique<TProgramFolder>(WithTemplate);
    Form = ShowMainWindow();
    Form->resize(240, 370);
    QCoreApplication::processEvents();
  }
  // Keeps the five audio globals as they were, and clears any open failure the manual back end was
  // told to fake.
  void SetUp() override {
    Saved = {woDevice, wiDevice, SampleRate, BufferCount, FramesPerBlock};
    ManualWaveSetOpenFailure("", "");
  }
  // The window goes before frmMain is cleared, so the global does not point at a deleted form. The
  // folder goes last, after nothing refers to files in it.
  void TearDown() override {
    Form.reset(); // the secondary windows are its children and go with it
    frmMain = nullptr;
    Folder.reset();
    ManualWaveSetOpenFailure("", "");
    woDevice = Saved.Out;
    wiDevice = Saved.In;
    SampleRate = Saved.Rate;
    BufferCount = Saved.Buffers;
    FramesPerBlock = Saved.Frames;
  }
  // Valid only after Make, since it dereferences Form.
  TMusic& Music() { return *Form->Music; }
  // The song's list starts empty: the document's tracks are taken out of group 0.
  void NoSongTracks() {
    // The groups change under the engine lock, as every track edit in this fixture does.
    auto L = Form->LockEngine();
    for (std::int32_t I = 0; I < Music().Tracks.Count(); ++I)
      Music().Tracks.Get(I)->Group = 1;
  }
  // With Group 0 the track lands in the song's list, which is what the tracks window shows.
  TTrack* AddTrack(std::uint16_t Kind = tkMusic, std::uint16_t Group = 0) {
    auto L = Form->LockEngine();
    TTrack* T = Music().Tracks.Get(Music().Tracks.AddNew(Group));
    T->Kind = Kind;
    return T;
  }
  // The tracks window made and filled, as ShowTracks leaves it, without its modal loop.
  TfrmTracks& Tracks(int W = 240, int H = 355) {
    // Reuses the global window if a command already made it. As a child of Form it is deleted with
    // Form in TearDown.
    if (!frmTracks) frmTracks = new TfrmTracks(Form.get());
    frmTracks->resize(W, H);
    frmTracks->show(); // lays the controls out; the tests run its handlers
    QCoreApplication::processEvents();
    // Refreshing after show makes the rows include tracks added since the window was made.
    frmTracks->RefreshTrackList();
    return *frmTracks;
  }
  void Tap(TfrmTracks& F, int Row, int X) {
    // Taps the vertical middle of the row; with an item height of 48, row 1 is hit at y = 72.
    const int H = F.lsbTrack->ItemHeight();
    F.lsbTrackMouseDown(F.lsbTrack, Qt::LeftButton, {}, X, Row * H + H / 2);
  }
  // Answers the next file browser with a name typed into it.
  static void ChooseFile(const QString& Name) {
    // Queues the answer for the next modal window, so it must be called before the command that
    // opens the browser. ASSERT_NE returns only from this lambda.
    WhenModal([Name](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      D->edtFileName->setText(Name);
      D->actOk->trigger();
    });
  }
  // Uses a scratch TMusic so the window's document is left alone, and returns the device path of
  // the written file. Tests also use it just to put a file under some name.
  std::string WriteInstrument(const QString& Name, const std::string& Title) {
    TMusic M;
    TInstrument* I = M.Instruments.Get(M.Instruments.AddNew(-1));
    I->Name = Title;
    const std::string File = Folder->DevicePath(Name);
    I->SaveToFile(File);
    return File;
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TfrmMain> Form;
  // The field types match the globals they keep.
  struct {
    std::int32_t Out, In;
    std::uint16_t Rate;
    std::int32_t Buffers, Frames;
  } Saved{};
};

// ---------------------------------------------------------------- about

TEST_F(Windows, AboutMenuFollowsTheTextsBesideTheProgram) {
  struct TCase {
    bool Readme, Guide;
  };
  // One case for each combination of Readme.txt and UserGuide.txt beside the program. Each case
  // makes a fresh folder and window and ends with TearDown.
  for (const TCase C :
       {TCase{false, false}, TCase{true, false}, TCase{false, true}, TCase{true, true}}) {
    Make();
    // Opening a temporary QFile for writing creates an empty file; only whether the file exists
    // matters here.
    if (C.Readme) QFile(Folder->Path("Readme.txt")).open(QIODevice::WriteOnly);
    if (C.Guide) QFile(Folder->Path("UserGuide.txt")).open(QIODevice::WriteOnly);
    bool Shown = false;
    // Records whether the modal window is the about window, then closes it with MenuItem1.
    WhenModal([&](QWidget* W) {
      Shown = W == frmAbout.data();
      frmAbout->MenuItem1->trigger();
    });
    Form->actAbout->trigger();
    ASSERT_TRUE(Shown);
    SCOPED_TRACE(testing::Message() << "readme " << C.Readme << " guide " << C.Guide);
    // The More submenu shows when at least one text exists, and each entry shows only for its own
    // file.
    EXPECT_EQ(frmAbout->mniMore->menuAction()->isVisible(), C.Readme || C.Guide);
    EXPECT_EQ(frmAbout->mniReadme->isVisible(), C.Readme);
    EXPECT_EQ(frmAbout->mniUserGuide->isVisible(), C.Guide);
    EXPECT_TRUE(frmAbout->MenuItem6->isVisible());
    EXPECT_FALSE(frmAbout->imgAbout->pixmap().isNull());
    // Drops this case's window and folder so that the next Make starts fresh.
    TearDown();
  }
}

// Whatever the window's shape, the picture fills it within a margin of 3
// pixels above the menu, which lies at the bottom as in the other windows,
// and the texts take the picture's place. From the default size up, every
// line of the shipped texts fits the width, so that their tables keep their
// columns.
TEST_F(Windows, AboutPictureFillsItsWindowAtAnySize) {
  Make();
  Folder->CopyFromProgram("Readme.txt");
  Folder->CopyFromProgram("UserGuide.txt");
  // Lines that the text area had to break, with the text they came from.
  auto Broken = [](QPlainTextEdit* M) {
    QStringList Lines;
    for (QTextBlock B = M->document()->begin(); B.isValid(); B = B.next())
      if (B.layout()->lineCount() > 1) Lines << B.text();
    return Lines;
  };
  // Setting MainForm and calling AppActivateOnce leave the main window as its first activation
  // does.
  Application()->MainForm = Form.get();
  App->AppActivateOnce(Form.get());
  // Sizes checked: a tall one, a wide one and a very wide, low one.
  for (const QSize Size : {QSize(480, 740), QSize(800, 400), QSize(1000, 300)}) {
    SCOPED_TRACE(Size.width());
    Form->resize(Size);
    QCoreApplication::processEvents();
    QRect Picture, Menu, Text;
    QStringList BrokenLines;
    // Inside the modal loop, each text is shown in turn and its wrapped lines are collected.
    // MenuItem6 then brings back the picture before MenuItem1 closes the window.
    WhenModal([&](QWidget* W) {
      Picture = frmAbout->imgAbout->geometry();
      Menu = frmAbout->MainMenu->geometry();
      for (QAction* Show : {frmAbout->mniReadme, frmAbout->mniUserGuide}) {
        Show->trigger();
        QCoreApplication::processEvents();
        BrokenLines << Broken(frmAbout->mmoMore);
      }
      Text = frmAbout->mmoMore->geometry();
      frmAbout->MenuItem6->trigger();
      EXPECT_EQ(W->size(), Size);
      frmAbout->MenuItem1->trigger();
    });
    Form->actAbout->trigger();
    // The menu's bottom is the window's last row; at 740 high that is 739.
    EXPECT_EQ(Menu.bottom(), Size.height() - 1);
    EXPECT_EQ(Menu.width(), Size.width());
    // At 480 by 740, for example, the picture starts at 3,3 and is 474 wide; its height is the
    // menu's top less 6.
    EXPECT_EQ(Picture, QRect(3, 3, Size.width() - 6, Menu.top() - 6));
    EXPECT_EQ(Text, Picture);
    EXPECT_TRUE(BrokenLines.isEmpty()) << BrokenLines.join('\n').toStdString();
  }
  // Puts MainForm back so that later tests do not see this window as the main one.
  Application()->MainForm = nullptr;
}

TEST_F(Windows, AboutKeepsTheTextShownUntilAboutIsChosen) {
  Make();
  QFile F(Folder->Path("Readme.txt"));
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  // The bytes are written raw and compared through QString::fromUtf8, so the window must read the
  // text as UTF-8.
  F.write("Caf\xc3\xa9 notes");
  F.close();
  // The first opening shows the readme and then closes, leaving the text as the window's last
  // state.
  WhenModal([](QWidget*) {
    frmAbout->mniReadme->trigger();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_EQ(frmAbout->mmoMore->toPlainText(), QString::fromUtf8("Caf\xc3\xa9 notes"));
  bool TextShown = false;
  // The second opening records whether the text is still shown, then goes back to the picture with
  // MenuItem6 before closing.
  WhenModal([&](QWidget*) {
    TextShown = frmAbout->mmoMore->isVisible();
    frmAbout->MenuItem6->trigger();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_TRUE(TextShown);
  // After MenuItem6 the text area is hidden again.
  EXPECT_TRUE(frmAbout->mmoMore->isHidden());
}

// The guide is laid out in columns with blanks: it shows in letters of one
// width, the system's fixed-pitch font.
TEST_F(Windows, AboutShowsTheGuideInTheFixedPitchFont) {
  Make();
  Folder->CopyFromProgram("UserGuide.txt");
  QFont Shown;
  bool Visible = false;
  WhenModal([&](QWidget*) {
    frmAbout->mniUserGuide->trigger();
    Shown = frmAbout->mmoMore->font();
    Visible = frmAbout->mmoMore->isVisible();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_TRUE(Visible);
  // This line of the shipped guide lines up its columns with blanks.
  EXPECT_TRUE(frmAbout->mmoMore->toPlainText().contains("  Record (Ctrl+R)    records"));
  EXPECT_EQ(Shown.family().toStdString(),
            QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toStdString());
  const QFontMetrics M(Shown);
  // Narrow and wide letters give the same advance only in a fixed-pitch font.
  EXPECT_EQ(M.horizontalAdvance("iiiiiiii"), M.horizontalAdvance("MMMMMMMM"));
}

// A FIFO beside the program in place of a picture or a text counts as no
// file: the window shows at once, without it. A hang ends the test program.
TEST_F(Windows, AFifoBesideTheProgramCountsAsNoFile) {
  const struct {
    QString Name;
    int Mode; // the play mode, which chooses the keyboard picture
  } Cases[] = {
      {"piano.jpg", 1}, {"blow.jpg", 2}, {"About.jpg", 1}, {"Readme.txt", 1}, {"UserGuide.txt", 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name.toStdString());
    // Every case starts from a fresh folder without a template.
    Folder = std::make_unique<TProgramFolder>(false);
    Folder->CopyFromProgram("Readme.txt");
    Folder->CopyFromProgram("UserGuide.txt");
    // The play mode is written into the settings before the window is made, so the window loads
    // that mode's keyboard picture.
    Folder->WriteSettings("[Options]\nMode=" + QString::number(C.Mode) + "\n");
    QFile::remove(Folder->Path(C.Name));
    // The copied file is removed first, because mkfifo fails with EEXIST and must return 0 here.
    ASSERT_EQ(::mkfifo(Folder->Path(C.Name).toUtf8().constData(), 0644), 0);
    bool Picture = false, Readme = false, Guide = false;
    // The window is made inside the 20-second limit, because loading a picture or text from a FIFO
    // is where a hang would happen.
    test::WithinSeconds(
        20,
        [&] {
          Form = ShowMainWindow();
          QCoreApplication::processEvents();
          WhenModal([&](QWidget*) {
            Picture = !frmAbout->imgAbout->pixmap().isNull();
            Readme = frmAbout->mniReadme->isVisible();
            Guide = frmAbout->mniUserGuide->isVisible();
            // Also when the text became a FIFO after the window was made.
            frmAbout->mniReadmeClick(nullptr);
            frmAbout->mniUserGuideClick(nullptr);
            frmAbout->MenuItem1->trigger();
          });
          ShowAbout();
        },
        C.Name.toStdString());
    // The keyboard picture is missing only when the FIFO took the picture of the chosen mode:
    // piano.jpg for Mode 1 and blow.jpg for Mode 2.
    EXPECT_EQ(Form->imgKeyboard->HasPicture(), C.Name.endsWith(".txt") || C.Name == "About.jpg");
    EXPECT_EQ(Picture, C.Name != "About.jpg");
    EXPECT_EQ(Readme, C.Name != "Readme.txt");
    EXPECT_EQ(Guide, C.Name != "UserGuide.txt");
    // Drops the window and folder before the next case makes new ones.
    TearDown();
  }
}

// ---------------------------------------------------------------- properties

TEST_F(Windows, PropertiesBarsShowAndWriteTheEngine) {
  Make();
  {
    auto L = Form->LockEngine();
    // The volume bar shows 1200 minus the volume: 128 shows as 1072. So the bar's minimum, its
    // top, writes 1200, and its maximum writes 0.
    Music().Engine.Volume = 128;
    Music().Engine.Pan = -64;
  }
  std::vector<std::int32_t> Volumes;
  WhenModal([&](QWidget*) {
    TfrmProperties& F = *frmProperties;
    EXPECT_EQ(F.trbVolume->value(), 1072);
    EXPECT_EQ(F.trbPan->value(), -64);
    F.trbVolume->triggerAction(QAbstractSlider::SliderToMinimum); // the top
    Volumes.push_back(Music().Engine.Volume);
    F.trbVolume->triggerAction(QAbstractSlider::SliderToMaximum); // the bottom
    Volumes.push_back(Music().Engine.Volume);
    // One step on the key bar writes Key 1, straight into the music's engine.
    F.trbKey->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    F.MenuItem1->trigger();
  });
  Form->actProperties->trigger();
  EXPECT_EQ(Volumes, (std::vector<std::int32_t>{1200, 0}));
  EXPECT_EQ(Music().Engine.Key, 1);
  // The caption is a blank, the song's title, then " - Properties".
  EXPECT_EQ(frmProperties->lblCaption->Caption(),
            " " + QString::fromStdString(Form->Title) + " - Properties");
}

TEST_F(Windows, PropertiesKeepValuesOutsideTheBarsUntilMoved) {
  // A track with values past the bars' ranges. Volume 1500 would be -300 on the bar and shows as
  // 0. Pan 999 shows as 256 and octave -40 as -6.
  Make();
  TTrack* T = AddTrack();
  T->Engine.Volume = 1500;
  T->Engine.Pan = 999;
  T->Engine.Octave = -40;
  WhenModal([&](QWidget*) {
    TfrmProperties& F = *frmProperties;
    EXPECT_EQ(F.trbVolume->value(), 0);
    EXPECT_EQ(F.trbPan->value(), 256);
    EXPECT_EQ(F.trbOctave->value(), -6);
    // Only the moved bar writes back: pan goes from 256 to 255. Volume and octave keep their
    // values outside the bars.
    F.trbPan->triggerAction(QAbstractSlider::SliderSingleStepSub);
    F.MenuItem1->trigger();
  });
  ShowProperties(T);
  EXPECT_EQ(T->Engine.Volume, 1500);
  EXPECT_EQ(T->Engine.Octave, -40);
  EXPECT_EQ(T->Engine.Pan, 255);
  EXPECT_EQ(Music().Engine.Pan, 0) << "the track's engine is edited, not the music's";
  EXPECT_TRUE(frmProperties->lblCaption->Caption().endsWith(" - Track Properties"));
}

TEST_F(Windows, PropertiesResetAllAsksAndLeavesTheVolume) {
  Make();
  TTrack* T = AddTrack();
  // First No, then Yes. The engine is set up again before each answer, so each result is measured
  // from the same values.
  for (const char* Answer : {"&No", "&Yes"}) {
    T->Engine = TSoundEngine{};
    T->Engine.Volume = 700;
    T->Engine.Pan = 30;
    T->Engine.Octave = 2;
    T->Engine.Key = -3;
    T->Engine.Tune = 64;
    // The outer answer serves the properties window. The inner one, queued before MenuItem6,
    // answers the question that Reset All asks; MenuItem1 then closes the window.
    WhenModal([&](QWidget*) {
      WhenModal([Answer](QWidget* W) {
        EXPECT_EQ(ReadQuestion(W), (TQuestion{"Reset All", "Are you sure?", {"&Yes", "&No"}}));
        ClickButton(W, Answer);
      });
      frmProperties->MenuItem6->trigger();
      frmProperties->MenuItem1->trigger();
    });
    ShowProperties(T);
    const bool Yes = QString(Answer) == "&Yes";
    // Reset All leaves the volume whatever the answer; only pan, octave, key and tune go to 0 on
    // Yes.
    EXPECT_EQ(T->Engine.Volume, 700);
    EXPECT_EQ(T->Engine.Pan, Yes ? 0 : 30);
    EXPECT_EQ(T->Engine.Octave, Yes ? 0 : 2);
    EXPECT_EQ(T->Engine.Key, Yes ? 0 : -3);
    EXPECT_EQ(T->Engine.Tune, Yes ? 0 : 64);
  }
}

TEST_F(Windows, PropertiesPageAndSeparatorStayAsLeft) {
  Make();
  // MenuItem4 switches to the second page before the window closes.
  WhenModal([](QWidget*) {
    frmProperties->MenuItem4->trigger();
    frmProperties->MenuItem1->trigger();
  });
  ShowProperties(nullptr);
  int Page = -1;
  // The second opening reads the page it starts on.
  WhenModal([&](QWidget*) {
    Page = frmProperties->ntbMain->currentIndex();
    frmProperties->MenuItem1->trigger();
  });
  ShowProperties(nullptr);
  EXPECT_EQ(Page, 1);
  EXPECT_TRUE(frmProperties->MenuItem4->isChecked());
  EXPECT_FALSE(frmProperties->MenuItem3->isChecked());
  // FormResize is called directly after the resize; at 480 by 700 the separator is 2 pixels high.
  frmProperties->resize(480, 700);
  frmProperties->FormResize(frmProperties);
  EXPECT_EQ(frmProperties->pnlSeparator0->height(), 2);
}

// ---------------------------------------------------------------- options

TEST_F(Windows, OptionsOkStoresTheChoicesAndReopensTheAudio) {
  Make();
  // Values set before opening: the format list shows 10000 Hz. With the audio closed, Ok has to
  // open it again.
  SampleRate = 10000;
  BufferCount = 6;
  Music().CloseAudio();
  QString Shown;
  WhenModal([&](QWidget*) {
    TfrmOptions& F = *frmOptions;
    Shown = F.cmbWaveFormat->currentText();
    EXPECT_EQ(F.cmbWaveFormat->count(), 16);
    // The list's text for 8000 Hz starts with a blank, and findText needs it exactly.
    F.cmbWaveFormat->setCurrentIndex(F.cmbWaveFormat->findText(" 8000 Hz, 16bit, stereo"));
    F.cmbBufferCount->setCurrentIndex(F.cmbBufferCount->findText("12"));
    F.cmbTouch->setCurrentIndex(F.cmbTouch->findText("600"));
    F.cmbVibrate->setCurrentIndex(2);
    F.MenuItem1->trigger();
  });
  Form->actOptions->trigger();
  EXPECT_EQ(Shown, "10000 Hz, 16bit, stereo");
  EXPECT_EQ(SampleRate, 8000);
  // FramesPerBlock is the rate divided by 100: 8000 gives 80.
  EXPECT_EQ(FramesPerBlock, 80);
  EXPECT_EQ(BufferCount, 12);
  EXPECT_EQ(Form->Touch, 600);
  // The third vibration class, index 2, stores 250 ms.
  EXPECT_EQ(Form->VibrateMs, 250);
  // Ok reopened the audio at the chosen rate.
  EXPECT_EQ(Music().AudioOpen, 1);
  EXPECT_EQ(Music().WaveOut.Format.SamplesPerSec, 8000u);
}

TEST_F(Windows, OptionsShowVibrationClassesAndStoreTheirTimes) {
  Make();
  struct TCase {
    int Ms, Class, Stored;
  };
  // Up to 10 ms is class 0 (stores 0), 11 to 100 ms is class 1 (stores 35), and above 100 or
  // negative is class 2 (stores 250).
  for (const TCase C : {TCase{0, 0, 0}, TCase{10, 0, 0}, TCase{11, 1, 35}, TCase{100, 1, 35},
                        TCase{101, 2, 250}, TCase{-5, 2, 250}}) {
    // Set before each opening. Ok stores the class's time, so 100 comes back as 35.
    Form->VibrateMs = C.Ms;
    int Shown = -1;
    WhenModal([&](QWidget*) {
      Shown = frmOptions->cmbVibrate->currentIndex();
      frmOptions->MenuItem1->trigger();
    });
    ShowOptions();
    EXPECT_EQ(Shown, C.Class) << C.Ms;
    EXPECT_EQ(Form->VibrateMs, C.Stored) << C.Ms;
  }
}

TEST_F(Windows, OptionsUnlistedValuesShowNoSelectionAndOkStoresDefaults) {
  Make();
  // None of these values is in its list, except woDevice -1, which is the system's default device
  // at index 0.
  woDevice = -1;
  BufferCount = 7;
  SampleRate = 11025;
  Form->Touch = 333;
  struct {
    // The 9s show that the modal answer really overwrote them.
    int Out = 9, Buffers = 9, Touch = 9, Format = 9;
  } Shown;
  WhenModal([&](QWidget*) {
    TfrmOptions& F = *frmOptions;
    Shown = {F.cmbWaveOut->currentIndex(), F.cmbBufferCount->currentIndex(),
             F.cmbTouch->currentIndex(), F.cmbWaveFormat->currentIndex()};
    F.MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_EQ(Shown.Out, 0); // the system's default device
  EXPECT_EQ(Shown.Buffers, -1);
  EXPECT_EQ(Shown.Touch, -1);
  EXPECT_EQ(Shown.Format, -1);
  EXPECT_EQ(woDevice, -1);
  // Ok with nothing selected stores 6 buffers and a touch of 250.
  EXPECT_EQ(BufferCount, 6);
  EXPECT_EQ(Form->Touch, 250);
  // With no format chosen the rate stays, and the block follows it.
  EXPECT_EQ(SampleRate, 11025);
  // 11025 / 100 truncates to 110.
  EXPECT_EQ(FramesPerBlock, 110);
}

TEST_F(Windows, OptionsDeviceThatHasGoneShowsNoneAndKeepsItsNumber) {
  Make();
  // A device stored before it went: its number lies past the end of the list.
  woDevice = 40;
  wiDevice = 41;
  struct {
    int Out = 9, In = 9, OutCount = 0;
  } Shown;
  // The devices are opened again with the numbers kept: the message says they failed.
  auto AnswerTheMessage = [] { WhenModal([](QWidget* W) { ClickButton(W, "&OK"); }); };
  WhenModal([&](QWidget*) {
    Shown = {frmOptions->cmbWaveOut->currentIndex(), frmOptions->cmbWaveIn->currentIndex(),
             frmOptions->cmbWaveOut->count()};
    AnswerTheMessage();
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  // Makes sure 40 really lies past the list, so -1 means gone and not the wrong item.
  ASSERT_LT(Shown.OutCount, 40);
  EXPECT_EQ(Shown.Out, -1);
  EXPECT_EQ(Shown.In, -1);
  EXPECT_EQ(woDevice, 40);
  EXPECT_EQ(wiDevice, 41);
  // A device the user chooses is stored.
  WhenModal([&](QWidget*) {
    // Index 0 is the default device, so list index 1 stores device 0. The input device is left at
    // 41.
    frmOptions->cmbWaveOut->setCurrentIndex(1);
    AnswerTheMessage();
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_EQ(woDevice, 0);
  EXPECT_EQ(wiDevice, 41);
}

// The system's default device heads both lists by its name, and a user who
// chose a device can go back to it.
TEST_F(Windows, OptionsOfferTheDefaultDeviceFirst) {
  // Two outputs and one input under their names. The TRestore destructor puts back the lists it
  // names, even when an assertion ends the test early.
  ManualWaveSetDevices({{"Speakers", 0}, {"Headset", 0}}, {{"Microphone", 0}});
  struct TRestore {
    ~TRestore() { ManualWaveSetDevices({{"Manual output", 1}}, {{"Manual input", 1}}); }
  } Restore;
  Make();
  woDevice = -1;
  wiDevice = -1;
  auto Items = [](QComboBox* List) {
    QStringList R;
    for (int I = 0; I < List->count(); ++I)
      R << List->itemText(I);
    return R;
  };
  QStringList Out, In;
  int ShownOut = 9, ShownIn = 9;
  WhenModal([&](QWidget*) {
    Out = Items(frmOptions->cmbWaveOut);
    In = Items(frmOptions->cmbWaveIn);
    ShownOut = frmOptions->cmbWaveOut->currentIndex();
    ShownIn = frmOptions->cmbWaveIn->currentIndex();
    // Index 2 is the second named output, so woDevice becomes 1.
    frmOptions->cmbWaveOut->setCurrentIndex(2);
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_EQ(Out, (QStringList{"Default device", "Speakers", "Headset"}));
  EXPECT_EQ(In, (QStringList{"Default device", "Microphone"}));
  EXPECT_EQ(ShownOut, 0);
  EXPECT_EQ(ShownIn, 0);
  EXPECT_EQ(woDevice, 1);
  EXPECT_EQ(wiDevice, -1);
  WhenModal([&](QWidget*) {
    ShownOut = frmOptions->cmbWaveOut->currentIndex();
    // Going back to index 0 stores -1, the default device.
    frmOptions->cmbWaveOut->setCurrentIndex(0);
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_EQ(ShownOut, 2);
  EXPECT_EQ(woDevice, -1);
}

TEST_F(Windows, OptionsCancelChangesNothing) {
  Make();
  // Values that all appear in the lists. The audio is closed so that Cancel's effect on it can be
  // seen.
  SampleRate = 16000;
  BufferCount = 4;
  woDevice = 0;
  Form->Touch = 150;
  Form->VibrateMs = 35;
  Music().CloseAudio();
  WhenModal([](QWidget*) {
    TfrmOptions& F = *frmOptions;
    // Every list is moved, and MenuItem2 cancels.
    F.cmbWaveOut->setCurrentIndex(-1);
    F.cmbWaveFormat->setCurrentIndex(0);
    F.cmbBufferCount->setCurrentIndex(0);
    F.cmbTouch->setCurrentIndex(0);
    F.cmbVibrate->setCurrentIndex(0);
    F.MenuItem2->trigger();
  });
  ShowOptions();
  EXPECT_EQ(SampleRate, 16000);
  EXPECT_EQ(BufferCount, 4);
  EXPECT_EQ(woDevice, 0);
  EXPECT_EQ(Form->Touch, 150);
  EXPECT_EQ(Form->VibrateMs, 35);
  // Cancel does not reopen the audio.
  EXPECT_EQ(Music().AudioOpen, 0);
  QStringList Again;
  // Reopening shows the stored values: 35 ms shows as the class "Short".
  WhenModal([&](QWidget*) {
    TfrmOptions& F = *frmOptions;
    Again = {F.cmbWaveOut->currentText(), F.cmbWaveFormat->currentText(),
             F.cmbBufferCount->currentText(), F.cmbTouch->currentText(),
             F.cmbVibrate->currentText()};
    F.MenuItem2->trigger();
  });
  ShowOptions();
  ASSERT_EQ(Again.size(), 5);
  EXPECT_FALSE(Again[0].isEmpty());
  EXPECT_EQ(Again.mid(1), (QStringList{"16000 Hz, 16bit, stereo", "4", "150", "Short"}));
}

TEST_F(Windows, OptionsReportADeviceThatCannotBeOpened) {
  Make();
  // Only the output open fails; the input failure is left empty.
  ManualWaveSetOpenFailure("the device is busy", "");
  QString Message;
  WhenModal([&](QWidget*) {
    // The inner answer collects every label of the message, joined by '|', and answers OK.
    WhenModal([&](QWidget* W) {
      for (QLabel* L : W->findChildren<QLabel*>())
        Message += L->text() + "|";
      ClickButton(W, "&OK");
    });
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_TRUE(Message.contains("the device is busy")) << Message.toStdString();
  // No input failure was set, so the message does not mention wave in.
  EXPECT_FALSE(Message.contains("wave in")) << Message.toStdString();
}

// At the start, an output device that cannot be opened is told once the
// window is up, under the program's title (the user opened no options), and
// only once however often the window is activated again; a missing
// microphone takes nothing from playing and is not told.
TEST_F(Windows, AnOutputDeviceThatCannotBeOpenedIsToldAtTheStart) {
  struct TCase {
    const char* Name;
    std::int32_t Out; // as the settings name it
    const char* InFailure;
    bool Told;
  } Cases[] = {
      {"a device that is not there", 40, "", true},
      {"the default device", -1, "", false},
      {"a microphone that is busy", -1, "the microphone is busy", false},
      {"both", 40, "the microphone is busy", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Set before Make, so the window's first open of the audio uses this device.
    woDevice = C.Out;
    ManualWaveSetOpenFailure("", C.InFailure);
    std::vector<TQuestion> Asked;
    // A timer polls every 5 ms instead of a single WhenModal. The message comes on its own once
    // the window is up, and a second one would also be caught and counted.
    QTimer Answer;
    Answer.setInterval(5);
    QObject::connect(&Answer, &QTimer::timeout, [&] {
      if (QWidget* W = QApplication::activeModalWidget(); W && W->isVisible()) {
        Asked.push_back(ReadQuestion(W));
        ClickButton(W, "&OK");
      }
    });
    Answer.start();
    Make();
    // The message is expected only after the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    if (C.Told) {
      // Waits until the first question is recorded or ModalTimeoutMs passes.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !Asked.empty(); }, ModalTimeoutMs));
    }
    // Another window takes the activation and gives it back.
    QWidget Other;
    Other.show();
    Other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    // Gives the timer time to catch a late repeat before it stops.
    QTest::qWait(50);
    Answer.stop();
    std::vector<TQuestion> Expected;
    // The message's caption is the application's title, and its text ends with the back end's open
    // error.
    if (C.Told)
      Expected.push_back(
          {Application()->Title,
           "The wave out device could not be opened: " + QString::fromStdString(WaveOutOpenError()),
           {"&OK"}});
    EXPECT_EQ(Asked, Expected);
    if (!Asked.empty()) {
      EXPECT_TRUE(Asked[0].Text.contains("40")) << "the reason names the device";
    }
    // Drops the window and folder; the timer goes out of scope at the end of each case.
    TearDown();
  }
}

// ---------------------------------------------------------------- tracks

// The pixels of one row as the draw handler leaves them on a white row.
QImage DrawRow(TfrmTracks& F, int Row, int W) {
  // An image the width asked for and one item high. The handler is called directly for an
  // unselected row, with a painter that carries a white brush, a black pen and the list's font.
  const int H = F.lsbTrack->ItemHeight();
  QImage Shot(W, H, QImage::Format_ARGB32);
  QPainter P(&Shot);
  P.setBrush(Qt::white);
  P.setPen(Qt::black);
  P.setFont(F.lsbTrack->font());
  F.lsbTrackDrawItem(F.lsbTrack, Row, QRect(0, 0, W, H), P, false);
  return Shot;
}

// An image of the list drawn on white, as the row shows it.
QImage OnWhite(const QPixmap& Icon) {
  // Draws the icon over white so that it can be compared pixel for pixel with a row drawn on
  // white.
  QImage I(Icon.size(), QImage::Format_ARGB32);
  I.fill(Qt::white);
  QPainter P(&I);
  P.drawPixmap(0, 0, Icon);
  return I;
}

// The tracks window's actions as the design lists them, in the order of the
// window's menu and then of the list's pop-up menu; the caption is also the
// hint. Rows without an action are menus and separators ("-").
TEST_F(Windows, TracksActionsHaveTheirCaptionsAndMenuPlaces) {
  Make();
  TfrmTracks& F = Tracks();
  // Rows with a null action are submenus or separators; for them only their place in the walk is
  // checked.
  const struct {
    QAction* Action;
    QString Caption, Menu; // Menu empty: the menu bar
  } Items[] = {
      {F.MenuItem1, "Back", ""},
      {nullptr, "Tools", ""},
      {F.actTrackMusic, "Add Music Track", "Tools"},
      {F.actTrackWave, "Add Wave Track", "Tools"},
      {F.actTrackRhythm, "Add Rhythm Track", "Tools"},
      {nullptr, "-", "Tools"},
      {F.actTrackDuplicate, "Duplicate Track", "Tools"},
      {nullptr, "Current Track", "Tools"},
      {F.actTrackSolo, "Solo", "Tools > Current Track"},
      {F.actTrackMute, "Mute", "Tools > Current Track"},
      {F.actTrackRecord, "Record", "Tools > Current Track"},
      {F.actTrackInstrument, "Select Track Instrument ...", "Tools > Current Track"},
      {F.actTrackInstrumentExport, "Export Track Instrument ...", "Tools > Current Track"},
      {nullptr, "-", "Tools > Current Track"},
      {F.actTrackEcho, "Echo", "Tools > Current Track"},
      {F.actTrackShake, "Shake", "Tools > Current Track"},
      {F.actTrackRepeat, "Repeat", "Tools > Current Track"},
      {nullptr, "-", "Tools > Current Track"},
      {F.actTrackProperties, "Track Properties ...", "Tools > Current Track"},
      {nullptr, "-", "Tools > Current Track"},
      {F.actTrackImport, "Import ...", "Tools > Current Track"},
      {F.actTrackExport, "Export ...", "Tools > Current Track"},
      {nullptr, "-", "Tools > Current Track"},
      {F.actTrackClear, "Clear Data", "Tools > Current Track"},
      {nullptr, "-", "Tools"},
      {F.actTrackRemove, "Remove Track", "Tools"},
      {nullptr, "-", "Tools"},
      {F.actSystem, "Select Music System ...", "Tools"},
  };
  // The pop-up's items are bare, because the walk starts with an empty path.
  const QStringList Popup = {"Solo",
                             "Mute",
                             "Record",
                             "Select Track Instrument ...",
                             "Export Track Instrument ...",
                             "-",
                             "Echo",
                             "Shake",
                             "Repeat",
                             "-",
                             "Track Properties ...",
                             "-",
                             "Duplicate Track",
                             "-",
                             "Import ...",
                             "Export ...",
                             "-",
                             "Clear Data",
                             "Remove Track"};
  QStringList Walked, Wanted;
  std::map<QAction*, QString> Places;
  // Walked gets every item of the window's menu in order, and Places gets each action's path.
  WalkMenu(F.MainMenu->actions(), "", Walked, Places);
  for (const auto& I : Items) {
    // Builds the expected strings in the same format as WalkMenu, for example "Tools > Current
    // Track | Solo".
    Wanted << (I.Menu.isEmpty() ? I.Caption : I.Menu + " | " + I.Caption);
    if (!I.Action) continue;
    SCOPED_TRACE(I.Caption.toStdString());
    EXPECT_EQ(I.Action->text(), I.Caption);
    // The Back item's hint is not checked.
    if (I.Action != F.MenuItem1) {
      EXPECT_EQ(I.Action->toolTip(), I.Caption);
    }
    // An action the walk never reached shows as "none", so a mismatch reads clearly.
    EXPECT_EQ(Places.count(I.Action) ? Places[I.Action] : QString("none"), I.Menu);
  }
  EXPECT_EQ(Walked, Wanted);
  QStringList PopupWalked;
  std::map<QAction*, QString> PopupPlaces;
  WalkMenu(F.ppuTrack->actions(), "", PopupWalked, PopupPlaces);
  EXPECT_EQ(PopupWalked, Popup);
  // The pop-up's items are the window's actions themselves.
  EXPECT_TRUE(PopupPlaces.count(F.actTrackRemove) && PopupPlaces.count(F.actTrackSolo));
}

TEST_F(Windows, TracksRowColumnsFollowTheRowHeight) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack(tkWave);
  T->Solo = 1;
  T->Armed = 1;
  T->FKey = 113;
  {
    auto L = Form->LockEngine();
    // A track with an event gets the red mark next to its kind icon.
    T->AddEvent(EventNoteOn, 1, 60, 100, 0, 10);
  }
  struct TCase {
    int Side, Cell;
  };
  for (const TCase C : {TCase{240, 30}, TCase{480, 60}}) {
    // Windows of 240 by 360 and 480 by 720. The cell is 30 or 60 and the item height is cell * 48
    // / 30: 48 or 96.
    TfrmTracks& F = Tracks(C.Side, C.Side * 3 / 2);
    const int H = F.lsbTrack->ItemHeight();
    ASSERT_EQ(H, C.Cell * 48 / 30);
    ASSERT_EQ(F.Cell(), C.Cell);
    const int W = C.Side;
    const QImage Row = DrawRow(F, 0, W);
    // The 24-pixel icons are centred vertically: (48 - 24) / 2 = 12 at the small size.
    const int Y = (H - 24) / 2;
    auto IconAt = [&](int X, const TImageList& List, int Index) {
      return Row.copy(X, Y, 24, 24) == OnWhite(List.Image(Index));
    };
    SCOPED_TRACE(C.Side);
    // The icons sit at x = 0, C, 2C and 3C, with the last one a cell from the right end.
    EXPECT_TRUE(IconAt(0, F.ImageListType, 1)); // the wave track's icon
    EXPECT_TRUE(IconAt(C.Cell, F.ImageList, 0));
    EXPECT_TRUE(IconAt(2 * C.Cell, F.ImageList, 5));
    EXPECT_TRUE(IconAt(3 * C.Cell, F.ImageList, 2));
    EXPECT_TRUE(IconAt(W - C.Cell, F.ImageList, 3));
    // The mark of a track with events: 6 x 6 red pixels right of the kind icon.
    const QRgb Red = qRgb(255, 0, 0);
    // At H = 48 the mark covers x 24 to 29 and y 21 to 26. The first two checks hit its corners
    // and the last two the pixels just past it.
    EXPECT_EQ(Row.pixel(H / 2, H / 2 - 3), Red);
    EXPECT_EQ(Row.pixel(H / 2 + 5, H / 2 + 2), Red);
    EXPECT_NE(Row.pixel(H / 2 + 6, H / 2), Red);
    EXPECT_NE(Row.pixel(H / 2, H / 2 + 3), Red);
  }
}

TEST_F(Windows, TracksRowTextsAndActionStates) {
  Make(false);
  NoSongTracks();
  TTrack* Music1 = AddTrack(tkMusic);
  // A track of kind 0, which the row describes as not supported.
  TTrack* Odd = AddTrack(0);
  {
    auto L = Form->LockEngine();
    // The new instrument takes index 1; Music1 uses it, has echo on and has a key set.
    TInstrument* I = Music().Instruments.Get(Music().Instruments.AddNew(-1));
    I->Name = "Harp";
    Music1->InstrumentIndex = 1;
    Music1->FKey = 112;
    Music1->Engine.Echo.Enabled = 1;
    Odd->FKey = 5;
  }
  TfrmTracks& F = Tracks();
  // Looks for anything but white in a column band, between rows 10 and 37 of the drawn row.
  auto TextIn = [&](int Row, int X0, int X1) {
    // Whether anything but white lies in that band of the row's middle.
    const QImage R = DrawRow(F, Row, 240);
    for (int X = X0; X < X1; ++X)
      for (int Y = 10; Y < 38; ++Y)
        if (R.pixel(X, Y) != qRgb(255, 255, 255)) return true;
    return false;
  };
  EXPECT_TRUE(TextIn(0, 120, 180)); // "Harp"
  EXPECT_TRUE(TextIn(1, 120, 180)); // "not supported"
  {
    // A name too long for its column is cut before the function key's
    // column (from 187) with its ellipsis, which ends close to the cut.
    TTrack* Long = AddTrack(tkMusic);
    auto L = Form->LockEngine();
    TInstrument* I = Music().Instruments.Get(Music().Instruments.AddNew(-1));
    // A name of 120 letters, far wider than its column.
    I->Name = std::string(120, 'W');
    Long->InstrumentIndex = 2;
  }
  F.RefreshTrackList();
  // The ellipsis falls between 168 and 180, and nothing is drawn from 180 up to the key column at
  // 187.
  EXPECT_TRUE(TextIn(2, 168, 180)); // the ellipsis
  EXPECT_FALSE(TextIn(2, 180, 187));
  // Row 0 is selected, and its echo is on and its solo off; drawing it must not change those
  // states.
  DrawRow(F, 0, 240); // painting leaves the actions as the selection set them
  EXPECT_TRUE(F.actTrackEcho->isChecked());
  EXPECT_FALSE(F.actTrackSolo->isChecked());
  EXPECT_FALSE(F.actTrackClear->isVisible());
  EXPECT_TRUE(F.actTrackInstrument->isVisible());
  // "Fx" of a track without a key is grey.
  const QImage R = DrawRow(F, 1, 240);
  bool Grey = false;
  for (int X = 187; X < 210; ++X)
    for (int Y = 10; Y < 38; ++Y)
      Grey = Grey || R.pixel(X, Y) == qRgb(0xA0, 0xA0, 0xA0);
  EXPECT_TRUE(Grey);
  // When the row of the unsupported kind is selected, both instrument actions are hidden.
  F.lsbTrack->SetItemIndex(1);
  DrawRow(F, 1, 240);
  EXPECT_FALSE(F.actTrackInstrument->isVisible());
  EXPECT_FALSE(F.actTrackInstrumentExport->isVisible());
}

TEST_F(Windows, TracksTapColumnsAndBounds) {
  Make(false);
  NoSongTracks();
  AddTrack(tkRhythm);
  TTrack* T = AddTrack(tkRhythm);
  TfrmTracks& F = Tracks();
  // At width 240 the cell is 30.
  const int C = F.Cell(), W = F.lsbTrack->width();
  ASSERT_EQ(W, 240);
  struct TCase {
    int X;
    std::uint8_t Solo, Mute, Armed;
    std::int32_t FKey;
  };
  // Each case taps row 1 once. With C = 30, a tap exactly on a column edge (30, 60, 90, 120, 180
  // or 210) hits nothing. 31 toggles solo, 61 mute, 119 record, and 181 sets the key to 0x71. On
  // these rhythm tracks, 121 in the name column hits nothing.
  const std::vector<TCase> Cases{
      {5, 0, 0, 0, 0},
      {C, 0, 0, 0, 0},
      {C + 1, 1, 0, 0, 0},
      {2 * C, 0, 0, 0, 0},
      {2 * C + 1, 0, 1, 0, 0},
      {3 * C, 0, 0, 0, 0},
      {4 * C - 1, 0, 0, 1, 0},
      {4 * C, 0, 0, 0, 0},
      {4 * C + 1, 0, 0, 0, 0},
      {W - 2 * C, 0, 0, 0, 0},
      {W - 2 * C + 1, 0, 0, 0, 0x71},
      {W - C, 0, 0, 0, 0},
  };
  for (const TCase& K : Cases) {
    // Resets the track and selects row 0, so each case also shows that the tap selects row 1.
    T->Solo = T->Mute = T->Armed = 0;
    T->FKey = 0;
    F.lsbTrack->SetItemIndex(0);
    Tap(F, 1, K.X);
    SCOPED_TRACE(K.X);
    EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
    EXPECT_EQ(T->Solo, K.Solo);
    EXPECT_EQ(T->Mute, K.Mute);
    EXPECT_EQ(T->Armed, K.Armed);
    EXPECT_EQ(T->FKey, K.FKey);
  }
  // Past the last row nothing is selected and nothing changes.
  F.lsbTrack->SetItemIndex(0);
  // Row 5 lies past the two rows, so the selection stays on row 0.
  Tap(F, 5, C + 1);
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 0);
  // The right end opens the row's menu.
  Tap(F, 1, W - C + 1);
  EXPECT_TRUE(F.ppuTrack->isVisible());
  F.ppuTrack->close();
}

// The tap columns are those of the rows as drawn: once the list scrolls, its
// vertical scroll bar takes the rows' right end.
TEST_F(Windows, TracksTapColumnsFollowTheDrawnRows) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack(tkMusic);
  enum TAction { None, Solo, Mute, Armed, Browse, FKey, Menu };
  struct TCase {
    const char* Place;
    // For example, with C = 30, 6 gives 45. -7 gives 240 - 52 = 188 without a scroll bar, inside
    // the key column that starts at 180. -9 gives 173, just left of it, in the name column.
    int X; // from the row's left (>= 0) or from its drawn right end (< 0), in cells / 4
    TAction Action;
  };
  const TCase Cases[] = {
      {"the kind icon", 2, None},   {"solo", 6, Solo},
      {"mute", 10, Mute},           {"record", 14, Armed},
      {"the name", 18, Browse},     {"just left of the key", -9, Browse},
      {"the key's left", -7, FKey}, {"the key's right", -5, FKey},
      {"the menu mark", -2, Menu},  {"the right end", -1, Menu},
  };
  for (const bool Scrolls : {false, true}) {
    SCOPED_TRACE(Scrolls ? "with a scroll bar" : "without a scroll bar");
    // Twelve more tracks make the list taller than the 355-pixel window, so its scroll bar shows.
    if (Scrolls)
      for (int I = 0; I < 12; ++I)
        AddTrack(tkRhythm);
    TfrmTracks& F = Tracks();
    const int C = F.Cell();
    // The rows end at the viewport's width, which is narrower than the list while the scroll bar
    // shows.
    const int W = F.lsbTrack->viewport()->width();
    ASSERT_EQ(F.lsbTrack->verticalScrollBar()->isVisible(), Scrolls);
    ASSERT_EQ(W < F.lsbTrack->width(), Scrolls);
    for (const TCase& K : Cases) {
      SCOPED_TRACE(K.Place);
      const int X = K.X >= 0 ? K.X * C / 4 : W + K.X * C / 4;
      T->Solo = T->Mute = T->Armed = 0;
      T->FKey = 0;
      bool Browsed = false;
      // Runs once the event loop next spins. If the tap opened a browser, it cancels it and
      // records that. Otherwise it finds no modal window when processEvents runs below.
      QTimer::singleShot(0, [&Browsed] {
        if (QWidget* D = QApplication::activeModalWidget()) {
          Browsed = true;
          CancelModal(D);
        }
      });
      Tap(F, 0, X);
      const bool Menued = F.ppuTrack->isVisible();
      // The menu is closed before the next case taps again.
      F.ppuTrack->close();
      QCoreApplication::processEvents();
      EXPECT_EQ(T->Solo, K.Action == Solo);
      EXPECT_EQ(T->Mute, K.Action == Mute);
      EXPECT_EQ(T->Armed, K.Action == Armed);
      EXPECT_EQ(T->FKey, K.Action == FKey ? 0x71 : 0);
      EXPECT_EQ(Browsed, K.Action == Browse);
      EXPECT_EQ(Menued, K.Action == Menu);
    }
  }
}

TEST_F(Windows, TracksRightClickOpensTheMenuOfTheRowUnderIt) {
  Make(false);
  NoSongTracks();
  AddTrack(tkMusic);
  TTrack* Second = AddTrack(tkMusic);
  Second->Solo = 1;
  TfrmTracks& F = Tracks();
  ASSERT_EQ(F.lsbTrack->ItemIndex(), 0);
  const QPoint At = F.lsbTrack->ItemRect(1).center();
  QWidget* View = F.lsbTrack->viewport();
  // As the platform sends it: the button goes down, then the menu is asked for.
  QTest::mousePress(View, Qt::RightButton, {}, At);
  QContextMenuEvent Ask(QContextMenuEvent::Mouse, At, View->mapToGlobal(At));
  QApplication::sendEvent(View, &Ask);
  QTest::mouseRelease(View, Qt::RightButton, {}, At);
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  EXPECT_TRUE(F.ppuTrack->isVisible());
  EXPECT_TRUE(F.actTrackSolo->isChecked()) << "the menu shows the clicked row's state";
  EXPECT_EQ(Second->Solo, 1) << "a right click toggles nothing";
  F.ppuTrack->close();
}

TEST_F(Windows, TracksFunctionKeyCycleSkipsF1) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  TfrmTracks& F = Tracks();
  // 240 - 60 + 1 = 181, the first pixel of the key column.
  const int X = 240 - 2 * F.Cell() + 1;
  std::vector<std::int32_t> Seen;
  for (int I = 0; I < 12; ++I) {
    Tap(F, 0, X);
    Seen.push_back(T->FKey);
  }
  // Eleven taps walk from 0x71 to 0x7B, and the twelfth goes back to 0.
  EXPECT_EQ(Seen, (std::vector<std::int32_t>{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
                                             0x7A, 0x7B, 0}));
  T->FKey = 112; // F1
  // The tap after 112 gives 0x71, not 112 + 2.
  Tap(F, 0, X);
  EXPECT_EQ(T->FKey, 0x71);
  T->FKey = 500;
  // A value outside the cycle goes back to 0.
  Tap(F, 0, X);
  EXPECT_EQ(T->FKey, 0);
}

TEST_F(Windows, TracksAddFromAnEmptyAndANonEmptyList) {
  Make(false);
  NoSongTracks();
  TfrmTracks& F = Tracks();
  // With no rows, Remove is disabled while the add commands stay enabled.
  ASSERT_EQ(F.lsbTrack->Count(), 0);
  EXPECT_FALSE(F.actTrackRemove->isEnabled());
  EXPECT_TRUE(F.actTrackMusic->isEnabled());
  F.actTrackWave->trigger();
  ASSERT_EQ(F.lsbTrack->Count(), 1);
  TTrack* First = F.SelectedTrack();
  EXPECT_EQ(First->Kind, tkWave);
  // A new wave track is armed, and its SustainMode is -1.
  EXPECT_EQ(First->Armed, 1);
  EXPECT_EQ(First->Colour, 0x008000);
  EXPECT_EQ(First->SustainMode, -1);
  EXPECT_TRUE(F.actTrackRemove->isEnabled());
  // The next new track copies the selected track's instrument index, 3.
  First->InstrumentIndex = 3;
  F.actTrackRhythm->trigger();
  ASSERT_EQ(F.lsbTrack->Count(), 2);
  // The new track is added as the last row and selected.
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  TTrack* Second = F.SelectedTrack();
  EXPECT_EQ(Second->Kind, tkRhythm);
  EXPECT_EQ(Second->Armed, 0);
  EXPECT_EQ(Second->InstrumentIndex, 3);
  EXPECT_EQ(Second->Colour, 0x008080);
}

TEST_F(Windows, TracksDuplicateShiftsTheEventIds) {
  Make(false);
  {
    auto L = Form->LockEngine();
    // The collection is emptied under the lock, so the tracks below are the only ones, at indexes
    // 0 to 3.
    Music().Tracks.Items.clear();
  }
  for (int I = 0; I < 4; ++I)
    AddTrack();
  TTrack* Source = Music().Tracks.Get(1);
  {
    auto L = Form->LockEngine();
    Source->Name = "Lead";
    Source->Engine.Volume = 900;
    Source->AddEvent(EventNoteOn, 300, 60, 90, 0, 250);
    Source->AddEvent(EventNoteOn, 301, 64, 90, 250, 250);
  }
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(1);
  // The copy is added at index 4 and selected.
  F.actTrackDuplicate->trigger();
  ASSERT_EQ(Music().Tracks.Count(), 5);
  TTrack* Copy = Music().Tracks.Get(4);
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 4);
  EXPECT_EQ(F.SelectedTrack(), Copy);
  ASSERT_EQ(Copy->EventCount(), 2);
  // 300 and 301 become 1068 and 1069: both move by the same amount and keep their order, while the
  // source keeps its own ids.
  EXPECT_EQ(Copy->GetEvent(0)->Id, 1068);
  EXPECT_EQ(Copy->GetEvent(1)->Id, 1069);
  EXPECT_EQ(Copy->GetEvent(1)->Key, 64);
  EXPECT_EQ(Copy->Name, "Lead");
  EXPECT_EQ(Copy->Engine.Volume, 900);
  EXPECT_EQ(Source->GetEvent(0)->Id, 300);
}

TEST_F(Windows, TracksRemoveKeepsTheRowOrTakesTheNewLast) {
  Make(false);
  {
    auto L = Form->LockEngine();
    Music().Tracks.Items.clear();
  }
  for (int I = 0; I < 4; ++I)
    AddTrack();
  TfrmTracks& F = Tracks();
  // Selects the row, queues the answer after checking the question, then runs Remove.
  auto Remove = [&](int Row, const char* Answer) {
    F.lsbTrack->SetItemIndex(Row);
    WhenModal([Answer](QWidget* W) {
      EXPECT_EQ(ReadQuestion(W), (TQuestion{"Remove Track", "Are you sure?", {"&Yes", "&No"}}));
      ClickButton(W, Answer);
    });
    F.actTrackRemove->trigger();
  };
  TTrack* Third = Music().Tracks.Get(2);
  // No changes nothing.
  Remove(1, "&No");
  EXPECT_EQ(F.lsbTrack->Count(), 4);
  Remove(1, "&Yes");
  EXPECT_EQ(F.lsbTrack->Count(), 3);
  // Removing a middle row keeps the same row number, which now shows the former third track.
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  EXPECT_EQ(F.SelectedTrack(), Third);
  Remove(2, "&Yes");
  EXPECT_EQ(F.lsbTrack->Count(), 2);
  // Removing the last row selects the new last one, row 1.
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  Remove(0, "&Yes");
  Remove(0, "&Yes"); // the last track of the collection stays, without a word
  EXPECT_EQ(F.lsbTrack->Count(), 1);
  EXPECT_EQ(Music().Tracks.Count(), 1);
}

TEST_F(Windows, TracksEffectSwitchesWriteFixedValues) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  TfrmTracks& F = Tracks();
  // A copy of Glide, to show that none of the switches touches it.
  const TEffectBlock Glide = T->Engine.Glide;
  struct TCase {
    QAction* Action;
    // A member pointer picks the effect block each action writes.
    TEffectBlock TSoundEngine::*Block;
    std::int32_t Delay;
    std::uint8_t PedalOnly, HeldOnly;
    std::int32_t Rate, Depth, Amount;
  };
  const std::vector<TCase> Cases{
      {F.actTrackRepeat, &TSoundEngine::Repeat, 0, 0, 1, 500, 0, 0},
      {F.actTrackShake, &TSoundEngine::Shake, 50, 0, 0, 200, 100, 0},
      {F.actTrackEcho, &TSoundEngine::Echo, 0, 0, 0, 200, 50, 150},
  };
  for (const TCase& C : Cases) {
    // The first trigger turns the effect on and the second turns it off.
    for (std::uint8_t On : {1, 0}) {
      TEffectBlock& B = T->Engine.*C.Block;
      // Every field is set to 7 first, so both turns are seen to write the table's fixed values.
      B.Delay = B.Rate = B.Depth = B.Amount = 7;
      B.PedalOnly = B.HeldOnly = 7;
      C.Action->trigger();
      SCOPED_TRACE(C.Action->text().toStdString() + (On ? " on" : " off"));
      EXPECT_EQ(B.Enabled, On);
      EXPECT_EQ(B.Delay, C.Delay);
      EXPECT_EQ(B.PedalOnly, C.PedalOnly);
      EXPECT_EQ(B.HeldOnly, C.HeldOnly);
      EXPECT_EQ(B.Rate, C.Rate);
      EXPECT_EQ(B.Depth, C.Depth);
      EXPECT_EQ(B.Amount, C.Amount);
      EXPECT_EQ(C.Action->isChecked(), On == 1);
      if (C.Block == &TSoundEngine::Echo) {
        // Echo also writes ExtraDecay: 80 when on and 0 when off.
        EXPECT_EQ(T->ExtraDecay, On ? 80 : 0);
      }
    }
  }
  EXPECT_EQ(T->Engine.Glide.Enabled, Glide.Enabled);
  EXPECT_EQ(T->Engine.Glide.Rate, Glide.Rate);
  EXPECT_EQ(T->Engine.Glide.Depth, Glide.Depth);
}

TEST_F(Windows, TracksCleanUpDeletesWhatNoTrackUses) {
  Make(false);
  TMusic& M = Music();
  {
    auto L = Form->LockEngine();
    M.Tracks.Items.clear();
    // With the instrument the document already has, there are now instruments 0 to 2 and systems 0
    // and 1.
    M.Instruments.AddNew(-1);
    M.Instruments.AddNew(-1);
    M.Systems.AddNew(-1);
    M.Instruments.Get(2)->Name = "kept";
  }
  // Instruments 0 and 1 are unused; 2 is used by a song track and by a track of a section.
  TTrack* A = AddTrack();
  // B sits in group 7, outside the song's list, and its use still counts.
  TTrack* B = AddTrack(tkMusic, 7);
  A->InstrumentIndex = 2;
  B->InstrumentIndex = 2;
  A->SystemIndex = 1;
  B->SystemIndex = 1;
  // A note still sounding from instrument 1 stops before that instrument goes.
  {
    auto L = Form->LockEngine();
    A->Engine.VoiceCount = 2;
    // Voices point into the samples of instruments 1 and 2 at key 40; voice 1 has id 77.
    A->Engine.Voices[0].Chunk = &M.Instruments.Get(1)->Samples.Edit(40).Chunk;
    A->Engine.Voices[1].Chunk = &M.Instruments.Get(2)->Samples.Edit(40).Chunk;
    A->Engine.Voices[1].Id = 77;
    // Modified is cleared so that the clean-up can be seen setting it.
    M.Modified = 0;
  }
  // The lock is passed in and not held here, so the clean-up takes it itself.
  M.Tracks.RemoveUnusedItems(M.Lock);
  ASSERT_EQ(M.Instruments.Count(), 1);
  EXPECT_EQ(M.Instruments.Get(0)->Name, "kept");
  // The kept instrument moves from 2 to 0 and system 1 moves to 0; both tracks are renumbered.
  EXPECT_EQ(A->InstrumentIndex, 0);
  EXPECT_EQ(B->InstrumentIndex, 0);
  EXPECT_EQ(M.Systems.Count(), 1);
  EXPECT_EQ(A->SystemIndex, 0);
  EXPECT_EQ(M.Modified, 1);
  // The voice on instrument 1 is dropped, and voice 77 moves down to slot 0.
  ASSERT_EQ(A->Engine.VoiceCount, 1);
  EXPECT_EQ(A->Engine.Voices[0].Id, 77);

  // One instrument and one system that nothing uses stay: a collection keeps its last item.
  {
    auto L = Form->LockEngine();
    // With no tracks nothing is in use, yet one instrument and one system remain.
    M.Tracks.Items.clear();
  }
  M.Tracks.RemoveUnusedItems(M.Lock);
  EXPECT_EQ(M.Instruments.Count(), 1);
  EXPECT_EQ(M.Systems.Count(), 1);
}

// The window's edits against an audio thread that renders under the engine
// lock, as the device callback does: under the sanitizers a change made
// outside the lock, or an instrument freed under a sounding voice, shows.
TEST_F(Windows, TracksEditsNeverOverlapARender) {
  Make(false);
  TMusic& M = Music();
  NoSongTracks();
  TTrack* T = AddTrack();
  {
    auto L = Form->LockEngine();
    TInstrument* I = M.Instruments.Get(M.Instruments.AddNew(-1));
    // Every key plays the sine with loop mode 2, so the note goes on until its voice is removed.
    for (std::uint8_t Key = 0; Key < KeyCount; ++Key) {
      I->SetKeySample(Key, SineSample, SineSampleFrames);
      I->Samples.Edit(Key).LoopMode = 2; // sounds until the voice is taken away
      I->Samples.Edit(Key).LoopStart = 0;
      I->Samples.Edit(Key).LoopEnd = SineSampleFrames;
    }
    T->InstrumentIndex = 1;
    // Starts a note on the new instrument, and checks that a voice with a sample chunk exists.
    T->PlayEvent(EventNoteOn, 1, 60, 4, 127, -1);
    ASSERT_GT(T->Engine.VoiceCount, 0);
    ASSERT_NE(T->Engine.Voices[0].Chunk, nullptr);
  }
  std::atomic<bool> Done{false};
  std::thread Audio([&] {
    // Two values per frame: room for stereo blocks of MaxFramesPerBlock frames, of which 80 are
    // rendered each time.
    std::vector<std::int16_t> Block(MaxFramesPerBlock * 2);
    while (!Done) {
      {
        // Renders under M.Lock, the same mutex the clean-up below is given.
        std::lock_guard<std::mutex> L(M.Lock);
        M.RenderBlock(Block.data(), 80);
      }
      // A device asks for blocks at intervals: the window gets its turns.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  TfrmTracks& F = Tracks();
  // Each round adds a music track, duplicates it, and toggles echo and solo on the selection: 20
  // tracks in 10 rounds.
  for (int I = 0; I < 10; ++I) {
    F.actTrackMusic->trigger();
    F.actTrackDuplicate->trigger();
    F.actTrackEcho->trigger();
    F.actTrackSolo->trigger();
  }
  for (int I = 0; I < 3; ++I) {
    // Each of the three removals is answered Yes.
    WhenModal([](QWidget* W) { ClickButton(W, "&Yes"); });
    F.actTrackRemove->trigger();
  }
  F.lsbTrack->SetItemIndex(0);
  WhenModal([](QWidget* W) { ClickButton(W, "&Yes"); });
  F.actTrackClear->trigger();
  {
    auto L = Form->LockEngine();
    // Moving every track to instrument 0 leaves instrument 1 unused while T's note still plays
    // from it.
    for (std::int32_t I = 0; I < M.Tracks.Count(); ++I)
      M.Tracks.Get(I)->InstrumentIndex = 0;
  }
  {
    auto L = Form->LockEngine();
    ASSERT_GT(T->Engine.VoiceCount, 0) << "the note should still sound";
  }
  M.Tracks.RemoveUnusedItems(M.Lock); // instrument 1 goes while its note still sounds
  Done = true;
  // The thread is joined before the checks, so no render overlaps them.
  Audio.join();
  EXPECT_EQ(M.Instruments.Count(), 1);
  EXPECT_EQ(T->Engine.VoiceCount, 0);
  // One track, plus 20 added, less 3 removed: 18 rows.
  EXPECT_EQ(F.lsbTrack->Count(), 1 + 2 * 10 - 3);
}

TEST_F(Windows, TracksInstrumentFromTheNameColumn) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  WriteInstrument("Harp.Instrument", "Harp");
  TfrmTracks& F = Tracks();
  ChooseFile("Harp.Instrument");
  // At C = 30 this taps x = 130, in the name column, which opens the instrument browser answered
  // above.
  Tap(F, 0, 4 * F.Cell() + 10);
  const std::int32_t Count = Music().Instruments.Count();
  // The loaded instrument is added last and given to the track.
  EXPECT_EQ(T->InstrumentIndex, Count - 1);
  EXPECT_EQ(Music().Instruments.Get(Count - 1)->Name, "Harp");
  // A wrong file still adds an instrument, an empty one.
  QFile Wrong(Folder->Path("Wrong.Instrument"));
  ASSERT_TRUE(Wrong.open(QIODevice::WriteOnly));
  Wrong.write("not an instrument at all, not even the header of one");
  Wrong.close();
  ChooseFile("Wrong.Instrument");
  // The menu action goes through the same browser as the tap.
  F.actTrackInstrument->trigger();
  EXPECT_EQ(Music().Instruments.Count(), Count + 1);
  EXPECT_EQ(T->InstrumentIndex, Count);
  // One more instrument, with an empty name, and the track uses it.
  EXPECT_EQ(Music().Instruments.Get(Count)->Name, "");
}

// Every save browser proposes the name of what it saves, with the focus in
// the name field and no file of the folder selected: the song's (its file's
// once it has one) for Save, Save As and Export Wave, the track's for Export
// Track and its instrument's for Export Track Instrument.
TEST_F(Windows, SaveBrowsersProposeTheNameOfWhatIsSaved) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack(tkMusic);
  {
    auto L = Form->LockEngine();
    Music().Name = "My Song";
    T->Name = "Lead";
    Music().Instruments.Get(T->InstrumentIndex)->Name = "Strings";
  }
  // A file of each kind lies first in the folder.
  for (const char* Name : {"first.Music", "first.wav", "first.Track", "first.Instrument"})
    WriteInstrument(Name, "first");
  struct TSeen {
    QString Name;
    bool Focused = false;
    int Selected = 9;
  };
  // Records the proposed name, whether the name field has the focus, and the selected row, then
  // cancels.
  auto Look = [](TSeen& Seen) {
    WhenModal([&Seen](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      Seen = {D->edtFileName->text(), W->focusWidget() == D->edtFileName, D->lsbFile->ItemIndex()};
      CancelModal(W);
    });
  };
  TSeen Save, SaveAs, Wave, Track, Instrument;
  Look(Save);
  // The song has no file yet, so Save proposes the song's name.
  Form->actSave->trigger();
  ChooseFile("Tune.Music");
  // Saving as Tune.Music gives the song a file, and the later browsers propose "Tune".
  Form->actSaveAs->trigger();
  ASSERT_EQ(Music().FileName, Folder->DevicePath("Tune.Music"));
  Look(SaveAs);
  Form->actSaveAs->trigger();
  Look(Wave);
  Form->actExportWave->trigger();
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(0);
  Look(Track);
  F.actTrackExport->trigger();
  Look(Instrument);
  F.actTrackInstrumentExport->trigger();
  const struct {
    const char* What;
    const TSeen& Seen;
    const char* Name;
  } Cases[] = {{"Save", Save, "My Song"},
               {"Save As", SaveAs, "Tune"},
               {"Export Wave", Wave, "Tune"},
               {"Export Track", Track, "Lead"},
               {"Export Track Instrument", Instrument, "Strings"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(C.Seen.Name, C.Name);
    EXPECT_TRUE(C.Seen.Focused);
    // -1: no file of the folder is selected.
    EXPECT_EQ(C.Seen.Selected, -1);
  }
}

TEST_F(Windows, TracksExportAndImportATrack) {
  Make(false);
  NoSongTracks();
  TTrack* Source = AddTrack(tkMusic);
  TTrack* Target = AddTrack(tkRhythm);
  {
    auto L = Form->LockEngine();
    Source->Name = "Bass";
    Source->AddEvent(EventNoteOn, 5, 40, 80, 0, 100);
    Target->AddEvent(EventNoteOn, 6, 41, 80, 0, 100);
    Target->AddEvent(EventNoteOn, 7, 42, 80, 0, 100);
  }
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(0);
  ChooseFile("Bass.Track");
  // Exports row 0, the music track, to Bass.Track.
  F.actTrackExport->trigger();
  ASSERT_TRUE(QFile::exists(Folder->Path("Bass.Track")));
  F.lsbTrack->SetItemIndex(1);
  ChooseFile("Bass.Track");
  Music().Modified = 0;
  // Imports onto row 1, the rhythm track with two events, which the file replaces.
  F.actTrackImport->trigger();
  EXPECT_EQ(Music().Modified, 1);
  EXPECT_EQ(Target->Name, "Bass");
  EXPECT_EQ(Target->Kind, tkMusic);
  ASSERT_EQ(Target->EventCount(), 1);
  EXPECT_EQ(Target->GetEvent(0)->Key, 40);
  // The key range is the file's, none of the former events' (41, 42).
  EXPECT_EQ(Target->LowestKey, 40);
  EXPECT_EQ(Target->HighestKey, 40);
  // Only a file that loads replaces the track: a damaged, a wrong and a
  // missing one (gone after the browser took it) leave it, and whether the
  // document is modified, as they were, the first two with their message. A
  // damaged file is named as the user knows it, with '/'.
  {
    // Cut.Track gets every byte of the exported file but the last.
    QFile Whole(Folder->Path("Bass.Track"));
    ASSERT_TRUE(Whole.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Whole.readAll();
    QFile Cut(Folder->Path("Cut.Track"));
    ASSERT_TRUE(Cut.open(QIODevice::WriteOnly));
    Cut.write(Bytes.left(Bytes.size() - 1));
  }
  // An instrument file under a .Track name is the wrong format. Gone.Track is written here and
  // removed by the hook below.
  WriteInstrument("Other.Track", "not a track");
  WriteInstrument("Gone.Track", "removed meanwhile");
  const struct {
    const char* Name;
    std::string Told;
  } Cases[] = {
      {"Cut.Track", " " + Folder->Path("Cut.Track").toStdString() + " "},
      {"Other.Track", "Wrong file format for Track!"},
      {"Gone.Track", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Catches the messages shown during this case for test::Shown.
    test::TMessageCatcher Catch;
    const QString Name = C.Name;
    // The vibration after Ok comes between the browser's check and the load.
    const auto Vibrate = FileDialogVibrateMs;
    if (Name == "Gone.Track")
      FileDialogVibrateMs = [this, Name] {
        QFile::remove(Folder->Path(Name));
        return 0;
      };
    ChooseFile(Name);
    Music().Modified = 0;
    F.actTrackImport->trigger();
    // The former hook is put back before any assertion can end the case.
    FileDialogVibrateMs = Vibrate;
    // A failed import leaves Modified as it was, at 0.
    EXPECT_EQ(Music().Modified, 0);
    if (C.Told.empty()) {
      EXPECT_TRUE(test::Shown().empty());
    } else {
      ASSERT_EQ(test::Shown().size(), 1u);
      EXPECT_NE(test::Shown()[0].find(C.Told), std::string::npos) << test::Shown()[0];
    }
    auto L = Form->LockEngine();
    EXPECT_EQ(Target->Name, "Bass");
    EXPECT_EQ(Target->Kind, tkMusic);
    ASSERT_EQ(Target->EventCount(), 1);
    EXPECT_EQ(Target->GetEvent(0)->Key, 40);
  }
  // The hook really removed Gone.Track.
  EXPECT_FALSE(QFile::exists(Folder->Path("Gone.Track")));
}

// Every window command that opens a file refuses one that is no regular file
// (a FIFO, which the browser lists) at once, and reports it as its other open
// errors: naming the file and why. The song keeps its name and title.
TEST_F(Windows, EveryOpenCommandRefusesAFifoAtOnce) {
  Make(true);
  AddTrack();
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(0);
  // With the song unmodified, the open commands ask no question before the browser.
  Music().Modified = 0; // no question before the open
  std::vector<std::string> Reports;
  // Exceptions are collected in Reports instead of being shown.
  Application()->OnException = [&Reports](const std::exception& E) { Reports.push_back(E.what()); };
  const struct {
    const char* Name;
    QAction* Command;
  } Cases[] = {
      {"Pipe.Music", Form->actOpen},
      {"Pipe.Template", Form->actNewFromTemplate},
      {"Pipe.mid", Form->actImportMIDI},
      {"Pipe.Track", F.actTrackImport},
      {"Pipe.Instrument", F.actTrackInstrument},
      {"Pipe.System", F.actSystem},
  };
  const std::string Title = Form->Title;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString Pipe = Folder->Path(C.Name);
    // A FIFO of each case's name is made in the folder.
    ASSERT_EQ(::mkfifo(Pipe.toUtf8().constData(), 0644), 0);
    Reports.clear();
    ChooseFile(C.Name);
    // A blocking read would pass the 20-second limit.
    test::WithinSeconds(
        20, [&] { C.Command->trigger(); }, C.Name);
    // Exactly one report, with the full path in quotes and the reason.
    EXPECT_EQ(Reports, std::vector<std::string>{"Cannot open file \"" + Pipe.toStdString() +
                                                "\". Not a regular file"});
    EXPECT_EQ(Form->Title, Title);
    // The song still has no file name.
    EXPECT_EQ(Music().FileName, "");
  }
  Application()->OnException = nullptr;
}

TEST_F(Windows, TracksClearAsksFirst) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  T->AddEvent(EventNoteOn, 5, 40, 80, 0, 100);
  TfrmTracks& F = Tracks();
  // No first, which leaves the events; then Yes, which clears them.
  for (const char* Answer : {"&No", "&Yes"}) {
    WhenModal([Answer](QWidget* W) {
      EXPECT_EQ(ReadQuestion(W), (TQuestion{"Clear Data", "Are you sure?", {"&Yes", "&No"}}));
      ClickButton(W, Answer);
    });
    F.actTrackClear->trigger();
  }
  // Checked once both answers have run; the last answer was Yes.
  EXPECT_EQ(T->EventCount(), 0);
}

TEST_F(Windows, TracksSystemGoesToEveryTrack) {
  Make(false);
  TTrack* A = AddTrack();
  // B lies in group 3, outside the song's list.
  TTrack* B = AddTrack(tkWave, 3);
  {
    TMusic M;
    TSystem* S = M.Systems.Get(M.Systems.AddNew(-1));
    S->Name = "Just";
    // The system is saved from a scratch TMusic into the folder.
    S->SaveToFile(Folder->DevicePath("Just.System"));
  }
  TfrmTracks& F = Tracks();
  ChooseFile("Just.System");
  F.actSystem->trigger();
  // The loaded system is added last, and every track, whatever its group, gets it.
  const std::int32_t Last = Music().Systems.Count() - 1;
  EXPECT_EQ(Music().Systems.Get(Last)->Name, "Just");
  EXPECT_EQ(A->SystemIndex, Last);
  EXPECT_EQ(B->SystemIndex, Last);
}

TEST_F(Windows, TracksLayoutScalesWithTheSmallerSide) {
  Make(false);
  // The smaller side is 480, so the cell is 60 and the item height is 60 * 48 / 30 = 96.
  TfrmTracks& F = Tracks(480, 700);
  EXPECT_EQ(F.lsbTrack->ItemHeight(), 96);
  EXPECT_EQ(F.Cell(), 60);
  EXPECT_EQ(F.btnTrackMusic->width(), 56);
  EXPECT_EQ(F.btnRecord->width(), 56);
  EXPECT_EQ(F.pnlSeparator1->height(), 2);
  EXPECT_EQ(F.pnlSep3->width(), 8);
}

TEST_F(Windows, TracksCommandShowsTheSongAndCleansUp) {
  Make(false);
  {
    auto L = Form->LockEngine();
    // This instrument is unused, and opening the tracks window removes it again.
    Music().Instruments.AddNew(-1); // used by no track
  }
  Form->Title = "[caf\xe9]"; // a song saved under a Latin-1 name
  QString Caption;
  int Rows = -1;
  WhenModal([&](QWidget*) {
    Caption = frmTracks->lblCaption->Caption();
    Rows = frmTracks->lsbTrack->Count();
    frmTracks->MenuItem1->trigger();
  });
  Form->actTracks->trigger();
  // The expected caption is a UTF-16 literal, so the title's non-ASCII byte must come through as
  // that character.
  EXPECT_EQ(Caption, QString::fromUtf16(u" [caf\u00e9] - Tracks"));
  // The list holds only the tracks of group 0.
  EXPECT_EQ(Rows, Music().Tracks.CountInGroup(0));
  EXPECT_EQ(Music().Instruments.Count(), 1);
}

// The secondary windows take the main window's place, and keep it whatever
// the song's name: a caption too long for its line ends in an ellipsis.
TEST_F(Windows, SecondaryWindowsCoverTheMainWindowWhateverTheSongsName) {
  Make(false);
  Form->resize(480, 740);
  QCoreApplication::processEvents();
  // The main window at the bottom of the stack, as its first activation leaves it.
  Application()->MainForm = Form.get();
  App->AppActivateOnce(Form.get());
  const struct {
    const char* What;
    QAction* Command;
    // A null Caption means the window has no caption label, and only its size is checked.
    std::function<TCaptionLabel*()> Caption; // nullptr: the window has none
    std::function<void()> Close;
  } Windows[] = {
      {"tracks", Form->actTracks, [] { return frmTracks->lblCaption; },
       [] { frmTracks->MenuItem1->trigger(); }},
      {"properties", Form->actProperties, [] { return frmProperties->lblCaption; },
       [] { frmProperties->MenuItem1->trigger(); }},
      {"options", Form->actOptions, nullptr, [] { frmOptions->MenuItem2->trigger(); }},
      {"about", Form->actAbout, nullptr, [] { frmAbout->MenuItem1->trigger(); }},
  };
  for (const bool Long : {false, true}) {
    // Names of 4 and of 200 letters, the second too long for any caption line.
    Form->Title = "[" + std::string(Long ? 200 : 4, 'n') + ".Music]";
    for (const auto& Window : Windows) {
      SCOPED_TRACE(std::string(Window.What) + (Long ? ", a long name" : ""));
      QSize Shown;
      QString Text;
      bool Fits = false;
      WhenModal([&](QWidget* W) {
        Shown = W->size();
        if (Window.Caption) {
          TCaptionLabel* L = Window.Caption();
          Text = L->text();
          // Fits when the text's advance is no wider than the label's contents.
          Fits = L->fontMetrics().horizontalAdvance(Text) <= L->contentsRect().width();
        }
        Window.Close();
      });
      Window.Command->trigger();
      // Each window takes the main window's size, 480 by 740.
      EXPECT_EQ(Shown, Form->size());
      if (!Window.Caption) continue;
      EXPECT_TRUE(Fits) << Text.toStdString();
      // U+2026, the ellipsis, ends the caption only for the long name.
      EXPECT_EQ(Text.endsWith(QChar(0x2026)), Long) << Text.toStdString();
    }
  }
  Application()->MainForm = nullptr;
}

// The program's folder as the build leaves it: the template with its
// instruments and the music systems beside it.
TEST_F(Windows, FirstStartOffersTheShippedFilesAndTracksLeaveTheSongUnmodified) {
  const QStringList Instruments{"Metronome", "Drums", "Piano", "Bass", "Pad"};
  const QStringList Systems{"Equal Temperament", "Just Intonation (C)", "Pure Fifths (C)",
                            "Quarter-Comma Meantone (C)", "Well Temperament (C)"};
  // No written template; the shipped one is copied in, with its instruments and systems.
  Folder = std::make_unique<TProgramFolder>(false);
  Folder->CopyFromProgram("Default.Template");
  for (const QString& N : Instruments)
    Folder->CopyFromProgram(N + ".Instrument");
  for (const QString& N : Systems)
    Folder->CopyFromProgram(N + ".System");
  Form = ShowMainWindow();
  ASSERT_EQ(Music().Name, "Default");
  ASSERT_EQ(Music().Modified, 0);
  // The number of instruments before the tracks window's clean-up runs.
  const std::int32_t Kept = Music().Instruments.Count();
  WhenModal([](QWidget*) { frmTracks->MenuItem1->trigger(); });
  Form->actTracks->trigger();
  EXPECT_EQ(Music().Modified, 0) << "the clean-up found something to remove";
  EXPECT_EQ(Music().Instruments.Count(), Kept);

  // The browsers open in the program's folder and list what lies there.
  auto Listed = [](TfrmFileDialog* D) {
    QStringList Names;
    for (std::int32_t I = 0; I < D->lsbFile->Count(); ++I)
      Names << QString::fromUtf8(D->lsbFile->Items()[I]);
    return Names;
  };
  QStringList Offered;
  WhenModal([&](QWidget* W) {
    auto* D = dynamic_cast<TfrmFileDialog*>(W);
    ASSERT_NE(D, nullptr);
    Offered = Listed(D);
    D->edtFileName->setText("Bass.Instrument");
    D->actOk->trigger();
  });
  // A new song from the Bass instrument also leaves the song unmodified.
  Form->actNewFromInstrument->trigger();
  for (const QString& N : Instruments)
    EXPECT_TRUE(Offered.contains(N + ".Instrument")) << N.toStdString();
  TTrack* First = Music().Tracks.Get(0);
  EXPECT_EQ(Music().Instruments.Get(First->InstrumentIndex)->Name, "Bass");
  EXPECT_EQ(Music().Modified, 0);

  // The outer answer serves the tracks window; the inner one reads the system browser's list and
  // cancels.
  WhenModal([&](QWidget*) {
    WhenModal([&](QWidget* W) {
      Offered = Listed(dynamic_cast<TfrmFileDialog*>(W));
      CancelModal(W);
    });
    frmTracks->actSystem->trigger();
    frmTracks->MenuItem1->trigger();
  });
  Form->actTracks->trigger();
  for (const QString& N : Systems)
    EXPECT_TRUE(Offered.contains(N + ".System")) << N.toStdString();
}

// Every caption and list text fits its control, with the platform's font, in
// the windows whose layout is that of their definition.
TEST_F(Windows, TextsFitTheirControls) {
  Make();
  auto ExpectFits = [](QWidget* Window) {
    for (QWidget* C : Window->findChildren<QWidget*>()) {
      // Controls hidden inside the window are skipped.
      if (!C->isVisibleTo(Window)) continue;
      const std::string Name = C->objectName().toStdString();
      const QFontMetrics FM = C->fontMetrics();
      // Word-wrapped labels may use several lines, so they are left out.
      if (auto* L = qobject_cast<QLabel*>(C); L && !L->wordWrap()) {
        EXPECT_LE(FM.horizontalAdvance(L->text()), L->contentsRect().width()) << Name;
      } else if (auto* B = qobject_cast<QComboBox*>(C)) {
        QStyleOptionComboBox O;
        O.initFrom(B);
        // The item's room is the style's edit-field rectangle, less a pixel on each side.
        const QRect Field =
            B->style()->subControlRect(QStyle::CC_ComboBox, &O, QStyle::SC_ComboBoxEditField, B);
        // The shown item is drawn a pixel inside the field at either side.
        for (int I = 0; I < B->count(); ++I)
          EXPECT_LE(FM.horizontalAdvance(B->itemText(I)) + 2, Field.width())
              << Name << ": " << B->itemText(I).toStdString();
      } else if (auto* P = qobject_cast<QPushButton*>(C)) {
        EXPECT_LE(FM.horizontalAdvance(P->text()), P->contentsRect().width()) << Name;
      }
    }
  };
  WhenModal([&](QWidget* W) {
    SCOPED_TRACE("options");
    ExpectFits(W);
    frmOptions->MenuItem2->trigger();
  });
  ShowOptions();
  WhenModal([&](QWidget* W) {
    // Both pages of the properties window are checked, each shown in turn.
    for (QAction* Page : {frmProperties->MenuItem3, frmProperties->MenuItem4}) {
      Page->trigger();
      SCOPED_TRACE("properties");
      ExpectFits(W);
    }
    frmProperties->MenuItem1->trigger();
  });
  ShowProperties(nullptr);
  // The file browsers of the tracks window, the instrument's the longest type.
  WhenModal([&](QWidget*) {
    // The outer answer serves the tracks window; the inner one checks its instrument browser, then
    // cancels.
    WhenModal([&](QWidget* W) {
      SCOPED_TRACE("instrument browser");
      ExpectFits(W);
      CancelModal(W);
    });
    frmTracks->actTrackInstrument->trigger();
    frmTracks->MenuItem1->trigger();
  });
  Form->actTracks->trigger();
}

// Return presses the answer that changes nothing where Yes removes, clears
// or resets without undo, the top one elsewhere; Escape answers as the title
// bar's close does, and nothing is lost.
TEST_F(Windows, QuestionsReturnAndEscape) {
  Make(false);
  TTrack* T = AddTrack();
  T->AddEvent(EventNoteOn, 5, 40, 80, 0, 100);
  T->Engine.Pan = 30;
  TfrmTracks& F = Tracks();
  // Selects the last row, the track that holds the event.
  F.lsbTrack->SetItemIndex(F.lsbTrack->Count() - 1);
  // The track count before any question, to compare with after all of them.
  const int Tracks = Music().Tracks.Count();
  using TAnswer = std::function<void(QWidget*)>;
  // Each command, with the answer to its question waiting.
  struct TCase {
    const char* Caption;
    std::function<void(const TAnswer&)> Ask;
    const char* Return;
  } Cases[] = {
      {"Remove Track",
       [&](const TAnswer& A) {
         WhenModal(A);
         F.actTrackRemove->trigger();
       },
       "&No"},
      {"Clear Data",
       [&](const TAnswer& A) {
         WhenModal(A);
         F.actTrackClear->trigger();
       },
       "&No"},
      {"Remove Start Blank",
       [&](const TAnswer& A) {
         WhenModal(A);
         Form->actRemoveStartBlank->trigger();
       },
       "&No"},
      {"Reset All",
       [&](const TAnswer& A) {
         // The properties window's answer queues the Reset All answer, then asks and closes.
         WhenModal([A](QWidget*) {
           WhenModal(A);
           frmProperties->MenuItem6->trigger();
           frmProperties->MenuItem1->trigger();
         });
         ShowProperties(T);
       },
       "&No"},
      {"New",
       [&](const TAnswer& A) {
         // With the song modified, New asks before discarding it.
         Music().Modified = 1;
         WhenModal(A);
         Form->actNew->trigger();
       },
       "&Yes"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Caption);
    QString Focused;
    bool Default = false;
    // The focused widget must be a default push button with the expected caption. Escape then
    // answers.
    C.Ask([&](QWidget* W) {
      EXPECT_EQ(ReadQuestion(W).Caption, C.Caption);
      QWidget* Focus = W->focusWidget();
      ASSERT_NE(Focus, nullptr);
      if (auto* B = qobject_cast<QPushButton*>(Focus)) {
        Focused = B->text();
        Default = B->isDefault();
      }
      QTest::keyClick(Focus, Qt::Key_Escape);
    });
    EXPECT_EQ(Focused, C.Return);
    EXPECT_TRUE(Default);
  }
  // Every question was left by Escape, so no track, event or pan changed.
  EXPECT_EQ(Music().Tracks.Count(), Tracks);
  EXPECT_EQ(T->EventCount(), 1);
  EXPECT_EQ(T->Engine.Pan, 30);
  EXPECT_EQ(Music().Modified, 1) << "New was cancelled";
}

// Escape closes the secondary windows as their Cancel or Back does.
TEST_F(Windows, EscapeClosesTheSecondaryWindows) {
  Make();
  Folder->CopyFromProgram("Readme.txt");
  // The rate before the options window, which changes its format and then leaves by Escape.
  const std::uint16_t Rate = SampleRate;
  struct TCase {
    const char* What;
    std::function<void()> Show, Inside;
  } Cases[] = {
      {"options", [] { ShowOptions(); },
       [] {
         // Chooses another format, which only Ok would store.
         frmOptions->cmbWaveFormat->setCurrentIndex(
             frmOptions->cmbWaveFormat->findText(" 8000 Hz, 16bit, stereo"));
       }},
      {"properties", [] { ShowProperties(nullptr); }, [] {}},
      {"tracks", [] { ShowTracks(false); }, [] {}},
      {"about, its text shown", [] { ShowAbout(); },
       [] {
         // Shows the readme and puts the focus in its text area, so Escape is pressed from there.
         frmAbout->mniReadme->trigger();
         frmAbout->mmoMore->setFocus();
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    bool Shown = false;
    WhenModal([&](QWidget* W) {
      Shown = true;
      C.Inside();
      QWidget* Focus = W->focusWidget();
      // Escape goes to the focused widget, or to the window when nothing has the focus.
      QTest::keyClick(Focus ? Focus : W, Qt::Key_Escape);
    });
    C.Show();
    EXPECT_TRUE(Shown);
  }
  EXPECT_EQ(SampleRate, Rate) << "Options closed as Cancel does";
}

TEST_F(Windows, NewFromInstrumentLeavesTheNewMusicUnmodified) {
  Make(true);
  WriteInstrument("Harp.Instrument", "Harp");
  {
    auto L = Form->LockEngine();
    Music().Modified = 0;
  }
  // The number of modal windows answered so far.
  const int Before = Answered();
  ChooseFile("Harp.Instrument");
  Form->actNewFromInstrument->trigger();
  EXPECT_EQ(Answered(), Before + 1) << "only the instrument browser is shown";
  EXPECT_EQ(Music().Modified, 0);
  TTrack* First = Music().Tracks.Get(0);
  EXPECT_EQ(Music().Instruments.Get(First->InstrumentIndex)->Name, "Harp");
}

} // namespace

// The same set-up as every window test program, under this program's title.
int main(int Argc, char** Argv) {
  return tonaria::test::RunWindowTests(Argc, Argv, QStringLiteral("tonaria window tests"));
}
