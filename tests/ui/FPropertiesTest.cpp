// The properties window on the offscreen platform: its bars and the engine
// values they show and write.
#include "ui/FProperties.h"
#include "tests/ui/WindowsFixture.h"

#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// The expected numbers fit a volume bar that reads 1200 minus the engine's volume: 128 shows as
// 1072, and the bar's two ends write 1200 and 0. Pan shows as it is.
TEST_F(Windows, PropertiesBarsShowAndWriteTheEngine) {
  Make();
  {
    // The music's engine values are written under the form's engine lock before the window opens,
    // so the bars' first positions show what the window read.
    auto L = Form->LockEngine();
    Music().Engine.Volume = 128;
    Music().Engine.Pan = -64;
  }
  std::vector<std::int32_t> Volumes;
  // WhenModal's callback runs while the properties window is up. Each callback here ends by
  // triggering MenuItem1, after which the trigger that opened the window goes on.
  WhenModal([&](QWidget*) {
    TfrmProperties& F = *frmProperties;
    EXPECT_EQ(F.trbVolume->value(), 1072);
    EXPECT_EQ(F.trbPan->value(), -64);
    F.trbVolume->triggerAction(QAbstractSlider::SliderToMinimum); // the top
    // Each end of the bar is read back from the engine at once, so the value is written when the
    // bar moves, not when the window closes.
    Volumes.push_back(Music().Engine.Volume);
    F.trbVolume->triggerAction(QAbstractSlider::SliderToMaximum); // the bottom
    Volumes.push_back(Music().Engine.Volume);
    // One step on the key bar raises the engine's key from 0 to 1, which is checked after the
    // window is gone.
    F.trbKey->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    F.MenuItem1->trigger();
  });
  Form->actProperties->trigger();
  EXPECT_EQ(Volumes, (std::vector<std::int32_t>{1200, 0}));
  EXPECT_EQ(Music().Engine.Key, 1);
  EXPECT_EQ(frmProperties->lblCaption->Caption(),
            " " + QString::fromStdString(Form->Title) + " - Properties");
}

// Values outside the bars are clamped only for display: volume 1500 shows as 0, pan 999 as 256 and
// octave -40 as -6. Moving one bar writes only that bar's value: pan steps down from the shown 256
// to 255, while volume and octave keep 1500 and -40.
TEST_F(Windows, PropertiesKeepValuesOutsideTheBarsUntilMoved) {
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
    F.trbPan->triggerAction(QAbstractSlider::SliderSingleStepSub);
    F.MenuItem1->trigger();
  });
  // ShowProperties with a track edits that track's engine and titles the window as the track's
  // properties.
  ShowProperties(T);
  EXPECT_EQ(T->Engine.Volume, 1500);
  EXPECT_EQ(T->Engine.Octave, -40);
  EXPECT_EQ(T->Engine.Pan, 255);
  EXPECT_EQ(Music().Engine.Pan, 0) << "the track's engine is edited, not the music's";
  EXPECT_TRUE(frmProperties->lblCaption->Caption().endsWith(" - Track Properties"));
}

