/*
 * Keeps and renders one sound engine's voices. NoteOn works a note out of the owner's instruments,
 * systems and master engine (NoteSound), then either bends the newest voice toward it
 * (GlideNewest) or appends a voice, dropping the oldest at index 0 when the list is full. Render
 * runs once per block: it counts a tick, advances each voice's envelope and the Repeat, Glide,
 * Shake and Echo effects (UpdateVoices), drops silent voices, and mixes the rest into Block.
 * SaveParams and LoadParams keep the parameters as one fixed byte area, with four 40-byte effect
 * blocks.
 */
#include "engine/SoundEngine.h"

#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/Collections.h"
#include "engine/EngineUnits.h"
#include "engine/Music.h"
#include "engine/SoundMix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tonaria {

namespace {

// The double nearest ln(1.059463094), the ratio of one semitone.
constexpr double SemitoneLog = 0.05776226470753258;

// A note whose system index names no system adds no offset to any of the 24 intervals.
const double NoOffsets[24] = {};

// The 40-byte effect layout: Enabled at 0, Reserved1 from 1, Delay at 20, PedalOnly at 24,
// HeldOnly at 25, Reserved2 from 26, then Rate, Depth and Amount at 28, 32 and 36.
void EncodeEffect(const TEffectBlock& B, uint8_t* P) {
  P[0] = B.Enabled;
  std::memcpy(P + 1, B.Reserved1, sizeof B.Reserved1);
  PutInt32(P + 20, B.Delay);
  P[24] = B.PedalOnly;
  P[25] = B.HeldOnly;
  std::memcpy(P + 26, B.Reserved2, sizeof B.Reserved2);
  PutInt32(P + 28, B.Rate);
  PutInt32(P + 32, B.Depth);
  PutInt32(P + 36, B.Amount);
}

// Reads the same offsets EncodeEffect writes.
void DecodeEffect(const uint8_t* P, TEffectBlock& B) {
  B.Enabled = P[0];
  std::memcpy(B.Reserved1, P + 1, sizeof B.Reserved1);
  B.Delay = GetInt32(P + 20);
  B.PedalOnly = P[24];
  B.HeldOnly = P[25];
  std::memcpy(B.Reserved2, P + 26, sizeof B.Reserved2);
  B.Rate = GetInt32(P + 28);
  B.Depth = GetInt32(P + 32);
  B.Amount = GetInt32(P + 36);
}

// Levels of a note from its loudness and balance sums, 128 being unity scale.
void NoteLevels(int32_t Scale, int32_t Sum, int32_t Bal, int32_t& Left, int32_t& Right) {
  // Balance moves level from left to right: Scale 128, Sum 100, Bal 20 gives Left 80 and Right
  // 120.
  Left = Div32(Mul32(Scale, Sub32(Sum, Bal)), 128);
  Right = Div32(Mul32(Scale, Add32(Sum, Bal)), 128);
}

// One envelope step of a released or decaying level.
int32_t DecayLevel(int32_t L, int32_t Divisor) {
  // Takes a fraction of the level each tick: L 1000 with Divisor 8 becomes 875.
  return Sub32(L, Div32(L, Divisor));
}

// A note voice's tick: its timed release, then the decay of a released or
// decaying level.
void AdvanceEnvelope(TVoice& V, int32_t TickCount) {
  // Duration counts down 10 per tick; a note started with Duration -1 (NoteOnSimple) or 0 is never
  // released by time.
  if (V.Duration > 0) {
    V.Duration -= 10;
    if (V.Duration < 1) V.Released = 1;
  }
  if (!V.Released && !V.DecayHeld) return;
  // A slow linear drop beside the proportional one: Decay 250 takes 1 off each level every third
  // tick (250 / 100 + 1).
  if (Mod32(TickCount, V.Decay / 100 + 1) == 0) {
    V.LevelL = Sub32(V.LevelL, 1);
    V.LevelR = Sub32(V.LevelR, 1);
  }
  // smFollowPedal turns the voice's current pedal value into its sustain mode.
  const int32_t S = V.SustainMode == smFollowPedal ? V.Pedal : V.SustainMode;
  // Damped released notes fade fastest; with Decay 40, a voice without a loop divides by 120, a
  // looping one by 40.
  const int32_t Divisor = (S == smDamp && V.Released) ? 8
                          : V.LoopMode == lmNone      ? Mul32(3, V.Decay)
                                                      : V.Decay;
  V.LevelL = DecayLevel(V.LevelL, Divisor);
  V.LevelR = DecayLevel(V.LevelR, Divisor);
}

// Counts an effect's tick for V, and whether the effect acts on V now.
bool EffectActs(const TEffectBlock& B, const TVoice& V, int32_t& Ticks) {
  // Ticks count only while the voice is held and, for a pedal-only effect, the pedal is down; the
  // effect acts once they pass Delay.
  if ((!B.PedalOnly || V.Pedal != 0) && !V.Released) Ticks = Add32(Ticks, 1);
  return (!B.HeldOnly || !V.Released) && Ticks > B.Delay;
}

// Adds Frames frames of V to the sums, turning at its loop; a voice whose
// position leaves its frames gets level 0 and adds nothing more.
void MixVoice(TVoice& V, int32_t Frames, int32_t* SumL, int32_t* SumR) {
  const TWaveChunk* C = V.Chunk;
  // A voice without sample data adds nothing and keeps its levels.
  if (!C || !C->Data) return;
  const int16_t* D = C->Data.get();
  // lmWhileHeld loops only until the voice is released or its instrument holds decay.
  const bool Looping =
      V.LoopMode == lmAlways || (V.LoopMode == lmWhileHeld && !V.Released && !V.DecayHeld);
  // Frames are read only within the data, whatever the loop points say.
  const int64_t End = Looping ? std::min(V.LoopEnd, C->Frames) : C->Frames;
  // Positions are fixed point: Pos >> PositionShift is the frame index, PositionOne one frame.
  int64_t Pos = V.Position;
  const int64_t Step = V.Step;
  const auto OutL = static_cast<uint32_t>(V.OutL), OutR = static_cast<uint32_t>(V.OutR);
  const TMixPath Path = ChooseMixPath(Step, End);
  int32_t F = 0;
  while (F < Frames) {
    int64_t Idx = Pos >> PositionShift;
    // A looping voice that passed the end starts again at LoopStart.
    if (Looping && Idx >= End) {
      Pos = static_cast<int64_t>(V.LoopStart) * PositionOne;
      Idx = V.LoopStart;
    }
    // A position outside the frames silences the voice.
    if (Idx < 0 || Idx >= End) {
      V.LevelL = 0;
      V.LevelR = 0;
      break;
    }
    // Frames left before the position reaches the end; most runs reach
    // the end of the block first, which needs no division to tell.
    const int64_t Left = End * PositionOne - Pos;
    // With Step = PositionOne and 100.5 frames of position left, a 480-frame run stops after
    // ceil(100.5) = 101 frames, where the loop or end check runs again.
    const int32_t Stop =
        Left > (Frames - F) * Step
            ? Frames
            : static_cast<int32_t>(std::min<int64_t>(Frames, F + (Left + Step - 1) / Step));
    const TMixRun R{.L = SumL + F,
                    .R = SumR + F,
                    .D = D,
                    .Frames = C->Frames,
                    .Pos = Pos,
                    .Step = Step,
                    .Count = Stop - F,
                    .OutL = OutL,
                    .OutR = OutR};
    // A faint tail is read through once more cheaply than it is mixed.
    Pos = RunAddsNothing(R) ? Pos + int64_t{R.Count} * Step : MixRun(Path, R);
    F = Stop;
  }
  // Clamped so a long run past the end cannot overflow the 32-bit position.
  V.Position = static_cast<int32_t>(std::min<int64_t>(Pos, INT32_MAX));
}

// The key of I's sample nearest to Note, the lower one of two as near; key 0
// when no key has a sample.
int32_t NearestSampledKey(const TInstrument& I, int32_t Note) {
  // Best starts at 127, so only a sampled key nearer than 127 is taken; the strict < keeps the
  // lower of two keys as near (note 60 with samples at 57 and 63 takes 57).
  int64_t Best = 127;
  int32_t K = 0;
  for (int32_t J = 0; J < KeyCount; ++J) {
    int64_t Dist = Abs64(Sub32(Note, J));
    if (I.HasData(J) && Dist < Best) {
      Best = Dist;
      K = J;
    }
  }
  return K;
}

} // namespace

