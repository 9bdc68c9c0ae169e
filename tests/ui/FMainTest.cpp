// The main window on the offscreen platform: layout, keyboard, octave strip,
// seek bar, idle timer, transport and document commands.
#include "ui/FMain.h"
#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "platform/Device.h"
#include "platform/IniFiles.h"
#include "platform/WaveAudio.h"
#include "resources/Pictures.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/Desktop.h"
#include "shell/FFileDialog.h"
#include "shell/Progress.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QTouchEvent>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

class MainWindow : public ::testing::Test {
protected:
  void Make(int W = 240, int H = 370, bool WithTemplate = true) {
    Folder = std::make_unique<TProgramFolder>(WithTemplate);
    Form = ShowMainWindow();
    Resize(W, H);
  }
  void Resize(int W, int H) {
    Form->resize(W, H);
    QCoreApplication::processEvents();
    ASSERT_EQ(Form->size(), QSize(W, H));
  }
  // The window's height for a keyboard of Height pixels under the menu.
  int FormHeightFor(int Height) const { return Height + Form->MainMenu->height(); }
  void TearDown() override {
    Form.reset();
    Folder.reset();
  }
  // A track of Kind that takes every key, armed, and nothing else armed.
  TTrack* ArmedTrack(TTrackKind Kind = tkMusic) {
    auto L = Form->LockEngine();
    TTracks& T = Form->Music->Tracks;
    for (std::int32_t I = 0; I < T.Count(); ++I)
      T.Get(I)->Armed = 0;
    TTrack* Track = T.Get(T.AddNew(0));
    Track->Kind = static_cast<std::uint16_t>(Kind);
    Track->Armed = 1;
    Track->KeyLow = 0;
    Track->KeyHigh = 255;
    return Track;
  }
  // The key events a recording track took, as (kind, key, velocity).
  struct TSent {
    std::int32_t Kind, Key, Velocity;
    bool operator==(const TSent&) const = default;
  };
  static std::vector<TSent> Sent(TTrack* Track) {
    std::vector<TSent> R;
    for (const TTrackEvent& E : Track->Events)
      R.push_back({E.Kind, E.Key, E.Velocity});
    return R;
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TfrmMain> Form;
};

// ---------------------------------------------------------------- layout

TEST_F(MainWindow, LayoutFollowsTheDesignOfTheSmallerSide) {
  // Top, Wave and Sep1 of -1: the button columns would not fit the window's
  // height at the smaller side's scale, and take a smaller one.
  struct TCase {
    int W, H;
    int Top, Wave, Separator, Sep1, Octave, OctavePanel, Seek;
    bool F6;
  };
  const TCase Cases[] = {
      {240, 370, 28, 56, 1, 4, 32, 3, 8, true},         // the design
      {480, 640, 56, 112, 2, 8, 64, 6, 16, false},      // below 1.4: F6 to F8 hidden
      {1000, 1200, -1, 200, 4, -1, 133, 12, 33, false}, // the wave view stops at 200
      {240, 320, 28, 56, 1, 4, 32, 3, 8, false},
      {600, 400, -1, -1, 1, -1, 53, 5, 13, false}, // landscape
      {100, 100, -1, -1, 0, -1, 13, 1, 3, false},  // the smallest window
  };
  Make();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << " x " << C.H);
    Resize(C.W, C.H);
    const int S = std::min(C.W, C.H);
    if (C.Top >= 0) {
      EXPECT_EQ(Form->pnlTop->width(), C.Top);
    } else {
      EXPECT_GT(Form->pnlTop->width(), 0);
      EXPECT_LT(Form->pnlTop->width(), S * 28 / 240);
    }
    EXPECT_EQ(Form->pnlMode->height(), Form->pnlTop->width());
    EXPECT_EQ(Form->imgMode->size(), Form->pnlMode->size());
    if (C.Wave >= 0) {
      EXPECT_EQ(Form->imgWave->height(), C.Wave);
    }
    EXPECT_EQ(Form->pnlSeparator->width(), C.Separator);
    EXPECT_EQ(Form->pnlToolbar->width(), Form->pnlTop->width());
    EXPECT_EQ(Form->imgOctave->width(), C.Octave);
    EXPECT_EQ(Form->pnlOctave->width(), C.OctavePanel);
    EXPECT_EQ(Form->pnlSeek->width(), C.Seek);
    for (QWidget* B : {Form->btnPedal, Form->btnF1, Form->btnF5, Form->btnRecord, Form->btnFirst,
                       Form->btnInstMode})
      EXPECT_EQ(B->height(), Form->pnlTop->width()) << B->objectName().toStdString();
    for (QWidget* P : {Form->pnlSep1, Form->pnlSep4})
      if (C.Sep1 >= 0) {
        EXPECT_EQ(P->height(), C.Sep1);
      }
    for (QWidget* B : {Form->btnF6, Form->btnF7, Form->btnF8})
      EXPECT_EQ(ControlVisible(B), C.F6);
    EXPECT_TRUE(ControlVisible(Form->btnF5));
    // Bottom-aligned buttons stack up from the bottom, the keyboard takes the rest.
    EXPECT_EQ(Form->btnPedal->geometry().bottom(), Form->pnlTop->height() - 1);
    EXPECT_EQ(Form->btnF1->geometry().bottom(), Form->btnPedal->y() - 1);
    EXPECT_EQ(Form->imgKeyboard->x(), Form->pnlOctave->geometry().right() + 1);
    EXPECT_EQ(Form->imgKeyboard->geometry().right() + 1, Form->pnlSeek->x());
    EXPECT_EQ(Form->pnlSeek->geometry().right(), C.W - 1);
    EXPECT_EQ(Form->imgKeyboard->height(), C.H - Form->MainMenu->height());
    // Each resize forgets the drawn markers and brings the octave back to 5.
    EXPECT_EQ(Form->Octave, 5);
    EXPECT_EQ(Form->DrawnSeek, -1);
    EXPECT_EQ(Form->pnlSeekPos->height(), 0);
    EXPECT_EQ(Form->imgWave->Canvas().size(), Form->imgWave->size());
  }
}

