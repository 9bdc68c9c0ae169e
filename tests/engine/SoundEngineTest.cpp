#include "engine/SoundEngine.h"
#include "engine/AudioSettings.h"
#include "engine/Music.h"

#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// A chunk whose frame i holds (i * 100, -i * 100), at the output rate.
struct TRampChunk {
  explicit TRampChunk(int32_t Frames) {
    C.Rate = SampleRate;
    C.Frames = Frames;
    C.Data = std::make_unique<int16_t[]>(static_cast<size_t>(Frames) * 2);
    for (int32_t I = 0; I < Frames; ++I) {
      C.Data[2 * I] = static_cast<int16_t>(I * 100);
      C.Data[2 * I + 1] = static_cast<int16_t>(-I * 100);
    }
  }
  TWaveChunk C;
};

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override { E.Init(&Music); }

  // A note voice at unity gain (768) and one source frame per output frame.
  void Add(const TWaveChunk* Chunk, uint8_t LoopMode = 0, int32_t LoopStart = 0,
           int32_t LoopEnd = 0, int32_t Id = 1, int32_t Kind = EventNoteOn, int32_t Duration = -1,
           int32_t SustainMode = 1) {
    E.AddVoice({.Id = Id,
                .Kind = Kind,
                .Note = 60,
                .SampledKey = 60,
                .BaseStep = 2048,
                .Duration = Duration,
                .LevelL = 768,
                .LevelR = 768,
                .Decay = 48,
                .LoopMode = LoopMode,
                .LoopStart = LoopStart,
                .LoopEnd = LoopEnd,
                .SustainMode = SustainMode,
                .Chunk = Chunk});
  }
  // A held note voice on key 60 at one source frame per output frame.
  static TVoiceStart HeldNote(int32_t Id, int32_t Level) {
    return {.Id = Id,
            .Kind = EventNoteOn,
            .Note = 60,
            .SampledKey = 60,
            .BaseStep = 2048,
            .Duration = -1,
            .LevelL = Level,
            .LevelR = Level,
            .Decay = 48,
            .SustainMode = 1};
  }
  std::vector<int> Left(int32_t Frames) const {
    std::vector<int> L;
    for (int32_t F = 0; F < Frames; ++F)
      L.push_back(E.Block[2 * F]);
    return L;
  }

  TMusic Music;
  TSoundEngine E;
};

} // namespace

TEST_F(EngineTest, InitDefaultsAndStoredAreas) {
  EXPECT_EQ(E.Volume, 128);
  EXPECT_EQ(E.Repeat.Delay, 30);
  EXPECT_EQ(E.Repeat.HeldOnly, 1);
  EXPECT_EQ(E.Glide.Amount, -250);
  EXPECT_EQ(E.Shake.Rate, 300);
  EXPECT_EQ(E.Echo.Amount, 150);
  TMemoryStream M;
  E.SaveParams(M);
  const std::string B = M.Bytes();
  ASSERT_EQ(B.size(), 2112u);
  EXPECT_EQ(B[0], 1);
  EXPECT_EQ(Int32At(B, 24), 128);
  EXPECT_EQ(Int32At(B, 1792 + 20), 30);        // Repeat.Delay
  EXPECT_EQ(B[1792 + 25], 1);                  // Repeat.HeldOnly
  EXPECT_EQ(Int32At(B, 1792 + 40 + 28), 750);  // Glide.Rate
  EXPECT_EQ(Int32At(B, 1792 + 40 + 36), -250); // Glide.Amount
  EXPECT_EQ(Int32At(B, 1792 + 120 + 32), 50);  // Echo.Depth

  // Every byte, reserved ones included, goes back as it came.
  std::string Pattern(2112, '\0');
  for (size_t I = 0; I < Pattern.size(); ++I)
    Pattern[I] = static_cast<char>(I * 7 + 3);
  TMemoryStream In(Pattern);
  E.LoadParams(In);
  EXPECT_EQ(E.Volume, Int32At(Pattern, 24));
  EXPECT_EQ(E.Echo.Amount, Int32At(Pattern, 1792 + 156));
  TMemoryStream Out;
  E.SaveParams(Out);
  EXPECT_EQ(Out.Bytes(), Pattern);

  TMemoryStream Short(std::string(2000, 'x'));
  EXPECT_THROW(E.LoadParams(Short), EReadError);
  EXPECT_EQ(E.Volume, Int32At(Pattern, 24));
}