// A note as NoteOn works it out before it takes a voice: its number, its
// sample, its levels and decay, and what its pitch is reckoned from.
struct TNoteSound {
  // The note number after every key and octave shift.
  int32_t Note = 0;
  int32_t SampledKey = 0;
  const TKeySample* Sample = nullptr;
  int32_t Left = 0, Right = 0;
  int32_t Decay = 0;
  int32_t Tonic = 0;
  const double* Offsets = nullptr;
  double Base = 0.0, Ratio = 0.0;

  // The step of this note played on the sample of Key.
  int32_t StepOn(int32_t Key) const {
    return Round32(NoteFrequency(Note, Key, Tonic, Offsets, Base) * Ratio);
  }
};

namespace {

// The note N asks for of instrument I, shifted by the owner's master key,
// octave and tune.
TNoteSound NoteSound(const TMusic& Owner, const TInstrument& I, const TNoteStart& N) {
  const TSoundEngine& M = Owner.Engine;
  TNoteSound S;
  // Key, octave and their shifts, then the master key and octave: Key 0, Octave 5 and master Key 2
  // give note 62.
  S.Note =
      Add32(Add32(Add32(N.Key, Mul32(12, N.Octave)), Add32(N.KeyShift, Mul32(12, N.OctaveShift))),
            Add32(M.Key, Mul32(12, M.Octave)));
  S.SampledKey = NearestSampledKey(I, S.Note);
  const TKeySample& KS = I.Samples[S.SampledKey];
  S.Sample = &KS;
  // Velocity, instrument and sample volume add into the loudness sum; the three pans into the
  // balance.
  NoteLevels(N.Scale, Add32(Add32(N.Velocity, I.Volume), KS.Volume),
             Add32(Add32(N.Pan, I.Pan), KS.Pan), S.Left, S.Right);
  S.Decay = Add32(I.Decay, N.ExtraDecay);
  // The tonic chooses which of the system's 24 offsets each note gets.
  S.Tonic = Add32(N.KeyShift, M.Key);
  const TSystem* Sys = Owner.Systems.Get(N.SystemIndex);
  S.Offsets = Sys ? Sys->Offsets : NoOffsets;
  // With no tuning, a note played on its own sampled key steps PositionOne scaled by Ratio.
  S.Base = Add32(Add32(PositionOne, KS.Tune), Add32(N.Tune, M.Tune));
  // A sample recorded at half the output rate gives Ratio 0.5; a zero SampleRate gives 0 rather
  // than dividing.
  S.Ratio = SampleRate ? static_cast<double>(KS.Chunk.Rate) / SampleRate : 0.0;
  return S;
}

} // namespace