TEST_F(MainWindow, EveryShapeShowsEveryControlApart) {
  // Portrait, square and landscape windows, down to the smallest and a flat
  // one: the controls of the window and of its two button columns lie inside
  // their panel and never on one another, and every button can be pressed.
  Make();
  for (const QSize Shape : {QSize(240, 370), QSize(240, 340), QSize(400, 400), QSize(600, 400),
                            QSize(100, 100), QSize(1000, 120)}) {
    SCOPED_TRACE(testing::Message() << Shape.width() << " x " << Shape.height());
    Resize(Shape.width(), Shape.height());
    for (QWidget* Panel : {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(Form->pnlTop),
                           static_cast<QWidget*>(Form->pnlToolbar)}) {
      std::vector<QWidget*> Shown;
      for (QWidget* C : Panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (ControlVisible(C) && !C->isWindow()) Shown.push_back(C);
      for (std::size_t I = 0; I < Shown.size(); ++I) {
        const QString Name = Shown[I]->objectName();
        EXPECT_TRUE(Panel->rect().contains(Shown[I]->geometry())) << Name.toStdString();
        if (dynamic_cast<TSpeedButton*>(Shown[I])) {
          EXPECT_FALSE(Shown[I]->geometry().isEmpty()) << Name.toStdString();
        }
        for (std::size_t J = I + 1; J < Shown.size(); ++J)
          EXPECT_FALSE(Shown[I]->geometry().intersects(Shown[J]->geometry()))
              << Name.toStdString() << " and " << Shown[J]->objectName().toStdString();
      }
    }
  }
}

TEST_F(MainWindow, ResizeBringsTheOctaveBackToFive) {
  Make();
  const int H = Form->imgOctave->height();
  Form->imgOctaveMouseDown(Form->imgOctave, mbLeft, ssLeft, 0, H / 10);
  ASSERT_EQ(Form->Octave, 9);
  const int Top9 = Form->pnlOctavePos->y();
  Resize(240, 371);
  EXPECT_EQ(Form->Octave, 5);
  EXPECT_EQ(Form->DrawnOctave, 5);
  EXPECT_GT(Form->pnlOctavePos->y(), Top9);
}

// ---------------------------------------------------------------- octave strip and seek bar

TEST_F(MainWindow, OctaveStripChoosesByRoundedSteps) {
  Make();
  Form->imgOctave->resize(Form->imgOctave->width(), 136); // Step 2.0, an octave 14 pixels
  const struct {
    int Y, Octave;
  } Cases[] = {{101, 2}, {87, 4}, {0, 9}, {136, 1}, {-50, 9}, {500, 1}};
  for (const auto& C : Cases) {
    Form->imgOctaveMouseMove(Form->imgOctave, ssLeft, 3, C.Y);
    EXPECT_EQ(Form->Octave, C.Octave) << "Y " << C.Y;
  }
  // Without the button held nothing changes.
  Form->imgOctaveMouseMove(Form->imgOctave, 0, 3, 101);
  EXPECT_EQ(Form->Octave, 1);

  Form->imgOctave->resize(Form->imgOctave->width(), 340);
  Form->imgOctaveMouseDown(Form->imgOctave, mbRight, ssLeft, 0, 170);
  EXPECT_EQ(Form->Octave, 5);
  EXPECT_EQ(Form->pnlOctavePos->geometry(), QRect(0, 140, Form->imgOctave->width(), 60));
  // A pen dragged far off a strip one pixel high stays within the octaves.
  Form->imgOctave->resize(Form->imgOctave->width(), 1);
  Form->imgOctaveMouseMove(Form->imgOctave, ssLeft, 0, -2000000000);
  EXPECT_EQ(Form->Octave, 9);
  Form->imgOctaveMouseMove(Form->imgOctave, ssLeft, 0, 2000000000);
  EXPECT_EQ(Form->Octave, 1);
}

TEST_F(MainWindow, SeekBarMapsHeightToTheSong) {
  Make();
  TTrack* T = ArmedTrack();
  {
    auto L = Form->LockEngine();
    T->AddEvent(EventNoteOn, 1, 60, 100, 7000, 1000);
  }
  ASSERT_EQ(Form->Music->Tracks.EndTime(-1), 8000);
  Form->pnlSeek->resize(Form->pnlSeek->width(), 350);
  const struct {
    int Y, Position;
  } Cases[] = {{175, 4000}, {350, 0}, {0, 8000}, {-20, 8000}, {400, 0}};
  for (const auto& C : Cases) {
    Form->pnlSeekMouseDown(Form->pnlSeek, mbLeft, ssLeft, 0, C.Y);
    EXPECT_EQ(Form->Music->Tracks.Position, C.Position) << "Y " << C.Y;
  }
  Form->pnlSeekMouseMove(Form->pnlSeek, 0, 0, 175);
  EXPECT_EQ(Form->Music->Tracks.Position, 0) << "moves without the button do not seek";
  // The marker is bottom-aligned in the bar: its top is 250 bar pixels down.
  Form->pnlSeekPos->resize(Form->pnlSeekPos->width(), 100);
  Form->pnlSeekPosMouseDown(Form->pnlSeekPos, mbLeft, ssLeft, 0, 0);
  EXPECT_EQ(Form->Music->Tracks.Position, 8000 * 100 / 350);
}

TEST_F(MainWindow, SeekBarOfAnEmptySongStaysAtTheStart) {
  Make(240, 370, false);
  ASSERT_EQ(Form->Music->Tracks.EndTime(-1), 0);
  for (int Y : {0, 100, -5})
    Form->pnlSeekMouseDown(Form->pnlSeek, mbLeft, ssLeft, 0, Y);
  EXPECT_EQ(Form->Music->Tracks.Position, 0);
}

// ---------------------------------------------------------------- keyboard

TEST(KeyboardLayout, WhiteKeysAndTheBlackKeysAboveThem) {
  const struct {
    std::int32_t Index;
    bool Black;
    std::int32_t Key;
  } Cases[] = {{0, false, 0},   {0, true, 1},   {2, false, 4},    {2, true, 4},    {5, false, 9},
               {5, true, 10},   {6, true, 11},  {7, false, 12},   {17, false, 29}, {16, true, 28},
               {-1, false, -1}, {-6, true, -1}, {-7, false, -12}, {-7, true, -11}};
  for (const auto& C : Cases)
    EXPECT_EQ(TKeyboardLayout::WhiteKeyToNote(C.Index, C.Black), C.Key)
        << C.Index << (C.Black ? " black" : "");
}

TEST_F(MainWindow, KeysUnderThePenOnThePianoPicture) {
  Make();
  Resize(240, FormHeightFor(350));
  ASSERT_EQ(Form->imgKeyboard->size(), QSize(140, 350));
  ASSERT_TRUE(Form->imgKeyboard->HasPicture());
  const int H = 350;
  const int Right = 130; // in the right third: always a white key
  EXPECT_EQ(Form->KeyAt(Right, 349), 9);
  EXPECT_EQ(Form->KeyAt(Right, 0), 29);
  // Each white row from the bottom, at its middle.
  const std::int32_t White[] = {9, 11, 12, 14, 16, 17, 19, 21, 23, 24, 26, 28};
  for (int N = 0; N < 12; ++N)
    EXPECT_EQ(Form->KeyAt(Right, H - N * H / 12 - H / 24), White[N]) << "row " << N;
  // The black keys lie on the row boundaries in the left part. Above the B
  // and the E there is none: the pen finds the white keys on either side.
  const struct {
    int Row;
    std::int32_t Key;
  } Black[] = {{0, 10}, {2, 13}, {3, 15}, {5, 18}, {6, 20}, {7, 22}, {9, 25}, {10, 27}};
  for (const auto& B : Black)
    EXPECT_EQ(Form->KeyAt(20, H - (B.Row + 1) * H / 12), B.Key) << "above row " << B.Row;
  const struct {
    int Row;
    std::int32_t Below, Above;
  } None[] = {{1, 11, 12}, {4, 16, 17}, {8, 23, 24}};
  for (const auto& B : None) {
    const int Y = H - (B.Row + 1) * H / 12;
    EXPECT_EQ(Form->KeyAt(20, Y + 4), B.Below) << "above row " << B.Row;
    EXPECT_EQ(Form->KeyAt(20, Y - 4), B.Above) << "above row " << B.Row;
  }
}

TEST_F(MainWindow, DarkPixelsCountAsBlackOnlyInTheLeftTwoThirds) {
  Make();
  Resize(240, FormHeightFor(350));
  QImage Dark(140, 350, QImage::Format_RGB32);
  Dark.fill(QColor(100, 100, 100)); // sum 300
  Form->imgKeyboard->SetPicture(Dark);
  const int Y = 350 - 350 / 12;      // the boundary above the lowest row
  EXPECT_EQ(Form->KeyAt(92, Y), 10); // 92 < 140 * 2 div 3 = 93
  EXPECT_EQ(Form->KeyAt(93, Y), 9);
  // Shifted onto the E's row, a black key gives the E itself.
  EXPECT_EQ(Form->KeyAt(10, 350 - 5 * 350 / 12), 16);
  QImage Light(140, 350, QImage::Format_RGB32);
  Light.fill(QColor(170, 170, 170)); // sum 510
  Form->imgKeyboard->SetPicture(Light);
  EXPECT_EQ(Form->KeyAt(10, Y), 9);
}

TEST_F(MainWindow, PenPlaysWithVelocityFromItsPlace) {
  Make();
  Resize(240, FormHeightFor(350));
  TTrack* T = ArmedTrack();
  Form->Music->Record();
  const int H = Form->imgKeyboard->height();
  const int WhiteY = H - H / 24; // middle of the lowest row: A
  const int BlackY = H - H / 12; // its upper boundary, at the left: A sharp
  QTest::mousePress(Form->imgKeyboard, Qt::LeftButton, {}, QPoint(70, WhiteY));
  QTest::mouseRelease(Form->imgKeyboard, Qt::LeftButton, {}, QPoint(70, WhiteY));
  QTest::mousePress(Form->imgKeyboard, Qt::LeftButton, {}, QPoint(40, BlackY));
  // Sliding down onto the A at X 70: three quarters of 150.
  QTest::mouseMove(Form->imgKeyboard, QPoint(70, WhiteY));
  QTest::mouseRelease(Form->imgKeyboard, Qt::LeftButton, {}, QPoint(70, WhiteY));
  // Octave 5 sends octave 4: the engine plays note 4 * 12 + key.
  const std::vector<TSent> Expected = {{EventNoteOn, 57, 150}, {EventNoteOff, 57, -1},
                                       {EventNoteOn, 58, 170}, {EventNoteOff, 58, -1},
                                       {EventNoteOn, 57, 113}, {EventNoteOff, 57, -1}};
  EXPECT_EQ(Sent(T), Expected);
}

// Every finger on a touch screen is a pen with a key of its own: three
// fingers hold a chord for the armed rhythm track, a finger slides on its
// own, and lifting them lets go of each one's key.
TEST_F(MainWindow, EveryFingerPlaysAKeyOfItsOwn) {
  Make();
  Resize(240, FormHeightFor(360));
  ArmedTrack(tkRhythm);
  QWidget* K = Form->imgKeyboard;
  // The middle of white row N at the right, a light pixel: rows 0, 2 and 4
  // are A, C and E, row 5 F; octave 5 plays them as notes 57, 60, 64, 65.
  auto Row = [K](int N) {
    return QPoint(K->width() - 10, K->height() - K->height() * (2 * N + 1) / 24);
  };
  auto Chord = [](std::initializer_list<int> Notes) {
    std::int32_t Bits = 0;
    for (int N : Notes)
      Bits |= 1 << (N % 24);
    return Bits;
  };
  TTracks& T = Form->Music->Tracks;
  // Registered with the platform, owned by the test.
  const std::unique_ptr<QPointingDevice> Device(QTest::createTouchDevice());
  QPointingDevice* Screen = Device.get();
  QTest::touchEvent(K, Screen).press(0, Row(0), K).press(1, Row(2), K);
  EXPECT_EQ(T.PartQueues[0].Chord, 0) << "two keys are no chord";
  QTest::touchEvent(K, Screen).stationary(0).stationary(1).press(2, Row(4), K);
  EXPECT_EQ(T.PartQueues[0].Chord, Chord({57, 60, 64}));
  QTest::touchEvent(K, Screen).stationary(0).stationary(1).move(2, Row(5), K);
  EXPECT_EQ(T.PartQueues[0].Chord, Chord({57, 60, 65}));
  EXPECT_EQ(Form->Music->PressedKeys.count(), 3u);
  QTest::touchEvent(K, Screen).release(0, Row(0), K).release(1, Row(2), K).release(2, Row(5), K);
  EXPECT_EQ(T.ChordKeys, 0) << "three key-ups";
  EXPECT_EQ(Form->Music->PressedKeys.count(), 0u);
  // A touch that the desktop takes away lets go of every finger's key.
  QTest::touchEvent(K, Screen).press(3, Row(0), K).press(4, Row(2), K);
  ASSERT_EQ(Form->Music->PressedKeys.count(), 2u);
  QTouchEvent Cancel(QEvent::TouchCancel, Screen);
  QApplication::sendEvent(K, &Cancel);
  EXPECT_EQ(Form->Music->PressedKeys.count(), 0u);
}

TEST_F(MainWindow, VelocityIsMeasuredInDesignPixels) {
  Make();
  Resize(480, FormHeightFor(700));
  TTrack* T = ArmedTrack();
  Form->Music->Record();
  const int H = Form->imgKeyboard->height();
  // X 140 on a window twice the design is X 70 of the design: 150 again.
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 140, H - 5);
  Form->Touch = 0; // a window wider than the touch: negative, sent as it is
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 20, H - 5);
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbRight, ssRight, 20, H - 5);
  const std::vector<TSent> Expected = {{EventNoteOn, 57, 150}, {EventNoteOn, 57, -220}};
  EXPECT_EQ(Sent(T), Expected);
}

