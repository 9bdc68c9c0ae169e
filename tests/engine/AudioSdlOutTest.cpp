// End to end through SDL's disk driver: a live note on an armed track reaches
// the output file as the document renders it, behind the silent blocks.
#include "engine/Music.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

using namespace tonaria;

namespace {

std::vector<int16_t> ReadSamples(const char* Path) {
  std::ifstream F(Path, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  std::vector<int16_t> S(Bytes.size() / 2);
  std::memcpy(S.data(), Bytes.data(), S.size() * 2);
  return S;
}

void PressKey(TMusic& M) {
  std::lock_guard L(M.Lock);
  M.Tracks.Get(0)->Armed = 1;
  M.Tracks.KeyEvent(EventNoteOn, 0, 0, 0, 100);
}

} // namespace

TEST(AudioSdl, ANoteReachesTheOutputFileAfterTheSilentBlocks) {
  const char* OutFile = std::getenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(OutFile, nullptr);
  SetWaveBackend(TWaveBackend::wbSDL);
  BufferCount = 6;
  const int Blocks = 160; // the note sounds for about 157 blocks

  // What the document renders, block by block, without a device.
  TMusic Twin;
  PressKey(Twin);
  std::vector<int16_t> Expect;
  for (int B = 0; B < Blocks; ++B) {
    int16_t Buf[MaxFramesPerBlock * 2];
    Twin.Clock += 10;
    Twin.RenderBlock(Buf, FramesPerBlock);
    Expect.insert(Expect.end(), Buf, Buf + 2 * FramesPerBlock);
  }

  TMusic M;
  PressKey(M);
  M.OpenAudio();
  EXPECT_EQ(WaveOutOpenError(), "");
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard L(M.Lock);
      if (M.Clock >= 10 * (Blocks + BufferCount)) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), Until);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  M.CloseAudio();

  std::vector<int16_t> Out = ReadSamples(OutFile);
  size_t FirstOut = 0, FirstExpect = 0;
  while (FirstOut < Out.size() && Out[FirstOut] == 0)
    ++FirstOut;
  while (FirstExpect < Expect.size() && Expect[FirstExpect] == 0)
    ++FirstExpect;
  ASSERT_LT(FirstExpect, Expect.size());
  ASSERT_GE(FirstOut, FirstExpect + size_t(2 * FramesPerBlock * BufferCount));
  size_t Offset = FirstOut - FirstExpect;
  ASSERT_GE(Out.size(), Offset + Expect.size());
  EXPECT_TRUE(std::equal(Expect.begin(), Expect.end(), Out.begin() + Offset));
}