double SemitonePower(double X, double Base) {
  // exp(X * ln ratio) is the ratio raised to X: X = 12 gives about twice Base.
  return Base * std::exp(X * SemitoneLog);
}

double NoteFrequency(int32_t Note, int32_t SampledKey, int32_t Tonic, const double Offsets[24],
                     double Base) {
  // C++ % keeps the sign, so a negative interval is brought into 0..23: note 58 on tonic 60 uses
  // offset 22.
  int32_t I = Sub32(Note, Tonic) % 24;
  if (I < 0) I += 24;
  // Semitones from the sampled key, plus the system's offset for this interval.
  double X = static_cast<double>(Sub32(Note, SampledKey)) + Offsets[I];
  return SemitonePower(X, Base);
}

void TSoundEngine::Init(TMusic* AOwner) {
  // Resets the parameters and empties the voice list; the effects get their starting settings.
  Owner = AOwner;
  VoiceCount = 0;
  ParamReserved1[0] = 1;
  Volume = 128;
  Pan = 0;
  Key = 0;
  Octave = 0;
  Tune = 0;
  Repeat.Set(0, 30, 0, 1, 750, 0, 0);
  Glide.Set(0, 0, 0, 1, 750, 50, -250);
  Shake.Set(0, 50, 0, 0, 300, 30, 0);
  Echo.Set(0, 0, 0, 0, 200, 50, 150);
}