TEST_F(MainWindow, DraggingBelowTheKeyboardKeepsCountingDown) {
  Make();
  Resize(240, FormHeightFor(360));
  TTrack* T = ArmedTrack();
  Form->Music->Record();
  const int H = Form->imgKeyboard->height(); // 360: a row is 30 pixels
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 130, H - 1);
  for (int Y = H; Y <= H + 6 * 30 + 5; Y += 5)
    Form->imgKeyboardMouseMove(Form->imgKeyboard, ssLeft, 130, Y);
  std::vector<std::int32_t> Keys;
  for (const TSent& S : Sent(T))
    if (S.Kind == EventNoteOn) Keys.push_back(S.Key - 48);
  EXPECT_EQ(Keys, (std::vector<std::int32_t>{9, 7, 5, 4, 2, 0, -1}));
}

// ---------------------------------------------------------------- state changes

TEST_F(MainWindow, StateChangeDrawsTheModePictureAndEnablesTheTransport) {
  Make();
  QImage Expected(28, 28, QImage::Format_RGB32);
  Expected.fill(Form->pnlTop->Color());
  ASSERT_EQ(Form->imgMode->Canvas(), Expected);
  EXPECT_TRUE(Form->actNavRecord->isEnabled());
  EXPECT_TRUE(Form->actNavPlay->isEnabled());
  EXPECT_FALSE(Form->actNavPause->isEnabled());

  Form->MusicStateChange(nullptr, msPlaying);
  {
    // The whole strip from (2, 2): its second image shows in the last columns.
    QPainter P(&Expected);
    P.drawPixmap(2, 2, QPixmap(QString::fromStdString(PictureResource("frmMain", "btnPlay"))));
  }
  EXPECT_EQ(Form->imgMode->Canvas(), Expected);
  EXPECT_FALSE(Form->actNavRecord->isEnabled());
  EXPECT_FALSE(Form->actNavPlay->isEnabled());
  EXPECT_TRUE(Form->actNavPause->isEnabled());
  EXPECT_FALSE(Form->btnPlay->isEnabled());

  for (int32_t Paused : {int32_t(msPlayPaused), int32_t(msRecordPaused), 17}) {
    Form->MusicStateChange(nullptr, Paused);
    EXPECT_EQ(Form->imgMode->Canvas(), Expected);
    EXPECT_TRUE(Form->actNavPause->isEnabled());
  }
  Form->MusicStateChange(nullptr, msStopped);
  EXPECT_TRUE(Form->actNavPlay->isEnabled());
  EXPECT_FALSE(Form->actNavPause->isEnabled());
}

// The audio thread only leaves the state behind; the idle timer shows it, and
// a state the window's thread announces meanwhile is the newer one.
TEST_F(MainWindow, StateChangeFromAnotherThreadWaitsForTheIdleTimer) {
  Make();
  std::thread Audio([this] { Form->MusicStateChange(nullptr, msPlaying); });
  Audio.join();
  EXPECT_TRUE(Form->actNavPlay->isEnabled()) << "touched outside the window's thread";
  QCoreApplication::processEvents();
  EXPECT_TRUE(Form->actNavPlay->isEnabled()) << "no Qt call may come from the audio thread";
  Form->IdleTimerTimer(Form->IdleTimer);
  EXPECT_FALSE(Form->actNavPlay->isEnabled());

  std::thread([this] { Form->MusicStateChange(nullptr, msStopped); }).join();
  Form->MusicStateChange(nullptr, msPlaying);
  Form->IdleTimerTimer(Form->IdleTimer);
  EXPECT_FALSE(Form->actNavPlay->isEnabled()) << "the audio thread's older state came back";
}

// ---------------------------------------------------------------- idle timer

class IdleTimer : public MainWindow {
protected:
  void SetUp() override {
    Make();
    App->Active = true;
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  void Tick(int Times = 1) {
    for (int I = 0; I < Times; ++I)
      Form->IdleTimerTimer(Form->IdleTimer);
  }
  // Every input block holds Level in its right channel.
  void Input(std::int16_t Level) {
    auto L = Form->LockEngine();
    for (auto& Block : Form->Music->InBlocks)
      for (int F = 0; F < MaxFramesPerBlock; ++F)
        Block[F * 2 + 1] = Level;
  }
  // A song of 8000 units on an armed music track.
  TTrack* Song() {
    TTrack* T = ArmedTrack();
    auto L = Form->LockEngine();
    T->AddEvent(EventNoteOn, 1, 60, 100, 7000, 1000);
    return T;
  }
  std::vector<std::int32_t> Levels(TTrack* T) {
    std::vector<std::int32_t> R;
    for (const TSent& S : Sent(T))
      if (S.Kind == EventLevel) R.push_back(S.Velocity);
    return R;
  }
  // The armed track's instrument loops its sample while a key is held, as
  // blow mode needs.
  void Sustain(TTrack* T) {
    auto L = Form->LockEngine();
    TInstrument* I = Form->Music->Instruments.Get(T->InstrumentIndex);
    for (int Key = 0; Key < 128; ++Key)
      if (I->HasData(Key)) {
        TKeySample& K = I->Samples.Edit(Key);
        K.LoopMode = lmWhileHeld;
        K.LoopEnd = K.Chunk.Frames;
      }
  }
};

TEST_F(IdleTimer, BlowLevelRisesWithTheInputAndFallsInSilence) {
  TTrack* T = ArmedTrack();
  Sustain(T);
  Form->Mode = kmBlow;
  Form->Velocity = 1;
  Form->Music->Record();
  // A key sounds, so the level has a note to take.
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 130, 10);
  Input(20000);
  std::vector<std::int32_t> Seen;
  for (int I = 0; I < 8; ++I) {
    Tick();
    Seen.push_back(Form->Velocity);
  }
  EXPECT_EQ(Seen, (std::vector<std::int32_t>{40, 60, 70, 75, 77, 78, 79, 79}));
  EXPECT_EQ(Levels(T), Seen);
  EXPECT_EQ(Form->Mode, kmBlow) << "an armed music track keeps blow mode possible";

  Input(0);
  Form->Velocity = 100;
  Seen.clear();
  for (int I = 0; I < 6; ++I) {
    Tick();
    Seen.push_back(Form->Velocity);
  }
  EXPECT_EQ(Seen, (std::vector<std::int32_t>{50, 25, 12, 6, 3, 1}));
  const std::vector<std::int32_t> All = Levels(T);
  EXPECT_EQ(std::vector<std::int32_t>(All.begin() + 8, All.end()),
            (std::vector<std::int32_t>{50, 25, 12, 6, 3}));
}

TEST_F(IdleTimer, PianoModeResetsTheVelocityToTheTouch) {
  Form->Velocity = 7;
  Form->Touch = 321;
  Tick();
  EXPECT_EQ(Form->Velocity, 321);
}

TEST_F(IdleTimer, SeekMarkerFollowsThePositionWhileNotRecording) {
  Song();
  const int H = Form->pnlSeek->height();
  {
    auto L = Form->LockEngine();
    Form->Music->Tracks.SetPosition(2000);
  }
  Tick(4);
  EXPECT_EQ(Form->pnlSeekPos->height(), 0) << "only every fifth tick";
  Tick();
  EXPECT_EQ(Form->pnlSeekPos->height(), H * 2000 / 8000);
  EXPECT_EQ(Form->DrawnSeek, H * 2000 / 8000);
  EXPECT_EQ(Form->pnlSeekPos->geometry().bottom(), H - 1) << "grows from the bottom";
  Form->Music->Record();
  Tick(5);
  EXPECT_EQ(Form->pnlSeekPos->height(), 0);
}

TEST_F(IdleTimer, SeekMarkerOfAnEmptySongIsEmpty) {
  ArmedTrack();
  Form->Music->Play();
  Tick(5);
  EXPECT_EQ(Form->pnlSeekPos->height(), 0);
}

TEST_F(IdleTimer, ModePictureBlinksWhilePaused) {
  Song();
  Form->Music->Play();
  Form->Music->Pause();
  ASSERT_EQ(Form->Music->State, msPlayPaused);
  std::vector<bool> Shown;
  for (int I = 0; I < 3; ++I) {
    Tick(10);
    Shown.push_back(ControlVisible(Form->imgMode));
  }
  EXPECT_EQ(Shown, (std::vector<bool>{false, true, false}));
  Form->Music->Stop();
  Tick(9);
  EXPECT_FALSE(ControlVisible(Form->imgMode));
  Tick();
  EXPECT_TRUE(ControlVisible(Form->imgMode));
}

