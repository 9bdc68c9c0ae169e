#pragma once
// The music document. It owns the master sound engine and the collections;
// every document object reaches the rest of the document through it.
#include "engine/Collections.h"
#include "engine/MusicObject.h"
#include "engine/SoundEngine.h"
#include "engine/Tracks.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

namespace tonaria {

// The transport state changed: Sender is the document (transport) or its
// tracks collection (end of the song, Clear), State the new state. The
// sequencer fires it on the audio thread with the engine lock held; a handler
// that touches windows hands the call over to the user-interface thread.
using TMusicStateEvent = std::function<void(TMusicObject* Sender, int32_t State)>;

class TMusic : public TMusicObject {
public:
  TMusic();
  ~TMusic() override;

  void Clear() override;
  std::string TypeName() const override { return "Music"; }

  // Song units per millisecond, in hundredths: 100 plays 240 quarter notes a minute.
  int32_t Tempo = 100;
  // The master engine: its Volume and Pan are the gains of the mix, its Key,
  // Octave and Tune apply to every note, and it plays the metronome.
  TSoundEngine Engine;
  TInstruments Instruments;
  TSystems Systems;
  TTracks Tracks;
  uint8_t MetronomeLong = 0;  // a click every bar (1000 units)
  uint8_t MetronomeShort = 0; // a click every beat (250 units)
  uint8_t Modified = 0;
  int32_t State = msStopped;
  // Notes held on armed tracks that accept them, bit (note and 255).
  std::bitset<256> PressedKeys;
  TMusicStateEvent OnStateChange;
  // Milliseconds of audio rendered: +10 per output block.
  int64_t Clock = 0;
};

} // namespace tonaria
