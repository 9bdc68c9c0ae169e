/*
 * Tests the manual wave back end, where the test itself acts as the device. ManualWaveOutPlay
 * pulls bytes from the queued output blocks and ManualWaveInRecord pushes bytes into queued input
 * blocks. Each returns how many blocks it finished, and each finished block goes to the callback.
 * Before each test the fixture installs two output devices and one input device and clears any
 * forced open failure. After each test it switches back to SDL. Proc logs every callback and, when
 * asked, queues the block again from inside the callback, as a ring does.
 */
#include "platform/WaveAudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tonaria;

namespace {

// Holds each callback's message and header in order of arrival. Open fills in Handle and Input.
struct TLog {
  std::vector<std::pair<uint32_t, TWaveHeader*>> Calls;
  THWave Handle = 0;
  bool Rewrite = false; // queue each block again, as a ring does
  bool Input = false;
};

void Proc(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
  auto* Log = reinterpret_cast<TLog*>(Instance);
  auto* H = reinterpret_cast<TWaveHeader*>(Param1);
  Log->Calls.push_back({Message, H});
  if (Log->Rewrite) {
    if (Log->Input)
      WaveInAddBuffer(Handle, H, WaveHeaderSize);
    else
      WaveOutWrite(Handle, H, WaveHeaderSize);
  }
}

TWaveFormat Stereo16(uint32_t Rate) {
  TWaveFormat F;
  F.FormatTag = waveFormatPcm;
  F.Channels = 2;
  F.SamplesPerSec = Rate;
  F.BitsPerSample = 16;
  F.BlockAlign = 4;
  // 4 bytes a frame (2 channels of 16 bits), so 10000 Hz gives 40000 bytes a second.
  F.AvgBytesPerSec = 4 * Rate;
  return F;
}

class ManualWave : public ::testing::Test {
protected:
  void SetUp() override {
    SetWaveBackend(TWaveBackend::wbManual);
    // Output 0 is Out A with id 7, output 1 is Out B with id 9, and input 0 is Mic with id 3.
    ManualWaveSetDevices({{"Out A", 7}, {"Out B", 9}}, {{"Mic", 3}});
    // Empty reasons mean no open is made to fail. FailedOpenKeepsItsReason sets an input failure.
    ManualWaveSetOpenFailure("", "");
  }
  // Switches back to SDL, so later tests don't run on the manual back end.
  void TearDown() override { SetWaveBackend(TWaveBackend::wbSDL); }

  // Opens device -1 in the given direction with Proc as callback and the log as instance. The
  // handle and direction go into the log, so Proc requeues the block on the right side.
  THWave Open(TLog& Log, bool Input) {
    TWaveFormat F = Stereo16(10000);
    THWave H = 0;
    uint32_t R = Input ? WaveInOpen(&H, -1, &F, Proc, reinterpret_cast<uintptr_t>(&Log),
                                    waveCallbackFunction | waveAllowSync)
                       : WaveOutOpen(&H, -1, &F, Proc, reinterpret_cast<uintptr_t>(&Log),
                                     waveCallbackFunction | waveAllowSync);
    EXPECT_EQ(R, wrOk);
    Log.Handle = H;
    Log.Input = Input;
    return H;
  }
};

} // namespace

