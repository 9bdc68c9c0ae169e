#pragma once
// The sounds of the default template, synthesized: additive partials with
// their own decays for the pitched instruments, noise bursts and pitch sweeps
// for the drums. Pure functions of their arguments (the noise is seeded per
// sound), so every build writes the same template.
#include <array>
#include <cstdint>
#include <vector>

namespace tonaria::synth {

// Frames per second of every synthesized sound. The engine steps through a
// sample at its own rate without interpolating, so a sample is clean only where
// its rate is at least the output rate; this is the highest one offered.
constexpr int32_t Rate = 48000;

struct TSound {
  std::vector<int16_t> Frames; // 16-bit stereo, left then right
  uint8_t LoopMode = 0;        // as a key sample's: 0 none, 1 while held, 2 always
  int32_t LoopStart = 0, LoopEnd = 0;
  int32_t Tune = 0; // 1/2048 of the frequency; corrects a loop's rounded pitch
  int32_t FrameCount() const { return int32_t(Frames.size() / 2); }
};

// Pitch of a key: 440 Hz at key 69, the engine's semitone ratio between keys.
double KeyFrequency(int Key);

// A struck string: inharmonic partials, each decaying at its own rate, with a
// hammer noise at the start; the decay is in the sample (no loop).
TSound Piano(int Key);
// A plucked bass string, shorter and darker than the piano.
TSound Bass(int Key);
// A sustained ensemble of two detuned saw-like voices per channel that fades
// in and then loops for ever (loop mode 2). The loop holds a whole number of
// cycles of every partial; Tune takes up the rounding of the fundamental.
TSound Pad(int Key);
// A metronome click: the accented one (bar) is higher and brighter.
TSound Click(bool Accent);
// The drum of a key of the usual drum-channel key map; no frames for a key
// without a drum.
TSound Drum(int Key);
// The keys that Drum() gives a sound, ascending.
std::vector<int> DrumKeys();

// Offsets of a music system from equal temperament, in semitones, for the
// distances 0..23 from the tonic, from the twelve pitches of a scale in cents
// above the tonic.
std::array<double, 24> TuningOffsets(const std::array<double, 12>& Cents);

} // namespace tonaria::synth
