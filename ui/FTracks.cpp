#include "ui/FTracks.h"

#include "engine/Arith.h"
#include "engine/Collections.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/MusicObject.h"
#include "engine/SoundEngine.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "routines/NumberRoutines.h"
#include "shell/App.h"
#include "shell/Controls.h"
#include "shell/FFileDialog.h"
#include "shell/Progress.h"
#include "ui/FMain.h"
#include "ui/FProperties.h"

#include <QPainter>
#include <QResizeEvent>

#include <functional>
#include <mutex>
#include <vector>

namespace tonaria {

const std::array<std::uint32_t, 4> TrackColours{0x808000, 0x808000, 0x008000, 0x008080};

QPointer<TfrmTracks> frmTracks;

namespace {

const char FormName[] = "frmTracks";
const char InstrumentFilter[] = "Music Instrument (*.Instrument)|*.Instrument";
const char SystemFilter[] = "Music System (*.System)|*.System";
const char TrackFilter[] = "Music Track (*.Track)|*.Track";

constexpr int FirstFKey = vkF1;
constexpr int CycleFKey = vkF2; // where a tap starts the cycle
constexpr int LastFKey = vkF12;

using TLock = std::lock_guard<std::mutex>;

// The next function key of a tap: none, F2 ... F12, none. F1 stops the
// rhythm and is never offered here.
std::int32_t NextFKey(std::int32_t FKey) {
  if (FKey < CycleFKey) return CycleFKey;
  if (FKey < LastFKey) return FKey + 1;
  return 0;
}

// A change of what a track stores, made under the lock (the audio thread
// reads it): the song has changed.
void Change(TMusic& Music, const std::function<void()>& Edit) {
  {
    TLock L(Music.Lock);
    Edit();
  }
  Music.Modified = 1;
}

void Toggle(TMusic& Music, std::uint8_t& Switch) {
  Change(Music, [&Switch] { Switch = !Switch; });
}

QString FKeyText(std::int32_t FKey) {
  if (FKey >= FirstFKey) return "F" + QString::number(static_cast<std::int64_t>(FKey) - vkF1 + 1);
  return QStringLiteral("Fx");
}

// Document files are built with the engine lock held only for what the audio
// thread may change meanwhile (TMusic::WriteObjectFile) and written after:
// neither copying samples nor file I/O holds up the audio thread.
void SaveDocumentFile(TMusic& Music, TMusicObject& Item, const std::string& FileName,
                      const QString& Caption) {
  TProgressWindow Progress(Caption);
  Music.SaveObjectFile(Item, FileName, Progress.Callback());
}

// ImportItem with the file loaded outside the lock: the collection makes its
// new item under the lock, the item is loaded while detached (no voice and no
// track can reach it then) and goes back at the end. Whatever the file holds,
// the collection keeps the new item, as ImportItem does. Joined runs under the
// lock with the new item's index.
void ImportItem(TMusic& Music, TMusicCollection& Collection, const std::string& FileName,
                const std::function<void(std::int32_t)>& Joined) {
  std::unique_ptr<TMusicObject> Item;
  {
    TLock L(Music.Lock);
    const std::int32_t I = Collection.AddNew(-1);
    if (I < 0) return;
    Item = std::move(Collection.Items[static_cast<std::size_t>(I)]);
    Collection.Items.erase(Collection.Items.begin() + I);
  }
  try {
    Item->LoadFromFile(FileName);
  } catch (...) {
    // A file that cannot be read: the collection has its item all the same.
    TLock L(Music.Lock);
    Collection.Items.push_back(std::move(Item));
    throw;
  }
  TLock L(Music.Lock);
  Collection.Items.push_back(std::move(Item));
  Joined(Collection.Count() - 1);
  Music.Modified = 1;
}

} // namespace

// ---------------------------------------------------------------- the window

TfrmTracks::TfrmTracks(QWidget* Owner) : TForm(Owner) {
  setupUi(this);
  ImageListType.LoadStrip(PictureName(FormName, "ImageListType"));
  ImageList.LoadStrip(PictureName(FormName, "ImageList"));
  for (TSpeedButton* B : pnlToolbar->findChildren<TSpeedButton*>()) {
    B->SetAction(findChild<QAction*>(B->ActionName()));
    B->LoadGlyph(PictureName(FormName, B->objectName()));
  }
  // The transport and the music's properties are the main window's actions.
  for (TSpeedButton* B : pnlNav->findChildren<TSpeedButton*>()) {
    if (frmMain) B->SetAction(frmMain->findChild<QAction*>(B->ActionName()));
    B->LoadGlyph(PictureName(FormName, B->objectName()));
  }

  Bind(actTrackMusic, &TfrmTracks::actTrackMusicExecute);
  Bind(actTrackWave, &TfrmTracks::actTrackMusicExecute);
  Bind(actTrackRhythm, &TfrmTracks::actTrackMusicExecute);
  Bind(actTrackDuplicate, &TfrmTracks::actTrackDuplicateExecute);
  Bind(actTrackRemove, &TfrmTracks::actTrackRemoveExecute);
  Bind(actSystem, &TfrmTracks::actSystemExecute);
  Bind(actTrackSolo, &TfrmTracks::actTrackSoloExecute);
  Bind(actTrackMute, &TfrmTracks::actTrackMuteExecute);
  Bind(actTrackRecord, &TfrmTracks::actTrackRecordExecute);
  Bind(actTrackProperties, &TfrmTracks::actTrackPropertiesExecute);
  Bind(actTrackImport, &TfrmTracks::actTrackImportExecute);
  Bind(actTrackExport, &TfrmTracks::actTrackExportExecute);
  Bind(actTrackClear, &TfrmTracks::actTrackClearExecute);
  Bind(actTrackInstrument, &TfrmTracks::actTrackInstrumentExecute);
  Bind(actTrackInstrumentExport, &TfrmTracks::actTrackInstrumentExportExecute);
  Bind(actTrackEcho, &TfrmTracks::actTrackEchoExecute);
  Bind(actTrackShake, &TfrmTracks::actTrackShakeExecute);
  Bind(actTrackRepeat, &TfrmTracks::actTrackRepeatExecute);
  Bind(MenuItem1, &TfrmTracks::MenuItem1Click);

  lsbTrack->OnDrawItem = [this](TListBox* L, int I, const QRect& R, QPainter& C, bool S) {
    lsbTrackDrawItem(L, I, R, C, S);
  };
  lsbTrack->OnMouseDown = [this](QObject* S, Qt::MouseButton B, Qt::KeyboardModifiers M, int X,
                                 int Y) {
    try {
      lsbTrackMouseDown(S, B, M, X, Y);
    } catch (const std::exception& E) {
      if (TApplication* A = Application()) A->ShowException(E);
    }
  };
  // The list's pop-up menu: a right click selects the row under it and opens
  // the menu for that row.
  connect(lsbTrack, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    ShowTrackState(); // the selected row's check marks, before the menu shows them
    ppuTrack->popup(lsbTrack->viewport()->mapToGlobal(At));
  });
  // The actions show the selected track: set when the selection moves and
  // whenever the window changes a track (Repaint), never while painting.
  connect(lsbTrack->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ShowTrackState(); });
  connect(lsbTrack->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowTrackState(); });
  FormCreate(this);
}