TEST_F(ManualWave, ListsDevicesWithNamesAndProductIds) {
  EXPECT_EQ(WaveOutGetNumDevs(), 2u);
  EXPECT_EQ(WaveInGetNumDevs(), 1u);
  TWaveOutCaps C;
  ASSERT_EQ(WaveOutGetDevCaps(1, &C, WaveOutCapsSize), wrOk);
  EXPECT_EQ(C.Pid, 9);
  EXPECT_EQ(std::u16string(C.Pname), u"Out B");
  // Index 2 is one past the two output devices.
  EXPECT_EQ(WaveOutGetDevCaps(2, &C, WaveOutCapsSize), wrBadDeviceId);
  TWaveInCaps I;
  ASSERT_EQ(WaveInGetDevCaps(0, &I, WaveInCapsSize), wrOk);
  EXPECT_EQ(I.Pid, 3);
  // Long and non-ASCII names are cut to 31 units and stay valid text.
  ManualWaveSetDevices({{std::string(40, 'x'), 1}, {"H\xC3\xB6rer \xF0\x9F\x8E\xB9", 2}}, {});
  ASSERT_EQ(WaveOutGetDevCaps(0, &C, WaveOutCapsSize), wrOk);
  // The 40-character name is cut to 31 UTF-16 units.
  EXPECT_EQ(std::u16string(C.Pname), std::u16string(31, u'x'));
  ASSERT_EQ(WaveOutGetDevCaps(1, &C, WaveOutCapsSize), wrOk);
  // The emoji becomes a surrogate pair, so the name is 8 UTF-16 units and fits whole.
  EXPECT_EQ(std::u16string(C.Pname), u"H\u00F6rer \U0001F3B9");
  // An overlong zero is two bad bytes, not the end of the name.
  ManualWaveSetDevices({{"a\xC0\x80"
                         "b\xED\xA0\x80",
                         1}},
                       {});
  ASSERT_EQ(WaveOutGetDevCaps(0, &C, WaveOutCapsSize), wrOk);
  // C0 80 gives two U+FFFD and the encoded surrogate ED A0 80 gives three, one for each byte.
  EXPECT_EQ(std::u16string(C.Pname), u"a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD");
}

TEST_F(ManualWave, PlaysBlocksInQueueOrderFromTheirCopies) {
  TLog Log;
  THWave H = Open(Log, false);
  int16_t Blocks[3][4];
  TWaveHeader Hdr[3];
  for (int I = 0; I < 3; ++I) {
    for (int K = 0; K < 4; ++K)
      Blocks[I][K] = static_cast<int16_t>(I * 10 + K);
    Hdr[I].Data = reinterpret_cast<char*>(Blocks[I]);
    Hdr[I].BufferLength = sizeof Blocks[I];
    ASSERT_EQ(WaveOutPrepareHeader(H, &Hdr[I], WaveHeaderSize), wrOk);
    ASSERT_EQ(WaveOutWrite(H, &Hdr[I], WaveHeaderSize), wrOk);
  }
  // A header that is still queued can neither be written again nor unprepared.
  EXPECT_EQ(WaveOutWrite(H, &Hdr[0], WaveHeaderSize), wrStillPlaying);
  EXPECT_EQ(WaveOutUnprepareHeader(H, &Hdr[0], WaveHeaderSize), wrStillPlaying);
  EXPECT_EQ(ManualWaveQueued(H), 3);
  // Clearing the caller's arrays after the writes shows that play reads its own copies.
  std::memset(Blocks, 0, sizeof Blocks); // what was written plays anyway

  // 12 bytes: the first block (8) and half of the second; then the rest.
  int16_t Out[6];
  // 12 bytes are block 0's 8 and 4 of block 1's. Only block 0 finishes, so the call returns 1.
  EXPECT_EQ(ManualWaveOutPlay(H, Out, 12), 1);
  EXPECT_EQ(std::vector<int16_t>(Out, Out + 6), (std::vector<int16_t>{0, 1, 2, 3, 10, 11}));
  ASSERT_EQ(Log.Calls.size(), 1u);
  EXPECT_EQ(Log.Calls[0], std::make_pair(MM_WOM_DONE, &Hdr[0]));
  EXPECT_TRUE(Hdr[0].Flags & whdrDone);
  EXPECT_FALSE(Hdr[0].Flags & whdrInQueue);
  // A ring: each block comes back and is written again.
  Log.Rewrite = true;
  int16_t More[8];
  // 16 bytes are the last 4 of block 1 and all 8 of block 2, then two zero samples. Blocks 1 and 2
  // finish, and the callback writes each again, so two stay queued.
  EXPECT_EQ(ManualWaveOutPlay(H, More, 16), 2);
  EXPECT_EQ(std::vector<int16_t>(More, More + 8),
            (std::vector<int16_t>{12, 13, 20, 21, 22, 23, 0, 0}));
  EXPECT_EQ(Log.Calls.back().second, &Hdr[2]);
  EXPECT_EQ(ManualWaveQueued(H), 2);

  // Reset hands back all that is queued, oldest first; then silence.
  Log.Rewrite = false;
  Log.Calls.clear();
  // Reset returns both queued blocks through the callback, oldest first.
  EXPECT_EQ(WaveOutReset(H), wrOk);
  ASSERT_EQ(Log.Calls.size(), 2u);
  EXPECT_EQ(Log.Calls[0].second, &Hdr[1]);
  EXPECT_EQ(Log.Calls[1].second, &Hdr[2]);
  // Filling with 0x55 makes sure the zeros below come from play itself.
  std::memset(Out, 0x55, sizeof Out);
  // With nothing queued, play finishes no block.
  EXPECT_EQ(ManualWaveOutPlay(H, Out, 12), 0);
  EXPECT_EQ(std::vector<int16_t>(Out, Out + 6), std::vector<int16_t>(6, 0));
  for (auto& X : Hdr)
    EXPECT_EQ(WaveOutUnprepareHeader(H, &X, WaveHeaderSize), wrOk);
  EXPECT_EQ(WaveOutClose(H), wrOk);
}