TEST_F(IdleTimer, BlowModeNeedsAnArmedMusicTrackThatTransposes) {
  TTrack* T = ArmedTrack();
  Sustain(T);
  Form->actInstMode->trigger();
  ASSERT_EQ(Form->Mode, kmBlow);
  const QColor Blow = Form->imgKeyboard->ShownColor(130, 10);
  Tick(5);
  EXPECT_TRUE(Form->actInstMode->isEnabled());
  EXPECT_EQ(Form->Mode, kmBlow);
  {
    auto L = Form->LockEngine();
    Form->Music->Instruments.Get(T->InstrumentIndex)->NoTranspose = 1;
  }
  Tick(5);
  EXPECT_FALSE(Form->actInstMode->isEnabled());
  EXPECT_FALSE(Form->btnInstMode->isEnabled());
  EXPECT_EQ(Form->Mode, kmPiano);
  EXPECT_NE(Form->imgKeyboard->ShownColor(130, 10), Blow) << "back to the piano picture";
}

// With the shipped template blow mode is offered for a sound that sustains:
// not for the armed piano, whose notes decay while held, but once that track
// plays the pad. A held note then swells and fades with the input, tick by
// tick.
TEST_F(IdleTimer, BlowModeFollowsTheBreathOnTheTemplatesSustainingSound) {
  ASSERT_TRUE(QFile::remove(Folder->Path("Default.Template")));
  Folder->CopyFromProgram("Default.Template");
  Form->NewMusic();
  TMusic& M = *Form->Music;
  TTrack* T = M.Tracks.Get(0);
  ASSERT_EQ(M.Instruments.Get(T->InstrumentIndex)->Name, "Piano");
  std::int32_t Pad = -1;
  for (std::int32_t I = 0; I < M.Instruments.Count(); ++I)
    if (M.Instruments.Get(I)->Name == "Pad") Pad = I;
  ASSERT_GE(Pad, 0);
  Tick(5);
  EXPECT_FALSE(Form->actInstMode->isEnabled()) << "offered for the piano";
  {
    auto L = Form->LockEngine();
    T->InstrumentIndex = Pad;
  }
  Tick(5);
  ASSERT_TRUE(Form->actInstMode->isEnabled());
  Form->actInstMode->trigger();
  ASSERT_EQ(Form->Mode, kmBlow);

  Form->Velocity = 1;
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 130, 10);
  ASSERT_EQ(T->Engine.VoiceCount, 1);
  // Each tick, then 100 ms of sound: the breath rises for a second and a
  // half, then dies away over the next.
  const int Ticks = 30;
  std::vector<std::int16_t> Block(MaxFramesPerBlock * 2);
  std::vector<std::int32_t> Heard, Sent;
  for (int I = 0; I < Ticks; ++I) {
    Input(static_cast<std::int16_t>(I < 15 ? 1500 * (I + 1) : 1500 * (Ticks - I)));
    Tick();
    Sent.push_back(Form->Velocity);
    std::int32_t Peak = 0;
    {
      auto L = Form->LockEngine();
      for (int B = 0; B < 10; ++B) {
        M.RenderBlock(Block.data(), FramesPerBlock);
        for (int F = 0; F < FramesPerBlock * 2; ++F)
          Peak = std::max<std::int32_t>(Peak, std::abs(Block[F]));
      }
      EXPECT_EQ(T->Engine.VoiceCount, 1) << "the held note sounds at " << (I + 1) * 100 << " ms";
    }
    Heard.push_back(Peak);
  }
  // The level follows the input up and down, and the sound follows the level.
  const auto Top = std::max_element(Sent.begin(), Sent.end()) - Sent.begin();
  EXPECT_GT(Top, 10);
  EXPECT_LT(Top, 22);
  EXPECT_LT(Sent.back(), Sent[Top] / 2);
  EXPECT_GT(Heard[Top], 2 * Heard[1]);
  EXPECT_GT(Heard[Top], 2 * Heard.back());
  EXPECT_GT(Heard.back(), 0) << "still sounding after " << Ticks * 100 << " ms";
  Form->imgKeyboardMouseUp(Form->imgKeyboard, mbLeft, ssLeft, 130, 10);
}

TEST_F(IdleTimer, NothingHappensWhileTheProgramIsInactive) {
  ArmedTrack();
  App->Active = false;
  Form->Velocity = 7;
  Form->Mode = kmBlow;
  const bool Enabled = Form->actInstMode->isEnabled();
  const QImage Wave = Form->imgWave->Canvas();
  Tick(10);
  EXPECT_EQ(Form->Velocity, 7);
  EXPECT_EQ(Form->imgWave->Canvas(), Wave);
  EXPECT_EQ(Form->actInstMode->isEnabled(), Enabled);
  App->Active = true;
}

// A long command's progress pumps the events of every window, the idle
// timer's among them. In blow mode while recording a tick would record a
// level into the armed track that the save is writing, and during a load
// read the instruments that the load holds. Meanwhile the timer shows the
// audio state and touches nothing of the document.
TEST_F(IdleTimer, TouchesNothingOfTheDocumentWhileACommandsProgressRuns) {
  struct TQuick {
    int Former = TProgressWindow::ShowAfterMs;
    TQuick() { TProgressWindow::ShowAfterMs = 0; }
    ~TQuick() { TProgressWindow::ShowAfterMs = Former; }
  } Quick;
  TMusic& M = *Form->Music;
  TTrack* T = ArmedTrack();
  Sustain(T);
  Form->Mode = kmBlow;
  Form->Velocity = 1;
  M.Record();
  Form->imgKeyboardMouseDown(Form->imgKeyboard, mbLeft, ssLeft, 130, 10);
  Input(20000);
  {
    // Events enough that the save hears its progress while it writes them,
    // and no room left: one more event moves the list.
    auto L = Form->LockEngine();
    for (int I = 0; I < 100000; ++I)
      T->AddEvent(EventPedalDown, 0, 32, -1, 0, -1);
    T->Events.shrink_to_fit();
  }
  const std::int32_t Events = T->EventCount();
  const std::int32_t Index = M.Tracks.IndexOf(T);
  auto TickWhileBusy = [&](std::int32_t& Seen) {
    QTimer::singleShot(0, Form.get(), [&] {
      Form->TickCount = 0;
      Tick(5); // the fifth decides whether blow mode may be chosen
      Seen = T->EventCount();
    });
  };

  std::int32_t During = -1;
  M.FileName = Folder->DevicePath("Take.Music");
  TickWhileBusy(During);
  Form->actSave->trigger();
  EXPECT_EQ(During, Events) << "no level recorded while the save ran";
  TMusic Saved;
  Saved.LoadFromFile(M.FileName);
  ASSERT_GT(Saved.Tracks.Count(), Index);
  EXPECT_EQ(Saved.Tracks.Get(Index)->EventCount(), Events);
  Tick();
  EXPECT_EQ(T->EventCount(), Events + 1) << "the level again once the save is done";

  // The open closes the devices, and the load holds the instruments aside:
  // an instrument read meanwhile is one half loaded. Its sample is long
  // enough that the load hears its progress while it reads it.
  {
    auto L = Form->LockEngine();
    std::vector<std::int16_t> Long(2 * 300000, 1000);
    M.Instruments.Get(T->InstrumentIndex)->SetKeySample(1, Long.data(), 300000);
  }
  Sustain(T);
  M.Save(M.FileName);
  TickWhileBusy(During);
  Form->LoadMusicFile(M.FileName, QStringLiteral("Open"));
  EXPECT_EQ(Form->Mode, kmBlow) << "the song loaded still lets the breath play";
  Tick(5);
  EXPECT_EQ(Form->Mode, kmBlow);
  EXPECT_TRUE(Form->actInstMode->isEnabled());

  // The program deactivated meanwhile stops once the command is done.
  M.Play();
  std::int32_t StateDuring = -1;
  QTimer::singleShot(0, Form.get(), [&] {
    App->Active = false;
    Form->AppDeactivate(nullptr);
    StateDuring = M.State;
  });
  Form->actSave->trigger();
  EXPECT_EQ(StateDuring, msPlaying);
  EXPECT_EQ(M.State, msPlaying);
  QCoreApplication::processEvents();
  EXPECT_EQ(M.State, msStopped);
  App->Active = true;
}

// Every hundredth tick asks the session to stay awake while the music plays
// or records, also while the program or the main window is not active.
TEST_F(IdleTimer, KeepsTheDeviceAwakeEveryTenSecondsWhilePlayingOrRecording) {
  QWidget Other;
  const struct {
    std::int32_t State;
    const char* Active; // the program's main window, another program's, or a secondary one
    int Requests;
  } Cases[] = {
      {msPlaying, "main", 1},           {msRecording, "main", 1}, {msPlaying, "program", 1},
      {msRecording, "secondary", 1},    {msStopped, "main", 0},   {msPlayPaused, "main", 0},
      {msRecordPaused, "secondary", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.State) + " " + C.Active);
    App->Active = std::string(C.Active) != "program";
    if (std::string(C.Active) == "secondary") {
      Other.show();
      Other.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
    } else {
      Form->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    {
      auto L = Form->LockEngine();
      Form->Music->State = C.State;
    }
    while (Form->TickCount % 100 != 99)
      Tick();
    const int Before = UserActivityRequests();
    Tick();
    EXPECT_EQ(UserActivityRequests() - Before, C.Requests);
    Tick(99);
    EXPECT_EQ(UserActivityRequests() - Before, C.Requests) << "only every hundredth tick";
    Tick();
    EXPECT_EQ(UserActivityRequests() - Before, 2 * C.Requests);
  }
  Other.hide();
  App->Active = true;
  auto L = Form->LockEngine();
  Form->Music->State = msStopped;
}

