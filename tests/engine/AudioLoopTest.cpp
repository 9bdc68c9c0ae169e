// The mix and the audio loop, on the manual back end: the test plays and
// records the blocks itself.
#include "engine/Music.h"
#include "engine/Track.h"
#include "platform/Streams.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tonaria;

namespace {

// A chunk that sounds one frame value for ever, as a wave voice at unity level.
struct TConstant {
  TConstant(int16_t L, int16_t R) {
    Chunk.Rate = 10000;
    Chunk.Frames = 1000;
    Chunk.Data = std::make_unique<int16_t[]>(2000);
    for (int I = 0; I < 1000; ++I) {
      Chunk.Data[2 * I] = L;
      Chunk.Data[2 * I + 1] = R;
    }
  }
  void SoundOn(TSoundEngine& E) {
    TVoiceStart V = test::UnityWaveVoice(1, &Chunk);
    V.LoopMode = lmAlways;
    V.LoopEnd = Chunk.Frames;
    E.AddVoice(V);
  }
  TWaveChunk Chunk;
};

class AudioLoop : public ::testing::Test {
protected:
  void SetUp() override {
    SetWaveBackend(TWaveBackend::wbManual);
    ManualWaveSetOpenFailure("", "");
    SavedRate = SampleRate;
    SavedCount = BufferCount;
  }
  void TearDown() override {
    SampleRate = SavedRate;
    FramesPerBlock = SampleRate / 100;
    BufferCount = SavedCount;
    SetWaveBackend(TWaveBackend::wbSDL);
  }
  // Plays one block of the output device; returns its frames.
  std::vector<int16_t> PlayBlock(TMusic& M) {
    std::vector<int16_t> Out(FramesPerBlock * 2);
    ManualWaveOutPlay(M.WaveOut.Handle, Out.data(), static_cast<uint32_t>(Out.size() * 2));
    return Out;
  }
  uint16_t SavedRate = 0;
  int32_t SavedCount = 0;
};

std::vector<int16_t> Recorded(TTrack& T) {
  std::vector<int16_t> R;
  for (auto& E : T.Events)
    if (E.Kind == EventWave && E.Chunk && E.Chunk->Data)
      R.insert(R.end(), E.Chunk->Data.get(), E.Chunk->Data.get() + 2 * E.Chunk->Frames);
  return R;
}

} // namespace

TEST_F(AudioLoop, MixesWithMasterGainsAndOutputModes) {
  struct Case {
    int32_t Volume, Pan, Mode;
    int16_t AL, AR; // the track's engine
    bool Second;    // the master engine sounds too
    int16_t BL, BR;
    int16_t L, R; // the frame written
  } Cases[] = {
      {128, 0, 0, 1000, -1000, false, 0, 0, 1000, -1000},
      {128, 0, 1, 1000, -1000, false, 0, 0, -1000, 1000},
      {128, 0, 2, 1000, -1000, false, 0, 0, 0, 0},
      {128, 0, -1, 1000, -1000, false, 0, 0, 0, 0},
      {128, 0, 0, 30000, 0, true, 30000, 0, 32767, 0},
      {128, 0, 0, -30000, 0, true, -30000, 0, -32768, 0},
      {128, 1024, 0, 100, 100, false, 0, 0, 0, 200},
      {128, 2000, 0, 100, 100, false, 0, 0, 0, 295}, // gainL negative: 0
      {128, -2000, 0, 100, 100, false, 0, 0, 295, 0},
      {64, 0, 0, 1001, -1001, false, 0, 0, 500, -500},
      {128, 0, 2, 3, 0, false, 0, 0, 1, 1},
      {128, 0, 2, -3, 0, false, 0, 0, -1, -1},
      {0x7FFFFFFF, 0, 0, 1, -1, false, 0, 0, 0, 0}, // the gain wraps to 0
      {-5, 0, 0, 1000, 1000, false, 0, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Volume << " " << C.Pan << " " << C.Mode << " " << C.AL);
    TMusic M;
    M.Engine.Volume = C.Volume;
    M.Engine.Pan = C.Pan;
    M.OutputMode = C.Mode;
    TConstant A(C.AL, C.AR), B(C.BL, C.BR);
    A.SoundOn(M.Tracks.Get(0)->Engine);
    if (C.Second) B.SoundOn(M.Engine);
    int16_t Buf[2 * 20];
    std::fill(std::begin(Buf), std::end(Buf), 0x1234);
    EXPECT_EQ(M.RenderBlock(Buf, 16), 16);
    for (int F = 0; F < 16; ++F) {
      ASSERT_EQ(Buf[2 * F], C.L) << F;
      ASSERT_EQ(Buf[2 * F + 1], C.R) << F;
    }
    EXPECT_EQ(Buf[32], 0x1234); // nothing past Frames
  }
}