TfrmTracks::~TfrmTracks() {
  lsbTrack->OnDrawItem = nullptr;
  disconnect(lsbTrack->selectionModel(), nullptr, this, nullptr);
  FormDestroy(this);
}

void TfrmTracks::Bind(QAction* Action, void (TfrmTracks::*Handler)(QObject*)) {
  connect(Action, &QAction::triggered, this, [this, Action, Handler] {
    try {
      (this->*Handler)(Action);
    } catch (const std::exception& E) {
      if (TApplication* A = Application()) A->ShowException(E);
    }
  });
}

TMusic& TfrmTracks::Music() const {
  return *frmMain->Music;
}

void TfrmTracks::FormCreate(QObject*) {
  dlgSelectInstrument = std::make_unique<TfrmFileDialog>(this, fdOpen, InstrumentFilter,
                                                         "Select Track Instrument", false);
  // The shipped instruments and systems lie in the program's folder, the
  // user's own tracks and exports start in the home folder.
  dlgExportInstrument = std::make_unique<TfrmFileDialog>(
      this, fdSave, InstrumentFilter, "Export Track Instrument", false, dsHomeFolder);
  dlgSelectSystem =
      std::make_unique<TfrmFileDialog>(this, fdOpen, SystemFilter, "Select Music System", false);
  dlgImportTrack = std::make_unique<TfrmFileDialog>(this, fdOpen, TrackFilter, "Import Music Track",
                                                    false, dsHomeFolder);
  dlgExportTrack = std::make_unique<TfrmFileDialog>(this, fdSave, TrackFilter, "Export Music Track",
                                                    false, dsHomeFolder);
}

