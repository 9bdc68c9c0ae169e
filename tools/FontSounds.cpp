#include "tools/FontSounds.h"

#include "engine/Instrument.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tonaria::sf2 {
namespace {

constexpr double Pi = 3.14159265358979323846;

// Where a region's points lie in the pool: its start, and the rest relative
// to that start.
struct TGeometry {
  int64_t Start = 0, Length = 0, LoopStart = 0, LoopEnd = 0;
  double Cents = 0; // pitch of the key against the sample's own
  uint32_t Rate = 0;
  bool Loops = false;
  // Whether two regions can share one chunk: all but where they start.
  bool Matches(const TGeometry& O) const {
    return Length == O.Length && LoopStart == O.LoopStart && LoopEnd == O.LoopEnd &&
           Cents == O.Cents && Rate == O.Rate && Loops == O.Loops;
  }
};

TGeometry GeometryOf(const TSoundFont& Font, const TRegion& R, int Key) {
  const TSampleHeader& S = Font.Samples[size_t(R.Sample)];
  TGeometry G;
  G.Start = int64_t(S.Start) + R.StartOffset;
  G.Length = std::max<int64_t>(0, int64_t(S.End) + R.EndOffset - G.Start);
  G.LoopStart = int64_t(S.LoopStart) + R.LoopStartOffset - G.Start;
  G.LoopEnd = int64_t(S.LoopEnd) + R.LoopEndOffset - G.Start;
  const int Root = R.RootKey >= 0 ? R.RootKey : S.OriginalPitch;
  G.Cents =
      double(Key - Root) * R.ScaleTuning + 100.0 * R.CoarseTune + R.FineTune + S.PitchCorrection;
  G.Rate = S.Rate;
  G.Loops = R.SampleModes != NoLoop && 0 <= G.LoopStart && G.LoopStart < G.LoopEnd &&
            G.LoopEnd <= G.Length;
  return G;
}

// Gains of a region's points into the left and right channel: its pan by
// the constant-power law, and its attenuation as players of the format
// apply it (four tenths of the stored centibels).
std::pair<double, double> ChannelGains(const TRegion& R, bool Centre) {
  const double Level = std::pow(10.0, -0.4 * R.Attenuation / 200.0);
  if (Centre) return {Level, Level};
  const double Angle = (std::clamp(R.Pan, -500, 500) + 500) / 1000.0 * Pi / 2;
  return {Level * std::cos(Angle), Level * std::sin(Angle)};
}

// The volume envelope's gain Seconds after the note's start: the attack's
// linear rise, the hold, then the decay's constant fall in decibels (100 dB
// over the decay time) down to the sustain level.
double EnvelopeGain(const TRegion& R, int Key, double Seconds, bool Whole) {
  const double Attack = TimecentsToSeconds(R.Attack);
  if (Seconds < Attack) return Seconds / Attack;
  if (!Whole) return 1.0;
  const double Hold = TimecentsToSeconds(R.Hold + R.KeyToHold * (60 - Key));
  const double Decay = TimecentsToSeconds(R.Decay + R.KeyToDecay * (60 - Key));
  const double Db = std::min(100.0 * std::max(0.0, Seconds - Attack - Hold) / Decay,
                             std::clamp(R.Sustain, 0, 1440) / 10.0);
  return std::pow(10.0, -Db / 20.0);
}

} // namespace