// ParamReserved1 leads, Volume through Tune sit at 24..40, ParamReserved2 at 44; the effect blocks
// follow at ParamAreaSize, 40 bytes apart, and EffectReserved after the fourth at 160.
void TSoundEngine::SaveParams(TStream& Stream) const {
  uint8_t P[ParamAreaSize + EffectAreaSize];
  std::memcpy(P, ParamReserved1, sizeof ParamReserved1);
  PutInt32(P + 24, Volume);
  PutInt32(P + 28, Pan);
  PutInt32(P + 32, Key);
  PutInt32(P + 36, Octave);
  PutInt32(P + 40, Tune);
  std::memcpy(P + 44, ParamReserved2, sizeof ParamReserved2);
  uint8_t* E = P + ParamAreaSize;
  EncodeEffect(Repeat, E);
  EncodeEffect(Glide, E + 40);
  EncodeEffect(Shake, E + 80);
  EncodeEffect(Echo, E + 120);
  std::memcpy(E + 160, EffectReserved, sizeof EffectReserved);
  Stream.WriteBuffer(P, sizeof P);
}

void TSoundEngine::LoadParams(TStream& Stream) {
  uint8_t P[ParamAreaSize + EffectAreaSize];
  // The whole area is read before any field is set, and decoded at the offsets SaveParams writes.
  Stream.ReadBuffer(P, sizeof P);
  std::memcpy(ParamReserved1, P, sizeof ParamReserved1);
  Volume = GetInt32(P + 24);
  Pan = GetInt32(P + 28);
  Key = GetInt32(P + 32);
  Octave = GetInt32(P + 36);
  Tune = GetInt32(P + 40);
  std::memcpy(ParamReserved2, P + 44, sizeof ParamReserved2);
  const uint8_t* E = P + ParamAreaSize;
  DecodeEffect(E, Repeat);
  DecodeEffect(E + 40, Glide);
  DecodeEffect(E + 80, Shake);
  DecodeEffect(E + 120, Echo);
  std::memcpy(EffectReserved, E + 160, sizeof EffectReserved);
}

void TSoundEngine::CopyParams(const TSoundEngine& From) {
  // Copies only the stored parameters: the voices, Owner and TickCount stay.
  std::memcpy(ParamReserved1, From.ParamReserved1, sizeof ParamReserved1);
  Volume = From.Volume;
  Pan = From.Pan;
  Key = From.Key;
  Octave = From.Octave;
  Tune = From.Tune;
  std::memcpy(ParamReserved2, From.ParamReserved2, sizeof ParamReserved2);
  Repeat = From.Repeat;
  Glide = From.Glide;
  Shake = From.Shake;
  Echo = From.Echo;
  std::memcpy(EffectReserved, From.EffectReserved, sizeof EffectReserved);
}

// The first voice with Id, or -1.
int32_t TSoundEngine::IndexOfVoice(int32_t Id) const {
  for (int32_t I = 0; I < VoiceCount; ++I)
    if (Voices[I].Id == Id) return I;
  return -1;
}

void TSoundEngine::RemoveAt(int32_t Index) {
  // Later voices move down one place in order, so index 0 stays the oldest voice.
  std::memmove(&Voices[Index], &Voices[Index + 1],
               sizeof(TVoice) * static_cast<size_t>(VoiceCount - Index - 1));
  --VoiceCount;
}

void TSoundEngine::AddVoice(const TVoiceStart& S) {
  // A full list gives up its oldest voice for the new one.
  while (VoiceCount >= MaxVoices)
    RemoveAt(0);
  TVoice& V = Voices[VoiceCount];
  V = TVoice{};
  V.Id = S.Id;
  V.Kind = S.Kind;
  V.Note = S.Note;
  V.SampledKey = S.SampledKey;
  V.BaseStep = S.BaseStep;
  V.Duration = S.Duration;
  V.LevelL = V.StartL = S.LevelL;
  V.LevelR = V.StartR = S.LevelR;
  // Decay of at least 1 keeps AdvanceEnvelope's divisors above 0.
  V.Decay = S.Decay < 1 ? 1 : S.Decay;
  V.DecayHeld = S.DecayHeld;
  V.LoopMode = S.LoopMode;
  V.LoopStart = S.LoopStart;
  V.LoopEnd = S.LoopEnd;
  V.SustainMode = S.SustainMode;
  V.Pedal = S.Pedal;
  V.Chunk = S.Chunk;
  V.Effects = S.Effects;
  ++VoiceCount;
}

