// The SDL back end under SDL's disk driver: the output file holds exactly what
// was played, the input file feeds the recorded blocks.
#include "platform/WaveAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace tonaria;

namespace {

// Four blocks of 100 stereo 16-bit frames, each 200 samples or 400 bytes.
constexpr int Blocks = 4;
constexpr int Frames = 100; // 10 ms at 10000 Hz

// State shared by the test thread and the audio callback: the sample blocks and their headers, the
// ring index, counters and what was recorded.
struct TRing {
  THWave Handle = 0;
  int16_t Data[Blocks][Frames * 2] = {};
  TWaveHeader Hdr[Blocks];
  // Index of the block expected back next. Proc moves it on modulo Blocks.
  int Next = 0;
  // Atomic because WaitFor polls it from the test thread while Proc increments it from the
  // callback.
  std::atomic<int> Returned{0};
  // The test clears this before resetting, so blocks handed back by the reset are not queued
  // again.
  std::atomic<bool> Run{true};
  int Serial = 0; // the number written into the next rendered block
  bool Input = false;
  std::vector<int16_t> Recorded;
  // Held while the ring is queued, so that a block coming back early waits
  // and the ring stays in order (as the document does it).
  std::mutex Lock;
};

// Never zero: the driver plays silence of its own before the first block.
void Fill(int16_t* Block, int Serial) {
  for (int I = 0; I < Frames * 2; ++I)
    Block[I] = static_cast<int16_t>(Serial * 1000 + I + 1);
}

// Callback for both directions. Instance carries the TRing and Param1 the header that came back.
// An output block is refilled with the next serial and written again. An input block's samples are
// appended to Recorded and the block is added again. Either way Next moves round the ring and
// Returned grows for WaitFor.
void Proc(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
  auto* R = reinterpret_cast<TRing*>(Instance);
  std::lock_guard L(R->Lock);
  // After Run is cleared, returned blocks are neither queued again nor counted.
  if (!R->Run) return;
  auto* H = reinterpret_cast<TWaveHeader*>(Param1);
  // Every returned block goes back to the tail of the queue, so returns must cycle 0, 1, 2, 3, 0
  // and so on.
  EXPECT_EQ(H, &R->Hdr[R->Next]); // blocks come back in queue order
  if (Message == MM_WOM_DONE) {
    Fill(R->Data[R->Next], R->Serial++);
    WaveOutWrite(Handle, H, WaveHeaderSize);
  } else if (Message == MM_WIM_DATA) {
    R->Recorded.insert(R->Recorded.end(), R->Data[R->Next], R->Data[R->Next] + Frames * 2);
    WaveInAddBuffer(Handle, H, WaveHeaderSize);
  }
  R->Next = (R->Next + 1) % Blocks;
  ++R->Returned;
}

TWaveFormat Format() {
  TWaveFormat F;
  F.FormatTag = waveFormatPcm;
  F.Channels = 2;
  F.SamplesPerSec = 10000;
  F.BitsPerSample = 16;
  F.BlockAlign = 4;
  F.AvgBytesPerSec = 40000;
  return F;
}

// Polls every millisecond for up to 20 seconds. ASSERT_GE fails the test but only returns from
// this helper, so the caller goes on and closes the device.
void WaitFor(const std::atomic<int>& Count, int Target) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Count < Target && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(Count, Target);
}

// Reads the whole file and treats each byte pair as a native int16. An odd last byte is dropped.
std::vector<int16_t> ReadSamples(const char* Path) {
  std::ifstream F(Path, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  std::vector<int16_t> S(Bytes.size() / 2);
  std::memcpy(S.data(), Bytes.data(), S.size() * 2);
  return S;
}

} // namespace

