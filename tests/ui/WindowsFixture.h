#pragma once
// The fixture of the window tests: a program folder of its own, the main
// window shown in it, the secondary windows made as the commands make them,
// and the audio settings put back after each test.
#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "platform/WaveAudio.h"
#include "shell/FFileDialog.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FMain.h"
#include "ui/FTracks.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tonaria::test {

class Windows : public ::testing::Test {
protected:
  void Make(bool WithTemplate = true) {
    Folder = std::make_unique<TProgramFolder>(WithTemplate);
    Form = ShowMainWindow();
    Form->resize(240, 370);
    QCoreApplication::processEvents();
  }
  void SetUp() override {
    Saved = {woDevice, wiDevice, SampleRate, BufferCount, FramesPerBlock};
    ManualWaveSetOpenFailure("", "");
  }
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
  TMusic& Music() { return *Form->Music; }
  // The song's list starts empty: the document's tracks are taken out of group 0.
  void NoSongTracks() {
    auto L = Form->LockEngine();
    for (std::int32_t I = 0; I < Music().Tracks.Count(); ++I)
      Music().Tracks.Get(I)->Group = 1;
  }
  TTrack* AddTrack(std::uint16_t Kind = tkMusic, std::uint16_t Group = 0) {
    auto L = Form->LockEngine();
    TTrack* T = Music().Tracks.Get(Music().Tracks.AddNew(Group));
    T->Kind = Kind;
    return T;
  }
  // The tracks window made and filled, as ShowTracks leaves it, without its modal loop.
  TfrmTracks& Tracks(int W = 240, int H = 355) {
    if (!frmTracks) frmTracks = new TfrmTracks(Form.get());
    frmTracks->resize(W, H);
    frmTracks->show(); // lays the controls out; the tests run its handlers
    QCoreApplication::processEvents();
    frmTracks->RefreshTrackList();
    return *frmTracks;
  }
  void Tap(TfrmTracks& F, int Row, int X) {
    const int H = F.lsbTrack->ItemHeight();
    F.lsbTrackMouseDown(F.lsbTrack, Qt::LeftButton, {}, X, Row * H + H / 2);
  }
  // Answers the next file browser with a name typed into it.
  static void ChooseFile(const QString& Name) {
    WhenModal([Name](QWidget* W) {
      auto* D = dynamic_cast<TfrmFileDialog*>(W);
      ASSERT_NE(D, nullptr);
      D->edtFileName->setText(Name);
      D->actOk->trigger();
    });
  }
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
  struct {
    std::int32_t Out, In;
    std::uint16_t Rate;
    std::int32_t Buffers, Frames;
  } Saved{};
};

} // namespace tonaria::test
