// The options window on the offscreen platform: the choices it stores, the
// devices it lists and reopens, and a device that cannot be opened.
#include "ui/FOptions.h"
#include "tests/ui/WindowsFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// With the audio closed beforehand, OK must reopen it, so AudioOpen reads 1 afterwards. The window
// lists 16 formats, and it first shows the stored 10000 Hz rate.
TEST_F(Windows, OptionsOkStoresTheChoicesAndReopensTheAudio) {
  Make();
  SampleRate = 10000;
  BufferCount = 6;
  Music().CloseAudio();
  QString Shown;
  // The handler is set up before the action that opens the window. That action shows the window
  // modally and returns only once the window has closed, so the choices are made from inside the
  // handler.
  WhenModal([&](QWidget*) {
    TfrmOptions& F = *frmOptions;
    Shown = F.cmbWaveFormat->currentText();
    EXPECT_EQ(F.cmbWaveFormat->count(), 16);
    F.cmbWaveFormat->setCurrentIndex(F.cmbWaveFormat->findText(" 8000 Hz, 16bit, stereo"));
    F.cmbBufferCount->setCurrentIndex(F.cmbBufferCount->findText("12"));
    F.cmbTouch->setCurrentIndex(F.cmbTouch->findText("600"));
    // Vibration index 2 is the longest class, and OK stores 250 ms for it.
    F.cmbVibrate->setCurrentIndex(2);
    F.MenuItem1->trigger();
  });
  Form->actOptions->trigger();
  EXPECT_EQ(Shown, "10000 Hz, 16bit, stereo");
  EXPECT_EQ(SampleRate, 8000);
  // The block follows the rate: 8000 gives 80 here and 11025 gives 110 below, so it matches the
  // rate over 100 rounded down.
  EXPECT_EQ(FramesPerBlock, 80);
  EXPECT_EQ(BufferCount, 12);
  EXPECT_EQ(Form->Touch, 600);
  EXPECT_EQ(Form->VibrateMs, 250);
  EXPECT_EQ(Music().AudioOpen, 1);
  EXPECT_EQ(Music().WaveOut.Format.SamplesPerSec, 8000u);
}