void TfrmTracks::FormDestroy(QObject*) {
  dlgSelectInstrument.reset();
  dlgExportInstrument.reset();
  dlgSelectSystem.reset();
  dlgImportTrack.reset();
  dlgExportTrack.reset();
}

TTrack* TfrmTracks::TrackOfRow(int Row) const {
  if (Row < 0 || Row >= lsbTrack->Count()) return nullptr;
  TMusicObject* const* P = lsbTrack->Items().Object<TMusicObject*>(Row);
  return P ? static_cast<TTrack*>(*P) : nullptr;
}

TTrack* TfrmTracks::SelectedTrack() const {
  return TrackOfRow(lsbTrack->ItemIndex());
}

int TfrmTracks::Cell() const {
  return lsbTrack->ItemHeight() * 30 / 48;
}

void TfrmTracks::Repaint() {
  ShowTrackState();
  lsbTrack->viewport()->repaint();
}

void TfrmTracks::RefreshTrackList() {
  auto Draw = std::move(lsbTrack->OnDrawItem);
  lsbTrack->OnDrawItem = nullptr;
  lsbTrack->BeginUpdate();
  Music().Tracks.FillStrings(lsbTrack->Items(), 0);
  lsbTrack->EndUpdate();
  if (lsbTrack->Count() > 0) lsbTrack->SetItemIndex(0);
  lsbTrack->OnDrawItem = std::move(Draw);
  const bool Any = lsbTrack->Count() > 0;
  for (QAction* A :
       {actTrackDuplicate, actTrackRemove, actTrackSolo, actTrackMute, actTrackRecord, actTrackEcho,
        actTrackShake, actTrackRepeat, actTrackProperties, actTrackImport, actTrackExport,
        actTrackClear, actTrackInstrument, actTrackInstrumentExport})
    A->setEnabled(Any);
  ShowTrackState();
}

// What a row shows of its track, read at once: the audio thread records into
// the track.
struct TfrmTracks::TTrackView {
  std::int32_t Kind, FKey, Events;
  bool Solo, Mute, Armed, Echo, Shake, Repeat;
  std::string Instrument;
};

TfrmTracks::TTrackView TfrmTracks::ViewOf(const TTrack& Track) const {
  TMusic& M = Music();
  TLock L(M.Lock);
  TTrackView V{Track.Kind,
               Track.FKey,
               Track.EventCount(),
               Track.Solo != 0,
               Track.Mute != 0,
               Track.Armed != 0,
               Track.Engine.Echo.Enabled != 0,
               Track.Engine.Shake.Enabled != 0,
               Track.Engine.Repeat.Enabled != 0,
               {}};
  if (V.Kind == tkMusic) V.Instrument = M.Instruments.Get(Track.InstrumentIndex)->Name;
  return V;
}

