// The tracks window on the offscreen platform: its actions, the drawing and
// tapping of its rows, its edits (also against a running render) and its
// file commands.
#include "ui/FTracks.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/ui/WindowsFixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// An image of the list drawn on white, as the row shows it.
QImage OnWhite(const QPixmap& Icon) {
  // Drawing the icon onto a white ARGB32 image turns its transparent pixels white, so a 24 by 24
  // copy from a drawn row can be compared with it pixel for pixel.
  QImage I(Icon.size(), QImage::Format_ARGB32);
  I.fill(Qt::white);
  QPainter P(&I);
  P.drawPixmap(0, 0, Icon);
  return I;
}

// The pixels of one row as the draw handler leaves them on a white row.
QImage DrawRow(TfrmTracks& F, int Row, int W) {
  const int H = F.lsbTrack->ItemHeight();
  // The image is only one item high. The painter is given a white brush, a black pen and the
  // list's font before the draw handler paints row Row into the whole rectangle.
  QImage Shot(W, H, QImage::Format_ARGB32);
  QPainter P(&Shot);
  P.setBrush(Qt::white);
  P.setPen(Qt::black);
  P.setFont(F.lsbTrack->font());
  F.lsbTrackDrawItem(F.lsbTrack, Row, QRect(0, 0, W, H), P, false);
  return Shot;
}