TEST(Pitch, SemitonesAndOffsets) {
  const double Zero[24] = {};
  EXPECT_DOUBLE_EQ(NoteFrequency(60, 60, 7, Zero, 2048), 2048.0);
  EXPECT_NEAR(SemitonePower(12, 2048), 4095.99998, 5e-6);
  EXPECT_NEAR(SemitonePower(-12, 2048), 1024.0000042, 5e-8);
  // The note less the sampled key is a 32-bit difference: it wraps to
  // 2^31 - 1 semitones up rather than lying 2^31 + 1 below.
  EXPECT_TRUE(std::isinf(NoteFrequency(INT32_MIN, 1, 0, Zero, 2048)));
  double Offsets[24] = {};
  Offsets[2] = 0.5;
  Offsets[22] = -1.0;
  EXPECT_DOUBLE_EQ(NoteFrequency(62, 60, 60, Offsets, 1000), SemitonePower(2.5, 1000));
  EXPECT_DOUBLE_EQ(NoteFrequency(58, 60, 60, Offsets, 1000), SemitonePower(-3.0, 1000));
  EXPECT_DOUBLE_EQ(NoteFrequency(84, 60, 60, Offsets, 1000), SemitonePower(24.0, 1000));
}

TEST_F(EngineTest, NoteOnPicksTheNearestSampledKey) {
  TInstrument* I = Music.Instruments.Get(0);
  I->FreeAllSamples();
  struct TCase {
    std::vector<int> Keys;
    int Note, Want;
  };
  const TCase Cases[] = {
      {{40, 44}, 42, 40}, // halfway: the lower key
      {{40, 44}, 43, 44},  {{40, 44}, 0, 40},
      {{40, 44}, 127, 44}, {{127}, 0, 0}, // 127 away is not nearer than 127
      {{}, 60, 0},                        // no data anywhere
  };
  std::vector<int16_t> D(8, 1);
  for (const auto& C : Cases) {
    I->FreeAllSamples();
    for (int K : C.Keys)
      I->SetKeySample(static_cast<uint8_t>(K), D.data(), 4);
    E.ClearVoices();
    E.NoteOnSimple(1, C.Note, 0, 100, 0, 0, 1);
    ASSERT_EQ(E.VoiceCount, 1);
    EXPECT_EQ(E.Voices[0].SampledKey, C.Want) << C.Note;
    EXPECT_EQ(E.Voices[0].Note, C.Note);
  }
}

TEST_F(EngineTest, NoteOnLevelsPitchAndMasterShift) {
  TInstrument* I = Music.Instruments.Get(0);
  I->Volume = 10;
  I->Decay = 60;
  I->Samples.Edit(0).Volume = 5;
  Music.Engine.Key = 2;
  Music.Engine.Octave = 1;
  const TNoteStart Note{.Id = 9,
                        .Velocity = 100,
                        .Duration = 250,
                        .Scale = 64,
                        .Pan = 20,
                        .SustainMode = smSustain,
                        .ExtraDecay = 7,
                        .Effects = 1};
  E.NoteOn(Note);
  ASSERT_EQ(E.VoiceCount, 1);
  const TVoice& V = E.Voices[0];
  EXPECT_EQ(V.Id, 9);
  EXPECT_EQ(V.Note, 14);
  EXPECT_EQ(V.LevelL, 47); // 64 * (115 - 20) div 128
  EXPECT_EQ(V.LevelR, 67); // 64 * (115 + 20) div 128
  EXPECT_EQ(V.StartL, 47);
  EXPECT_EQ(V.Decay, 67);
  EXPECT_EQ(V.Duration, 250);
  EXPECT_EQ(V.Effects, 1);
  // Sine sample on key 0 at the output rate, 14 semitones up; the tonic is
  // the master key, so offset 12 applies.
  EXPECT_EQ(V.BaseStep, std::lrint(SemitonePower(14, 2048)));
  Music.Systems.Get(0)->Offsets[12] = 1.0;
  E.NoteOn(Note);
  EXPECT_EQ(E.Voices[1].BaseStep, std::lrint(SemitonePower(15, 2048)));
}