void TfrmTracks::lsbTrackDrawItem(TListBox*, int Index, const QRect& Rect, QPainter& Canvas, bool) {
  const TTrack* Track = TrackOfRow(Index);
  if (!Track) return;
  const TTrackView V = ViewOf(*Track);
  Canvas.fillRect(Rect, Canvas.brush());
  DrawRowPictures(Canvas, Rect, V);
  DrawRowTexts(Canvas, Rect, V);
}

void TfrmTracks::DrawRowPictures(QPainter& Canvas, const QRect& Rect, const TTrackView& V) const {
  const int H = lsbTrack->ItemHeight();
  const int Left = Rect.left(), Right = Rect.left() + Rect.width();
  const int C = Cell();
  const int Y = (H - ImageList.Height()) / 2 + Rect.top();
  if (V.Kind == tkNone || V.Kind == tkMusic)
    ImageListType.Draw(Canvas, Left, Y, 0);
  else if (V.Kind == tkWave)
    ImageListType.Draw(Canvas, Left, Y, 1);
  else if (V.Kind == tkRhythm)
    ImageListType.Draw(Canvas, Left, Y, 2);
  ImageList.Draw(Canvas, Left + C, Y, V.Solo ? 0 : 4);
  ImageList.Draw(Canvas, Left + 2 * C, Y, V.Mute ? 1 : 5);
  ImageList.Draw(Canvas, Left + 3 * C, Y, V.Armed ? 2 : 6);
  ImageList.Draw(Canvas, Right - C, Y, 3);
}

void TfrmTracks::DrawRowTexts(QPainter& Canvas, const QRect& Rect, const TTrackView& V) const {
  const int H = lsbTrack->ItemHeight();
  const int Top = Rect.top(), Left = Rect.left(), Right = Rect.left() + Rect.width();
  const int C = Cell();
  const QFontMetrics FM(Canvas.font());
  const int TextY = (H - FM.height()) / 2 + Top;
  QString Name;
  if (V.Kind == tkNone)
    Name = QStringLiteral("not supported");
  else if (V.Kind == tkMusic)
    Name = DisplayText(V.Instrument);
  // A long name ends in an ellipsis before the function key's column.
  const int NameRoom = VarMaxOf(Right - 2 * C - (Left + 4 * C), 0);
  Canvas.drawText(QRect(Left + 4 * C, TextY, NameRoom, FM.height()), Qt::AlignLeft | Qt::AlignTop,
                  FM.elidedText(Name, Qt::ElideRight, NameRoom));
  const QPen Pen = Canvas.pen();
  if (V.FKey < FirstFKey) Canvas.setPen(QColor(0xA0, 0xA0, 0xA0));
  Canvas.drawText(QRect(Right - 2 * C + C / 4, TextY, 0x7FFF, FM.height()),
                  Qt::AlignLeft | Qt::AlignTop, FKeyText(V.FKey));
  Canvas.setPen(Pen);
  if (V.Events > 0) Canvas.fillRect(QRect(Left + H / 2, H / 2 + Top - 3, 6, 6), QColor(255, 0, 0));
}

void TfrmTracks::ShowTrackState() {
  const TTrack* Track = SelectedTrack();
  if (!Track) return;
  const TTrackView V = ViewOf(*Track);
  actTrackSolo->setChecked(V.Solo);
  actTrackMute->setChecked(V.Mute);
  actTrackRecord->setChecked(V.Armed);
  actTrackEcho->setChecked(V.Echo);
  actTrackShake->setChecked(V.Shake);
  actTrackRepeat->setChecked(V.Repeat);
  actTrackClear->setVisible(V.Events > 0);
  actTrackInstrument->setVisible(V.Kind == tkMusic);
  actTrackInstrumentExport->setVisible(V.Kind == tkMusic);
}

