#pragma once
// Key samples taken from a sound font: the regions that sound a key at a
// velocity, mixed into the engine's 16-bit stereo frames. The frames are the
// font's own points, unresampled: a region is pitched to its key through the
// chunk's rate, so its loop keeps its exact length in frames.
#include "tools/SoundFont.h"
#include "tools/Synth.h"

#include <vector>

namespace tonaria::sf2 {

struct TKeySoundOptions {
  // Keep the region's loop (loop mode 2, the frames after the loop dropped);
  // otherwise a looping region is played on through its loop into a one-shot.
  bool Loop = false;
  // Apply the whole volume envelope up to its sustain (a one-shot sound whose
  // voice keeps its level); otherwise only the attack, ahead of any loop.
  bool Envelope = false;
  // Longest one-shot; a longer sound fades out over its last quarter second.
  double MaxSeconds = 6.0;
  // Linear gain on the font's points after the region's attenuation.
  double Gain = 1.0;
  // A one-shot is cut (with a short fade) after its last frame whose
  // sample, after the gain, reaches this; 0 keeps every frame.
  double Quiet = 0.0;
};

// The sound of Key at Velocity, to be played by the engine as the key sample
// of Key; no frames when no region of the preset sounds it. Raises
// ESoundFontError for a pitch that no chunk rate can hold.
synth::TSound KeySound(const TSoundFont& Font, const TPreset& Preset, int Key, int Velocity,
                       const TKeySoundOptions& Options);

// The keys Lo..Hi at which to sample the preset: one within each of its key
// zones at Velocity, placed so that the engine, which plays every note on the
// nearest sampled key, plays as many notes as it can on their own zone.
std::vector<int> ZoneKeys(const TPreset& Preset, int Velocity, int Lo, int Hi);

// The engine decay (a voice loses 1/Decay of its level every 10 ms) that
// follows the volume envelope's decay (or with Release its release) of Key
// at Velocity: 100 dB over the envelope's time. 0 when the envelope does
// not decay there.
int32_t EngineDecay(const TPreset& Preset, int Key, int Velocity, bool Release);

} // namespace tonaria::sf2