synth::TSound KeySound(const TSoundFont& Font, const TPreset& Preset, int Key, int Velocity,
                       const TKeySoundOptions& Options) {
  std::vector<const TRegion*> Regions;
  for (const TRegion& R : Preset.Regions)
    if (R.Covers(Key, Velocity)) Regions.push_back(&R);
  synth::TSound Out;
  if (Regions.empty()) return Out;
  // One chunk has one length and one loop: the regions that share the first
  // one's are mixed. A stereo pair whose halves differ is played from its
  // first half on both sides.
  const TGeometry G = GeometryOf(Font, *Regions.front(), Key);
  std::vector<const TRegion*> Mixed;
  for (const TRegion* R : Regions)
    if (GeometryOf(Font, *R, Key).Matches(G)) Mixed.push_back(R);
  const bool Centre = Mixed.size() == 1 && Regions.size() > 1;

  const double Exact = G.Rate * std::pow(2.0, G.Cents / 1200.0);
  if (!(Exact >= 1 && Exact <= 65535))
    throw ESoundFontError(Preset.Name + " key " + std::to_string(Key) +
                          ": its pitch needs a rate beyond 16 bits");
  Out.ChunkRate = int32_t(std::lround(Exact));
  Out.Tune = int32_t(std::lround(2048.0 * (Exact / Out.ChunkRate - 1.0)));

  const bool KeepLoop = Options.Loop && G.Loops;
  const int64_t Longest = int64_t(Options.MaxSeconds * Exact);
  int64_t Frames = std::min(G.Length, Longest);
  bool Fade = G.Length > Longest;
  double FadeSeconds = 0.25;
  if (KeepLoop) {
    Frames = G.LoopEnd;
    Fade = false;
    Out.LoopMode = 2;
    Out.LoopStart = int32_t(G.LoopStart);
    Out.LoopEnd = int32_t(G.LoopEnd);
  } else if (G.Loops) {
    Frames = Longest;
    Fade = true;
  }
  if (Frames >= MaxChunkFrames)
    throw ESoundFontError(Preset.Name + " key " + std::to_string(Key) + ": too long a sound");

  // An attack that runs into the loop would come back with every round.
  const bool Attack = Options.Envelope || !KeepLoop ||
                      TimecentsToSeconds(Regions.front()->Attack) * Exact <= double(G.LoopStart);
  std::vector<double> L(size_t(Frames), 0.0), R(size_t(Frames), 0.0);
  for (const TRegion* Reg : Mixed) {
    const auto [GainL, GainR] = ChannelGains(*Reg, Centre);
    const int64_t Start = GeometryOf(Font, *Reg, Key).Start;
    for (int64_t I = 0; I < Frames; ++I) {
      int64_t At = I;
      if (!KeepLoop && G.Loops && At >= G.LoopEnd)
        At = G.LoopStart + (At - G.LoopStart) % (G.LoopEnd - G.LoopStart);
      double V = Font.Point(Start + At) * Options.Gain;
      if (Attack) V *= EnvelopeGain(*Reg, Key, double(I) / Exact, Options.Envelope);
      L[size_t(I)] += V * GainL;
      R[size_t(I)] += V * GainR;
    }
  }
  // A one-shot ends where it falls below Options.Quiet for good: a voice
  // plays its chunk to the end, the inaudible rest included.
  if (!KeepLoop && Options.Quiet > 0) {
    int64_t Last = Frames;
    while (Last > 0 && std::abs(L[size_t(Last - 1)]) < Options.Quiet &&
           std::abs(R[size_t(Last - 1)]) < Options.Quiet)
      --Last;
    if (Last + int64_t(0.01 * Exact) < Frames) {
      Frames = Last + int64_t(0.01 * Exact);
      if (!Fade) FadeSeconds = 0.01;
      Fade = true;
    }
  }
  if (Fade) {
    const int64_t Fade = std::min<int64_t>(Frames, int64_t(FadeSeconds * Exact));
    for (int64_t I = 0; I < Fade; ++I) {
      const double W = double(I) / double(Fade);
      L[size_t(Frames - 1 - I)] *= W * W;
      R[size_t(Frames - 1 - I)] *= W * W;
    }
  }
  Out.Frames.resize(size_t(2 * Frames));
  for (int64_t I = 0; I < Frames; ++I) {
    Out.Frames[size_t(2 * I)] = int16_t(std::lround(std::clamp(L[size_t(I)], -32767.0, 32767.0)));
    Out.Frames[size_t(2 * I + 1)] =
        int16_t(std::lround(std::clamp(R[size_t(I)], -32767.0, 32767.0)));
  }
  return Out;
}

std::vector<int> ZoneKeys(const TPreset& Preset, int Velocity, int Lo, int Hi) {
  std::vector<std::pair<int, int>> Zones;
  for (const TRegion& R : Preset.Regions) {
    if (R.VelLo > Velocity || Velocity > R.VelHi) continue;
    std::pair<int, int> Z{std::max(R.KeyLo, Lo), std::min(R.KeyHi, Hi)};
    if (Z.first <= Z.second && std::find(Zones.begin(), Zones.end(), Z) == Zones.end())
      Zones.push_back(Z);
  }
  std::sort(Zones.begin(), Zones.end());
  std::vector<int> Keys;
  for (const auto& [ZLo, ZHi] : Zones)
    Keys.push_back((ZLo + ZHi) / 2);
  // Notes played on their own zone, with the engine's rule: the nearest
  // sampled key, the lower of two as near.
  auto Score = [&] {
    int Right = 0;
    for (int Note = Lo; Note <= Hi; ++Note) {
      size_t Best = 0;
      for (size_t I = 1; I < Keys.size(); ++I)
        if (std::abs(Note - Keys[I]) < std::abs(Note - Keys[Best])) Best = I;
      if (!Keys.empty() && Zones[Best].first <= Note && Note <= Zones[Best].second) ++Right;
    }
    return Right;
  };
  for (int Pass = 0; Pass < 3; ++Pass)
    for (size_t Z = 0; Z < Zones.size(); ++Z) {
      int BestKey = Keys[Z], BestScore = Score();
      for (int K = Zones[Z].first; K <= Zones[Z].second; ++K) {
        Keys[Z] = K;
        if (const int S = Score(); S > BestScore) BestKey = K, BestScore = S;
      }
      Keys[Z] = BestKey;
    }
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  return Keys;
}

int32_t EngineDecay(const TPreset& Preset, int Key, int Velocity, bool Release) {
  for (const TRegion& R : Preset.Regions) {
    if (!R.Covers(Key, Velocity)) continue;
    if (!Release && R.Sustain <= 0) return 0;
    const double Seconds =
        TimecentsToSeconds(Release ? R.Release : R.Decay + R.KeyToDecay * (60 - Key));
    const double Factor = std::pow(10.0, -100.0 / Seconds / 100.0 / 20.0); // a tick's
    return int32_t(std::clamp(std::lround(1.0 / (1.0 - Factor)), 1L, 65535L));
  }
  return 0;
}

} // namespace tonaria::sf2
