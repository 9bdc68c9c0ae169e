#pragma once
// The music document. It owns the master sound engine and the collections;
// every document object reaches the rest of the document through it.
#include "engine/Collections.h"
#include "engine/MusicObject.h"
#include "engine/SoundEngine.h"

#include <cstdint>
#include <string>

namespace tonaria {

class TMusic : public TMusicObject {
public:
  TMusic();
  ~TMusic() override;

  void Clear() override;
  std::string TypeName() const override { return "Music"; }

  // The master engine: its Volume and Pan are the gains of the mix, its Key,
  // Octave and Tune apply to every note, and it plays the metronome.
  TSoundEngine Engine;
  TInstruments Instruments;
  TSystems Systems;
  uint8_t Modified = 0;
};

} // namespace tonaria
