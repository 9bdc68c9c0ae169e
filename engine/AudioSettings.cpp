#include "engine/AudioSettings.h"

#include "platform/IniFiles.h"
#include "routines/NumberRoutines.h"
#include "routines/PathRoutines.h"

#include <chrono>
#include <cmath>

namespace tonaria {

int32_t woDevice = -1;
int32_t wiDevice = -1;
uint8_t BitsPerSample = 16;
uint8_t Channels = 2;
uint16_t SampleRate = 10000;
int32_t BufferCount = 6;
int32_t FramesPerBlock = 100;

int16_t SineSample[SineSampleFrames * 2];
std::mt19937 MusicRandom;

namespace {
const char* const Kernel = "Kernel";
// Built while the program loads, so that documents made before MusicUnitInit
// (tools, tests) find the sine as well and the start-up need not build it again.
const bool SineBuilt = (BuildSineSample(), true);
} // namespace

int32_t RandomInt(int32_t Range) {
  if (Range < 1) return 0;
  return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(0, Range - 1)(MusicRandom));
}

std::string KernelSettingsFileName() {
  return PathChangeExt(ProgramFileName, ".Ini", psDevice);
}

void LoadKernelSettings(const std::string& IniFileName) {
  TIniFile Ini(IniFileName);
  woDevice = Ini.ReadInteger(Kernel, "woDevice", woDevice);
  wiDevice = Ini.ReadInteger(Kernel, "wiDevice", wiDevice);
  // The audio loop holds at most 480 frames a block and 24 blocks a device;
  // a rate below 100 would make blocks of no frames at all. Clamped as read,
  // before it is narrowed: 70000 is too fast, not 4464.
  SampleRate = static_cast<uint16_t>(
      VarClamp(Ini.ReadInteger(Kernel, "SampleRate", SampleRate), 100, 48000));
  BufferCount = VarClamp(Ini.ReadInteger(Kernel, "BufferCount", BufferCount), 1, MaxBufferCount);
  // Every block is 16-bit stereo: a device opened in another format, a
  // recorded chunk or an exported header saying another would not describe
  // the frames that go with it.
  BitsPerSample = 16;
  Channels = 2;
  FramesPerBlock = SampleRate / 100;
}

void SaveKernelSettings(const std::string& IniFileName) {
  TIniFile Ini(IniFileName);
  Ini.WriteInteger(Kernel, "woDevice", woDevice);
  Ini.WriteInteger(Kernel, "wiDevice", wiDevice);
  Ini.WriteInteger(Kernel, "BitsPerSample", BitsPerSample);
  Ini.WriteInteger(Kernel, "Channels", Channels);
  Ini.WriteInteger(Kernel, "SampleRate", SampleRate);
  Ini.WriteInteger(Kernel, "BufferCount", BufferCount);
}

void BuildSineSample() {
  for (int32_t I = 0; I < SineSampleFrames; ++I) {
    auto V = static_cast<int16_t>(std::nearbyint(std::sin(I / 500.0) * 32767.0));
    SineSample[2 * I] = V;
    SineSample[2 * I + 1] = V;
  }
}

void MusicUnitInit() {
  LoadKernelSettings(KernelSettingsFileName());
  MusicRandom.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
}

void MusicUnitDone() {
  SaveKernelSettings(KernelSettingsFileName());
}

} // namespace tonaria