TEST_F(IdleTimer, WaveViewDrawsOutputAndInput) {
  {
    auto L = Form->LockEngine();
    for (auto& Block : Form->Music->OutBlocks)
      for (int F = 0; F < MaxFramesPerBlock; ++F) {
        Block[F * 2] = -32767; // 32 pixels to the left: clipped at the edge
        Block[F * 2 + 1] = 4000;
      }
  }
  Input(-5000);
  Tick();
  const QImage& C = Form->imgWave->Canvas();
  const int W = C.width(), H = C.height();
  const QColor Back = Form->pnlTop->Color();
  EXPECT_EQ(C.pixelColor(0, 5), QColor(0, 255, 0));
  EXPECT_EQ(C.pixelColor(W / 2 + 4, 5), QColor(0, 255, 0));
  EXPECT_EQ(C.pixelColor(W / 2 + 5, 5), Back);
  EXPECT_EQ(C.pixelColor(W / 2 - 5, H - 5), QColor(255, 255, 0));
  EXPECT_EQ(C.pixelColor(W / 2 + 5, H - 5), QColor(255, 255, 0));
  EXPECT_EQ(C.pixelColor(W / 2 + 6, H - 5), Back);
  EXPECT_EQ(C.pixelColor(W / 2, 0), Back) << "the first row stays empty";
  EXPECT_EQ(C.pixelColor(W / 2, H - 1), Back) << "the last row stays empty";
}

// ---------------------------------------------------------------- transport and performance

TEST_F(MainWindow, TransportActionsChangeTheStateAndVibrate) {
  Make();
  Form->Music->Tracks.Get(Form->Music->Tracks.AddNew(0))
      ->AddEvent(EventNoteOn, 1, 60, 100, 0, 4000);
  const struct {
    QAction* TfrmMain::*Action;
    std::int32_t State;
    bool Record, Play, Pause;
  } Steps[] = {
      {&TfrmMain::actNavPlay, msPlaying, false, false, true},
      {&TfrmMain::actNavPause, msPlayPaused, false, false, true},
      {&TfrmMain::actNavPause, msPlaying, false, false, true},
      {&TfrmMain::actNavStop, msStopped, true, true, false},
      {&TfrmMain::actNavRecord, msRecording, false, false, true},
      {&TfrmMain::actNavPause, msRecordPaused, false, false, true},
      {&TfrmMain::actNavStop, msStopped, true, true, false},
  };
  for (const auto& S : Steps) {
    QAction* A = (*Form).*S.Action;
    SCOPED_TRACE(A->objectName().toStdString());
    const int Led = NLedChanges();
    A->trigger();
    EXPECT_EQ(Form->Music->State, S.State);
    EXPECT_EQ(Form->actNavRecord->isEnabled(), S.Record);
    EXPECT_EQ(Form->actNavPlay->isEnabled(), S.Play);
    EXPECT_EQ(Form->actNavPause->isEnabled(), S.Pause);
    EXPECT_EQ(NLedChanges(), Led + 2) << "on and off again";
  }
  Form->actNavEnd->trigger();
  EXPECT_EQ(Form->Music->Tracks.Position, 4000);
  Form->actNavFirst->trigger();
  EXPECT_EQ(Form->Music->Tracks.Position, 0);
  // The stop before a document loads does not vibrate.
  const int Led = NLedChanges();
  Form->NewMusic();
  EXPECT_EQ(NLedChanges(), Led);
}

TEST_F(MainWindow, TempoAndVolumeStayInTheirRanges) {
  Make();
  const struct {
    QAction* TfrmMain::*Action;
    bool Tempo;
    std::int32_t Before, After;
  } Cases[] = {
      {&TfrmMain::actTempoUp, true, 495, 500},
      {&TfrmMain::actTempoUp, true, 500, 500},
      {&TfrmMain::actTempoDown, true, 15, 10},
      {&TfrmMain::actTempoDown, true, 100, 90},
      {&TfrmMain::actVolumeUp, false, 1190, 1200},
      {&TfrmMain::actVolumeUp, false, -50, 0},
      {&TfrmMain::actVolumeDown, false, 10, 0},
      {&TfrmMain::actVolumeDown, false, 2000, 1200},
      {&TfrmMain::actTempoUp, true, INT32_MAX, 500},
      {&TfrmMain::actVolumeDown, false, INT32_MIN, 0},
  };
  for (const auto& C : Cases) {
    std::int32_t& Value = C.Tempo ? Form->Music->Tempo : Form->Music->Engine.Volume;
    Value = C.Before;
    const int Led = NLedChanges();
    ((*Form).*C.Action)->trigger();
    EXPECT_EQ(Value, C.After) << ((*Form).*C.Action)->objectName().toStdString() << " from "
                              << C.Before;
    EXPECT_EQ(NLedChanges(), Led) << "levels do not vibrate";
  }
}

TEST_F(MainWindow, PedalTogglesFromDown) {
  Make();
  TTrack* T = ArmedTrack();
  Form->Music->Record();
  ASSERT_TRUE(Form->Pedal);
  Form->actPedal->trigger();
  Form->actPedal->trigger();
  const std::vector<TSent> Expected = {{EventPedalUp, 32, -1}, {EventPedalDown, 32, -1}};
  EXPECT_EQ(Sent(T), Expected);
  EXPECT_TRUE(Form->Pedal);
}

TEST_F(MainWindow, MetronomesFollowTheirChecksAndStopOnDeactivation) {
  Make();
  Form->actMetronomeLong->trigger();
  Form->actMetronomeShort->trigger();
  EXPECT_EQ(Form->Music->MetronomeLong, 1);
  EXPECT_EQ(Form->Music->MetronomeShort, 1);
  Form->actMetronomeShort->trigger();
  EXPECT_EQ(Form->Music->MetronomeShort, 0);
  Form->actMetronomeShort->trigger();
  Form->actNavPlay->trigger();
  Form->AppDeactivate(App);
  EXPECT_FALSE(Form->actMetronomeLong->isChecked());
  EXPECT_FALSE(Form->actMetronomeShort->isChecked());
  EXPECT_EQ(Form->Music->MetronomeLong, 0);
  EXPECT_EQ(Form->Music->MetronomeShort, 0);
  EXPECT_EQ(Form->Music->State, msStopped);
}

// Another window taking the focus is no deactivation: recording, playback
// and the metronome go on and the idle timer draws; minimising the main
// window, the program's last window on screen, stops them.
TEST_F(MainWindow, TheMusicPlaysOnBesideOtherWindowsAndStopsWhenMinimised) {
  Make();
  Application()->MainForm = Form.get();
  App->AppActivateOnce(Form.get());
  ASSERT_TRUE(App->Active);
  ArmedTrack();
  Form->actMetronomeShort->trigger();
  QWidget Other; // another program's window
  auto OtherInFront = [&] {
    Other.show();
    Other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
    QCoreApplication::processEvents();
  };
  // The idle timer's duties ran when the wave view shows the input and the
  // piano's velocity is the touch again.
  auto TimerDraws = [&] {
    {
      auto L = Form->LockEngine();
      for (auto& Block : Form->Music->InBlocks)
        for (int F = 0; F < MaxFramesPerBlock; ++F)
          Block[F * 2 + 1] = -5000;
    }
    Form->imgWave->Canvas().fill(Qt::black);
    Form->Velocity = 7;
    Form->IdleTimerTimer(Form->IdleTimer);
    const QImage& C = Form->imgWave->Canvas();
    return Form->Velocity == Form->Touch &&
           C.pixelColor(C.width() / 2, C.height() - 5) == QColor(255, 255, 0);
  };
  for (QAction* Start : {Form->actNavRecord, Form->actNavPlay}) {
    SCOPED_TRACE(Start->text().toStdString());
    Form->Music->Stop();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Start->trigger();
    const std::int32_t Running = Form->Music->State;
    ASSERT_TRUE(Running == msRecording || Running == msPlaying);
    OtherInFront();
    EXPECT_TRUE(App->Active);
    EXPECT_EQ(Form->Music->State, Running);
    EXPECT_EQ(Form->Music->MetronomeShort, 1);
    EXPECT_TRUE(TimerDraws());
  }
  Form->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(App->Active);
  EXPECT_EQ(Form->Music->State, msStopped);
  EXPECT_EQ(Form->Music->MetronomeShort, 0);
  EXPECT_FALSE(Form->actMetronomeShort->isChecked());
  EXPECT_FALSE(TimerDraws());
  Form->showNormal();
  QCoreApplication::processEvents();
  EXPECT_TRUE(App->Active) << "on screen again, with the focus elsewhere";
  EXPECT_TRUE(TimerDraws());
  Application()->MainForm = nullptr;
}

TEST_F(MainWindow, ChangeModeSwitchesThePicture) {
  Make();
  const QColor Piano = Form->imgKeyboard->ShownColor(130, 10);
  Form->actInstMode->trigger();
  EXPECT_EQ(Form->Mode, kmBlow);
  const QColor Blow = Form->imgKeyboard->ShownColor(130, 10);
  EXPECT_NE(Blow, Piano);
  Form->actInstMode->trigger();
  EXPECT_EQ(Form->Mode, kmPiano);
  EXPECT_EQ(Form->imgKeyboard->ShownColor(130, 10), Piano);
}