TEST(SdlWave, DiskDriverPlaysTheRingInOrder) {
  // The disk driver writes what it plays to the file named by this variable, so the test needs it
  // set.
  const char* OutFile = std::getenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(OutFile, nullptr);
  SetWaveBackend(TWaveBackend::wbSDL);
  EXPECT_GE(WaveOutGetNumDevs(), 1u);
  TRing R;
  TWaveFormat F = Format();
  ASSERT_EQ(WaveOutOpen(&R.Handle, -1, &F, Proc, reinterpret_cast<uintptr_t>(&R),
                        waveCallbackFunction | waveAllowSync),
            wrOk)
      << WaveOutOpenError();
  // Proc takes the same mutex, so no callback runs while this loop fills the blocks and advances
  // Serial.
  std::unique_lock Queuing(R.Lock);
  for (int I = 0; I < Blocks; ++I) {
    Fill(R.Data[I], R.Serial++);
    R.Hdr[I].Data = reinterpret_cast<char*>(R.Data[I]);
    R.Hdr[I].BufferLength = sizeof R.Data[I];
    WaveOutPrepareHeader(R.Handle, &R.Hdr[I], WaveHeaderSize);
    WaveOutWrite(R.Handle, &R.Hdr[I], WaveHeaderSize);
  }
  Queuing.unlock();
  // 60 returns at 10 ms a block take about 0.6 s. The check below compares only the first 50
  // blocks.
  WaitFor(R.Returned, 60);
  // Cleared before the reset, so the blocks the reset hands back are not written again.
  R.Run = false;
  EXPECT_EQ(WaveOutReset(R.Handle), wrOk);
  for (auto& H : R.Hdr)
    EXPECT_EQ(WaveOutUnprepareHeader(R.Handle, &H, WaveHeaderSize), wrOk);
  EXPECT_EQ(WaveOutClose(R.Handle), wrOk);

  // SDL plays silence until the device runs; then every block, in order.
  std::vector<int16_t> S = ReadSamples(OutFile);
  // Block 0 starts with the nonzero sample 1, so skipping the leading zeros puts Start on its
  // first sample.
  size_t Start = 0;
  while (Start < S.size() && S[Start] == 0)
    ++Start;
  // 50 blocks of 100 stereo frames are 10000 samples after Start.
  ASSERT_GE(S.size(), Start + 50 * Frames * 2);
  for (int B = 0; B < 50; ++B) {
    int16_t Expect[Frames * 2];
    Fill(Expect, B);
    ASSERT_EQ(std::memcmp(&S[Start + B * Frames * 2], Expect, sizeof Expect), 0) << "block " << B;
  }
}

TEST(SdlWave, DiskDriverRecordsTheInputFile) {
  const char* InFile = std::getenv("SDL_DISKAUDIOFILEIN");
  ASSERT_NE(InFile, nullptr);
  // 30 blocks of input with the value I*7 - 5000, cut to int16, so the recording can be compared
  // sample by sample.
  std::vector<int16_t> Input(30 * Frames * 2);
  for (size_t I = 0; I < Input.size(); ++I)
    Input[I] = static_cast<int16_t>(I * 7 - 5000);
  {
    // The file is written and closed at the end of this block, before the device is opened.
    std::ofstream F(InFile, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Input.data()), Input.size() * 2);
  }
  SetWaveBackend(TWaveBackend::wbSDL);
  TRing R;
  R.Input = true;
  TWaveFormat F = Format();
  ASSERT_EQ(WaveInOpen(&R.Handle, -1, &F, Proc, reinterpret_cast<uintptr_t>(&R),
                       waveCallbackFunction | waveAllowSync),
            wrOk)
      << WaveInOpenError();
  // Recording starts before any block is added. The check below still expects the file's first
  // sample at the start of Recorded.
  ASSERT_EQ(WaveInStart(R.Handle), wrOk);
  std::unique_lock Queuing(R.Lock);
  for (int I = 0; I < Blocks; ++I) {
    R.Hdr[I].Data = reinterpret_cast<char*>(R.Data[I]);
    R.Hdr[I].BufferLength = sizeof R.Data[I];
    WaveInPrepareHeader(R.Handle, &R.Hdr[I], WaveHeaderSize);
    WaveInAddBuffer(R.Handle, &R.Hdr[I], WaveHeaderSize);
  }
  Queuing.unlock();
  // 40 returned blocks cover the file's 30 blocks and more, so Recorded holds samples past the end
  // of the file for the last check.
  WaitFor(R.Returned, 40);
  R.Run = false;
  WaveInStop(R.Handle);
  WaveInReset(R.Handle);
  for (auto& H : R.Hdr)
    WaveInUnprepareHeader(R.Handle, &H, WaveHeaderSize);
  EXPECT_EQ(WaveInClose(R.Handle), wrOk);

  ASSERT_GE(R.Recorded.size(), Input.size());
  EXPECT_TRUE(std::equal(Input.begin(), Input.end(), R.Recorded.begin()));
  // After the end of the file the driver records silence.
  EXPECT_EQ(R.Recorded[Input.size()], 0);
}

TEST(SdlWave, OpenOfAMissingDeviceFailsQuietly) {
  SetWaveBackend(TWaveBackend::wbSDL);
  TWaveFormat F = Format();
  // Set to a nonzero value, so the test can see the failed open reset it to 0.
  THWave H = 1;
  EXPECT_EQ(WaveOutOpen(&H, 1000, &F, Proc, 0, waveCallbackFunction), wrBadDeviceId);
  EXPECT_EQ(H, 0u);
  EXPECT_FALSE(WaveOutOpenError().empty());
  TWaveHeader Hdr;
  // The zero handle left by the failed open is refused as invalid.
  EXPECT_EQ(WaveOutPrepareHeader(H, &Hdr, WaveHeaderSize), wrInvalidHandle);
}