void TSoundEngine::NoteOn(const TNoteStart& N) {
  // Without an owner or an instrument at that index the note is not played.
  if (!Owner) return;
  const TInstrument* I = Owner->Instruments.Get(N.InstrumentIndex);
  if (!I) return;
  const TNoteSound S = NoteSound(*Owner, *I, N);
  if (GlideNewest(N, S)) return;
  const TKeySample& KS = *S.Sample;
  AddVoice({.Id = N.Id,
            .Kind = EventNoteOn,
            .Note = S.Note,
            .SampledKey = S.SampledKey,
            .BaseStep = S.StepOn(S.SampledKey),
            .Duration = N.Duration,
            .LevelL = S.Left,
            .LevelR = S.Right,
            .Decay = S.Decay,
            .DecayHeld = I->DecayHeld,
            .LoopMode = KS.LoopMode,
            .LoopStart = KS.LoopStart,
            .LoopEnd = KS.LoopEnd,
            .SustainMode = N.SustainMode,
            .Pedal = N.Pedal,
            .Chunk = &KS.Chunk,
            .Effects = N.Effects});
}

bool TSoundEngine::GlideNewest(const TNoteStart& N, const TNoteSound& S) {
  // Glide bends only the newest voice, and only when it is held if HeldOnly, the pedal down if
  // PedalOnly, within Depth / 4 semitones, and louder than the new note's Scale x Velocity / 128
  // less Amount + 250.
  if (!Glide.Enabled || VoiceCount <= 0) return false;
  TVoice& L = Voices[VoiceCount - 1];
  if ((Glide.HeldOnly && L.Released) || (Glide.PedalOnly && N.Pedal == 0) ||
      Abs64(Sub32(L.Note, S.Note)) > Div32(Glide.Depth, 4) ||
      Sub32(Div32(Mul32(N.Scale, N.Velocity), 128), Add32(Glide.Amount, 250)) >=
          Add32(L.LevelL, L.LevelR))
    return false;
  // The voice takes the new note's Id, so releasing the new note releases it.
  L.Id = N.Id;
  L.Released = 0;
  // The level rises by three times the decay, but never above the new note's own levels.
  const int32_t D = Mul32(3, S.Decay);
  L.LevelL = std::min(Add32(L.LevelL, D), S.Left);
  L.LevelR = std::min(Add32(L.LevelR, D), S.Right);
  L.Pedal = N.Pedal;
  // GlideStep starts from the old step and moves toward the new BaseStep by GlideDelta per tick:
  // Rate 1024 over a difference of 8192 moves 1024 a tick, arriving after 8 ticks.
  L.GlideStep = L.BaseStep;
  L.BaseStep = S.StepOn(L.SampledKey);
  L.GlideDelta = Div32(Mul32(Glide.Rate, Sub32(L.BaseStep, L.GlideStep)), 8192);
  return true;
}

void TSoundEngine::NoteOnSimple(int32_t Id, int32_t AKey, int32_t AOctave, int32_t Velocity,
                                int32_t InstrumentIndex, int32_t SystemIndex,
                                int32_t SustainPedal) {
  // Duration -1 never releases by time; Scale 128 is unity; the pedal value serves as sustain mode
  // and as pedal.
  NoteOn({.Id = Id,
          .Key = AKey,
          .Octave = AOctave,
          .Velocity = Velocity,
          .Duration = -1,
          .InstrumentIndex = InstrumentIndex,
          .SystemIndex = SystemIndex,
          .Scale = 128,
          .SustainMode = SustainPedal,
          .Pedal = SustainPedal});
}

