// The secondary windows together on the offscreen platform: what their save
// and open browsers propose and refuse, how they cover the main window, the
// fit of their texts, their questions and their keys.
#include "platform/Files.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/ui/WindowsFixture.h"
#include "ui/FAbout.h"
#include "ui/FOptions.h"
#include "ui/FProperties.h"
#include "ui/FTracks.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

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
  Form->actSave->trigger();
  ChooseFile("Tune.Music");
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
    EXPECT_EQ(C.Seen.Selected, -1);
  }
}

// The browsers of the user's own files start in the home folder, those of
// the shipped files (templates, instruments, music systems) in the program's
// folder; each comes back to the folder it was left in.
TEST_F(Windows, BrowsersStartInTheHomeFolderOrWhereTheShippedFilesLie) {
  Folder = std::make_unique<TProgramFolder>(false);
  TTempFolder Home("home");
  TEnvironmentVariable Variable("HOME", Home.Native.c_str());
  Form = ShowMainWindow();
  Form->resize(240, 370);
  NoSongTracks();
  AddTrack(tkMusic);
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(0);
  const std::string Program = Folder->DevicePath(QString());
  ForceDirectories(Home.Device() + "\\sub");
  ForceDirectories(Program + "\\sub");
  const struct {
    const char* What;
    QAction* Command;
    bool Users;
  } Cases[] = {
      {"Open", Form->actOpen, true},
      {"Save As (Save's too)", Form->actSaveAs, true},
      {"Import MIDI", Form->actImportMIDI, true},
      {"Export Wave", Form->actExportWave, true},
      {"Import Track", F.actTrackImport, true},
      {"Export Track", F.actTrackExport, true},
      {"Export Track Instrument", F.actTrackInstrumentExport, true},
      {"New from Template", Form->actNewFromTemplate, false},
      {"Select Track Instrument", F.actTrackInstrument, false},
      {"Select Music System", F.actSystem, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Start = C.Users ? Home.Device() : Program;
    // The first use walks into "sub", the second one starts there.
    for (const std::string& Expected : {Start, Start + "\\sub"}) {
      std::string Shown;
      WhenModal([&Shown](QWidget* W) {
        auto* D = dynamic_cast<TfrmFileDialog*>(W);
        ASSERT_NE(D, nullptr);
        Shown = D->Folder();
        D->LoadFolder(JoinWith(D->Folder(), "sub", '\\'), D->Mask());
        CancelModal(W);
      });
      C.Command->trigger();
      EXPECT_EQ(Shown, Expected);
    }
  }
}

// Every window command that opens a file refuses one that is no regular file
// (a FIFO, which the browser lists) at once, and reports it as its other open
// errors: naming the file and why. The song keeps its name and title.
TEST_F(Windows, EveryOpenCommandRefusesAFifoAtOnce) {
  Make(true);
  AddTrack();
  TfrmTracks& F = Tracks();
  F.lsbTrack->SetItemIndex(0);
  Music().Modified = 0; // no question before the open
  std::vector<std::string> Reports;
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
    ASSERT_EQ(::mkfifo(Pipe.toUtf8().constData(), 0644), 0);
    Reports.clear();
    ChooseFile(C.Name);
    test::WithinSeconds(
        20, [&] { C.Command->trigger(); }, C.Name);
    EXPECT_EQ(Reports, std::vector<std::string>{"Cannot open file \"" + Pipe.toStdString() +
                                                "\". Not a regular file"});
    EXPECT_EQ(Form->Title, Title);
    EXPECT_EQ(Music().FileName, "");
  }
  Application()->OnException = nullptr;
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
          Fits = L->fontMetrics().horizontalAdvance(Text) <= L->contentsRect().width();
        }
        Window.Close();
      });
      Window.Command->trigger();
      EXPECT_EQ(Shown, Form->size());
      if (!Window.Caption) continue;
      EXPECT_TRUE(Fits) << Text.toStdString();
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
  Folder = std::make_unique<TProgramFolder>(false);
  Folder->CopyFromProgram("Default.Template");
  for (const QString& N : Instruments)
    Folder->CopyFromProgram(N + ".Instrument");
  for (const QString& N : Systems)
    Folder->CopyFromProgram(N + ".System");
  Form = ShowMainWindow();
  ASSERT_EQ(Music().Name, "Default");
  ASSERT_EQ(Music().Modified, 0);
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
  Form->actNewFromInstrument->trigger();
  for (const QString& N : Instruments)
    EXPECT_TRUE(Offered.contains(N + ".Instrument")) << N.toStdString();
  TTrack* First = Music().Tracks.Get(0);
  EXPECT_EQ(Music().Instruments.Get(First->InstrumentIndex)->Name, "Bass");
  EXPECT_EQ(Music().Modified, 0);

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
      if (!C->isVisibleTo(Window)) continue;
      const std::string Name = C->objectName().toStdString();
      const QFontMetrics FM = C->fontMetrics();
      if (auto* L = qobject_cast<QLabel*>(C); L && !L->wordWrap()) {
        EXPECT_LE(FM.horizontalAdvance(L->text()), L->contentsRect().width()) << Name;
      } else if (auto* B = qobject_cast<QComboBox*>(C)) {
        QStyleOptionComboBox O;
        O.initFrom(B);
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
  F.lsbTrack->SetItemIndex(F.lsbTrack->Count() - 1);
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
  EXPECT_EQ(Music().Tracks.Count(), Tracks);
  EXPECT_EQ(T->EventCount(), 1);
  EXPECT_EQ(T->Engine.Pan, 30);
  EXPECT_EQ(Music().Modified, 1) << "New was cancelled";
}