class FunctionKeys : public MainWindow {
protected:
  void SetUp() override {
    Make();
    auto L = Form->LockEngine();
    TTracks& T = Form->Music->Tracks;
    while (T.Count() > 1)
      T.Delete(T.Count() - 1);
    T.Get(0)->Armed = 0;
    Add(tkMusic, 113, false); // 1
    Add(tkMusic, 113, false); // 2
    Add(tkMusic, 0, true);    // 3
    Add(tkWave, 0, true);     // 4
    Add(tkRhythm, 0, true);   // 5
    Add(tkMusic, 120, false); // 6: F9
  }
  void Add(std::int32_t Kind, std::int32_t Key, bool Armed) {
    TTrack* Track = Form->Music->Tracks.Get(Form->Music->Tracks.AddNew(0));
    Track->Kind = static_cast<std::uint16_t>(Kind);
    Track->FKey = Key;
    Track->Armed = Armed ? 1 : 0;
  }
  std::vector<int> ArmedTracks() {
    std::vector<int> R;
    for (std::int32_t I = 0; I < Form->Music->Tracks.Count(); ++I)
      if (Form->Music->Tracks.Get(I)->Armed) R.push_back(I);
    return R;
  }
};

TEST_F(FunctionKeys, BoundTracksOfAKindAreArmedAlone) {
  Form->actF2->trigger();
  EXPECT_EQ(ArmedTracks(), (std::vector<int>{1, 2, 4, 5})) << "wave and rhythm untouched";
  const int Led = NLedChanges();
  Form->actF7->trigger();
  EXPECT_EQ(ArmedTracks(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(NLedChanges(), Led + 2);
  // F9 has no button: the menu and its shortcut reach it.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_F9);
  EXPECT_EQ(ArmedTracks(), (std::vector<int>{4, 5, 6}));
}

TEST_F(FunctionKeys, PartsBoundToTheKeyQueueOnArmedRhythmTracks) {
  TTracks& T = Form->Music->Tracks;
  T.SetPart(77, -1, "Verse");
  TPart* Verse = T.FindPart(77);
  ASSERT_NE(Verse, nullptr);
  Verse->Kind = 1;
  Verse->FKey = 114;
  Form->actF3->trigger();
  EXPECT_EQ(T.PartQueues[0].Count, 1);
  EXPECT_EQ(T.PartQueues[0].Items[0], Verse);
  // F1 stops the rhythm: an empty entry, armed rhythm track or not.
  Form->actF1->trigger();
  EXPECT_EQ(T.PartQueues[0].Count, 2);
  EXPECT_EQ(T.PartQueues[0].Items[1], nullptr);
}

// A held shortcut acts once per press: the desktop's repeats of Space and F3
// neither toggle the pedal again nor queue the section again, nor vibrate.
// The repeats come flagged, or (under X, where the flag is told too late) as
// plain pairs of a release and a press at one and the same time.
TEST_F(FunctionKeys, AHeldShortcutActsOncePerPress) {
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  quint64 Time = 1000;
  auto Send = [this, &Time](bool Press, Qt::Key Key, const QString& Text, bool Flagged) {
    if (Press && qt_sendShortcutOverrideEvent(Form.get(), Time, Key, {}, Text, Flagged)) return;
    QKeyEvent E(Press ? QEvent::KeyPress : QEvent::KeyRelease, Key, {}, Text, Flagged);
    E.setTimestamp(Time);
    QApplication::sendEvent(Form.get(), &E);
  };
  TTracks& T = Form->Music->Tracks;
  T.SetPart(77, -1, "Verse");
  T.FindPart(77)->FKey = 114; // F3
  for (const bool Flagged : {true, false}) {
    SCOPED_TRACE(Flagged ? "flagged repeats" : "plain pairs");
    auto Hold = [&](Qt::Key Key, const QString& Text) {
      Time += 500;
      Send(true, Key, Text, false);
      for (int I = 0; I < 5; ++I) {
        Time += 40;
        if (!Flagged) Send(false, Key, Text, false);
        Send(true, Key, Text, Flagged);
      }
      Time += 20;
      Send(false, Key, Text, false);
    };
    Form->Pedal = true;
    int Led = NLedChanges();
    Hold(Qt::Key_Space, " ");
    EXPECT_FALSE(Form->Pedal);
    EXPECT_EQ(NLedChanges(), Led + 2) << "one vibration";
    Hold(Qt::Key_Space, " ");
    EXPECT_TRUE(Form->Pedal) << "a new press acts again";
    Led = NLedChanges();
    const std::int32_t Queued = T.PartQueues[0].Count;
    Hold(Qt::Key_F3, QString());
    EXPECT_EQ(T.PartQueues[0].Count, Queued + 1);
    EXPECT_EQ(NLedChanges(), Led + 2);
  }
}

// ---------------------------------------------------------------- document commands

class Documents : public MainWindow {
protected:
  void SetUp() override { Make(); }
  // Makes the document modified in a way a reload undoes.
  void Edit() {
    Form->Music->Tempo = 333;
    Form->Music->Modified = 1;
  }
  // Chooses Name in the next file browser, which opens in the program folder.
  void Choose(const QString& Name) {
    WhenModal([Name](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      D->edtFileName->setText(Name);
      D->actOk->trigger();
    });
  }
};

TEST_F(Documents, StartsOnTheDefaultTemplate) {
  EXPECT_EQ(Form->Title, "[Default.Template]");
  EXPECT_EQ(Form->Music->FileName, "");
  EXPECT_EQ(Form->Music->Modified, 0);
  EXPECT_EQ(Form->Music->AudioOpen, 1);
  EXPECT_GT(Form->Music->Tracks.Count(), 1);
}

TEST(MainWindowStart, WithoutDefaultTemplateTheDocumentIsEmpty) {
  TProgramFolder Folder(false);
  TfrmMain Form;
  frmMain = &Form;
  EXPECT_EQ(Form.Title, "[Default.Template]");
  EXPECT_EQ(Form.Music->FileName, "");
  EXPECT_EQ(Form.Music->AudioOpen, 0);
  EXPECT_EQ(Form.Music->Tracks.Count(), 1);
  EXPECT_TRUE(Form.imgKeyboard->HasPicture());
  // Nothing replaced the new document, whose default track's clearing marked
  // it: closing asks.
  EXPECT_EQ(Form.Music->Modified, 1);
  const int Before = Answered();
  WhenModal([](QWidget* W) {
    EXPECT_EQ(ReadQuestion(W).Caption, "Close");
    ClickButton(W, "&No");
  });
  bool CanClose = false;
  Form.FormCloseQuery(&Form, CanClose);
  EXPECT_EQ(Answered() - Before, 1);
  EXPECT_TRUE(CanClose);
}

TEST(MainWindowStart, AnUnreadableDefaultTemplateIsReportedAndTheWindowStarts) {
  TProgramFolder Folder(false);
  // A socket where the file should be: it exists, but no stream opens it.
  // It is bound through the folder's descriptor, since a socket's path is
  // limited to about a hundred bytes and the temporary folder may lie deeper.
  const int Dir = ::open(Folder.Path().toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Dir, 0);
  const int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::snprintf(Address.sun_path, sizeof Address.sun_path, "/proc/self/fd/%d/Default.Template",
                Dir);
  ASSERT_EQ(::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0)
      << std::strerror(errno);
  ::close(Dir);
  std::vector<std::string> Reports;
  Application()->OnException = [&Reports](const std::exception& E) { Reports.push_back(E.what()); };
  {
    TfrmMain Form;
    frmMain = &Form;
    EXPECT_EQ(Reports, std::vector<std::string>{"Cannot open file \"" +
                                                Folder.Path("Default.Template").toStdString() +
                                                "\". No such device or address"});
    EXPECT_EQ(Form.Music->Tracks.Count(), 1);
    EXPECT_TRUE(Form.Pedal) << "the rest of the start went on";
    EXPECT_TRUE(Form.imgKeyboard->HasPicture());
  }
  Application()->OnException = nullptr;
  ::close(Socket);
}

TEST_F(Documents, UnmodifiedMusicIsReplacedWithoutAQuestion) {
  const int Before = Answered();
  Form->Music->Tempo = 333;
  Form->actNew->trigger();
  EXPECT_EQ(Answered(), Before);
  EXPECT_NE(Form->Music->Tempo, 333);
  bool CanClose = false;
  Form->FormCloseQuery(Form.get(), CanClose);
  EXPECT_TRUE(CanClose);
}

TEST_F(Documents, AskToSaveAnswers) {
  // No goes on without saving; Cancel stops; Yes with a Save As browser that
  // is cancelled stops too, the music still modified.
  const struct {
    const char* Answer;
    bool Reloaded;
  } Cases[] = {{"&No", true}, {"&Cancel", false}, {"&Yes", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Answer);
    Edit();
    const int Before = Answered();
    WhenModal([&C](QWidget* W) {
      EXPECT_EQ(W->findChildren<QPushButton*>().size(), 3);
      if (QString(C.Answer) == "&Yes") WhenModal(CancelModal);
      ClickButton(W, C.Answer);
    });
    Form->actNew->trigger();
    EXPECT_EQ(Answered() - Before, QString(C.Answer) == "&Yes" ? 2 : 1);
    EXPECT_EQ(Form->Music->Tempo != 333, C.Reloaded);
    EXPECT_EQ(Form->Music->Modified, C.Reloaded ? 0 : 1);
  }
}

// Each command that would drop a modified document asks with its own caption
// (the MIDI import with that of Open); the commands that open a browser ask
// after it. Remove Start Blank confirms with Yes and No.
TEST_F(Documents, QuestionsNameTheirCommand) {
  Choose("Tune.Music");
  Form->actSaveAs->trigger();
  QFile Midi(Folder->Path("song.mid"));
  ASSERT_TRUE(Midi.open(QIODevice::WriteOnly));
  Midi.close();
  const TQuestion Save{"", "Save Current Music?", {"&Yes", "&No", "&Cancel"}};
  const struct {
    QAction* Action; // none: the window is closed
    const char* Caption;
    const char* Browsed;
  } Cases[] = {
      {Form->actNew, "New", nullptr},
      {Form->actNewFromTemplate, "New from Template", "Default.Template"},
      {Form->actOpen, "Open", "Tune.Music"},
      {Form->actImportMIDI, "Open", "song.mid"},
      {Form->actNewFromInstrument, "New", nullptr},
      {nullptr, "Close", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Caption);
    Edit();
    TQuestion Asked;
    auto Ask = [&Asked](QWidget* W) {
      Asked = ReadQuestion(W);
      ClickButton(W, "&Cancel");
    };
    if (C.Browsed) {
      WhenModal([&, Name = QString(C.Browsed)](QWidget* W) {
        auto* D = dynamic_cast<TfrmFileDialog*>(W);
        ASSERT_NE(D, nullptr);
        WhenModal(Ask);
        D->edtFileName->setText(Name);
        D->actOk->trigger();
      });
    } else {
      WhenModal(Ask);
    }
    const int Before = Answered();
    bool CanClose = true;
    if (C.Action)
      C.Action->trigger();
    else
      Form->FormCloseQuery(Form.get(), CanClose);
    EXPECT_EQ(Answered() - Before, C.Browsed ? 2 : 1);
    TQuestion Want = Save;
    Want.Caption = C.Caption;
    EXPECT_EQ(Asked, Want);
    EXPECT_EQ(Form->Music->Tempo, 333) << "cancelled";
    EXPECT_TRUE(C.Action || !CanClose);
  }

  WhenModal([](QWidget* W) {
    EXPECT_EQ(ReadQuestion(W), (TQuestion{"Remove Start Blank", "Are you sure?", {"&Yes", "&No"}}));
    ClickButton(W, "&No");
  });
  Form->actRemoveStartBlank->trigger();
}

TEST_F(Documents, CloseAsksAndACancelledSaveKeepsTheWindow) {
  Edit();
  WhenModal([](QWidget* W) {
    WhenModal(CancelModal);
    ClickButton(W, "&Yes");
  });
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  WhenModal([](QWidget* W) { ClickButton(W, "&Cancel"); });
  EXPECT_FALSE(Form->close());
  WhenModal([](QWidget* W) { ClickButton(W, "&No"); });
  EXPECT_TRUE(Form->close());
}

// A tap that accepts a file closes the browser; the rest of a double click
// (its second press, the desktop's double click and the release) reaches
// neither the Play button nor the keyboard that lay under the row. A click
// after the double-click interval acts again.
TEST_F(Documents, ADoubleClickThatClosesTheBrowserEndsThere) {
  Form->Music->Save(Folder->DevicePath("Tune.Music"));
  const int Interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  const auto Send = SendMouseAt;
  struct TCase {
    const char* What;
    QWidget* Under;
  } Cases[] = {{"Play", Form->btnPlay}, {"the keyboard", Form->imgKeyboard}};
  quint64 Time = 5000000;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TTrack* Track = nullptr;
    const QPoint Global = C.Under->mapToGlobal(C.Under->rect().center());
    QPoint Tapped = Global;
    Time += 100000;
    WhenModal([&](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      ASSERT_EQ(D->lsbFile->Count(), 1);
      // The row of the file comes to lie over the control.
      QWidget* V = D->lsbFile->viewport();
      const QPoint Row = D->lsbFile->ItemRect(0).center();
      W->move(W->pos() + Global - V->mapToGlobal(Row));
      QCoreApplication::processEvents();
      Tapped = V->mapToGlobal(Row);
      Send(V, QEvent::MouseButtonPress, Row, Time);
      Send(V, QEvent::MouseButtonRelease, Row, Time + 60);
    });
    Form->Music->Modified = 0; // opens without a question
    Form->actOpen->trigger();
    ASSERT_EQ(Form->Title, "[Tune.Music]");
    Track = ArmedTrack(); // the song opened has tracks of its own
    const QPoint At = C.Under->mapFromGlobal(Tapped);
    ASSERT_TRUE(C.Under->rect().contains(At));
    Send(C.Under, QEvent::MouseButtonPress, At, Time + 120);
    Send(C.Under, QEvent::MouseButtonDblClick, At, Time + 120);
    Send(C.Under, QEvent::MouseButtonRelease, At, Time + 180);
    EXPECT_EQ(Form->Music->State, msStopped);
    EXPECT_EQ(Track->Engine.VoiceCount, 0);
    // The next click is a click of its own.
    const quint64 Later = Time + 180 + static_cast<quint64>(Interval);
    Send(C.Under, QEvent::MouseButtonPress, At, Later);
    const bool Sounds = Track->Engine.VoiceCount > 0;
    Send(C.Under, QEvent::MouseButtonRelease, At, Later + 60);
    if (C.Under == Form->btnPlay) {
      EXPECT_EQ(Form->Music->State, msPlaying);
      Form->actNavStop->trigger();
    } else {
      EXPECT_TRUE(Sounds);
    }
  }
}

TEST_F(Documents, OpenSaveAndTemplatesKeepTitleAndFileName) {
  // Save As a music file: title and file name follow it.
  Edit();
  Choose("Tune.Music");
  Form->actSaveAs->trigger();
  EXPECT_EQ(Form->Title, "[Tune.Music]");
  EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Tune.Music"));
  EXPECT_EQ(Form->Music->Modified, 0);
  // Save writes there again without a browser.
  Form->Music->Tempo = 120;
  Form->Music->Modified = 1;
  const int Before = Answered();
  Form->actSave->trigger();
  EXPECT_EQ(Answered(), Before);
  EXPECT_EQ(Form->Music->Modified, 0);

  Form->actNew->trigger();
  EXPECT_NE(Form->Music->Tempo, 120);
  Choose("Tune.Music");
  Form->actOpen->trigger();
  EXPECT_EQ(Form->Music->Tempo, 120);
  EXPECT_EQ(Form->Title, "[Tune.Music]");
  EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Tune.Music"));

  // A template saved under its name stays the file name; loading it as a
  // template leaves the music without one.
  Choose("Pop.Template");
  Form->actSaveAs->trigger();
  EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Pop.Template"));
  Form->actSave->trigger();
  EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Pop.Template"));
  Choose("Pop.Template");
  Form->actNewFromTemplate->trigger();
  EXPECT_EQ(Form->Title, "[Pop.Template]");
  EXPECT_EQ(Form->Music->FileName, "");
  EXPECT_EQ(Form->Music->Tempo, 120);
}

// A refused Open or New from Template leaves the document's name, title and
// Modified flag, so the next Save writes the document's own file, never the
// one refused. A template that loaded would clear the name: a refused one
// must not.
TEST_F(Documents, ARefusedOpenThenSaveLeavesTheRefusedFileAlone) {
  Choose("Tune.Music");
  Form->actSaveAs->trigger();
  ASSERT_EQ(Form->Title, "[Tune.Music]");
  QFile Tune(Folder->Path("Tune.Music"));
  const auto TuneSize = Tune.size();
  const std::string Header = std::string("Zephyrandole Music").append(14, '\0');
  const std::string TemplateHeader = std::string("Zephyrandole Template").append(11, '\0');
  const std::string WrongHeader = std::string("Zephyrandole Track").append(5000, '\0');
  QAction* Open = Form->actOpen;
  QAction* FromTemplate = Form->actNewFromTemplate;
  const struct {
    const char* What;
    QAction* Command;
    const char* Name;
    std::string Bytes; // none: a FIFO
  } Cases[] = {
      {"a damaged body", Open, "Damaged.Music", Header + std::string(5000 - 32, '\xFF')},
      {"a wrong header", Open, "Other.Music", WrongHeader},
      {"a FIFO", Open, "Pipe.Music", ""},
      {"a template of a wrong header", Open, "Other.Template", WrongHeader},
      {"a damaged template from New from Template", FromTemplate, "Damaged.Template",
       TemplateHeader + std::string(5000 - 32, '\xFF')},
      {"a template of a wrong header from New from Template", FromTemplate, "Wrong.Template",
       WrongHeader},
  };
  std::vector<std::string> Reports;
  Application()->OnException = [&Reports](const std::exception& E) { Reports.push_back(E.what()); };
  test::TMessageCatcher Catch;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const QString Path = Folder->Path(C.Name);
    if (C.Bytes.empty()) {
      ASSERT_EQ(::mkfifo(Path.toUtf8().constData(), 0644), 0);
    } else {
      QFile F(Path);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(C.Bytes.data(), qint64(C.Bytes.size()));
    }
    Reports.clear();
    test::Shown().clear();
    Edit();
    // The open asks first; No drops the change, and the refusal keeps the rest.
    WhenModal([Name = QString(C.Name)](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      WhenModal([](QWidget* Q) { ClickButton(Q, "&No"); });
      D->edtFileName->setText(Name);
      D->actOk->trigger();
    });
    test::WithinSeconds(
        20, [&] { C.Command->trigger(); }, C.What);
    EXPECT_EQ(Reports.size() + test::Shown().size(), 1u);
    EXPECT_EQ(Form->Title, "[Tune.Music]");
    EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Tune.Music"));
    EXPECT_EQ(Form->Music->Modified, 1);
    EXPECT_EQ(Form->Music->Tempo, 333);
    Form->actSave->trigger();
    EXPECT_EQ(Form->Music->Modified, 0);
    if (!C.Bytes.empty()) {
      QFile F(Path);
      ASSERT_TRUE(F.open(QIODevice::ReadOnly));
      EXPECT_EQ(F.readAll().toStdString(), C.Bytes) << "the refused file is untouched";
    }
    TMusic Back;
    Back.Open(Folder->DevicePath("Tune.Music"));
    Back.CloseAudio();
    EXPECT_EQ(Back.Tempo, 333) << "Save wrote the document's own file";
  }
  EXPECT_EQ(Tune.size(), TuneSize);
  Application()->OnException = nullptr;
}

