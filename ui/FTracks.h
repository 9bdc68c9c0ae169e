#pragma once
// The tracks window: the song's tracks as an owner-drawn list with their
// switches, instruments, function keys and effects, the commands that add,
// duplicate, remove, import, export and clear tracks, and the main window's
// transport at the bottom. Every change the audio thread can see is made
// under the document's engine lock. User-interface thread only.
#include "shell/Forms.h"
#include "ui_FTracks.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace tonaria {

class TfrmFileDialog;
class TMusic;
class TTrack;

// The colour a new track gets by its kind (0x00BBGGRR); kept in the track file only.
extern const std::array<std::uint32_t, 4> TrackColours;

class TfrmTracks : public TForm, public Ui::frmTracks {
public:
  explicit TfrmTracks(QWidget* Owner = nullptr);
  ~TfrmTracks() override;

  TImageList ImageListType{24, 24};
  TImageList ImageList{24, 24};

  // The track of the selected row, or nullptr.
  TTrack* SelectedTrack() const;
  TTrack* TrackOfRow(int Row) const;
  // The width of a column at the current row height.
  int Cell() const;

  void RefreshTrackList();

  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void FormResize(QObject* Sender);
  void lsbTrackDrawItem(TListBox* Control, int Index, const QRect& Rect, QPainter& Canvas,
                        bool Selected);
  void lsbTrackMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                         int X, int Y);
  void MenuItem1Click(QObject* Sender);

  void actTrackMusicExecute(QObject* Sender);
  void actTrackDuplicateExecute(QObject* Sender);
  void actTrackRemoveExecute(QObject* Sender);
  void actSystemExecute(QObject* Sender);
  void actTrackSoloExecute(QObject* Sender);
  void actTrackMuteExecute(QObject* Sender);
  void actTrackRecordExecute(QObject* Sender);
  void actTrackPropertiesExecute(QObject* Sender);
  void actTrackImportExecute(QObject* Sender);
  void actTrackExportExecute(QObject* Sender);
  void actTrackClearExecute(QObject* Sender);
  void actTrackInstrumentExecute(QObject* Sender);
  void actTrackInstrumentExportExecute(QObject* Sender);
  void actTrackEchoExecute(QObject* Sender);
  void actTrackShakeExecute(QObject* Sender);
  void actTrackRepeatExecute(QObject* Sender);

  // Made by FormCreate, owned by the window.
  std::unique_ptr<TfrmFileDialog> dlgSelectInstrument, dlgExportInstrument, dlgSelectSystem,
      dlgImportTrack, dlgExportTrack;

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  TMusic& Music() const;
  void Bind(QAction* Action, void (TfrmTracks::*Handler)(QObject*));
  // A track changed: the actions show the selected track again and the
  // rows are drawn again.
  void Repaint();
  struct TTrackView;
  TTrackView ViewOf(const TTrack& Track) const;
  void DrawRowPictures(QPainter& Canvas, const QRect& Rect, const TTrackView& V) const;
  void DrawRowTexts(QPainter& Canvas, const QRect& Rect, const TTrackView& V) const;
  // Check marks and visibility of the actions from the selected track.
  void ShowTrackState();
  void SelectInstrument(TTrack* Track);
  // Turns an effect of the selected track under the engine lock.
  void SwitchEffect(const std::function<void(TTrack&)>& Switch);
};

// The one tracks window: made by the first ShowTracks and kept, as a child of
// the main window, until the program ends.
extern QPointer<TfrmTracks> frmTracks;

// With SelectInstrument only the instrument browser of the first track is
// shown. Either way the instruments and music systems that no track uses are
// deleted afterwards.
void ShowTracks(bool SelectInstrument);

} // namespace tonaria