// A caller sizes what it keeps by the count returned, so it must be the
// count written, never the request.
TEST_F(AudioLoop, RenderBlockReturnsTheFramesItWrote) {
  TMusic M;
  TConstant A(100, -100);
  A.SoundOn(M.Tracks.Get(0)->Engine);
  std::vector<int16_t> Buf(2 * (MaxFramesPerBlock + 8));
  const std::pair<int32_t, int32_t> Cases[] = {{16, 16},
                                               {MaxFramesPerBlock, MaxFramesPerBlock},
                                               {MaxFramesPerBlock + 8, MaxFramesPerBlock},
                                               {-4, 0}};
  for (auto [Asked, Written] : Cases) {
    std::fill(Buf.begin(), Buf.end(), 0x1234);
    EXPECT_EQ(M.RenderBlock(Buf.data(), Asked), Written) << Asked;
    EXPECT_EQ(Buf[2 * Written], 0x1234) << Asked;
  }
}

TEST_F(AudioLoop, SilentBlocksFirstThenTheRingInOrder) {
  BufferCount = 6;
  TMusic M;
  TConstant A(1000, -1000);
  A.SoundOn(M.Tracks.Get(0)->Engine);
  M.OpenAudio();
  ASSERT_EQ(M.AudioOpen, 1);
  EXPECT_EQ(ManualWaveQueued(M.WaveOut.Handle), 6);
  EXPECT_EQ(ManualWaveQueued(M.WaveIn.Handle), 6);
  std::vector<int32_t> Ring;
  for (int B = 0; B < 7; ++B) {
    Ring.push_back(M.NextOutBlock);
    std::vector<int16_t> Out = PlayBlock(M);
    int16_t Expect = B < 6 ? 0 : 1000;
    EXPECT_EQ(Out[0], Expect) << B;
    EXPECT_EQ(Out[2 * FramesPerBlock - 1], B < 6 ? 0 : -1000) << B;
  }
  EXPECT_EQ(Ring, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(ManualWaveQueued(M.WaveOut.Handle), 6);
  for (int I = 6; I < MaxBufferCount; ++I)
    EXPECT_EQ(M.OutHeaders[I].Flags, 0u) << I;

  // Opening again changes nothing; closing twice is harmless.
  THWave Out = M.WaveOut.Handle;
  M.OpenAudio();
  EXPECT_EQ(M.WaveOut.Handle, Out);
  EXPECT_EQ(ManualWaveQueued(Out), 6);
  M.CloseAudio();
  EXPECT_EQ(M.AudioOpen, 0);
  EXPECT_EQ(ManualWaveQueued(Out), -1);
  M.CloseAudio();
  EXPECT_EQ(M.AudioOpen, 0);
}

TEST_F(AudioLoop, ClockCountsTenMillisecondsPerBlockAtAnyRate) {
  for (uint16_t Rate : {10000, 44100, 48000}) {
    SampleRate = Rate;
    FramesPerBlock = Rate / 100;
    BufferCount = 3;
    TMusic M;
    M.OpenAudio();
    for (int B = 0; B < 100; ++B)
      PlayBlock(M);
    EXPECT_EQ(M.Clock, 1000) << Rate;
    EXPECT_EQ(M.Tracks.Position, 0); // stopped: the song does not move
    M.CloseAudio();
    // After closing the returned blocks are ignored.
    EXPECT_EQ(M.Clock, 1000);
  }
}

TEST_F(AudioLoop, PlayingMovesTheSongAndStopsAtItsEnd) {
  BufferCount = 2;
  TMusic M;
  M.Tracks.Get(0)->AddEvent(EventNoteOn, 1, 60, 100, 0, 100);
  std::vector<int32_t> States;
  M.OnStateChange = [&](TMusicObject*, int32_t S) { States.push_back(S); };
  M.OpenAudio();
  M.Play();
  States.clear();
  for (int B = 0; B < 5; ++B)
    PlayBlock(M);
  EXPECT_EQ(M.Tracks.Position, 50);
  EXPECT_EQ(M.State, msPlaying);
  for (int B = 0; B < 6; ++B)
    PlayBlock(M);
  EXPECT_EQ(M.State, msStopped);
  EXPECT_EQ(M.Tracks.Position, 100);
  EXPECT_EQ(States, std::vector<int32_t>{msStopped});
  M.CloseAudio();
}

TEST_F(AudioLoop, ArmedWaveTrackRecordsOnlyWhileRecording) {
  BufferCount = 4;
  TMusic M;
  TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
  T->Kind = tkWave;
  T->Armed = 1;
  TTrack* Unarmed = M.Tracks.Get(M.Tracks.AddNew(0));
  Unarmed->Kind = tkWave;
  M.OpenAudio();
  std::vector<int16_t> Input(10 * FramesPerBlock * 2);
  for (size_t I = 0; I < Input.size(); ++I)
    Input[I] = static_cast<int16_t>(I * 37 - 9000);
  // While playing, nothing is recorded.
  M.Play();
  ManualWaveInRecord(M.WaveIn.Handle, Input.data(), FramesPerBlock * 4);
  EXPECT_TRUE(Recorded(*T).empty());
  M.Record();
  // The input arrives in pieces that do not match the blocks.
  size_t Done = 0;
  for (size_t Piece : {150u, 2000u, 1u, 1849u}) {
    ManualWaveInRecord(M.WaveIn.Handle, reinterpret_cast<char*>(Input.data()) + Done,
                       static_cast<uint32_t>(Piece));
    Done += Piece;
  }
  ASSERT_EQ(Done, Input.size() * 2);
  EXPECT_EQ(Recorded(*T), Input);
  EXPECT_TRUE(Recorded(*Unarmed).empty());
  EXPECT_EQ(M.NextInBlock, 11 % 4); // one block while playing, ten while recording
  M.CloseAudio();
}

TEST_F(AudioLoop, ADeviceThatFailsToOpenIsSilent) {
  ManualWaveSetOpenFailure("no card", "no microphone");
  TMusic M(nullptr, true);
  EXPECT_EQ(M.AudioOpen, 1);
  EXPECT_EQ(M.WaveOut.Handle, 0u);
  EXPECT_NE(WaveOutOpenError(), "");
  M.Play();
  M.Stop();
  M.CloseAudio();
  EXPECT_EQ(M.AudioOpen, 0);
  ManualWaveSetOpenFailure("", "");
}

TEST_F(AudioLoop, ALongTakeIsCutIntoChunksThatHoldEveryInputFrame) {
  // Six seconds at 48000 Hz: past the 131072-frame cut twice.
  SampleRate = 48000;
  FramesPerBlock = 480;
  BufferCount = 3;
  TMusic M;
  const int32_t Index = M.Tracks.AddNew(0);
  TTrack* T = M.Tracks.Get(Index);
  T->Kind = tkWave;
  T->Armed = 1;
  M.OpenAudio();
  M.Record();
  constexpr int Blocks = 600;
  std::vector<int16_t> Input(size_t{Blocks} * FramesPerBlock * 2);
  for (size_t I = 0; I < Input.size(); ++I)
    Input[I] = static_cast<int16_t>(I * 7919 + I / 977);

  // What the recorder stores, block by block: one wave event that grows
  // until its chunk holds more than the cut, then a note-off with its id and
  // a new wave event at the same time.
  struct TExpected {
    int32_t Kind, Id, Velocity, Time, Duration, Frames;
  };
  std::vector<TExpected> Expected;
  for (int B = 0; B < Blocks; ++B) {
    PlayBlock(M); // the song moves between input blocks
    const int32_t Time = M.Tracks.Position;
    const int32_t NewId = static_cast<int32_t>(Expected.size()) * 65536 + Index * 256 + 1;
    ManualWaveInRecord(M.WaveIn.Handle, Input.data() + size_t(B) * FramesPerBlock * 2,
                       static_cast<uint32_t>(FramesPerBlock * 4));
    TExpected* Last = Expected.empty() ? nullptr : &Expected.back();
    if (Last) Last->Duration = Time - Last->Time;
    if (Last && Last->Frames > WaveCutFrames) {
      Expected.push_back({EventNoteOff, Last->Id, 128, Time, -1, 0});
      Expected.push_back({EventWave, NewId, 128, Time, -1, FramesPerBlock});
    } else if (Last) {
      Last->Frames += FramesPerBlock;
    } else {
      Expected.push_back({EventWave, NewId, 128, Time, -1, FramesPerBlock});
    }
  }
  M.CloseAudio();

  ASSERT_EQ(Expected.size(), 5u);
  ASSERT_EQ(T->Events.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    SCOPED_TRACE(I);
    const TTrackEvent& E = T->Events[I];
    const TExpected& X = Expected[I];
    EXPECT_EQ(E.Kind, X.Kind);
    EXPECT_EQ(E.Id, X.Id);
    EXPECT_EQ(E.Key, 0);
    EXPECT_EQ(E.Velocity, X.Velocity);
    EXPECT_EQ(E.Time, X.Time);
    EXPECT_EQ(E.Duration, X.Duration);
    EXPECT_EQ(E.Chunk ? E.Chunk->Frames : 0, X.Frames);
    if (E.Chunk) {
      EXPECT_EQ(E.Chunk->Rate, 48000);
      EXPECT_EQ(E.Chunk->Bits, 16);
      EXPECT_EQ(E.Chunk->Channels, 2);
    }
  }
  EXPECT_EQ(Recorded(*T), Input);

  // The stored track is the chunk's frames and nothing of its spare room.
  TMemoryStream S;
  T->SaveToStream(S);
  TTrack Copy(&M, 0);
  S.SetPosition(0);
  Copy.LoadFromStream(S);
  EXPECT_EQ(S.Position(), S.Size());
  EXPECT_EQ(Recorded(Copy), Input);
}