void TfrmTracks::lsbTrackMouseDown(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int X,
                                   int Y) {
  if (Button != Qt::LeftButton) return;
  const int Row = lsbTrack->ItemAtPos(QPoint(X, Y));
  if (Row < 0) return;
  lsbTrack->SetItemIndex(Row);
  TTrack* Track = TrackOfRow(Row);
  if (!Track) return;
  const int C = Cell();
  // The columns of the rows as they are drawn: a vertical scroll bar takes
  // its width from the list's.
  const int W = lsbTrack->viewport()->width();
  TMusic& M = Music();
  bool Music;
  {
    TLock L(M.Lock);
    Music = Track->Kind == tkMusic;
  }
  if (C < X && X < 2 * C) {
    Toggle(M, Track->Solo);
  } else if (2 * C < X && X < 3 * C) {
    Toggle(M, Track->Mute);
  } else if (3 * C < X && X < 4 * C) {
    Toggle(M, Track->Armed);
  } else if (Music && 4 * C < X && X < W - 2 * C) {
    SelectInstrument(Track);
  } else if (W - 2 * C < X && X < W - C) {
    Change(M, [Track] { Track->FKey = NextFKey(Track->FKey); });
  } else if (W - C < X) {
    ShowTrackState();
    ppuTrack->popup(lsbTrack->viewport()->mapToGlobal(QPoint(X, Y)));
  }
  Repaint();
}

void TfrmTracks::SelectInstrument(TTrack* Track) {
  if (!dlgSelectInstrument->Execute()) return;
  TMusic& M = Music();
  ImportItem(M, M.Instruments, dlgSelectInstrument->FileName(),
             [Track](std::int32_t I) { Track->InstrumentIndex = I; });
}

void TfrmTracks::MenuItem1Click(QObject*) {
  ModalResult = mrOk;
}

void TfrmTracks::actTrackMusicExecute(QObject* Sender) {
  const int Tag = Sender ? Sender->property("Tag").toInt() : 0;
  TMusic& M = Music();
  TTrack* Selected = SelectedTrack();
  {
    TLock L(M.Lock);
    TTrack* Track = M.Tracks.Get(M.Tracks.AddNew(0));
    Track->Kind = static_cast<std::uint16_t>(Tag);
    Track->Colour = static_cast<std::int32_t>(TrackColours[static_cast<std::size_t>(Tag) & 3]);
    Track->SustainMode = smFollowPedal;
    if (lsbTrack->Count() == 0)
      Track->Armed = 1;
    else if (Selected) {
      // The shipped tracks' level carries the loudness that the instruments'
      // quiet samples leave out, so a new track beside one sounds as loud.
      Track->InstrumentIndex = Selected->InstrumentIndex;
      Track->Engine.Volume = Selected->Engine.Volume;
    }
  }
  M.Modified = 1;
  RefreshTrackList();
  lsbTrack->SetItemIndex(lsbTrack->Count() - 1);
}

void TfrmTracks::actTrackDuplicateExecute(QObject*) {
  TTrack* Source = SelectedTrack();
  if (!Source) return;
  const std::int32_t Row = lsbTrack->ItemIndex();
  TMusic& M = Music();
  // The copy is made while detached from the collection: no voice and no
  // render can reach it, and the lock is held only to copy what the audio
  // thread may change in the source and to add and attach the new track.
  std::unique_ptr<TMusicObject> Copy;
  std::int32_t Index;
  {
    TLock L(M.Lock);
    Index = M.Tracks.AddNew(0);
    Copy = std::move(M.Tracks.Items[static_cast<std::size_t>(Index)]);
    M.Tracks.Items.erase(M.Tracks.Items.begin() + Index);
  }
  auto Attach = [&M, &Copy] {
    TLock L(M.Lock);
    M.Tracks.Items.push_back(std::move(Copy));
  };
  try {
    auto* T = static_cast<TTrack*>(Copy.get());
    {
      TProgressWindow Progress(QStringLiteral("Duplicate Track"));
      M.CopyTrack(*Source, *T, Progress.Callback());
    }
    for (std::int32_t I = 0; I < T->EventCount(); ++I) {
      TTrackEvent* E = T->GetEvent(I);
      // Event ids keep their low 32 bits.
      E->Id = Add32(E->Id, Mul32(Sub32(Index, Row), 256));
    }
  } catch (...) {
    Attach();
    throw;
  }
  Attach();
  M.Modified = 1;
  RefreshTrackList();
  lsbTrack->SetItemIndex(lsbTrack->Count() - 1);
}

