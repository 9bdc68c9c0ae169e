#pragma once
// A reader of sound font files (RIFF "sfbk", version 2): the 16-bit sample
// pool, the sample headers, and the presets resolved through their
// instruments into regions, each a sample with the generators in force for
// it. Only what the template's generator needs is read: ranges, root key,
// tuning, sample modes and loop offsets, attenuation, pan and the volume
// envelope; modulators and the 24-bit extension are left aside.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonaria::sf2 {

struct ESoundFontError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sample types of a sample header.
constexpr uint16_t MonoSample = 1, RightSample = 2, LeftSample = 4;

struct TSampleHeader {
  std::string Name;
  uint32_t Start = 0, End = 0, LoopStart = 0, LoopEnd = 0; // in the pool
  uint32_t Rate = 0;
  uint8_t OriginalPitch = 60;
  int8_t PitchCorrection = 0; // cents
  uint16_t Link = 0, Type = MonoSample;
};

// Sample modes of a region.
constexpr int32_t NoLoop = 0, LoopAlways = 1, LoopThenEnd = 3;

// One sample of a preset with everything in force for it: the instrument
// zone's generators over its global zone's, with the preset zone's (and its
// global zone's) added where the format adds them.
struct TRegion {
  int32_t KeyLo = 0, KeyHi = 127, VelLo = 0, VelHi = 127;
  int32_t Sample = 0;           // index into TSoundFont::Samples
  int32_t RootKey = -1;         // overriding root key; -1: the sample's own
  int32_t CoarseTune = 0;       // semitones
  int32_t FineTune = 0;         // cents
  int32_t ScaleTuning = 100;    // cents a key
  int32_t SampleModes = NoLoop; // NoLoop, LoopAlways or LoopThenEnd
  // Offsets in sample points of start, end, loop start and loop end.
  int32_t StartOffset = 0, EndOffset = 0, LoopStartOffset = 0, LoopEndOffset = 0;
  int32_t Attenuation = 0; // centibels
  int32_t Pan = 0;         // -500 left .. 500 right
  // Volume envelope: times in timecents, the sustain as an attenuation in
  // centibels, and the key scaling of hold and decay (timecents a key).
  int32_t Delay = -12000, Attack = -12000, Hold = -12000, Decay = -12000, Sustain = 0,
          Release = -12000, KeyToHold = 0, KeyToDecay = 0;

  bool Covers(int32_t Key, int32_t Velocity) const {
    return KeyLo <= Key && Key <= KeyHi && VelLo <= Velocity && Velocity <= VelHi;
  }
};

struct TPreset {
  std::string Name;
  int32_t Bank = 0, Program = 0;
  std::vector<TRegion> Regions;
};

class TSoundFont {
public:
  // Reads the whole file; raises ESoundFontError when it is missing or not
  // a sound font this reader understands.
  explicit TSoundFont(const std::string& FileName);

  // The preset of a bank and program, or nullptr.
  const TPreset* Find(int32_t Bank, int32_t Program) const;
  // The pool point of a sample, 0 outside the pool.
  int16_t Point(int64_t Index) const {
    return Index >= 0 && Index < int64_t(Pool.size()) ? Pool[size_t(Index)] : int16_t(0);
  }

  std::vector<int16_t> Pool;
  std::vector<TSampleHeader> Samples;
  std::vector<TPreset> Presets;
};

// Seconds of a time in timecents.
double TimecentsToSeconds(int32_t Timecents);

} // namespace tonaria::sf2