// The window shows the stored vibration time as a class, and OK stores that class's fixed time,
// not the original value. For example, 100 shows class 1 and comes back as 35.
TEST_F(Windows, OptionsShowVibrationClassesAndStoreTheirTimes) {
  Make();
  struct TCase {
    int Ms, Class, Stored;
  };
  // From 0 to 10 is class 0, from 11 to 100 is class 1, and anything above 100 is class 2. A
  // negative time such as -5 also lands in class 2.
  for (const TCase C : {TCase{0, 0, 0}, TCase{10, 0, 0}, TCase{11, 1, 35}, TCase{100, 1, 35},
                        TCase{101, 2, 250}, TCase{-5, 2, 250}}) {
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

// A buffer count of 7, a rate of 11025 and a touch of 333 match no list entry, so those lists show
// no selection. Device -1 selects the first entry.
TEST_F(Windows, OptionsUnlistedValuesShowNoSelectionAndOkStoresDefaults) {
  Make();
  woDevice = -1;
  BufferCount = 7;
  SampleRate = 11025;
  Form->Touch = 333;
  struct {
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
  // OK with nothing selected keeps the device but falls back to 6 buffers and a touch of 250.
  EXPECT_EQ(woDevice, -1);
  EXPECT_EQ(BufferCount, 6);
  EXPECT_EQ(Form->Touch, 250);
  // With no format chosen the rate stays, and the block follows it.
  EXPECT_EQ(SampleRate, 11025);
  EXPECT_EQ(FramesPerBlock, 110);
}

// An out-of-range device number shows no selection. OK keeps that number, so the devices are
// reopened with it and fail.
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
  // The test only means something if 40 really lies past the end of the output list.
  ASSERT_LT(Shown.OutCount, 40);
  EXPECT_EQ(Shown.Out, -1);
  EXPECT_EQ(Shown.In, -1);
  EXPECT_EQ(woDevice, 40);
  EXPECT_EQ(wiDevice, 41);
  // A device the user chooses is stored.
  WhenModal([&](QWidget*) {
    // List index 1 is stored as device 0, because index 0 is the default device, so an index maps
    // to a device number one lower. The input list is left alone and keeps 41.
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
  // The lists are replaced before Make, so the window is built from these names.
  ManualWaveSetDevices({{"Speakers", 0}, {"Headset", 0}}, {{"Microphone", 0}});
  struct TRestore {
    // The destructor puts the standard manual devices back even when an assertion ends the test
    // early, so later tests see the usual lists.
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
    // Index 2 is Headset, stored as device 1. Reopening then shows index 2, and choosing index 0
    // stores -1 again.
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
    frmOptions->cmbWaveOut->setCurrentIndex(0);
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_EQ(ShownOut, 2);
  EXPECT_EQ(woDevice, -1);
}

// The extreme 32-bit numbers must also show no selection. MenuItem2 closes the window without
// storing, so the maximum number is kept.
TEST_F(Windows, OptionsShowNoDeviceForTheLargestStoredNumbers) {
  Make();
  woDevice = std::numeric_limits<std::int32_t>::max();
  wiDevice = std::numeric_limits<std::int32_t>::min();
  int Out = 9, In = 9;
  WhenModal([&](QWidget*) {
    Out = frmOptions->cmbWaveOut->currentIndex();
    In = frmOptions->cmbWaveIn->currentIndex();
    frmOptions->MenuItem2->trigger();
  });
  ShowOptions();
  EXPECT_EQ(Out, -1);
  EXPECT_EQ(In, -1);
  EXPECT_EQ(woDevice, std::numeric_limits<std::int32_t>::max());
}

TEST_F(Windows, OptionsCancelChangesNothing) {
  Make();
  SampleRate = 16000;
  BufferCount = 4;
  woDevice = 0;
  Form->Touch = 150;
  Form->VibrateMs = 35;
  Music().CloseAudio();
  // Each list is moved, or cleared in the output's case, before MenuItem2 closes the window.
  // Nothing must reach the settings, and the audio must not be reopened.
  WhenModal([](QWidget*) {
    TfrmOptions& F = *frmOptions;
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
  EXPECT_EQ(Music().AudioOpen, 0);
  // The second opening shows the stored values again, so the discarded choices did not stay in the
  // window either. Device 0 shows a real device name, hence the check that the text is not empty.
  QStringList Again;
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
  // Only the output is set to fail, so the message names its reason and says nothing of wave in.
  ManualWaveSetOpenFailure("the device is busy", "");
  QString Message;
  WhenModal([&](QWidget*) {
    // This inner handler catches the error message that appears after OK, while the options window
    // is still up. It gathers every label's text before answering.
    WhenModal([&](QWidget* W) {
      for (QLabel* L : W->findChildren<QLabel*>())
        Message += L->text() + "|";
      ClickButton(W, "&OK");
    });
    frmOptions->MenuItem1->trigger();
  });
  ShowOptions();
  EXPECT_TRUE(Message.contains("the device is busy")) << Message.toStdString();
  EXPECT_FALSE(Message.contains("wave in")) << Message.toStdString();
}

// At the start, an output device that cannot be opened is told once the
// window is up, under the program's title (the user opened no options), and
// only once however often the window is activated again; a missing
// microphone takes nothing from playing and is not told.
TEST_F(Windows, AnOutputDeviceThatCannotBeOpenedIsToldAtTheStart) {
  // Told says whether exactly one message is expected, and that depends only on the output device.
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
    woDevice = C.Out;
    ManualWaveSetOpenFailure("", C.InFailure);
    std::vector<TQuestion> Asked;
    // A polling timer answers instead of WhenModal, because the message appears during Make
    // without any window being opened first. Every 5 ms it records and answers any visible modal
    // window.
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    if (C.Told) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !Asked.empty(); }, ModalTimeoutMs));
    }
    // Another window takes the activation and gives it back.
    QWidget Other;
    Other.show();
    Other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::qWait(50);
    Answer.stop();
    std::vector<TQuestion> Expected;
    if (C.Told)
      Expected.push_back(
          {Application()->Title,
           "The wave out device could not be opened: " + QString::fromStdString(WaveOutOpenError()),
           {"&OK"}});
    EXPECT_EQ(Asked, Expected);
    if (!Asked.empty()) {
      EXPECT_TRUE(Asked[0].Text.contains("40")) << "the reason names the device";
    }
    // Each case tears down its window, so the next Make starts again with that case's device and
    // failure.
    TearDown();
  }
}

} // namespace