void TfrmTracks::actTrackRemoveExecute(QObject*) {
  if (!App || App->ShowMessageDlg(QStringLiteral("Remove Track"), QStringLiteral("Are you sure?"),
                                  mtWarning, mbYes | mbNo, qkDestructive) != mrYes)
    return;
  int Old = lsbTrack->ItemIndex();
  TMusic& M = Music();
  if (TTrack* Track = SelectedTrack()) M.Tracks.RemoveTrack(Track, M.Lock);
  RefreshTrackList();
  if (Old >= lsbTrack->Count()) Old = lsbTrack->Count() - 1;
  lsbTrack->SetItemIndex(Old);
}

void TfrmTracks::actSystemExecute(QObject*) {
  if (!dlgSelectSystem->Execute()) return;
  TMusic& M = Music();
  ImportItem(M, M.Systems, dlgSelectSystem->FileName(), [&M](std::int32_t I) {
    for (std::int32_t T = 0; T < M.Tracks.Count(); ++T)
      M.Tracks.Get(T)->SystemIndex = I;
  });
}

void TfrmTracks::actTrackSoloExecute(QObject*) {
  if (TTrack* T = SelectedTrack()) Toggle(Music(), T->Solo);
  Repaint();
}

void TfrmTracks::actTrackMuteExecute(QObject*) {
  if (TTrack* T = SelectedTrack()) Toggle(Music(), T->Mute);
  Repaint();
}

void TfrmTracks::actTrackRecordExecute(QObject*) {
  if (TTrack* T = SelectedTrack()) Toggle(Music(), T->Armed);
  Repaint();
}

void TfrmTracks::actTrackPropertiesExecute(QObject*) {
  if (TTrack* T = SelectedTrack()) ShowProperties(T);
}

void TfrmTracks::actTrackImportExecute(QObject*) {
  TTrack* Track = SelectedTrack();
  if (!Track || !dlgImportTrack->Execute()) return;
  const std::string FileName = dlgImportTrack->FileName();
  // The file loads, straight from the disk, into a track of its own that
  // belongs to no document yet. Only a file that loaded changes the selected
  // track: under the lock it is cleared and takes what loaded, and its former
  // events are freed after the lock. A wrong, damaged or missing file leaves
  // it as it was (the first two with their message).
  if (NoFileNamed(FileName)) return;
  std::unique_ptr<TFileStream> F = OpenDocumentFile(FileName, Track->TypeName());
  if (!F) return;
  TTrack Loaded(nullptr, Track->Group);
  const std::string Message = LoadDocumentBody(Loaded, *F, FileName);
  F.reset(); // closed before the message waits for the user
  if (!Message.empty()) {
    ShowEngineMessage(Message);
    return;
  }
  TMusic& M = Music();
  std::vector<TTrackEvent> Former;
  {
    TLock L(M.Lock);
    Former = Track->DetachEvents();
    Track->Clear();
    Track->AdoptContents(Loaded);
  }
  M.Modified = 1;
  Repaint();
}

void TfrmTracks::actTrackExportExecute(QObject*) {
  TTrack* Track = SelectedTrack();
  if (!Track || !dlgExportTrack->Execute(ProposedFileName(Track->Name))) return;
  SaveDocumentFile(Music(), *Track, dlgExportTrack->FileName(), QStringLiteral("Export Track"));
}

void TfrmTracks::actTrackClearExecute(QObject*) {
  TTrack* Track = SelectedTrack();
  if (!Track || !App ||
      App->ShowMessageDlg(QStringLiteral("Clear Data"), QStringLiteral("Are you sure?"), mtWarning,
                          mbYes | mbNo, qkDestructive) != mrYes)
    return;
  Music().Tracks.ClearTrack(*Track, Music().Lock);
  Repaint();
}

