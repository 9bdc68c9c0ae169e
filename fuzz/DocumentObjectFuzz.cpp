// Reads arbitrary bytes as the body of an instrument, a music system or a
// collection of either, then plays what loaded: loaded loop points and
// formats reach the sound engine. Only the stream errors may leave a load,
// and a failed load must leave the document as it was.
#include "engine/Music.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tonaria;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static TMusic Music; // keeps one document across inputs, as a session would
  static TSoundEngine Engine;
  Engine.ClearVoices();
  Engine.Init(&Music);
  TMemoryStream S(std::string(reinterpret_cast<const char*>(Data) + 1, Size - 1));
  TInstrument Ins(&Music, 0);
  TSystem Sys(&Music, 0);
  TMusicObject* Target[] = {&Ins, &Sys, &Music.Instruments, &Music.Systems};
  TMusicObject* Obj = Target[Data[0] % 4];
  const int32_t Before = Music.Instruments.Count() + Music.Systems.Count();
  try {
    if (Data[0] & 0x80)
      Obj->MergeFromStream(S);
    else
      Obj->LoadFromStream(S);
  } catch (const EStreamError&) {
    if (Music.Instruments.Count() + Music.Systems.Count() != Before) std::abort();
  }
  if (Music.Instruments.Count() < 1 || Music.Systems.Count() < 1) std::abort();
  if (Music.Instruments.Count() > 64) {
    while (Music.Instruments.Count() > 1)
      Music.Instruments.Delete(1);
  }
  while (Music.Systems.Count() > 64)
    Music.Systems.Delete(1);

  // Play every key of what loaded; the instrument under test goes in slot 0
  // for the duration of the run.
  Engine.Glide.Enabled = Engine.Shake.Enabled = Engine.Echo.Enabled = 1;
  for (int32_t Round = 0; Round < 2; ++Round) {
    for (int32_t Key = 0; Key < 128; Key += 3) {
      Engine.NoteOn({.Id = Key,
                     .Key = Key,
                     .Velocity = 100,
                     .Duration = 40,
                     .InstrumentIndex = Round,
                     .SystemIndex = Round,
                     .Scale = 128,
                     .SustainMode = smSustain,
                     .Effects = 1});
      if (Data[0] % 4 == 0) {
        const TKeySample& K = Ins.Samples[Key];
        Engine.AddVoice({.Id = Key,
                         .Kind = EventNoteOn,
                         .Note = Key,
                         .SampledKey = Key,
                         .BaseStep = 2048,
                         .Duration = 40,
                         .LevelL = 100,
                         .LevelR = 100,
                         .Decay = 1,
                         .LoopMode = K.LoopMode,
                         .LoopStart = K.LoopStart,
                         .LoopEnd = K.LoopEnd,
                         .SustainMode = 1,
                         .Chunk = &K.Chunk,
                         .Effects = 1});
      }
    }
    for (int32_t T = 0; T < 8; ++T)
      Engine.Render(480);
  }
  Engine.ClearVoices();
  TMemoryStream Out;
  Obj->SaveToStream(Out);
  return 0;
}