TEST_F(ManualWave, RejectsMisuseWithoutEffect) {
  TLog Log;
  TWaveHeader Hdr;
  char Buf[8] = {};
  Hdr.Data = Buf;
  Hdr.BufferLength = 8;
  // Handle 0, as a failed open leaves it.
  EXPECT_EQ(WaveOutWrite(0, &Hdr, WaveHeaderSize), wrInvalidHandle);
  EXPECT_EQ(WaveInStart(0), wrInvalidHandle);
  // -1 means the handle is unknown.
  EXPECT_EQ(ManualWaveQueued(0), -1);
  THWave H = Open(Log, false);
  // A header must be prepared before it is written.
  EXPECT_EQ(WaveOutWrite(H, &Hdr, WaveHeaderSize), wrUnprepared);
  // A wrong header size is refused.
  EXPECT_EQ(WaveOutPrepareHeader(H, &Hdr, 16), wrInvalidParam);
  ASSERT_EQ(WaveOutPrepareHeader(H, &Hdr, WaveHeaderSize), wrOk);
  Hdr.BufferLength = 9; // longer than prepared
  // The buffer length now exceeds the length the header was prepared with.
  EXPECT_EQ(WaveOutWrite(H, &Hdr, WaveHeaderSize), wrInvalidParam);
  Hdr.BufferLength = 8;
  EXPECT_EQ(WaveInAddBuffer(H, &Hdr, WaveHeaderSize), wrInvalidHandle); // an output handle
  ASSERT_EQ(WaveOutWrite(H, &Hdr, WaveHeaderSize), wrOk);
  // Closing drops the queue without a callback; the handle is dead afterwards.
  EXPECT_EQ(WaveOutClose(H), wrOk);
  // Close dropped the queued block without any callback.
  EXPECT_TRUE(Log.Calls.empty());
  EXPECT_EQ(WaveOutWrite(H, &Hdr, WaveHeaderSize), wrInvalidHandle);
  EXPECT_EQ(WaveOutClose(H), wrInvalidHandle);
}

