/*
 * Checks how the kernel's audio settings pass through an ini file: a missing file gives defaults
 * and a save writes the current globals, stored values are pulled into the range the audio loop
 * handles, the built sine sample has known frames, and a chosen output device survives a shutdown
 * and restart. Tests that change the shared settings globals hold a TSavedSettings, whose
 * destructor puts them back. Files go to a temporary folder, and ProgramFileName is pointed there
 * for the start-up test.
 */
#include "engine/AudioSettings.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "routines/PathRoutines.h"

#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// Snapshot of the seven settings globals taken at construction; the destructor writes each one
// back at scope exit, so one test or case cannot leak its values into the next.
struct TSavedSettings {
  TSavedSettings()
      : Wo(woDevice), Wi(wiDevice), Bits(BitsPerSample), Ch(Channels), Rate(SampleRate),
        Count(BufferCount), Frames(FramesPerBlock) {}
  ~TSavedSettings() {
    woDevice = Wo;
    wiDevice = Wi;
    BitsPerSample = Bits;
    Channels = Ch;
    SampleRate = Rate;
    BufferCount = Count;
    FramesPerBlock = Frames;
  }
  int32_t Wo, Wi;
  uint8_t Bits, Ch;
  uint16_t Rate;
  int32_t Count, Frames;
};

} // namespace

TEST(AudioSettings, MissingFileGivesDefaultsAndShutDownWritesThem) {
  TSavedSettings Keep;
  TTempFolder T;
  std::string Ini = T.Path("app.Ini");
  LoadKernelSettings(Ini);
  EXPECT_EQ(woDevice, -1);
  EXPECT_EQ(wiDevice, -1);
  EXPECT_EQ(BitsPerSample, 16);
  EXPECT_EQ(Channels, 2);
  EXPECT_EQ(SampleRate, 10000);
  EXPECT_EQ(BufferCount, 6);
  // FramesPerBlock follows SampleRate as one hundredth of it: 10000 Hz gives 100 frames.
  EXPECT_EQ(FramesPerBlock, 100);

  // Set away from its default so the file shows that a save writes the current globals rather than
  // the defaults.
  woDevice = 3; // as the options window would
  SaveKernelSettings(Ini);
  TIniFile F(Ini);
  EXPECT_EQ(F.ReadInteger("Kernel", "woDevice", 0), 3);
  EXPECT_EQ(F.ReadInteger("Kernel", "wiDevice", 0), -1);
  EXPECT_EQ(F.ReadInteger("Kernel", "BitsPerSample", 0), 16);
  EXPECT_EQ(F.ReadInteger("Kernel", "Channels", 0), 2);
  EXPECT_EQ(F.ReadInteger("Kernel", "SampleRate", 0), 10000);
  EXPECT_EQ(F.ReadInteger("Kernel", "BufferCount", 0), 6);
}

TEST(AudioSettings, StoredValuesAreKeptWithinTheAudioLoop) {
  // The engine renders and records 16-bit stereo only: any other format in
  // the file is taken as 16 bits and 2 channels. A rate is clamped as read,
  // before it is narrowed to its 16 bits.
  struct TCase {
    int Rate, Count, Bits, Channels;
    uint16_t WantRate;
    int32_t WantCount, WantFrames;
  };
  // The count is kept within 1..24 and the rate within 100..48000: 30 buffers give 24, while 0 or
  // -5 give 1. Frames are then the rate over 100, so 100 Hz gives 1.
  const TCase Cases[] = {
      {44000, 6, 16, 2, 44000, 6, 440},
      {48000, 24, 8, 1, 48000, 24, 480},
      {3000, 1, 16, 6, 3000, 1, 30},
      {70000, 6, 24, 2, 48000, 6, 480}, // 4464 in its low 16 bits
      {65536 + 44000, 6, 16, 2, 48000, 6, 480},
      {-60000, 6, 16, 2, 100, 6, 1},         // 5536 in its low 16 bits
      {60000, 30, 272, 258, 48000, 24, 480}, // clamped
      {50, 0, 0, 0, 100, 1, 1},
      {0, -5, -16, -2, 100, 1, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Rate << " " << C.Bits << " " << C.Channels);
    TSavedSettings Keep;
    TTempFolder T;
    std::string Ini = T.Path("app.Ini");
    {
      TIniFile F(Ini);
      F.WriteInteger("Kernel", "SampleRate", C.Rate);
      F.WriteInteger("Kernel", "BufferCount", C.Count);
      F.WriteInteger("Kernel", "BitsPerSample", C.Bits);
      F.WriteInteger("Kernel", "Channels", C.Channels);
    }
    LoadKernelSettings(Ini);
    EXPECT_EQ(SampleRate, C.WantRate);
    EXPECT_EQ(BufferCount, C.WantCount);
    EXPECT_EQ(FramesPerBlock, C.WantFrames);
    EXPECT_EQ(BitsPerSample, 16);
    EXPECT_EQ(Channels, 2);
  }
}

TEST(AudioSettings, SineSampleFrames) {
  BuildSineSample();
  // Both channels of each listed frame hold the same value.
  const std::pair<int, int16_t> Frames[] = {{0, 0}, {1, 66}, {785, 32767}, {15750, 2752}};
  for (auto [I, V] : Frames) {
    EXPECT_EQ(SineSample[2 * I], V) << I;
    EXPECT_EQ(SineSample[2 * I + 1], V) << I;
  }
}

TEST(AudioSettings, AChosenDeviceIsFoundAgainAtTheNextStart) {
  TSavedSettings Keep;
  TTempFolder T;
  // ProgramFileName decides where start-up and shutdown look for tonaria.Ini. TSavedSettings does
  // not cover it, so it is restored by hand at the end.
  const std::string Saved = ProgramFileName;
  ProgramFileName = NativeToDevice(T.Path("tonaria.exe"));
  MusicUnitInit();
  woDevice = 2; // the options window's choice
  MusicUnitDone();
  EXPECT_TRUE(FileExists(NativeToDevice(T.Path("tonaria.Ini"))));
  // Cleared so that a 2 after the next MusicUnitInit can only have come from the file.
  woDevice = -1;
  MusicUnitInit();
  EXPECT_EQ(woDevice, 2);
  ProgramFileName = Saved;
}