// A failed Save As keeps the name the document had: title and Save agree.
TEST_F(Documents, AFailedSaveAsThenSaveWritesTheFormerFile) {
  Choose("Tune.Music");
  Form->actSaveAs->trigger();
  std::vector<std::string> Reports;
  Application()->OnException = [&Reports](const std::exception& E) { Reports.push_back(E.what()); };
  Edit();
  Choose("Missing/Other.Music"); // a folder that is not there
  Form->actSaveAs->trigger();
  EXPECT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Form->Title, "[Tune.Music]");
  EXPECT_EQ(Form->Music->FileName, Folder->DevicePath("Tune.Music"));
  EXPECT_EQ(Form->Music->Modified, 1);
  Form->actSave->trigger();
  EXPECT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Form->Music->Modified, 0);
  EXPECT_FALSE(QFile::exists(Folder->Path("Missing")));
  TMusic Back;
  Back.Open(Folder->DevicePath("Tune.Music"));
  Back.CloseAudio();
  EXPECT_EQ(Back.Tempo, 333);
  Application()->OnException = nullptr;
}

TEST_F(Documents, RemoveStartBlankAsksFirst) {
  TTrack* T = ArmedTrack();
  T->AddEvent(EventNoteOn, 1, 60, 100, 2350, 100);
  const std::int32_t End = Form->Music->Tracks.EndTime(-1);
  WhenModal([](QWidget* W) {
    EXPECT_EQ(W->findChildren<QPushButton*>().size(), 2);
    ClickButton(W, "&No");
  });
  Form->actRemoveStartBlank->trigger();
  EXPECT_EQ(Form->Music->Tracks.EndTime(-1), End);
  WhenModal([](QWidget* W) { ClickButton(W, "&Yes"); });
  Form->actRemoveStartBlank->trigger();
  EXPECT_EQ(T->Events.back().Time, 350);
}