TEST_F(EngineTest, FullListDropsTheOldestVoice) {
  for (int I = 0; I < MaxVoices; ++I)
    Add(nullptr, 0, 0, 0, I);
  Add(nullptr, 0, 0, 0, 1000);
  EXPECT_EQ(E.VoiceCount, MaxVoices);
  EXPECT_EQ(E.Voices[0].Id, 1);
  EXPECT_EQ(E.Voices[MaxVoices - 1].Id, 1000);
  EXPECT_EQ(E.IndexOfVoice(0), -1);
}

TEST_F(EngineTest, ReleaseRemoveAndClear) {
  TRampChunk C(400);
  Add(&C.C, 0, 0, 0, 5);
  Add(&C.C, 0, 0, 0, 6, EventWave);
  Add(&C.C, 0, 0, 0, 5);
  Add(&C.C, 0, 0, 0, 6, EventWave);
  E.ReleaseVoice(5); // both voices of one id
  EXPECT_EQ(E.VoiceCount, 4);
  EXPECT_TRUE(E.Voices[0].Released && E.Voices[2].Released);
  E.ReleaseVoice(6); // wave voices end at once
  EXPECT_EQ(E.VoiceCount, 2);
  EXPECT_FALSE(E.HasVoice(6));
  Add(&C.C, 0, 0, 0, 7, EventWave);
  Add(&C.C, 0, 0, 0, 8);
  E.ReleaseAll();
  EXPECT_EQ(E.VoiceCount, 3);
  EXPECT_TRUE(E.Voices[2].Released);
  E.RemoveVoice(5);
  EXPECT_EQ(E.VoiceCount, 2);
  EXPECT_EQ(E.Voices[0].Id, 5);
  E.SetPedal(3);
  EXPECT_EQ(E.Voices[1].Pedal, 3);
  E.ClearVoices();
  EXPECT_EQ(E.VoiceCount, 0);
  EXPECT_EQ(E.Voices[0].Position, INT32_MAX);
  E.Render(50);
  EXPECT_EQ(Left(50), std::vector<int>(50, 0));
  EXPECT_EQ(E.TickCount, 1);
}

TEST_F(EngineTest, EnvelopeTickByTick) {
  struct TCase {
    const char* What;
    int32_t SustainMode, Pedal, Decay;
    uint8_t LoopMode;
    std::vector<int32_t> Levels; // after each tick once released
  };
  const TCase Cases[] = {
      {"damped", 0, 0, 48, 0, {700, 612, 535}},    // - 1, then - L div 8
      {"pedal up", -1, 0, 48, 0, {700, 612, 535}}, // follows the pedal
      {"pedal down", -1, 1, 48, 0, {794, 788, 782}},
      {"decays", 1, 0, 48, 0, {794, 788, 782}},  // - 1, then - L div 144
      {"looping", 1, 0, 48, 2, {783, 766, 750}}, // - 1, then - L div 48
      {"slow", 1, 0, 150, 2, {794, 789, 783}},   // - 1 on even ticks only
  };
  TRampChunk C(20000);
  for (const auto& Cs : Cases) {
    E.ClearVoices();
    E.TickCount = 0;
    E.AddVoice({.Id = 1,
                .Kind = EventNoteOn,
                .Note = 60,
                .SampledKey = 60,
                .BaseStep = 1,
                .Duration = -1,
                .LevelL = 800,
                .LevelR = 800,
                .Decay = Cs.Decay,
                .LoopMode = Cs.LoopMode,
                .LoopEnd = 20000,
                .SustainMode = Cs.SustainMode,
                .Pedal = Cs.Pedal,
                .Chunk = &C.C});
    E.Render(10);
    EXPECT_EQ(E.Voices[0].LevelL, 800) << Cs.What; // held: no decay
    E.ReleaseVoice(1);
    for (size_t T = 0; T < Cs.Levels.size(); ++T) {
      E.Render(10);
      EXPECT_EQ(E.Voices[0].LevelL, Cs.Levels[T]) << Cs.What << " tick " << T;
      EXPECT_EQ(E.Voices[0].LevelR, Cs.Levels[T]) << Cs.What;
    }
  }
}

