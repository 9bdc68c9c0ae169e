#pragma once
// The sound engine: up to 128 voices playing sampled sounds, their envelopes
// and the four effects, mixed once per 10-ms tick into a 16-bit stereo block.
// Every track embeds one, and the document one more (the master parameters
// and the metronome).
//
// The engine does not lock: the document's engine lock serialises it. The
// audio thread calls Render (and, through the sequencer, the note operations)
// holding that lock; the user-interface thread takes it for live keys,
// transport and edits. Voices refer to chunks they do not own: free a chunk
// only after removing its voices (ClearVoices).
#include "engine/EventKinds.h"
#include "engine/Instrument.h"

#include <cstdint>

namespace tonaria {

class TMusic;
struct TNoteSound;

constexpr int32_t MaxVoices = 128;
constexpr int32_t EngineBlockFrames = 480;
constexpr int32_t ParamAreaSize = 1792;
constexpr int32_t EffectAreaSize = 320;
constexpr int32_t EffectBlockSize = 40;

// One effect, as it lies in the stored effect area (40 bytes).
struct TEffectBlock {
  uint8_t Enabled = 0;
  uint8_t Reserved1[19] = {};
  int32_t Delay = 0;
  uint8_t PedalOnly = 0;
  uint8_t HeldOnly = 0;
  uint8_t Reserved2[2] = {};
  int32_t Rate = 0;
  int32_t Depth = 0;
  int32_t Amount = 0;

  // The settings that the engine's defaults and the tracks window's effect
  // switches write together; the reserved bytes stay as they were.
  void Set(uint8_t AEnabled, int32_t ADelay, uint8_t APedalOnly, uint8_t AHeldOnly, int32_t ARate,
           int32_t ADepth, int32_t AAmount) {
    Enabled = AEnabled;
    Delay = ADelay;
    PedalOnly = APedalOnly;
    HeldOnly = AHeldOnly;
    Rate = ARate;
    Depth = ADepth;
    Amount = AAmount;
  }
};

struct TVoice {
  int32_t Id = 0;
  int32_t Kind = 0; // EventNoteOn: a note with an envelope; EventWave: recorded audio
  int32_t Note = 0;
  int32_t SampledKey = 0;
  int32_t BaseStep = 0; // source frames per output frame, in 1/2048 frame
  int32_t Step = 0;
  int32_t Duration = 0; // ms until the voice releases itself; below 1: never
  int32_t LevelL = 0, LevelR = 0;
  int32_t StartL = 0, StartR = 0;
  int32_t OutL = 0, OutR = 0;
  int32_t RepeatTicks = 0, RepeatPhase = 0;
  int32_t GlideTicks = 0, GlideStep = 0, GlideDelta = 0;
  int32_t ShakeTicks = 0, ShakePhase = 0;
  int32_t EchoTicks = 0, EchoPhase = 0;
  int32_t Decay = 1;
  uint8_t DecayHeld = 0;
  uint8_t LoopMode = 0; // a TLoopMode
  int32_t LoopStart = 0, LoopEnd = 0;
  int32_t SustainMode = 0; // a TSustainMode
  int32_t Pedal = 0;
  const TWaveChunk* Chunk = nullptr;
  uint8_t Released = 0;
  int32_t Position = 0; // frame * 2048 + fraction
  uint8_t Effects = 0;
};

// What a new voice starts with (AddVoice); a field left out is 0.
struct TVoiceStart {
  int32_t Id = 0;
  int32_t Kind = 0;
  int32_t Note = 0;
  int32_t SampledKey = 0;
  int32_t BaseStep = 0;
  int32_t Duration = 0;
  int32_t LevelL = 0, LevelR = 0; // also the voice's StartL and StartR
  int32_t Decay = 0;              // below 1 becomes 1
  uint8_t DecayHeld = 0;
  uint8_t LoopMode = 0;
  int32_t LoopStart = 0, LoopEnd = 0;
  int32_t SustainMode = 0;
  int32_t Pedal = 0;
  const TWaveChunk* Chunk = nullptr;
  uint8_t Effects = 0;
};

// What a note starts with (NoteOn): the key played, the track's settings and
// the sound's own; a field left out is 0.
struct TNoteStart {
  int32_t Id = 0;
  int32_t Key = 0;
  int32_t Octave = 0;
  int32_t Velocity = 0;
  int32_t Duration = 0; // ms until the note releases itself; below 1: never
  int32_t InstrumentIndex = 0;
  int32_t SystemIndex = 0;
  int32_t Scale = 0; // the loudness scale, 128 unity
  int32_t Pan = 0;
  int32_t KeyShift = 0, OctaveShift = 0;
  int32_t Tune = 0;
  int32_t SustainMode = 0; // a TSustainMode
  int32_t Pedal = 0;
  int32_t ExtraDecay = 0; // added to the instrument's decay
  uint8_t Effects = 0;
};

struct TSoundEngine {
  TMusic* Owner = nullptr;
  int32_t VoiceCount = 0;
  TVoice Voices[MaxVoices];
  int16_t Block[EngineBlockFrames * 2] = {}; // left, right
  // The frames at the start of Block known to be silence: a silent engine
  // need not clear them again every block.
  int32_t SilentFrames = EngineBlockFrames;