// The tracks window's actions as the design lists them, in the order of the
// window's menu and then of the list's pop-up menu; the caption is also the
// hint. Rows without an action are menus and separators ("-").
TEST_F(Windows, TracksActionsHaveTheirCaptionsAndMenuPlaces) {
  // Items lists the expected menu tree in walk order. A row with an action has its text, hint and
  // place checked; a row without one is a submenu or separator, checked only through the walked
  // order.
  Make();
  TfrmTracks& F = Tracks();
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
  // WalkMenu fills Walked with "place | caption" entries in menu order and Places with each
  // action's place. An action that is not found reads as "none".
  WalkMenu(F.MainMenu->actions(), "", Walked, Places);
  for (const auto& I : Items) {
    Wanted << (I.Menu.isEmpty() ? I.Caption : I.Menu + " | " + I.Caption);
    if (!I.Action) continue;
    SCOPED_TRACE(I.Caption.toStdString());
    EXPECT_EQ(I.Action->text(), I.Caption);
    // MenuItem1 ("Back") is the only action whose hint is not checked against its caption.
    if (I.Action != F.MenuItem1) {
      EXPECT_EQ(I.Action->toolTip(), I.Caption);
    }
    EXPECT_EQ(Places.count(I.Action) ? Places[I.Action] : QString("none"), I.Menu);
  }
  EXPECT_EQ(Walked, Wanted);
  QStringList PopupWalked;
  std::map<QAction*, QString> PopupPlaces;
  // The pop-up is walked the same way. Its flat order differs from the window menu's: Duplicate
  // Track comes after Track Properties, and it has no Add entries and no Select Music System.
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
    T->AddEvent(EventNoteOn, 1, 60, 100, 0, 10);
  }
  struct TCase {
    int Side, Cell;
  };
  // Each case pairs a window width with its cell size. Tracks gets a height of 1.5 times the
  // width, and the row height is 48/30 of the cell, so a width of 240 gives cells of 30 and rows
  // of 48, and 480 gives 60 and 96.
  for (const TCase C : {TCase{240, 30}, TCase{480, 60}}) {
    TfrmTracks& F = Tracks(C.Side, C.Side * 3 / 2);
    const int H = F.lsbTrack->ItemHeight();
    ASSERT_EQ(H, C.Cell * 48 / 30);
    ASSERT_EQ(F.Cell(), C.Cell);
    const int W = C.Side;
    const QImage Row = DrawRow(F, 0, W);
    // Icons are 24 pixels square and centred in the row's height: for H = 48, Y = (48 - 24) / 2 =
    // 12.
    const int Y = (H - 24) / 2;
    auto IconAt = [&](int X, const TImageList& List, int Index) {
      return Row.copy(X, Y, 24, 24) == OnWhite(List.Image(Index));
    };
    SCOPED_TRACE(C.Side);
    // The kind icon sits at x 0. Three icons follow at one, two and three cells, and one sits a
    // cell in from the right end; the ImageList indices are the ones the draw handler picks for
    // this track's state.
    EXPECT_TRUE(IconAt(0, F.ImageListType, 1)); // the wave track's icon
    EXPECT_TRUE(IconAt(C.Cell, F.ImageList, 0));
    EXPECT_TRUE(IconAt(2 * C.Cell, F.ImageList, 5));
    EXPECT_TRUE(IconAt(3 * C.Cell, F.ImageList, 2));
    EXPECT_TRUE(IconAt(W - C.Cell, F.ImageList, 3));
    // The mark of a track with events: 6 x 6 red pixels right of the kind icon.
    const QRgb Red = qRgb(255, 0, 0);
    // For H = 48 the red square spans x 24 to 29 and y 21 to 26. The two pixels expected red are
    // its corners; the two expected otherwise lie just right of it and just below it.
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
  TTrack* Odd = AddTrack(0);
  {
    auto L = Form->LockEngine();
    TInstrument* I = Music().Instruments.Get(Music().Instruments.AddNew(-1));
    I->Name = "Harp";
    Music1->InstrumentIndex = 1;
    Music1->FKey = 112;
    Music1->Engine.Echo.Enabled = 1;
    Odd->FKey = 5;
  }
  TfrmTracks& F = Tracks();
  // TextIn draws the row 240 wide and looks for any non-white pixel in y 10 to 37 between X0 and
  // X1.
  auto TextIn = [&](int Row, int X0, int X1) {
    // Whether anything but white lies in that band of the row's middle.
    const QImage R = DrawRow(F, Row, 240);
    for (int X = X0; X < X1; ++X)
      for (int Y = 10; Y < 38; ++Y)
        if (R.pixel(X, Y) != qRgb(255, 255, 255)) return true;
    return false;
  };
  // Row 0 is the music track with the named instrument. Row 1 is the track of kind 0, which also
  // draws text in this band.
  EXPECT_TRUE(TextIn(0, 120, 180)); // "Harp"
  EXPECT_TRUE(TextIn(1, 120, 180)); // "not supported"
  {
    // A name too long for its column is cut before the function key's
    // column (from 187) with its ellipsis, which ends close to the cut.
    TTrack* Long = AddTrack(tkMusic);
    auto L = Form->LockEngine();
    TInstrument* I = Music().Instruments.Get(Music().Instruments.AddNew(-1));
    I->Name = std::string(120, 'W');
    Long->InstrumentIndex = 2;
  }
  // The list is refreshed so that the third track, added after the window was made, gets a row.
  F.RefreshTrackList();
  EXPECT_TRUE(TextIn(2, 168, 180)); // the ellipsis
  EXPECT_FALSE(TextIn(2, 180, 187));
  // Drawing row 0 must not change the actions. They still show the first row's state: echo on,
  // solo off, Clear Data hidden and the instrument command shown.
  DrawRow(F, 0, 240); // painting leaves the actions as the selection set them
  EXPECT_TRUE(F.actTrackEcho->isChecked());
  EXPECT_FALSE(F.actTrackSolo->isChecked());
  EXPECT_FALSE(F.actTrackClear->isVisible());
  EXPECT_TRUE(F.actTrackInstrument->isVisible());
  // "Fx" of a track without a key is grey.
  const QImage R = DrawRow(F, 1, 240);
  bool Grey = false;
  // The grey is looked for in the function key's column, from x 187.
  for (int X = 187; X < 210; ++X)
    for (int Y = 10; Y < 38; ++Y)
      Grey = Grey || R.pixel(X, Y) == qRgb(0xA0, 0xA0, 0xA0);
  EXPECT_TRUE(Grey);
  // With the kind-0 track selected, both instrument commands are hidden.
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
  const int C = F.Cell(), W = F.lsbTrack->width();
  // The cases below assume a list 240 wide; with cells of 30 the columns fall on multiples of 30.
  ASSERT_EQ(W, 240);
  struct TCase {
    int X;
    std::uint8_t Solo, Mute, Armed;
    std::int32_t FKey;
  };
  // Each column starts just past a multiple of the cell: C itself is still the kind column, and C
  // + 1 is solo. Mute and record follow the same way, and 4C - 1 is record's last pixel. 4C and 4C
  // + 1 change no flag on this rhythm track. The function key column starts at W - 2C + 1, and its
  // first tap sets 0x71; W - C hits neither that column nor the menu.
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
    // Flags and selection are reset before every tap, so each case shows only its own effect, and
    // every tap on row 1 must select it.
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
  // Only two rows exist, so a tap on row 5 falls past the list.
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
  // The same cases run with one track and then with twelve more, enough to show the vertical
  // scroll bar. Positions at the right end are then measured from the narrower viewport.
  for (const bool Scrolls : {false, true}) {
    SCOPED_TRACE(Scrolls ? "with a scroll bar" : "without a scroll bar");
    if (Scrolls)
      for (int I = 0; I < 12; ++I)
        AddTrack(tkRhythm);
    TfrmTracks& F = Tracks();
    const int C = F.Cell();
    const int W = F.lsbTrack->viewport()->width();
    ASSERT_EQ(F.lsbTrack->verticalScrollBar()->isVisible(), Scrolls);
    ASSERT_EQ(W < F.lsbTrack->width(), Scrolls);
    for (const TCase& K : Cases) {
      SCOPED_TRACE(K.Place);
      // Positions are in quarter cells. With C = 30 and W = 240, "the key's left" (-7) gives 240 -
      // 52 = 188, and "solo" (6) gives 45.
      const int X = K.X >= 0 ? K.X * C / 4 : W + K.X * C / 4;
      T->Solo = T->Mute = T->Armed = 0;
      T->FKey = 0;
      bool Browsed = false;
      // If the tap opens a modal dialog, the zero-time shot fires inside that dialog's event loop.
      // It records the browse and cancels the dialog so that Tap returns.
      QTimer::singleShot(0, [&Browsed] {
        if (QWidget* D = QApplication::activeModalWidget()) {
          Browsed = true;
          CancelModal(D);
        }
      });
      Tap(F, 0, X);
      const bool Menued = F.ppuTrack->isVisible();
      F.ppuTrack->close();
      // When no dialog opened, the pending shot runs here and finds no modal widget, so it cannot
      // cancel a dialog in a later case.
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
  // The right press selects the row under it, and the menu opens for that row: its solo action
  // shows the second track's solo. Solo stays 1 because nothing is toggled.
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
  // With cells of 30 this is 240 - 60 + 1 = 181, the first pixel of the function key column.
  const int X = 240 - 2 * F.Cell() + 1;
  std::vector<std::int32_t> Seen;
  for (int I = 0; I < 12; ++I) {
    Tap(F, 0, X);
    Seen.push_back(T->FKey);
  }
  // From 0 the cycle runs through 0x71 to 0x7B and then wraps back to 0; 0x70 never appears.
  EXPECT_EQ(Seen, (std::vector<std::int32_t>{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
                                             0x7A, 0x7B, 0}));
  // A key of 112 steps to 0x71 just as 0 does, and a value outside the cycle, 500, goes to 0.
  T->FKey = 112; // F1
  Tap(F, 0, X);
  EXPECT_EQ(T->FKey, 0x71);
  T->FKey = 500;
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
  EXPECT_EQ(First->Armed, 1);
  EXPECT_EQ(First->Colour, 0x008000);
  EXPECT_EQ(First->SustainMode, -1);
  EXPECT_TRUE(F.actTrackRemove->isEnabled());
  // Instrument and volume are set on the selected track so the next add can show that they are
  // copied from it.
  First->InstrumentIndex = 3;
  First->Engine.Volume = 1024;
  F.actTrackRhythm->trigger();
  ASSERT_EQ(F.lsbTrack->Count(), 2);
  // The second add appends its row and selects it. Unlike the wave track it is not armed, and each
  // kind gets its own colour.
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  TTrack* Second = F.SelectedTrack();
  EXPECT_EQ(Second->Kind, tkRhythm);
  EXPECT_EQ(Second->Armed, 0);
  EXPECT_EQ(Second->InstrumentIndex, 3);
  EXPECT_EQ(Second->Engine.Volume, 1024);
  EXPECT_EQ(Second->Colour, 0x008080);
}

TEST_F(Windows, TracksDuplicateShiftsTheEventIds) {
  Make(false);
  {
    auto L = Form->LockEngine();
    Music().Tracks.Items.clear();
  }
  // Four tracks are added to the emptied list, so the copy lands at index 4.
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
  F.actTrackDuplicate->trigger();
  ASSERT_EQ(Music().Tracks.Count(), 5);
  TTrack* Copy = Music().Tracks.Get(4);
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 4);
  EXPECT_EQ(F.SelectedTrack(), Copy);
  ASSERT_EQ(Copy->EventCount(), 2);
  // Each of the copy's ids is the source's plus 768 (300 to 1068, 301 to 1069), while the source
  // keeps its own. The notes, name and volume are copied.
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
  // Remove selects the row and arranges the answer to the confirmation, checking its title, text
  // and buttons before answering.
  auto Remove = [&](int Row, const char* Answer) {
    F.lsbTrack->SetItemIndex(Row);
    WhenModal([Answer](QWidget* W) {
      EXPECT_EQ(ReadQuestion(W), (TQuestion{"Remove Track", "Are you sure?", {"&Yes", "&No"}}));
      ClickButton(W, Answer);
    });
    F.actTrackRemove->trigger();
  };
  TTrack* Third = Music().Tracks.Get(2);
  Remove(1, "&No");
  EXPECT_EQ(F.lsbTrack->Count(), 4);
  Remove(1, "&Yes");
  EXPECT_EQ(F.lsbTrack->Count(), 3);
  // Removing row 1 of 4 keeps row 1 selected, which is now the former third track.
  EXPECT_EQ(F.lsbTrack->ItemIndex(), 1);
  EXPECT_EQ(F.SelectedTrack(), Third);
  // Removing the last row, row 2 of 3, selects the new last row, row 1.
  Remove(2, "&Yes");
  EXPECT_EQ(F.lsbTrack->Count(), 2);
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
  const TEffectBlock Glide = T->Engine.Glide;
  struct TCase {
    QAction* Action;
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
    // Each effect is switched on and then off. Its fields are filled with 7 first, so every fixed
    // value, whether on or off, must be written by the switch.
    for (std::uint8_t On : {1, 0}) {
      TEffectBlock& B = T->Engine.*C.Block;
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
      // Echo also sets the track's ExtraDecay: 80 when on, 0 when off.
      if (C.Block == &TSoundEngine::Echo) {
        EXPECT_EQ(T->ExtraDecay, On ? 80 : 0);
      }
    }
  }
  // Glide, which no switch touches, keeps its values.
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
    // Two instruments and one system are added, so instruments 0 to 2 and systems 0 to 1 exist.
    // Below, only instrument 2 and system 1 get users, and B lives in group 7.
    M.Instruments.AddNew(-1);
    M.Instruments.AddNew(-1);
    M.Systems.AddNew(-1);
    M.Instruments.Get(2)->Name = "kept";
  }
  // Instruments 0 and 1 are unused; 2 is used by a song track and by a track of a section.
  TTrack* A = AddTrack();
  TTrack* B = AddTrack(tkMusic, 7);
  A->InstrumentIndex = 2;
  B->InstrumentIndex = 2;
  A->SystemIndex = 1;
  B->SystemIndex = 1;
  // A note still sounding from instrument 1 stops before that instrument goes.
  {
    auto L = Form->LockEngine();
    // Voice 0 plays from instrument 1, which will be removed. Voice 1 plays from instrument 2 and
    // carries Id 77, so the Id shows which voice stayed.
    A->Engine.VoiceCount = 2;
    A->Engine.Voices[0].Chunk = &M.Instruments.Get(1)->Samples.Edit(40).Chunk;
    A->Engine.Voices[1].Chunk = &M.Instruments.Get(2)->Samples.Edit(40).Chunk;
    A->Engine.Voices[1].Id = 77;
    M.Modified = 0;
  }
  M.Tracks.RemoveUnusedItems(M.Lock);
  // After cleanup only "kept" remains, at index 0, and both tracks are renumbered from 2 to 0.
  // System index 1 likewise becomes 0, and Modified is set.
  ASSERT_EQ(M.Instruments.Count(), 1);
  EXPECT_EQ(M.Instruments.Get(0)->Name, "kept");
  EXPECT_EQ(A->InstrumentIndex, 0);
  EXPECT_EQ(B->InstrumentIndex, 0);
  EXPECT_EQ(M.Systems.Count(), 1);
  EXPECT_EQ(A->SystemIndex, 0);
  EXPECT_EQ(M.Modified, 1);
  // The voice on the removed instrument is dropped, and the voice with Id 77 moves into the first
  // slot.
  ASSERT_EQ(A->Engine.VoiceCount, 1);
  EXPECT_EQ(A->Engine.Voices[0].Id, 77);

  // One instrument and one system that nothing uses stay: a collection keeps its last item.
  {
    auto L = Form->LockEngine();
    M.Tracks.Items.clear();
  }
  // With no tracks every item is unused, yet each collection keeps one item.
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
    // Every key gets the sine sample looped over all its frames, so the note started below keeps
    // sounding until its voice is taken away.
    for (std::uint8_t Key = 0; Key < KeyCount; ++Key) {
      I->SetKeySample(Key, SineSample, SineSampleFrames);
      I->Samples.Edit(Key).LoopMode = lmAlways; // sounds until the voice is taken away
      I->Samples.Edit(Key).LoopStart = 0;
      I->Samples.Edit(Key).LoopEnd = SineSampleFrames;
    }
    T->InstrumentIndex = 1;
    // The note is started under the lock, and the asserts confirm a voice with a sample before the
    // audio thread starts.
    T->PlayEvent(EventNoteOn, 1, 60, 4, 127, -1);
    ASSERT_GT(T->Engine.VoiceCount, 0);
    ASSERT_NE(T->Engine.Voices[0].Chunk, nullptr);
  }
  std::atomic<bool> Done{false};
  // The thread renders 80 frames at a time while holding M.Lock, into a buffer of twice
  // MaxFramesPerBlock samples. It then sleeps 200 microseconds so the main thread can take the
  // lock between blocks.
  std::thread Audio([&] {
    std::vector<std::int16_t> Block(MaxFramesPerBlock * 2);
    while (!Done) {
      {
        std::lock_guard<std::mutex> L(M.Lock);
        M.RenderBlock(Block.data(), 80);
      }
      // A device asks for blocks at intervals: the window gets its turns.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  TfrmTracks& F = Tracks();
  // Each round adds one music track and one duplicate, 20 rows in all, and toggles echo and solo
  // on the selected track.
  for (int I = 0; I < 10; ++I) {
    F.actTrackMusic->trigger();
    F.actTrackDuplicate->trigger();
    F.actTrackEcho->trigger();
    F.actTrackSolo->trigger();
  }
  // Three removals, each answered Yes, leave 1 + 20 - 3 = 18 rows.
  for (int I = 0; I < 3; ++I) {
    WhenModal([](QWidget* W) { ClickButton(W, "&Yes"); });
    F.actTrackRemove->trigger();
  }
  F.lsbTrack->SetItemIndex(0);
  WhenModal([](QWidget* W) { ClickButton(W, "&Yes"); });
  F.actTrackClear->trigger();
  {
    auto L = Form->LockEngine();
    // Pointing every track at instrument 0 leaves instrument 1 used by no track while its note
    // still sounds.
    for (std::int32_t I = 0; I < M.Tracks.Count(); ++I)
      M.Tracks.Get(I)->InstrumentIndex = 0;
  }
  {
    auto L = Form->LockEngine();
    ASSERT_GT(T->Engine.VoiceCount, 0) << "the note should still sound";
  }
  M.Tracks.RemoveUnusedItems(M.Lock); // instrument 1 goes while its note still sounds
  // The audio thread stops only after the cleanup, so the removal happens while renders are still
  // running.
  Done = true;
  Audio.join();
  EXPECT_EQ(M.Instruments.Count(), 1);
  // The cleanup took away the voice that played from the removed instrument.
  EXPECT_EQ(T->Engine.VoiceCount, 0);
  EXPECT_EQ(F.lsbTrack->Count(), 1 + 2 * 10 - 3);
}

TEST_F(Windows, TracksInstrumentFromTheNameColumn) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  WriteInstrument("Harp.Instrument", "Harp");
  TfrmTracks& F = Tracks();
  // ChooseFile sets the answer the next file browser will give. A tap at 4C + 10 hits the name
  // column, which opens the browser; the chosen instrument is added as the new last item and given
  // to this track.
  ChooseFile("Harp.Instrument");
  Tap(F, 0, 4 * F.Cell() + 10);
  const std::int32_t Count = Music().Instruments.Count();
  EXPECT_EQ(T->InstrumentIndex, Count - 1);
  EXPECT_EQ(Music().Instruments.Get(Count - 1)->Name, "Harp");
  // A wrong file still adds an instrument, an empty one.
  QFile Wrong(Folder->Path("Wrong.Instrument"));
  ASSERT_TRUE(Wrong.open(QIODevice::WriteOnly));
  Wrong.write("not an instrument at all, not even the header of one");
  Wrong.close();
  ChooseFile("Wrong.Instrument");
  F.actTrackInstrument->trigger();
  EXPECT_EQ(Music().Instruments.Count(), Count + 1);
  EXPECT_EQ(T->InstrumentIndex, Count);
  EXPECT_EQ(Music().Instruments.Get(Count)->Name, "");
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
  // Export writes the selected track from row 0. Importing onto row 1 replaces that track's name,
  // kind and events with the file's and sets Modified.
  ChooseFile("Bass.Track");
  F.actTrackExport->trigger();
  ASSERT_TRUE(QFile::exists(Folder->Path("Bass.Track")));
  F.lsbTrack->SetItemIndex(1);
  ChooseFile("Bass.Track");
  Music().Modified = 0;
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
    // Cut.Track holds Bass.Track without its last byte.
    QFile Whole(Folder->Path("Bass.Track"));
    ASSERT_TRUE(Whole.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Whole.readAll();
    QFile Cut(Folder->Path("Cut.Track"));
    ASSERT_TRUE(Cut.open(QIODevice::WriteOnly));
    Cut.write(Bytes.left(Bytes.size() - 1));
  }
  // WriteInstrument writes two files that are not tracks. Gone.Track exists when the browser picks
  // it and is deleted before the load.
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
    FileDialogVibrateMs = Vibrate;
    // A failed import leaves Modified at 0 and the target as the first import left it.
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
  EXPECT_FALSE(QFile::exists(Folder->Path("Gone.Track")));
}

TEST_F(Windows, TracksClearAsksFirst) {
  Make(false);
  NoSongTracks();
  TTrack* T = AddTrack();
  T->AddEvent(EventNoteOn, 5, 40, 80, 0, 100);
  TfrmTracks& F = Tracks();
  // "&No" leaves the event in place; only the second answer, "&Yes", clears it.
  for (const char* Answer : {"&No", "&Yes"}) {
    WhenModal([Answer](QWidget* W) {
      EXPECT_EQ(ReadQuestion(W), (TQuestion{"Clear Data", "Are you sure?", {"&Yes", "&No"}}));
      ClickButton(W, Answer);
    });
    F.actTrackClear->trigger();
  }
  EXPECT_EQ(T->EventCount(), 0);
}

TEST_F(Windows, TracksSystemGoesToEveryTrack) {
  Make(false);
  TTrack* A = AddTrack();
  TTrack* B = AddTrack(tkWave, 3);
  {
    // A separate TMusic saves a system named "Just" to the device path so the browser can offer
    // it.
    TMusic M;
    TSystem* S = M.Systems.Get(M.Systems.AddNew(-1));
    S->Name = "Just";
    S->SaveToFile(Folder->DevicePath("Just.System"));
  }
  TfrmTracks& F = Tracks();
  ChooseFile("Just.System");
  F.actSystem->trigger();
  // The loaded system is appended, and every track takes its index, B in group 3 included.
  const std::int32_t Last = Music().Systems.Count() - 1;
  EXPECT_EQ(Music().Systems.Get(Last)->Name, "Just");
  EXPECT_EQ(A->SystemIndex, Last);
  EXPECT_EQ(B->SystemIndex, Last);
}

// Every change of the song in the tracks window marks it modified, so that
// closing or replacing it asks; selecting, scrolling and repainting do not.
TEST_F(Windows, TracksEditsMarkTheSongModified) {
  Make(false);
  NoSongTracks();
  AddTrack();
  AddTrack(tkRhythm);
  WriteInstrument("Harp.Instrument", "Harp");
  {
    TMusic M;
    M.Systems.Get(M.Systems.AddNew(-1))->SaveToFile(Folder->DevicePath("Just.System"));
    M.Tracks.Get(M.Tracks.AddNew(0))->SaveToFile(Folder->DevicePath("Lead.Track"));
  }
  TfrmTracks& F = Tracks();
  const int C = F.Cell(), W = F.lsbTrack->viewport()->width();
  // Yes arranges a "&Yes" answer for the next question.
  auto Yes = [] { WhenModal([](QWidget* Q) { ClickButton(Q, "&Yes"); }); };
  const struct {
    const char* What;
    std::function<void()> Edit;
  } Edits[] = {
      {"solo tapped", [&] { Tap(F, 0, C + 1); }},
      {"mute tapped", [&] { Tap(F, 0, 2 * C + 1); }},
      {"armed tapped", [&] { Tap(F, 0, 3 * C + 1); }},
      {"function key tapped", [&] { Tap(F, 0, W - 2 * C + 1); }},
      {"instrument tapped",
       [&] {
         ChooseFile("Harp.Instrument");
         Tap(F, 0, 4 * C + 10);
       }},
      {"Solo", [&] { F.actTrackSolo->trigger(); }},
      {"Mute", [&] { F.actTrackMute->trigger(); }},
      {"Record", [&] { F.actTrackRecord->trigger(); }},
      {"Echo", [&] { F.actTrackEcho->trigger(); }},
      {"Shake", [&] { F.actTrackShake->trigger(); }},
      {"Repeat", [&] { F.actTrackRepeat->trigger(); }},
      {"Select Track Instrument",
       [&] {
         ChooseFile("Harp.Instrument");
         F.actTrackInstrument->trigger();
       }},
      {"Select Music System",
       [&] {
         ChooseFile("Just.System");
         F.actSystem->trigger();
       }},
      {"Add Rhythm Track", [&] { F.actTrackRhythm->trigger(); }},
      {"Duplicate Track", [&] { F.actTrackDuplicate->trigger(); }},
      {"Import",
       [&] {
         ChooseFile("Lead.Track");
         F.actTrackImport->trigger();
       }},
      {"Clear Data",
       [&] {
         {
           // An event is added first so Clear Data has something to clear. Modified is cleared
           // after adding it, so only the clear is counted.
           auto L = Form->LockEngine();
           F.SelectedTrack()->AddEvent(EventNoteOn, 1, 60, 100, 0, 250);
         }
         Music().Modified = 0;
         Yes();
         F.actTrackClear->trigger();
       }},
      {"Remove Track",
       [&] {
         Yes();
         F.actTrackRemove->trigger();
       }},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.What);
    // Every edit starts from row 0 with Modified cleared.
    F.lsbTrack->SetItemIndex(0);
    Music().Modified = 0;
    E.Edit();
    EXPECT_EQ(Music().Modified, 1);
  }
  Music().Modified = 0;
  F.lsbTrack->SetItemIndex(1);
  // Selecting, tapping the kind column, resizing and repainting follow, and none of them may mark
  // the song.
  Tap(F, 0, 5); // the kind column only selects
  F.resize(300, 400);
  QCoreApplication::processEvents();
  F.lsbTrack->viewport()->repaint();
  EXPECT_EQ(Music().Modified, 0);
}

TEST_F(Windows, TracksLayoutScalesWithTheSmallerSide) {
  Make(false);
  // At 480 by 700 the smaller side is 480, giving cells of 60 and rows of 96 as in the row test,
  // buttons 56 wide, a separator 2 high and pnlSep3 8 wide.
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
    // An instrument that no track uses is added, so the count afterwards shows that the tracks
    // command removed it.
    Music().Instruments.AddNew(-1); // used by no track
  }
  // The title's byte 0xE9 shows as é in the caption, which the window begins with a space and ends
  // with " - Tracks".
  Form->Title = "[caf\xe9]"; // a song saved under a Latin-1 name
  QString Caption;
  int Rows = -1;
  WhenModal([&](QWidget*) {
    Caption = frmTracks->lblCaption->Caption();
    Rows = frmTracks->lsbTrack->Count();
    frmTracks->MenuItem1->trigger();
  });
  Form->actTracks->trigger();
  EXPECT_EQ(Caption, QString::fromUtf16(u" [caf\u00e9] - Tracks"));
  // The list shows only the tracks of group 0.
  EXPECT_EQ(Rows, Music().Tracks.CountInGroup(0));
  EXPECT_EQ(Music().Instruments.Count(), 1);
}

} // namespace