TEST_F(EngineTest, DurationReleasesTheVoice) {
  struct TCase {
    int32_t Duration;
    int TicksUntilReleased; // 0: never
  };
  const TCase Cases[] = {{5, 1}, {10, 1}, {11, 2}, {25, 3}, {0, 0}, {-1, 0}};
  TRampChunk C(20000);
  for (const auto& Cs : Cases) {
    E.ClearVoices();
    Add(&C.C, 0, 0, 0, 1, EventNoteOn, Cs.Duration);
    int Released = 0;
    for (int T = 1; T <= 5 && !Released; ++T) {
      E.Render(1);
      if (E.Voices[0].Released) Released = T;
    }
    EXPECT_EQ(Released, Cs.TicksUntilReleased) << Cs.Duration;
  }
}

TEST_F(EngineTest, UnloopedNotePlaysOnceThenLeaves) {
  TRampChunk C(15);
  Add(&C.C);
  E.Render(10);
  EXPECT_EQ(Left(10), (std::vector<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
  EXPECT_EQ(E.Block[3], -100);
  E.Render(10);
  EXPECT_EQ(Left(10), (std::vector<int>{1000, 1100, 1200, 1300, 1400, 0, 0, 0, 0, 0}));
  EXPECT_EQ(E.VoiceCount, 1);
  E.Render(10);
  EXPECT_EQ(E.VoiceCount, 0);
}

TEST_F(EngineTest, LoopsByModeAndRelease) {
  TRampChunk C(8);
  Add(&C.C, 2, 2, 5);
  E.Render(10);
  EXPECT_EQ(Left(10), (std::vector<int>{0, 100, 200, 300, 400, 200, 300, 400, 200, 300}));

  // Mode 1 stops looping once released and plays on to the chunk's end.
  E.ClearVoices();
  Add(&C.C, 1, 2, 5);
  E.Render(6);
  EXPECT_EQ(Left(6), (std::vector<int>{0, 100, 200, 300, 400, 200}));
  E.ReleaseVoice(1);
  E.Render(6);
  // Released with sustain 1 on a looping sample: level 768 - 1 - 767 div 48 = 752.
  EXPECT_EQ(Left(6), (std::vector<int>{293, 391, 489, 587, 685, 0}));

  // Mode 2 loops on after the release until the level is gone.
  E.ClearVoices();
  Add(&C.C, 2, 2, 5, 1, EventNoteOn, -1, 0);
  E.ReleaseVoice(1);
  int Ticks = 0;
  while (E.VoiceCount > 0 && Ticks < 1000) {
    E.Render(20);
    ++Ticks;
  }
  EXPECT_GT(Ticks, 30); // an 8-frame chunk played 20 frames a tick
  EXPECT_LT(Ticks, 1000);
}

TEST_F(EngineTest, LoopPointsOutsideTheChunkNeverReadPastIt) {
  TRampChunk C(8);
  struct TCase {
    int32_t Start, End;
    std::vector<int> Want;
  };
  const TCase Cases[] = {
      {5, 1000, {0, 100, 200, 300, 400, 500, 600, 700, 500, 600}}, // loops at the data's end
      {-3, 4, {0, 100, 200, 300, 0, 0, 0, 0, 0, 0}},
      {9, 12, {0, 100, 200, 300, 400, 500, 600, 700, 0, 0}},
      {3, 3, {0, 100, 200, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& Cs : Cases) {
    E.ClearVoices();
    Add(&C.C, 2, Cs.Start, Cs.End);
    E.Render(10);
    EXPECT_EQ(Left(10), Cs.Want) << Cs.Start << ".." << Cs.End;
  }
}

TEST_F(EngineTest, MixClampsToSixteenBits) {
  TWaveChunk C;
  C.Frames = 1;
  C.Data = std::make_unique<int16_t[]>(2);
  C.Data[0] = 30000;
  C.Data[1] = -30000;
  for (int I = 0; I < 3; ++I)
    Add(&C);
  E.Render(1);
  EXPECT_EQ(E.Block[0], 32767);
  EXPECT_EQ(E.Block[1], -32768);
}

TEST_F(EngineTest, GlideTakesOverTheNewestVoice) {
  TInstrument* I = Music.Instruments.Get(0);
  TRampChunk C(30000);
  I->SetKeySample(60, C.C.Data.get(), C.C.Frames);
  I->Samples.Edit(60).Chunk.Rate = SampleRate;
  E.Glide.Enabled = 1;
  auto Held = [&](int32_t Id, int32_t Key) {
    E.NoteOn({.Id = Id,
              .Key = Key,
              .Velocity = 100,
              .Duration = -1,
              .Scale = 128,
              .SustainMode = smSustain,
              .Effects = 1});
  };
  Held(1, 60);
  Held(2, 62);
  ASSERT_EQ(E.VoiceCount, 1);
  const TVoice& V = E.Voices[0];
  EXPECT_EQ(V.Id, 2);
  EXPECT_EQ(V.Note, 60);
  EXPECT_EQ(V.GlideStep, 2048);
  EXPECT_EQ(V.BaseStep, 2299);
  EXPECT_EQ(V.GlideDelta, 22); // 750 * 251 div 8192
  std::vector<int32_t> Steps;
  for (int T = 0; T < 13; ++T) {
    E.Render(1);
    Steps.push_back(V.Step);
  }
  EXPECT_EQ(Steps.front(), 2070);
  EXPECT_EQ(Steps[10], 2290);
  EXPECT_EQ(Steps[11], 2299);
  EXPECT_EQ(Steps[12], 2299);

  // Too far away, or too quiet against the sounding voice: a new voice.
  Held(3, 80);
  EXPECT_EQ(E.VoiceCount, 2);
  E.Glide.Amount = -1000;
  Held(4, 81);
  EXPECT_EQ(E.VoiceCount, 3);

  // A per-tick change of 0 leaves the voice at its old pitch.
  E.ClearVoices();
  E.Glide.Amount = -250;
  E.Glide.Rate = 1;
  Held(1, 60);
  Held(2, 62);
  EXPECT_EQ(E.Voices[0].GlideDelta, 0);
  for (int T = 0; T < 3; ++T)
    E.Render(1);
  EXPECT_EQ(E.Voices[0].Step, 2048);
}

// Worked from the rule: Shake adds Round(Depth * sin(phase / 1000)) and
// (Amount * phase) div 10000 to the step, Echo adds a - b to the left level
// and a + b to the right, the phase growing by Rate each acting tick.
TEST_F(EngineTest, ShakeAndEchoArithmetic) {
  struct TShake {
    int32_t Rate, Depth, Amount, Ticks, Step;
  };
  const TShake Shakes[] = {
      {300, 30, 0, 1, 2057},    // 2048 + Round(30 sin 0.3)
      {300, 30, 0, 2, 2065},    // the phase goes on: 30 sin 0.6
      {300, -30, 0, 1, 2039},   // a negative depth bends down
      {300, 30, -70, 1, 2055},  // -21000 div 10000 = -2
      {300, 30, -70, 3, 2065},  // 2048 + 23 + (-63000 div 10000 = -6)
      {2000, 100, 50, 2, 1992}, // sin 4 is negative; + 200000 div 10000
  };
  for (const TShake& C : Shakes) {
    E.ClearVoices();
    E.Shake.Set(1, 0, 0, 0, C.Rate, C.Depth, C.Amount);
    TVoiceStart S = HeldNote(1, 400);
    S.Effects = 1;
    E.AddVoice(S);
    for (int32_t T = 0; T < C.Ticks; ++T)
      E.Render(1);
    EXPECT_EQ(E.Voices[0].ShakePhase, C.Rate * C.Ticks);
    EXPECT_EQ(E.Voices[0].Step, C.Step) << C.Rate << " " << C.Depth << " " << C.Amount;
    EXPECT_EQ(E.Voices[0].BaseStep, 2048);
  }
  E.Shake.Enabled = 0;

  struct TEcho {
    int32_t Rate, Depth, Amount, Ticks, OutL, OutR;
  };
  const TEcho Echoes[] = {
      {200, 50, 150, 1, 380, 440},  // a = Round(9.93) = 10, b = Round(29.8) = 30
      {2000, 50, 150, 1, 309, 581}, // a = 45, b = 136
      {2000, 50, 150, 2, 476, 248}, // sin 4 < 0: a = -38, b = -114
      {300, 40, -90, 1, 439, 385},  // a = 12, b = -27
  };
  for (const TEcho& C : Echoes) {
    E.ClearVoices();
    E.Echo.Set(1, 0, 0, 0, C.Rate, C.Depth, C.Amount);
    TVoiceStart S = HeldNote(1, 400);
    S.Effects = 1;
    E.AddVoice(S);
    for (int32_t T = 0; T < C.Ticks; ++T)
      E.Render(1);
    const TVoice& V = E.Voices[0];
    EXPECT_EQ(V.OutL, C.OutL) << C.Rate << " " << C.Ticks;
    EXPECT_EQ(V.OutR, C.OutR) << C.Rate << " " << C.Ticks;
    EXPECT_EQ(V.LevelL, 400); // the envelope keeps its level
  }
}

// Each block counts a tick while (not PedalOnly or the pedal is down) and the
// voice is held, and acts while (not HeldOnly or the voice is held) and its
// count is past Delay. The acts are read from each block's own trace.
TEST_F(EngineTest, EffectGatesInCountingAndActing) {
  struct TBlock {
    const char* Name;
    TEffectBlock TSoundEngine::*Block;
    int32_t TVoice::*Ticks;
  };
  const TBlock Blocks[] = {
      {"Repeat", &TSoundEngine::Repeat, &TVoice::RepeatTicks},
      {"Glide", &TSoundEngine::Glide, &TVoice::GlideTicks},
      {"Shake", &TSoundEngine::Shake, &TVoice::ShakeTicks},
      {"Echo", &TSoundEngine::Echo, &TVoice::EchoTicks},
  };
  auto Acts = [](const char* Name, const TVoice& V) {
    switch (Name[0]) {
    case 'R':
      return V.RepeatPhase; // + 1 each act
    case 'G':
      return (V.GlideStep - 1000) / 10; // + GlideDelta each act
    case 'S':
      return V.ShakePhase; // + Rate (1) each act
    default:
      return V.EchoPhase; // + Rate (1) each act
    }
  };
  struct TCase {
    uint8_t PedalOnly, HeldOnly;
    int32_t Delay, Pedal;
    uint8_t Released;
    int32_t Ticks, Counted, Acted;
  };
  const TCase Cases[] = {
      {0, 0, 2, 0, 0, 4, 4, 2},  // acts once the count is past Delay, not at it
      {0, 0, 0, 0, 0, 3, 3, 3},  // Delay 0 acts from the first tick
      {1, 0, 0, 0, 0, 3, 0, 0},  // pedal up: no count, so never past Delay 0
      {1, 0, 0, 5, 0, 3, 3, 3},  // pedal down counts
      {1, 0, -1, 0, 0, 3, 0, 3}, // no count, but 0 is past Delay -1
      {0, 0, -1, 0, 1, 3, 0, 3}, // a released voice does not count, may act
      {0, 1, -1, 0, 1, 3, 0, 0}, // HeldOnly: a released voice does not act
      {0, 1, 0, 0, 0, 3, 3, 3},  // HeldOnly on a held voice
  };
  for (const TBlock& B : Blocks)
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(B.Name) + " delay " + std::to_string(C.Delay) + " pedal only " +
                   std::to_string(C.PedalOnly) + " held only " + std::to_string(C.HeldOnly) +
                   " released " + std::to_string(C.Released));
      E.ClearVoices();
      for (const TBlock& Other : Blocks)
        (E.*Other.Block).Enabled = 0;
      // Rate 1: Repeat strikes only at phase 5000, the others move by 1.
      (E.*B.Block).Set(1, C.Delay, C.PedalOnly, C.HeldOnly, 1, 0, 0);
      E.AddVoice({.Id = 1,
                  .Kind = EventNoteOn,
                  .Note = 60,
                  .SampledKey = 60,
                  .BaseStep = 2048,
                  .Duration = -1,
                  .LevelL = 30000,
                  .LevelR = 30000,
                  .Decay = 30000,
                  .SustainMode = 1,
                  .Pedal = C.Pedal,
                  .Effects = 1});
      TVoice& V = E.Voices[0];
      V.Released = C.Released;
      V.GlideStep = 1000;
      V.GlideDelta = 10;
      for (int32_t T = 0; T < C.Ticks; ++T)
        E.Render(1);
      ASSERT_EQ(E.VoiceCount, 1);
      EXPECT_EQ(V.*B.Ticks, C.Counted);
      EXPECT_EQ(Acts(B.Name, V), C.Acted);
    }

  // Effects off on the voice: no block counts or acts.
  E.ClearVoices();
  E.Shake.Set(1, 0, 0, 0, 300, 30, 0);
  E.AddVoice(HeldNote(1, 400));
  E.Render(1);
  EXPECT_EQ(E.Voices[0].ShakeTicks, 0);
  EXPECT_EQ(E.Voices[0].Step, 2048);
}

// A glide needs HeldOnly 0 or a held newest voice, and PedalOnly 0 or the
// pedal down; it takes the smaller of level + 3 x decay and the new level,
// and takes the new pedal and holds the voice again.
TEST_F(EngineTest, GlideConditionsAndLevelRule) {
  TInstrument* I = Music.Instruments.Get(0); // decay 48, sine on key 0
  I->Volume = 0;
  I->Samples.Edit(0).Volume = 0;
  struct TCase {
    const char* What;
    uint8_t HeldOnly, PedalOnly, Released;
    int32_t VoicePedal, Pedal, Level, Velocity, ExtraDecay;
    bool Glides;
    int32_t NewLevel;
  };
  const TCase Cases[] = {
      {"level + 3 x decay is smaller", 1, 0, 0, 0, 0, 20, 280, 0, true, 164},
      {"the new level is smaller", 1, 0, 0, 0, 0, 20, 150, 0, true, 150},
      {"extra decay counts", 1, 0, 0, 0, 0, 20, 280, 10, true, 194},
      {"too loud against the voice", 1, 0, 0, 0, 0, 20, 300, 0, false, 300},
      {"held only, released voice", 1, 0, 1, 0, 0, 20, 280, 0, false, 280},
      {"released voice taken back", 0, 0, 1, 0, 0, 20, 280, 0, true, 164},
      {"pedal only, pedal up", 0, 1, 0, 0, 0, 20, 280, 0, false, 280},
      {"pedal only, pedal down", 0, 1, 0, 0, 1, 20, 280, 0, true, 164},
      {"the pedal goes up with the glide", 0, 0, 0, 1, 0, 20, 280, 0, true, 164},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    E.ClearVoices();
    E.Glide.Set(1, 0, C.PedalOnly, C.HeldOnly, 750, 50, 0);
    E.AddVoice({.Id = 1,
                .Kind = EventNoteOn,
                .Note = 60,
                .BaseStep = 2048,
                .Duration = -1,
                .LevelL = C.Level,
                .LevelR = C.Level,
                .Decay = 48,
                .SustainMode = 1,
                .Pedal = C.VoicePedal,
                .Effects = 1});
    E.Voices[0].Released = C.Released;
    E.NoteOn({.Id = 2,
              .Key = 62,
              .Velocity = C.Velocity,
              .Duration = -1,
              .Scale = 128,
              .SustainMode = smSustain,
              .Pedal = C.Pedal,
              .ExtraDecay = C.ExtraDecay,
              .Effects = 1});
    ASSERT_EQ(E.VoiceCount, C.Glides ? 1 : 2);
    const TVoice& V = E.Voices[E.VoiceCount - 1];
    EXPECT_EQ(V.LevelL, C.NewLevel);
    EXPECT_EQ(V.LevelR, C.NewLevel);
    EXPECT_EQ(V.Id, 2);
    EXPECT_EQ(V.Released, 0);
    EXPECT_EQ(V.Pedal, C.Pedal);
    if (C.Glides) {
      EXPECT_EQ(V.Note, 60);
      EXPECT_EQ(V.StartL, C.Level);
      EXPECT_EQ(V.GlideStep, 2048);
    }
  }
}

TEST_F(EngineTest, RepeatStrikesAndOutOfRangeRates) {
  TRampChunk C(30000);
  E.Repeat.Enabled = 1;
  E.Repeat.Delay = 0;
  E.Repeat.Amount = 50;
  TVoiceStart S = HeldNote(1, 200);
  S.Chunk = &C.C;
  S.Effects = 1;
  E.AddVoice(S);
  for (int T = 0; T < 5; ++T)
    E.Render(1);
  EXPECT_EQ(E.VoiceCount, 1);
  E.Render(1); // rate 750: every 6th acting tick
  ASSERT_EQ(E.VoiceCount, 2);
  EXPECT_EQ(E.Voices[1].StartL, 203); // 200 + 6 * 50 div 100
  EXPECT_EQ(E.Voices[1].Effects, 0);
  // Pitch 2048 + Round(sin(6 / 50) * (Depth - 1) * 50) = 2042, and one frame
  // already played: struck in the update, mixed in the same tick.
  EXPECT_EQ(E.Voices[1].BaseStep, 2042);
  EXPECT_EQ(E.Voices[1].Position, 2042);

  for (int32_t Rate : {0, -5, 5001, INT32_MIN}) {
    E.ClearVoices();
    E.Repeat.Rate = Rate;
    E.AddVoice(S);
    for (int T = 0; T < 20; ++T)
      E.Render(1);
    EXPECT_EQ(E.VoiceCount, 1) << Rate;
  }

  // Every voice strikes every tick on a full list: the oldest make room.
  E.ClearVoices();
  E.Repeat.Rate = 5000;
  for (int I = 0; I < MaxVoices; ++I) {
    S.Id = I;
    E.AddVoice(S);
  }
  for (int T = 0; T < 5; ++T)
    E.Render(480);
  EXPECT_EQ(E.VoiceCount, MaxVoices);
}

// Values a document stores in the engine areas, and extreme levels and
// steps, must not take the engine outside defined arithmetic or its data.
TEST_F(EngineTest, HostileParametersStayWithinBounds) {
  TRampChunk C(64);
  std::mt19937 Rng(7);
  for (int Round = 0; Round < 20; ++Round) {
    std::string P(2112, '\0');
    for (char& B : P)
      B = static_cast<char>(Rng());
    TMemoryStream In(P);
    E.LoadParams(In);
    E.Repeat.Enabled = E.Glide.Enabled = E.Shake.Enabled = E.Echo.Enabled = 1;
    E.ClearVoices();
    auto R = [&] { return static_cast<int32_t>(Rng()); };
    for (int I = 0; I < 8; ++I) {
      E.AddVoice({.Id = R(),
                  .Kind = EventNoteOn,
                  .Note = R(),
                  .SampledKey = 60,
                  .BaseStep = R(),
                  .Duration = R(),
                  .LevelL = R(),
                  .LevelR = R(),
                  .Decay = R(),
                  .LoopMode = static_cast<uint8_t>(Rng() % 3),
                  .LoopStart = R() % 80,
                  .LoopEnd = R() % 80,
                  .SustainMode = R() % 3 - 1,
                  .Pedal = R(),
                  .Chunk = &C.C,
                  .Effects = 1});
      E.NoteOn({R(), R(), R(), R(), R(), R() & 0xFF, R() & 0xFF, R(), R(), R(), R(), R(), R(), R(),
                R(), 1});
    }
    E.AddVoice({.Id = 1,
                .Kind = EventNoteOn,
                .Note = 60,
                .SampledKey = 60,
                .BaseStep = INT32_MAX,
                .Duration = -1,
                .LevelL = INT32_MAX,
                .LevelR = INT32_MIN,
                .Decay = 1,
                .DecayHeld = 1,
                .LoopMode = lmAlways,
                .LoopEnd = 64,
                .Chunk = &C.C,
                .Effects = 1});
    for (int T = 0; T < 30; ++T)
      E.Render(480);
    EXPECT_LE(E.VoiceCount, MaxVoices);
  }
}
