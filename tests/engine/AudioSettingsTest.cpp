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
  EXPECT_EQ(FramesPerBlock, 100);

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

TEST(AudioSettings, StoredValuesAreCutToWidthAndKeptWithinTheAudioLoop) {
  struct TCase {
    int Rate, Count, Bits;
    uint16_t WantRate;
    int32_t WantCount, WantFrames;
    uint8_t WantBits;
  };
  const TCase Cases[] = {
      {44000, 6, 16, 44000, 6, 440, 16},    {48000, 24, 8, 48000, 24, 480, 8},
      {3000, 1, 16, 3000, 1, 30, 16},       {70000, 6, 16, 4464, 6, 44, 16}, // 16-bit cut
      {60000, 30, 272, 48000, 24, 480, 16},                                  // clamped; 8-bit cut
      {50, 0, 16, 100, 1, 1, 16},           {0, -5, 16, 100, 1, 1, 16},
  };
  for (const auto& C : Cases) {
    TSavedSettings Keep;
    TTempFolder T;
    std::string Ini = T.Path("app.Ini");
    {
      TIniFile F(Ini);
      F.WriteInteger("Kernel", "SampleRate", C.Rate);
      F.WriteInteger("Kernel", "BufferCount", C.Count);
      F.WriteInteger("Kernel", "BitsPerSample", C.Bits);
    }
    LoadKernelSettings(Ini);
    EXPECT_EQ(SampleRate, C.WantRate) << C.Rate;
    EXPECT_EQ(BufferCount, C.WantCount) << C.Count;
    EXPECT_EQ(FramesPerBlock, C.WantFrames) << C.Rate;
    EXPECT_EQ(BitsPerSample, C.WantBits) << C.Bits;
  }
}

TEST(AudioSettings, SineSampleFrames) {
  BuildSineSample();
  const std::pair<int, int16_t> Frames[] = {{0, 0}, {1, 66}, {785, 32767}, {15750, 2752}};
  for (auto [I, V] : Frames) {
    EXPECT_EQ(SineSample[2 * I], V) << I;
    EXPECT_EQ(SineSample[2 * I + 1], V) << I;
  }
}

TEST(AudioSettings, AChosenDeviceIsFoundAgainAtTheNextStart) {
  TSavedSettings Keep;
  TTempFolder T;
  const std::string Saved = ProgramFileName;
  ProgramFileName = NativeToDevice(T.Path("tonaria.exe"));
  MusicUnitInit();
  woDevice = 2; // the options window's choice
  MusicUnitDone();
  EXPECT_TRUE(FileExists(NativeToDevice(T.Path("tonaria.Ini"))));
  woDevice = -1;
  MusicUnitInit();
  EXPECT_EQ(woDevice, 2);
  ProgramFileName = Saved;
}
