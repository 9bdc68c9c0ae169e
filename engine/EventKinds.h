#pragma once
// The kinds and modes that stored fields and the engine's calls carry as
// numbers: live key events, stored track events and voices, the kinds of
// track and part, the transport states, the loop and sustain modes of a
// sound and the output mode. Each enum has the underlying type of the field
// that holds it, so every stored value (named or not) stays representable;
// switch on the enum type so that the compiler checks the cases.
#include <cstdint>

namespace tonaria {

enum TEventKind : int32_t {
  EventNoteOff = 1,
  EventNoteOn = 2,
  EventPedalUp = 11,
  EventPedalDown = 12,
  EventTranspose = 41,
  EventLevel = 53,
  EventWave = 101,
  EventPart = 201,
  EventChord = 202,
};

// Stored in 16 bits; a track of kind tkNone sounds nothing.
enum TTrackKind : uint16_t {
  tkNone = 0,
  tkMusic = 1,
  tkWave = 2,
  tkRhythm = 3,
};

// How a part plays its tracks: with the song, or as a section through a part
// queue. Stored in 8 bits.
enum TPartKind : uint8_t {
  pkSong = 0,
  pkSection = 1,
};

enum TMusicState : int32_t {
  msStopped = 0,
  msPlayPaused = 1,
  msRecordPaused = 2,
  msPlaying = 3,
  msRecording = 4,
};

// Where a key sample loops; stored in 8 bits, and any other value plays it
// once as lmNone does.
enum TLoopMode : uint8_t {
  lmNone = 0,
  lmWhileHeld = 1, // while the key is held and the sound does not decay held
  lmAlways = 2,
};

// How a released note ends; stored in 32 bits, and any value but these two
// lets it decay as smSustain does.
enum TSustainMode : int32_t {
  smFollowPedal = -1, // damped or sustained as the pedal is
  smDamp = 0,
  smSustain = 1,
};

// The order of the mixed frames; stored in 32 bits, and any value but these
// two gives omMono.
enum TOutputMode : int32_t {
  omStereo = 0,
  omSwapped = 1, // left and right exchanged
  omMono = 2,    // the mean of both on each side
};

} // namespace tonaria