// ---------------------------------------------------------------- actions

namespace {

// A shortcut code as the design gives it: the virtual key in the low byte
// (letters and the space bar by their character, 112 to 123 F1 to F12),
// 16384 added for Ctrl and 8192 for Shift; 0 none.
QKeySequence ShortCutOf(int Code) {
  if (Code == 0) return {};
  const int Vk = Code & 0xFF;
  const int Key = Vk >= 112 && Vk <= 123 ? Qt::Key_F1 + (Vk - 112) : Vk;
  Qt::KeyboardModifiers Mods;
  if (Code & 16384) Mods |= Qt::ControlModifier;
  if (Code & 8192) Mods |= Qt::ShiftModifier;
  return QKeySequence(QKeyCombination(Mods, static_cast<Qt::Key>(Key)));
}

} // namespace

// The main window's actions as the design lists them, in the order of their
// menus: caption, shortcut code, and the menu that holds them. Rows without
// an action are menus and separators ("-").
TEST_F(MainWindow, ActionsHaveTheirCaptionsShortcutsAndMenuPlaces) {
  Make();
  TfrmMain& F = *Form;
  struct TItem {
    QAction* Action;
    QString Caption;
    int ShortCut;
    QString Menu; // empty: the menu bar
  };
  const QString File = "File", Io = "File > Import/Export", Tools = "Tools",
                Nav = "Tools > Navigate", Fn = "Tools > Functions";
  std::vector<TItem> Items = {
      {nullptr, "File", 0, ""},
      {F.actNew, "New", 0, File},
      {F.actNewFromTemplate, "New from Template ...", 0, File},
      {F.actNewFromInstrument, "New from Instrument ...", 0, File},
      {nullptr, "-", 0, File},
      {F.actOpen, "Open ...", 16463, File},
      {nullptr, "-", 0, File},
      {F.actSave, "Save", 16467, File},
      {F.actSaveAs, "Save As ...", 24659, File},
      {nullptr, "-", 0, File},
      {nullptr, "Import/Export", 0, File},
      {F.actImportMIDI, "from MIDI File ...", 0, Io},
      {nullptr, "-", 0, Io},
      {F.actExportWave, "to Wave File ...", 0, Io},
      {nullptr, "-", 0, File},
      {F.actExit, "Exit", 0, File},
      {nullptr, "Tools", 0, ""},
      {F.actInstMode, "Change Mode", 0, Tools},
      {F.actTracks, "Tracks ...", 0, Tools},
      {nullptr, "Navigate", 0, Tools},
      {F.actNavRecord, "Record", 16466, Nav},
      {F.actNavPlay, "Play", 16416, Nav},
      {nullptr, "-", 0, Nav},
      {F.actNavPause, "Pause", 0, Nav},
      {F.actNavStop, "Stop / Reset", 16465, Nav},
      {nullptr, "-", 0, Nav},
      {F.actNavFirst, "Go First", 0, Nav},
      {F.actNavEnd, "Go End", 0, Nav},
      {nullptr, "-", 0, Nav},
      {F.actVolumeUp, "Volume Up", 0, Nav},
      {F.actVolumeDown, "Volume Down", 0, Nav},
      {nullptr, "-", 0, Nav},
      {F.actTempoUp, "Tempo Up", 0, Nav},
      {F.actTempoDown, "Tempo Down", 0, Nav},
      {nullptr, "-", 0, Nav},
      {F.actPedal, "Pedal", 32, Nav},
      {nullptr, "Functions", 0, Tools},
      {F.actF1, "F1 - Stop Rhythm", 112, Fn},
      {nullptr, "-", 0, Fn},
  };
  QAction* const Keys[] = {F.actF2, F.actF3, F.actF4,  F.actF5,  F.actF6, F.actF7,
                           F.actF8, F.actF9, F.actF10, F.actF11, F.actF12};
  for (int I = 0; I < 11; ++I)
    Items.push_back({Keys[I], "F" + QString::number(I + 2), 113 + I, Fn});
  Items.insert(Items.end(), {
                                {F.actProperties, "Music Properties ...", 0, Tools},
                                {F.actRemoveStartBlank, "Remove Start Blank", 0, Tools},
                                {nullptr, "-", 0, Tools},
                                {F.actMetronomeLong, "Metronome (Long)", 0, Tools},
                                {F.actMetronomeShort, "Metronome (Short)", 0, Tools},
                                {nullptr, "-", 0, Tools},
                                {F.actOptions, "Options ...", 0, Tools},
                                {nullptr, "-", 0, Tools},
                                {F.actAbout, "About ...", 0, Tools},
                            });

  QStringList Walked, Wanted;
  std::map<QAction*, QString> Places;
  WalkMenu(F.MainMenu->actions(), "", Walked, Places);
  for (const TItem& I : Items) {
    Wanted << (I.Menu.isEmpty() ? I.Caption : I.Menu + " | " + I.Caption);
    if (!I.Action) continue;
    SCOPED_TRACE(I.Caption.toStdString());
    EXPECT_EQ(I.Action->text(), I.Caption);
    EXPECT_EQ(I.Action->shortcut(), ShortCutOf(I.ShortCut));
    EXPECT_EQ(Places.count(I.Action) ? Places[I.Action] : QString(), I.Menu);
  }
  EXPECT_EQ(Walked, Wanted);
  // On no menu, and without a handler.
  EXPECT_EQ(F.actMerge->text(), "Merge ...");
  EXPECT_EQ(F.actMerge->shortcut(), ShortCutOf(16461));
  EXPECT_EQ(F.actPlayer->text(), "Player ...");
  EXPECT_FALSE(Places.count(F.actMerge) || Places.count(F.actPlayer));
  EXPECT_EQ(F.actExportWave->toolTip(), "to Wave-Form File ...");
  EXPECT_TRUE(F.actMetronomeLong->isCheckable());
  EXPECT_TRUE(F.actMetronomeShort->isCheckable());
}

// ---------------------------------------------------------------- settings

TEST_F(MainWindow, SettingsAreReadAndWrittenBack) {
  Folder = std::make_unique<TProgramFolder>(false);
  Folder->WriteSettings("[Options]\nTouch=400\nMode=3\nVibrate=x\n");
  {
    TfrmMain F;
    EXPECT_EQ(F.Touch, 400);
    EXPECT_EQ(F.Mode, 3);
    EXPECT_EQ(F.VibrateMs, 35);
    EXPECT_FALSE(F.imgKeyboard->HasPicture());
    EXPECT_TRUE(F.Pedal);
    F.VibrateMs = 250;
  }
  const TIniFile Ini(Folder->DevicePath("tonaria.Ini"));
  EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), 400);
  EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), 3);
  EXPECT_EQ(Ini.ReadInteger("Options", "Vibrate", 0), 250);
}

TEST_F(MainWindow, MissingSettingsGiveTheDefaultsAndAreCreated) {
  Folder = std::make_unique<TProgramFolder>(false);
  {
    TfrmMain F;
    EXPECT_EQ(F.Touch, 250);
    EXPECT_EQ(F.Mode, 1);
    EXPECT_EQ(F.VibrateMs, 35);
  }
  const TIniFile Ini(Folder->DevicePath("tonaria.Ini"));
  EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), 250);
  EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), 1);
  EXPECT_EQ(Ini.ReadInteger("Options", "Vibrate", 0), 35);
}

} // namespace

int main(int Argc, char** Argv) {
  return tonaria::test::RunWindowTests(Argc, Argv, QStringLiteral("tonaria window tests"));
}
