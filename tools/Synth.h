#pragma once
// The synthesized sounds of the default template: the metronome's clicks,
// pure functions of their arguments, so that every build writes the same
// template; and the tunings of the shipped music systems.
#include <array>
#include <cstdint>
#include <vector>

namespace tonaria::synth {

// Frames per second of the synthesized clicks. The engine steps through a
// sample at its own rate without interpolating, so a sample is clean only where
// its rate is at least the output rate; this is the highest one offered.
constexpr int32_t Rate = 48000;

// A key sample's sound: its frames and how the engine plays them.
struct TSound {
  std::vector<int16_t> Frames; // 16-bit stereo, left then right
  uint8_t LoopMode = 0;        // as a key sample's: 0 none, 1 while held, 2 always
  int32_t LoopStart = 0, LoopEnd = 0;
  int32_t Tune = 0;         // 1/2048 of the frequency; corrects a rounded pitch
  int32_t ChunkRate = Rate; // frames a second at the sampled key's own pitch
  int32_t FrameCount() const { return int32_t(Frames.size() / 2); }
};

// A metronome click: the accented one (bar) is higher and brighter.
TSound Click(bool Accent);

// Offsets of a music system from equal temperament, in semitones, for the
// distances 0..23 from the tonic, from the twelve pitches of a scale in cents
// above the tonic.
std::array<double, 24> TuningOffsets(const std::array<double, 12>& Cents);

} // namespace tonaria::synth
