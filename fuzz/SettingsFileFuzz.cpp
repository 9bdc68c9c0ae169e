// Reads arbitrary bytes as the settings file: the engine's section "Kernel"
// and the keys of section "Options", then one write. Whatever the file holds,
// the audio settings come out in their ranges, and either a value written
// reads back while the values that were there stay as they read, or the file
// could not be read whole, or could not take the write within its size
// limit, and stays byte for byte.
#include "engine/AudioSettings.h"
#include "fuzz/FuzzFiles.h"
#include "platform/IniFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace tonaria;

namespace {

struct TKernel {
  int32_t Wo, Wi, Bits, Channels, Rate, Buffers, Frames;
  bool operator==(const TKernel&) const = default;
};

TKernel LoadKernel(const std::string& File) {
  // The defaults before each read, so that one input does not lend its
  // values to the next.
  woDevice = wiDevice = -1;
  BitsPerSample = 16;
  Channels = 2;
  SampleRate = 44100;
  BufferCount = 8;
  LoadKernelSettings(File);
  return {woDevice, wiDevice, BitsPerSample, Channels, SampleRate, BufferCount, FramesPerBlock};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string File = FuzzFileName(".Ini");
  WriteFuzzFile(File, Data, Size);
  const TKernel Before = LoadKernel(File);
  if (Before.Rate < 100 || Before.Rate > 48000 || Before.Buffers < 1 ||
      Before.Buffers > MaxBufferCount || Before.Frames < 1 || Before.Frames > MaxFramesPerBlock)
    std::abort();
  std::string Mode;
  {
    TIniFile Ini(File);
    Ini.ReadInteger("Options", "Touch", 0);
    Mode = Ini.ReadString("Options", "Mode", "0");
    Ini.ReadInteger("Options", "Vibrate", 35);
    Ini.WriteInteger("Options", "Vibrate", 250);
  }
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  std::ifstream Written(File, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(Written), {}) == Input &&
      TIniFile(File).ReadInteger("Options", "Vibrate", 0) != 250) {
    // Left alone: every key read as its default, unless the file was read
    // and the write would have taken it past the size a start reads.
    const bool NearTheLimit = Size + 64 > (size_t{1} << 20);
    if (!NearTheLimit && !(Before == LoadKernel(FuzzFileName(".none")))) std::abort();
    std::remove(File.c_str());
    return 0;
  }
  TIniFile Again(File);
  if (Again.ReadInteger("Options", "Vibrate", 0) != 250) std::abort();
  if (Again.ReadString("Options", "Mode", "0") != Mode) std::abort();
  if (!(LoadKernel(File) == Before)) std::abort();
  std::remove(File.c_str());
  return 0;
}