TEST_F(ManualWave, FailedOpenKeepsItsReason) {
  TWaveFormat F = Stereo16(10000);
  THWave H = 123;
  // Only two output devices exist. H is set to 0 even though it held 123.
  EXPECT_EQ(WaveOutOpen(&H, 5, &F, Proc, 0, waveCallbackFunction), wrBadDeviceId);
  EXPECT_EQ(H, 0u);
  // The reason alone: the windows put it behind their own sentence.
  EXPECT_EQ(WaveOutOpenError(), "there is no device 5");
  F.BitsPerSample = 12;
  F.BlockAlign = 3;
  // 12-bit samples are refused as a bad format.
  EXPECT_EQ(WaveOutOpen(&H, -1, &F, Proc, 0, waveCallbackFunction), wrBadFormat);
  F = Stereo16(10000);
  // Forces input opens to fail with this reason, while output opens stay unaffected.
  ManualWaveSetOpenFailure("", "the microphone is busy");
  EXPECT_EQ(WaveInOpen(&H, -1, &F, Proc, 0, waveCallbackFunction), wrError);
  EXPECT_EQ(WaveInOpenError(), "the microphone is busy");
  // A good open clears the reason of its own direction only.
  TLog Log;
  THWave Out = Open(Log, false);
  EXPECT_EQ(WaveOutOpenError(), "");
  // The reason from the forced input failure is still there.
  EXPECT_NE(WaveInOpenError(), "");
  WaveOutClose(Out);
}

TEST_F(ManualWave, RecordsIntoBlocksInOrder) {
  TLog Log;
  THWave H = Open(Log, true);
  std::mutex BufferLock;
  ASSERT_EQ(WaveInSetBufferLock(H, &BufferLock), wrOk);
  char Blocks[2][4] = {};
  TWaveHeader Hdr[2];
  for (int I = 0; I < 2; ++I) {
    Hdr[I].Data = Blocks[I];
    Hdr[I].BufferLength = 4;
    WaveInPrepareHeader(H, &Hdr[I], WaveHeaderSize);
  }
  // Nothing is recorded before the start.
  EXPECT_EQ(ManualWaveInRecord(H, "abcd", 4), 0);
  ASSERT_EQ(WaveInStart(H), wrOk);
  // Started without a block: what comes in waits for the first one.
  EXPECT_EQ(ManualWaveInRecord(H, "ABC", 3), 0);
  WaveInAddBuffer(H, &Hdr[0], WaveHeaderSize);
  WaveInAddBuffer(H, &Hdr[1], WaveHeaderSize);
  // DEFGH and the waiting ABC make 8 bytes, exactly two 4-byte blocks, so both blocks finish.
  EXPECT_EQ(ManualWaveInRecord(H, "DEFGH", 5), 2);
  EXPECT_EQ(std::string(Blocks[0], 4), "ABCD");
  EXPECT_EQ(std::string(Blocks[1], 4), "EFGH");
  ASSERT_EQ(Log.Calls.size(), 2u);
  EXPECT_EQ(Log.Calls[0], std::make_pair(MM_WIM_DATA, &Hdr[0]));
  EXPECT_EQ(Hdr[0].BytesRecorded, 4u);

  // Stop returns a partly filled block with what it holds, reset the rest.
  WaveInAddBuffer(H, &Hdr[0], WaveHeaderSize);
  WaveInAddBuffer(H, &Hdr[1], WaveHeaderSize);
  // xy goes into Hdr[0], leaving it partly filled.
  ManualWaveInRecord(H, "xy", 2);
  // Stop returns Hdr[0] with its 2 bytes. The empty Hdr[1] stays queued.
  EXPECT_EQ(WaveInStop(H), wrOk);
  ASSERT_EQ(Log.Calls.size(), 3u);
  EXPECT_EQ(Hdr[0].BytesRecorded, 2u);
  // Once stopped, recording takes nothing.
  EXPECT_EQ(ManualWaveInRecord(H, "zzzz", 4), 0);
  // Reset returns the still-queued, empty Hdr[1] with 0 bytes recorded.
  EXPECT_EQ(WaveInReset(H), wrOk);
  ASSERT_EQ(Log.Calls.size(), 4u);
  EXPECT_EQ(Log.Calls[3].second, &Hdr[1]);
  EXPECT_EQ(Hdr[1].BytesRecorded, 0u);
  EXPECT_EQ(WaveInClose(H), wrOk);
}