// Escape closes the secondary windows as their Cancel or Back does.
TEST_F(Windows, EscapeClosesTheSecondaryWindows) {
  Make();
  Folder->CopyFromProgram("Readme.txt");
  const std::uint16_t Rate = SampleRate;
  struct TCase {
    const char* What;
    std::function<void()> Show, Inside;
  } Cases[] = {
      {"options", [] { ShowOptions(); },
       [] {
         frmOptions->cmbWaveFormat->setCurrentIndex(
             frmOptions->cmbWaveFormat->findText(" 8000 Hz, 16bit, stereo"));
       }},
      {"properties", [] { ShowProperties(nullptr); }, [] {}},
      {"tracks", [] { ShowTracks(false); }, [] {}},
      {"about, its text shown", [] { ShowAbout(); },
       [] {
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
      QTest::keyClick(Focus ? Focus : W, Qt::Key_Escape);
    });
    C.Show();
    EXPECT_TRUE(Shown);
  }
  EXPECT_EQ(SampleRate, Rate) << "Options closed as Cancel does";
}

// What the user changes in the tracks and properties windows is kept: a
// mute, an octave and an instrument each leave the song modified (already
// before the window closes and cleans up), and Exit asks to save.
TEST_F(Windows, ChangesInTheTracksAndPropertiesWindowsAreAskedForOnExit) {
  Make(true);
  WriteInstrument("Harp.Instrument", "Harp");
  const struct {
    const char* What;
    std::function<void()> Change; // in the tracks window, on its first row
  } Cases[] = {
      {"a mute", [] { frmTracks->actTrackMute->trigger(); }},
      {"an octave",
       [] {
         WhenModal([](QWidget*) {
           frmProperties->trbOctave->triggerAction(QAbstractSlider::SliderSingleStepAdd);
           frmProperties->MenuItem1->trigger();
         });
         frmTracks->actTrackProperties->trigger();
       }},
      {"an instrument",
       [] {
         ChooseFile("Harp.Instrument");
         frmTracks->actTrackInstrument->trigger();
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Music().Modified = 0;
    bool Marked = false;
    WhenModal([&](QWidget*) {
      C.Change();
      Marked = Music().Modified != 0;
      frmTracks->MenuItem1->trigger();
    });
    Form->actTracks->trigger();
    EXPECT_TRUE(Marked);
    TQuestion Asked;
    WhenModal([&](QWidget* W) {
      Asked = ReadQuestion(W);
      ClickButton(W, "&Cancel");
    });
    Form->actExit->trigger();
    EXPECT_EQ(Asked, (TQuestion{"Close", "Save Current Music?", {"&Yes", "&No", "&Cancel"}}));
    EXPECT_TRUE(Form->isVisible());
  }
  EXPECT_EQ(Music().Tracks.Get(0)->Mute, 1);
  EXPECT_EQ(Music().Tracks.Get(0)->Engine.Octave, 1);
  EXPECT_EQ(Music().Instruments.Get(Music().Tracks.Get(0)->InstrumentIndex)->Name, "Harp");
  Music().Modified = 0;
}

TEST_F(Windows, NewFromInstrumentLeavesTheNewMusicUnmodified) {
  Make(true);
  WriteInstrument("Harp.Instrument", "Harp");
  {
    auto L = Form->LockEngine();
    Music().Modified = 0;
  }
  const int Before = Answered();
  ChooseFile("Harp.Instrument");
  Form->actNewFromInstrument->trigger();
  EXPECT_EQ(Answered(), Before + 1) << "only the instrument browser is shown";
  EXPECT_EQ(Music().Modified, 0);
  TTrack* First = Music().Tracks.Get(0);
  EXPECT_EQ(Music().Instruments.Get(First->InstrumentIndex)->Name, "Harp");
}

} // namespace
