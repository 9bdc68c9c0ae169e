// Reads arbitrary bytes as a MIDI file and walks what came out, the way the
// import does. Only the reader's own errors may leave it.
#include "engine/MidiFile.h"

#include <cstddef>
#include <cstdint>

// Keeps the walk below from being optimised away.
volatile int64_t MidiFuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tonaria::TMidiFile M;
  tonaria::TMemoryStream S(std::string(reinterpret_cast<const char*>(Data), Size));
  try {
    M.ReadFromStream(S);
  } catch (const tonaria::EStreamError&) {
  }
  int64_t Sum = 0;
  for (int32_t T = 0; T < M.NumberOfTracks(); ++T) {
    tonaria::TMidiTrack* Track = M.GetTrack(T);
    for (int32_t I = 0; I < Track->EventCount(); ++I) {
      tonaria::PMidiEvent E = Track->GetEvent(I);
      // Ticks and Length may each be near the 32-bit limits.
      Sum += int64_t(E->Ticks) + E->Length + E->Status + int64_t(Track->EventText(I).size());
    }
  }
  M.SetOnMidiEvent([&Sum](tonaria::PMidiEvent E) { Sum += E->Data1; });
  M.PlayTo(1000);
  MidiFuzzSink = Sum;
  return 0;
}
