/*
 * Tests the wave device layer against its manual backend, which the fixture selects before each
 * test and leaves after it. Each test sets the devices or open failures the backend reports, then
 * drives the listing, open, header, write, record and close calls through a TWaveDevice. Opening
 * binds the device's callback, and a simulated play or failed open shows what reaches it.
 */
#include "engine/WaveDevice.h"
#include "routines/StringList.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tonaria;

namespace {

class WaveDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetWaveBackend(TWaveBackend::wbManual);
    ManualWaveSetOpenFailure("", "");
  }
  void TearDown() override {
    // Put back one manual output and one input device, then return to the SDL backend, so device
    // lists set by a test do not carry over.
    ManualWaveSetDevices({{"Manual output", 1}}, {{"Manual input", 1}});
    SetWaveBackend(TWaveBackend::wbSDL);
  }
};

// Records the first three callback arguments. The fourth is ignored by the tests.
struct TMessage {
  void* Extra;
  uint16_t Message;
  uint32_t Param1;
};

} // namespace

TEST_F(WaveDeviceTest, ListsDevicesByIdWithProductIds) {
  ManualWaveSetDevices({{"Speakers", 0x11}, {"Head\xC3\xA9phones", 0x22}}, {{"Line in", 5}});
  TWaveDevice D;
  TStringList L;
  // The stale entry must be gone afterwards (count 2, not 3), so listing replaces the list rather
  // than appending to it.
  L.Add("stale");
  ListWaveOutDevices(D, L);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L[0], "Speakers");
  EXPECT_EQ(L[1], "Head\xC3\xA9phones");
  ASSERT_NE(L.Object<uint16_t>(1), nullptr);
  EXPECT_EQ(*L.Object<uint16_t>(0), 0x11);
  EXPECT_EQ(*L.Object<uint16_t>(1), 0x22);
  ListWaveInDevices(D, L);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L[0], "Line in");
  // With no devices, the list comes back empty.
  ManualWaveSetDevices({}, {});
  ListWaveOutDevices(D, L);
  EXPECT_EQ(L.Count(), 0);
}

TEST_F(WaveDeviceTest, OpensWithTheFormatAndPassesMessagesThroughTheTrampoline) {
  std::vector<TMessage> Got;
  int Owner = 0;
  TWaveDevice D;
  auto Cb = [&](void* Extra, uint16_t Msg, uint32_t P1, uint32_t) {
    Got.push_back({Extra, Msg, P1});
  };
  // The expected format follows from the arguments: BlockAlign 4 = 2 channels × 16 bits / 8, and
  // AvgBytesPerSec 176400 = 44100 × 4.
  ASSERT_EQ(OpenWaveOut(D, 2, 44100, 16, -1, Cb, &Owner), wrOk);
  EXPECT_EQ(D.Format.FormatTag, 1);
  EXPECT_EQ(D.Format.Channels, 2);
  EXPECT_EQ(D.Format.SamplesPerSec, 44100u);
  EXPECT_EQ(D.Format.BlockAlign, 4);
  EXPECT_EQ(D.Format.AvgBytesPerSec, 176400u);
  EXPECT_EQ(D.Format.BitsPerSample, 16);
  EXPECT_EQ(D.Format.Size, 0);

  char Block[16] = {1, 2, 3};
  TWaveHeader H;
  H.Flags = 0xFF; // every other field is cleared by the prepare
  H.User = 77;
  ASSERT_EQ(PrepareWaveOutHeader(D, H, Block, sizeof Block, 0), wrOk);
  EXPECT_EQ(H.User, 0u);
  EXPECT_EQ(H.Flags, whdrPrepared);
  ASSERT_EQ(WriteWaveOut(D, H), wrOk);
  char Played[16];
  // Playing one written block fires the callback once with MM_WOM_DONE and &Owner as Extra, and
  // copies the block's bytes into Played.
  EXPECT_EQ(ManualWaveOutPlay(D.Handle, Played, sizeof Played), 1);
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Extra, &Owner);
  EXPECT_EQ(Got[0].Message, MM_WOM_DONE);
  EXPECT_EQ(Played[2], 3);
  EXPECT_EQ(UnprepareWaveOutHeader(D, H), wrOk);
  EXPECT_EQ(CloseWaveOut(D), wrOk);
}

TEST_F(WaveDeviceTest, AFailedOpenLeavesEveryLaterCallWithoutEffect) {
  ManualWaveSetOpenFailure("no sound card", "no microphone");
  TWaveDevice Out, In;
  int Calls = 0;
  auto Cb = [&](void*, uint16_t, uint32_t, uint32_t) { ++Calls; };
  // After a failed open, the handle stays 0, every later call returns wrInvalidHandle, and the
  // callback never runs.
  EXPECT_NE(OpenWaveOut(Out, 2, 10000, 16, -1, Cb, nullptr), wrOk);
  EXPECT_NE(OpenWaveIn(In, 2, 10000, 16, -1, Cb, nullptr), wrOk);
  EXPECT_EQ(Out.Handle, 0u);
  EXPECT_NE(WaveOutOpenError().find("no sound card"), std::string::npos);
  EXPECT_NE(WaveInOpenError().find("no microphone"), std::string::npos);
  char Block[8];
  TWaveHeader H;
  EXPECT_EQ(PrepareWaveOutHeader(Out, H, Block, 8, 0), wrInvalidHandle);
  EXPECT_EQ(WriteWaveOut(Out, H), wrInvalidHandle);
  EXPECT_EQ(StartWaveIn(In), wrInvalidHandle);
  EXPECT_EQ(AddWaveInBuffer(In, H), wrInvalidHandle);
  EXPECT_EQ(StopWaveIn(In), wrInvalidHandle);
  EXPECT_EQ(CloseWaveOut(Out), wrInvalidHandle);
  EXPECT_EQ(CloseWaveIn(In), wrInvalidHandle);
  EXPECT_EQ(Calls, 0);
}