  // The parameter area (1792 bytes stored): reserved bytes 0..23, the five
  // parameters at 24..43, reserved bytes 44..1791.
  uint8_t ParamReserved1[24] = {};
  int32_t Volume = 0;
  int32_t Pan = 0;
  int32_t Key = 0;
  int32_t Octave = 0;
  int32_t Tune = 0;
  uint8_t ParamReserved2[ParamAreaSize - 44] = {};

  // The effect area (320 bytes stored): the four blocks, then 160 reserved.
  TEffectBlock Repeat, Glide, Shake, Echo;
  uint8_t EffectReserved[EffectAreaSize - 4 * EffectBlockSize] = {};

  int32_t TickCount = 0;

  // Defaults of the parameters and effects; voices, block and reserved
  // bytes stay. User-interface thread, devices closed or under the lock.
  void Init(TMusic* AOwner);
  // The two stored areas, 2112 bytes. LoadParams reads both before it
  // changes either, and raises EReadError on a short stream.
  void SaveParams(TStream& Stream) const;
  void LoadParams(TStream& Stream);
  // What LoadParams of From's saved areas would give.
  void CopyParams(const TSoundEngine& From);

  // The operations below: audio thread, or user-interface thread under the
  // document's engine lock.
  int32_t IndexOfVoice(int32_t Id) const;
  bool HasVoice(int32_t Id) const { return IndexOfVoice(Id) != -1; }
  void AddVoice(const TVoiceStart& Start);
  void NoteOn(const TNoteStart& Start);
  void NoteOnSimple(int32_t Id, int32_t Key, int32_t Octave, int32_t Velocity,
                    int32_t InstrumentIndex, int32_t SystemIndex, int32_t SustainPedal);
  void UpdateLastVoiceVolume(int32_t Velocity, int32_t InstrumentIndex, int32_t Scale, int32_t Pan);
  void SetPedal(int32_t Value);
  void ReleaseVoice(int32_t Id);
  void ReleaseAll();
  void RemoveVoice(int32_t Id);
  // Removes every voice for which Match(const TVoice&) holds; the others keep
  // their order.
  template <class TMatch> void RemoveVoicesIf(TMatch&& Match) {
    int32_t Kept = 0;
    for (int32_t I = 0; I < VoiceCount; ++I) {
      if (Match(static_cast<const TVoice&>(Voices[I]))) continue;
      if (Kept != I) Voices[Kept] = Voices[I];
      ++Kept;
    }
    VoiceCount = Kept;
  }
  void ClearVoices();
  // One tick: envelopes, effects, removal of silent voices, and the first
  // Frames frames of Block (Frames is taken within 0..480). Allocates nothing.
  void Render(int32_t Frames);

private:
  void RemoveAt(int32_t Index);
  // The Glide effect's take-over of the newest voice by note N: whether it
  // took the voice over, so that N needs no voice of its own.
  bool GlideNewest(const TNoteStart& N, const TNoteSound& S);
  // The steps of Render: envelopes, effects and the removal of silent
  // voices; then the voices' frames into Block.
  void UpdateVoices();
  // A Repeat tick of the voice at Index, which may strike a copy of it.
  // False when the strike dropped that very voice to make room; when it
  // dropped an older one, Index follows the voice down.
  bool StrikeRepeat(int32_t& Index);
  // Glide, Shake and Echo.
  void ModulateVoice(TVoice& V);
  void MixVoices(int32_t Frames);
};

// Pitch of Note played on SampledKey, in the unit of Base; Offsets detune by
// the distance from Tonic modulo 24.
double NoteFrequency(int32_t Note, int32_t SampledKey, int32_t Tonic, const double Offsets[24],
                     double Base);
// Base * 1.059463094 ^ X.
double SemitonePower(double X, double Base);

} // namespace tonaria