// A bar moved or a value reset marks the song modified; opening the window,
// and a reset of a value that is 0 already, do not.
TEST_F(Windows, PropertiesChangesMarkTheSongModified) {
  Make();
  TTrack* T = AddTrack();
  // Modified is cleared before the window opens, so a mark made by the opening itself shows in the
  // first check.
  Music().Modified = 0;
  std::vector<std::string> Unmarked;
  WhenModal([&](QWidget*) {
    TfrmProperties& F = *frmProperties;
    if (Music().Modified) Unmarked.push_back("opening marked it");
    // Each row names a change, performs it on the open window and says whether it must set
    // Modified. The rows run in order, so "Reset Octave at 0" meets an octave still at 0, and
    // "Reset Pan" follows a pan step that moved pan off 0.
    const struct {
      const char* What;
      std::function<void()> Change;
      bool Marks;
    } Changes[] = {
        {"Reset Octave at 0", [&] { F.btnResetOctave->click(); }, false},
        {"Volume", [&] { F.trbVolume->triggerAction(QAbstractSlider::SliderPageStepAdd); }, true},
        {"Pan", [&] { F.trbPan->triggerAction(QAbstractSlider::SliderSingleStepSub); }, true},
        {"Reset Pan", [&] { F.btnResetPan->click(); }, true},
        {"Octave", [&] { F.trbOctave->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, true},
        {"Key", [&] { F.trbKey->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, true},
        {"Tune", [&] { F.trbFreq->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, true},
        {"Reset Tune", [&] { F.btnResetFreq->click(); }, true},
    };
    for (const auto& C : Changes) {
      // Modified is cleared before every change, so each row is judged by its own change alone.
      Music().Modified = 0;
      C.Change();
      if ((Music().Modified != 0) != C.Marks) Unmarked.push_back(C.What);
    }
    // Switching page and closing must leave the song unmarked; the check after the window is gone
    // catches either.
    Music().Modified = 0;
    F.MenuItem4->trigger(); // another page
    F.MenuItem1->trigger();
  });
  ShowProperties(T);
  EXPECT_EQ(Unmarked, std::vector<std::string>{});
  EXPECT_EQ(Music().Modified, 0);
}

// A key held while a question opens and closes answers nothing and steps
// nothing by its repeats; let go and pressed anew, it steps again and goes
// on stepping while held, as a volume key does.
TEST_F(Windows, AKeyHeldAcrossAQuestionRepeatsOncePressedAnew) {
  Make();
  {
    auto L = Form->LockEngine();
    Music().Engine.Volume = 600;
  }
  std::vector<std::int32_t> Volumes;
  WhenModal([&](QWidget*) {
    TfrmProperties& F = *frmProperties;
    QSlider* Bar = F.trbVolume;
    Bar->setFocus();
    // Key sends one Key_Up event, pressed or released and carrying the auto-repeat flag, to the
    // bar unless another widget is named.
    auto Key = [Bar](bool Press, bool Repeat, QWidget* To = nullptr) {
      QTest::simulateEvent(To ? To : Bar, Press, Qt::Key_Up, {}, QString(), Repeat);
    };
    // The first press steps the volume from 600 to 601, the first value recorded.
    Key(true, false); // held from here
    Volumes.push_back(Music().Engine.Volume);
    // The nested callback handles the "Reset All" question opened below. Two repeats reach the
    // question's focused widget and must answer nothing; then "&No" leaves every value as it was.
    WhenModal([&](QWidget* Question) {
      Key(true, true, Question->focusWidget());
      Key(true, true, Question->focusWidget());
      ClickButton(Question, "&No");
    });
    F.MenuItem6->trigger(); // "Reset All", still held
    // Repeats of the key that was held across the question step nothing, so the volume stays 601.
    for (int I = 0; I < 3; ++I)
      Key(true, true);
    Volumes.push_back(Music().Engine.Volume);
    Key(false, false);
    // Released and pressed again, the key steps once (to 602), and each of the three repeats steps
    // again, ending at 605.
    Key(true, false); // anew, and held
    for (int I = 0; I < 3; ++I)
      Key(true, true);
    Key(false, false);
    Volumes.push_back(Music().Engine.Volume);
    F.MenuItem1->trigger();
  });
  Form->actProperties->trigger();
  EXPECT_EQ(Volumes, (std::vector<std::int32_t>{601, 601, 605}));
}

TEST_F(Windows, PropertiesResetAllAsksAndLeavesTheVolume) {
  Make();
  TTrack* T = AddTrack();
  // "&No" runs first, then "&Yes". Each round rebuilds the same engine values from a default
  // TSoundEngine, so the Yes round does not start from the No round's result.
  for (const char* Answer : {"&No", "&Yes"}) {
    T->Engine = TSoundEngine{};
    T->Engine.Volume = 700;
    T->Engine.Pan = 30;
    T->Engine.Octave = 2;
    T->Engine.Key = -3;
    T->Engine.Tune = 64;
    WhenModal([&](QWidget*) {
      // The inner callback handles the question that MenuItem6 opens over the properties window.
      // It checks the title, text and buttons, then gives this round's answer.
      WhenModal([Answer](QWidget* W) {
        EXPECT_EQ(ReadQuestion(W), (TQuestion{"Reset All", "Are you sure?", {"&Yes", "&No"}}));
        ClickButton(W, Answer);
      });
      frmProperties->MenuItem6->trigger();
      frmProperties->MenuItem1->trigger();
    });
    ShowProperties(T);
    const bool Yes = QString(Answer) == "&Yes";
    // Volume keeps 700 with either answer; the other four values go to 0 only on "&Yes".
    EXPECT_EQ(T->Engine.Volume, 700);
    EXPECT_EQ(T->Engine.Pan, Yes ? 0 : 30);
    EXPECT_EQ(T->Engine.Octave, Yes ? 0 : 2);
    EXPECT_EQ(T->Engine.Key, Yes ? 0 : -3);
    EXPECT_EQ(T->Engine.Tune, Yes ? 0 : 64);
  }
}

TEST_F(Windows, PropertiesPageAndSeparatorStayAsLeft) {
  Make();
  // The first opening switches to the page that MenuItem4 selects and closes; the second opening
  // records the page the window starts on.
  WhenModal([](QWidget*) {
    frmProperties->MenuItem4->trigger();
    frmProperties->MenuItem1->trigger();
  });
  ShowProperties(nullptr);
  int Page = -1;
  WhenModal([&](QWidget*) {
    Page = frmProperties->ntbMain->currentIndex();
    frmProperties->MenuItem1->trigger();
  });
  ShowProperties(nullptr);
  // The window reopens on page 1, the page that was left, with MenuItem4 checked and MenuItem3
  // not.
  EXPECT_EQ(Page, 1);
  EXPECT_TRUE(frmProperties->MenuItem4->isChecked());
  EXPECT_FALSE(frmProperties->MenuItem3->isChecked());
  // FormResize is called by hand after the resize; at 480 by 700 the separator is 2 pixels high.
  frmProperties->resize(480, 700);
  frmProperties->FormResize(frmProperties);
  EXPECT_EQ(frmProperties->pnlSeparator0->height(), 2);
}

} // namespace