void TSoundEngine::UpdateLastVoiceVolume(int32_t Velocity, int32_t InstrumentIndex, int32_t Scale,
                                         int32_t APan) {
  // Only the newest voice, and only while it is an unreleased note, gets new levels.
  if (VoiceCount <= 0 || !Owner) return;
  TVoice& N = Voices[VoiceCount - 1];
  if (N.Kind != EventNoteOn || N.Released) return;
  const TInstrument* I = Owner->Instruments.Get(InstrumentIndex);
  if (!I) return;
  // The mask keeps the index inside the 128 key samples.
  const TKeySample& KS = I->Samples[N.SampledKey & 127];
  NoteLevels(Scale, Add32(Add32(Velocity, I->Volume), KS.Volume),
             Add32(Add32(APan, I->Pan), KS.Pan), N.LevelL, N.LevelR);
}

void TSoundEngine::SetPedal(int32_t Value) {
  for (int32_t I = 0; I < VoiceCount; ++I)
    Voices[I].Pedal = Value;
}

void TSoundEngine::ReleaseVoice(int32_t Id) {
  int32_t I = 0;
  while (I < VoiceCount) {
    TVoice& V = Voices[I];
    if (V.Id == Id) {
      V.Released = 1;
      if (V.Kind == EventWave) {
        RemoveAt(I);
        continue;
      }
    }
    ++I;
  }
}

void TSoundEngine::ReleaseAll() {
  int32_t I = 0;
  while (I < VoiceCount) {
    Voices[I].Released = 1;
    if (Voices[I].Kind == EventWave) {
      RemoveAt(I);
      continue;
    }
    ++I;
  }
}

void TSoundEngine::RemoveVoice(int32_t Id) {
  int32_t I = IndexOfVoice(Id);
  if (I >= 0) RemoveAt(I);
}

void TSoundEngine::ClearVoices() {
  for (int32_t I = 0; I < VoiceCount; ++I) {
    // Marks each used slot before the count drops to 0.
    Voices[I].Released = 0;
    Voices[I].Position = INT32_MAX;
  }
  VoiceCount = 0;
}

void TSoundEngine::Render(int32_t Frames) {
  // The sums in MixVoices hold EngineBlockFrames frames, so no more are rendered.
  Frames = std::clamp<int32_t>(Frames, 0, EngineBlockFrames);
  TickCount = Add32(TickCount, 1);
  UpdateVoices();
  MixVoices(Frames);
}

void TSoundEngine::UpdateVoices() {
  // VoiceCount is read anew each round, so a voice struck by Repeat is
  // updated in the same tick.
  int32_t I = 0;
  while (I < VoiceCount) {
    TVoice* V = &Voices[I];
    // A negative position starts from the first frame.
    if (V->Position < 0) V->Position = 0;
    if (V->Kind == EventNoteOn) AdvanceEnvelope(*V, TickCount);
    // Step and outputs are worked anew each tick from the base values; only the effects' phases
    // carry over.
    V->Step = V->BaseStep;
    V->OutL = V->LevelL;
    V->OutR = V->LevelR;
    if (V->Effects) {
      // StrikeRepeat returns false when it dropped the voice at I.
      if (Repeat.Enabled && EffectActs(Repeat, *V, V->RepeatTicks) && !StrikeRepeat(I))
        continue; // the strike dropped this very voice; the next one is at I now
      V = &Voices[I];
      ModulateVoice(*V);
    }
    // A step of at least 1 keeps the position moving; negative outputs are held at 0.
    if (V->Step < 1) V->Step = 1;
    if (V->OutL < 0) V->OutL = 0;
    if (V->OutR < 0) V->OutR = 0;
    // A voice with both outputs 0 is removed; the next voice then sits at I.
    if (V->OutL == 0 && V->OutR == 0)
      RemoveAt(I);
    else
      ++I;
  }
}

