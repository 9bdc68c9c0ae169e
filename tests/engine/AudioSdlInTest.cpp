// End to end through SDL's disk driver: an armed wave track records the input
// file's frames exactly while the document records, and nothing while it plays.
#include "engine/Music.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace tonaria;

namespace {

int32_t RecordedFrames(TMusic& M, TTrack& T, std::vector<int16_t>* Data = nullptr) {
  std::lock_guard L(M.Lock);
  int32_t N = 0;
  for (auto& E : T.Events)
    if (E.Kind == EventWave && E.Chunk && E.Chunk->Data) {
      N += E.Chunk->Frames;
      if (Data)
        Data->insert(Data->end(), E.Chunk->Data.get(), E.Chunk->Data.get() + 2 * E.Chunk->Frames);
    }
  return N;
}

int64_t InputBlocks(TMusic& M) {
  std::lock_guard L(M.Lock);
  return M.Clock; // both rings run at the same pace
}

} // namespace

TEST(AudioSdl, AnArmedWaveTrackRecordsTheInputFile) {
  const char* InFile = std::getenv("SDL_DISKAUDIOFILEIN");
  ASSERT_NE(InFile, nullptr);
  SetWaveBackend(TWaveBackend::wbSDL);
  BufferCount = 4;
  std::vector<int16_t> Input(30 * FramesPerBlock * 2);
  for (size_t I = 0; I < Input.size(); ++I)
    Input[I] = static_cast<int16_t>(I * 13 + 1);
  {
    std::ofstream F(InFile, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Input.data()), std::streamsize(Input.size() * 2));
  }

  TMusic M;
  TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
  T->Kind = tkWave;
  T->Armed = 1;
  M.Record();
  M.OpenAudio();
  EXPECT_EQ(WaveInOpenError(), "");
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (RecordedFrames(M, *T) < 40 * FramesPerBlock) {
    ASSERT_LT(std::chrono::steady_clock::now(), Until);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Playing: the input keeps coming, nothing more is recorded.
  M.Play();
  int32_t Frames = RecordedFrames(M, *T);
  int64_t Clock = InputBlocks(M);
  while (InputBlocks(M) < Clock + 200) {
    ASSERT_LT(std::chrono::steady_clock::now(), Until);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(RecordedFrames(M, *T), Frames);
  M.CloseAudio();

  std::vector<int16_t> Got;
  RecordedFrames(M, *T, &Got);
  ASSERT_GE(Got.size(), Input.size());
  EXPECT_TRUE(std::equal(Input.begin(), Input.end(), Got.begin()));
  // Past the end of the file the driver records silence.
  EXPECT_TRUE(std::all_of(Got.begin() + Input.size(), Got.end(), [](int16_t S) { return S == 0; }));
}