void TfrmTracks::actTrackInstrumentExecute(QObject*) {
  if (TTrack* Track = SelectedTrack()) SelectInstrument(Track);
}

void TfrmTracks::actTrackInstrumentExportExecute(QObject*) {
  TTrack* Track = SelectedTrack();
  if (!Track) return;
  TMusic& M = Music();
  auto Played = [&] {
    TLock L(M.Lock);
    return M.Instruments.Get(Track->InstrumentIndex);
  };
  if (!dlgExportInstrument->Execute(ProposedFileName(Played()->Name))) return;
  TInstrument* Instrument = Played();
  SaveDocumentFile(M, *Instrument, dlgExportInstrument->FileName(),
                   QStringLiteral("Export Track Instrument"));
}

void TfrmTracks::SwitchEffect(const std::function<void(TTrack&)>& Switch) {
  if (TTrack* T = SelectedTrack()) Change(Music(), [&] { Switch(*T); });
  Repaint();
}

void TfrmTracks::actTrackRepeatExecute(QObject*) {
  SwitchEffect(
      [](TTrack& T) { T.Engine.Repeat.Set(!T.Engine.Repeat.Enabled, 0, 0, 1, 500, 0, 0); });
}

void TfrmTracks::actTrackShakeExecute(QObject*) {
  SwitchEffect(
      [](TTrack& T) { T.Engine.Shake.Set(!T.Engine.Shake.Enabled, 50, 0, 0, 200, 100, 0); });
}

void TfrmTracks::actTrackEchoExecute(QObject*) {
  SwitchEffect([](TTrack& T) {
    T.Engine.Echo.Set(!T.Engine.Echo.Enabled, 0, 0, 0, 200, 50, 150);
    T.ExtraDecay = T.Engine.Echo.Enabled ? 80 : 0;
  });
}

// ---------------------------------------------------------------- layout

void TfrmTracks::FormResize(QObject*) {
  const int S = VarMinOf(width(), height());
  const int Bar = DesignScale(28, S);
  pnlToolbar->setFixedHeight(Bar);
  for (QWidget* B : std::initializer_list<QWidget*>{btnTrackMusic, btnTrackWave, btnTrackRhythm,
                                                    btnTrackDuplicate, btnTrackRemove, btnSystem})
    B->setFixedSize(Bar, Bar);
  const int Line = DesignScale(1, S);
  for (QWidget* P : {pnlSeparator0, pnlSeparator1, pnlSeparator2})
    P->setFixedHeight(Line);
  lsbTrack->SetItemHeight(DesignScale(48, S));
  const int Nav = DesignScale(28, S);
  pnlNav->setFixedHeight(Nav);
  for (QWidget* B : std::initializer_list<QWidget*>{btnRecord, btnPlay, btnPause, btnStop, btnEnd,
                                                    btnFirst, btnProperties})
    B->setFixedSize(Nav, Nav);
  const int Sep = DesignScale(4, S);
  for (QWidget* P : {pnlSep1, pnlSep2, pnlSep3, pnlSep4})
    P->setFixedWidth(Sep);
}

void TfrmTracks::resizeEvent(QResizeEvent* Event) {
  TForm::resizeEvent(Event);
  FormResize(this);
}

// ---------------------------------------------------------------- ShowTracks

void ShowTracks(bool SelectInstrument) {
  if (!frmMain) return;
  if (!frmTracks) frmTracks = new TfrmTracks(frmMain);
  TfrmTracks& F = *frmTracks;
  F.lblCaption->SetCaption(" " + DisplayText(frmMain->Title) + " - Tracks");
  F.RefreshTrackList();
  if (SelectInstrument) {
    if (F.SelectedTrack()) F.actTrackInstrumentExecute(F.actTrackInstrument);
  } else if (App) {
    App->ShowModalForm(&F);
  }
  TMusic& M = *frmMain->Music;
  M.Tracks.RemoveUnusedItems(M.Lock);
}

} // namespace tonaria