bool TSoundEngine::StrikeRepeat(int32_t& Index) {
  TVoice& V = Voices[Index];
  // Strikes come every 5000 / Rate phases: Rate 750 strikes every 6th.
  V.RepeatPhase = Add32(V.RepeatPhase, 1);
  // A rate outside 1..5000 has no strike interval: it strikes nothing.
  if (Repeat.Rate < 1 || Repeat.Rate > 5000 || V.RepeatPhase % (5000 / Repeat.Rate) != 0)
    return true;
  // Each strike is louder by Amount percent of the phase and shifted in step by a sine of the
  // phase.
  const int32_t Lift = Div32(Mul32(V.RepeatPhase, Repeat.Amount), 100);
  const int32_t Pitch = Round32(std::sin(V.RepeatPhase / 50.0) *
                                static_cast<double>(Mul32(Sub32(Repeat.Depth, 1), 50)));
  // Taken before AddVoice, which drops index 0 of a full list.
  const bool Full = VoiceCount >= MaxVoices;
  // The new voice's values are taken before a full list drops its oldest.
  AddVoice({.Id = V.Id,
            .Kind = V.Kind,
            .Note = V.Note,
            .SampledKey = V.SampledKey,
            .BaseStep = Add32(V.BaseStep, Pitch),
            .Duration = V.Duration,
            .LevelL = Add32(V.StartL, Lift),
            .LevelR = Add32(V.StartR, Lift),
            .Decay = V.Decay,
            .DecayHeld = V.DecayHeld,
            .LoopMode = V.LoopMode,
            .LoopStart = V.LoopStart,
            .LoopEnd = V.LoopEnd,
            .SustainMode = V.SustainMode,
            .Pedal = V.Pedal,
            .Chunk = V.Chunk});
  if (!Full) return true;
  // The oldest voice made room and every voice moved down one place.
  if (Index == 0) return false;
  --Index;
  return true;
}

void TSoundEngine::ModulateVoice(TVoice& V) {
  if (Glide.Enabled && EffectActs(Glide, V, V.GlideTicks) && V.GlideStep != 0) {
    // The glide snaps to the target once within one delta; a GlideStep of 0 means no glide.
    if (Abs64(Sub32(V.GlideStep, V.Step)) < Abs64(V.GlideDelta))
      V.GlideStep = V.Step;
    else
      V.GlideStep = Add32(V.GlideStep, V.GlideDelta);
    V.Step = V.GlideStep;
  }
  if (Shake.Enabled && EffectActs(Shake, V, V.ShakeTicks)) {
    // Shake adds a sine swing of Depth and a drift of Amount x phase / 10000 to the step.
    V.ShakePhase = Add32(V.ShakePhase, Shake.Rate);
    V.Step = Add32(Add32(V.Step, Round32(Shake.Depth * std::sin(V.ShakePhase / 1000.0))),
                   Div32(Mul32(Shake.Amount, V.ShakePhase), 10000));
  }
  if (Echo.Enabled && EffectActs(Echo, V, V.EchoTicks)) {
    V.EchoPhase = Add32(V.EchoPhase, Echo.Rate);
    const double Sine = std::sin(V.EchoPhase / 1000.0);
    // Depth swings both outputs together; Amount swings them apart, left against right.
    const int32_t A = Round32(Echo.Depth * Sine);
    const int32_t B = Round32(Echo.Amount * Sine);
    V.OutL = Add32(V.OutL, Sub32(A, B));
    V.OutR = Add32(V.OutR, Add32(A, B));
  }
}

void TSoundEngine::MixVoices(int32_t Frames) {
  // One voice adds at most 2^31 / 768 in magnitude per frame, so the sum of
  // all voices fits in 32 bits and the sums need not be wider.
  static_assert(int64_t(MaxVoices) * (int64_t(1) << 31) / 768 <= INT32_MAX);
  if (VoiceCount == 0) {
    // SilentFrames counts the frames of Block already zeroed, so an idle engine clears Block only
    // when more frames are asked for.
    if (SilentFrames < Frames) {
      std::fill_n(Block, 2 * Frames, 0);
      SilentFrames = Frames;
    }
    return;
  }
  SilentFrames = 0;
  int32_t SumL[EngineBlockFrames], SumR[EngineBlockFrames];
  std::fill_n(SumL, Frames, 0);
  std::fill_n(SumR, Frames, 0);
  for (int32_t N = 0; N < VoiceCount; ++N)
    MixVoice(Voices[N], Frames, SumL, SumR);
  // The 32-bit sums become the engine's output Block.
  PutBlock(Block, SumL, SumR, Frames);
}

} // namespace tonaria
