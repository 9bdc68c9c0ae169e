// One sequencer step per 10-ms output block, for a song of 64 tracks and a
// part table of 32 parts (24 song parts and 8 looping sections, each section
// current in its own slot and following a chord), and for a table of 1000
// parts. items_per_second counts
// steps; the budget counters set a step against the 10 ms its block plays
// (bench/BlockBudget.h).
#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Tracks.h"

#include "bench/BlockBudget.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tonaria;

namespace {

constexpr int32_t SongParts = 24;
constexpr int32_t Sections = 8;
constexpr int32_t TracksPerPart = 2;
constexpr int32_t SongLength = 60000; // a minute at tempo 100

void AddNotes(TTrack& T, int32_t Length, int32_t Every, int32_t Base) {
  for (int32_t Time = 0, I = 0; Time + 100 < Length; Time += Every, ++I) {
    int32_t Key = Base + (I * 5) % 24;
    T.AddEvent(EventNoteOn, I, Key, 100, Time, 100);
    T.AddEvent(EventNoteOff, I, Key, -1, Time + 101, -1);
  }
}

std::unique_ptr<TMusic> MakeSong() {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  TTracks& T = M->Tracks;
  for (int32_t P = 1; P <= SongParts + Sections; ++P) {
    T.SetPart(P, -1, "part");
    TPart* Part = T.FindPart(P);
    if (P > SongParts) {
      Part->Kind = 1;
      Part->Loop = 1;
    }
  }
  for (int32_t P = 1; P <= SongParts + Sections; ++P)
    for (int32_t K = 0; K < TracksPerPart; ++K) {
      TTrack& Tr = *T.Get(T.AddNew(P));
      if (P <= SongParts)
        AddNotes(Tr, SongLength, 250 * (K + 1), 36 + P % 24);
      else
        AddNotes(Tr, 4000, 125, 48);
    }
  for (int32_t S = 0; S < Sections; ++S) {
    T.QueuePart(S, T.FindPart(SongParts + 1 + S));
    T.SetChord(S, (1 << 2) | (1 << 6) | (1 << 9));
  }
  M->MetronomeLong = M->MetronomeShort = 1;
  for (int32_t I = 0; I < T.Count(); ++I)
    T.Get(I)->Seek(0);
  M->State = msPlaying;
  return M;
}

// The song ends after a minute; it starts again at once, as a player would.
void KeepPlaying(TMusic& M) {
  if (M.State == msPlaying) return;
  TTracks& T = M.Tracks;
  T.SetPosition(0);
  for (int32_t I = 0; I < T.Count(); ++I)
    T.Get(I)->Seek(0);
  for (int32_t S = 0; S < Sections; ++S) {
    T.QueuePart(S, T.FindPart(SongParts + 1 + S));
    T.SetChord(S, (1 << 2) | (1 << 6) | (1 << 9));
  }
  M.State = msPlaying;
}

void BM_SequenceStep(benchmark::State& State) {
  auto M = MakeSong();
  bench::TBlockBudget Budget(State);
  for (auto _ : State) {
    M->Clock += 10;
    M->Tracks.Sequence();
    KeepPlaying(*M);
    // Voices are rendered elsewhere; without it they pile up, so drop them.
    if ((M->Clock / 10) % 64 == 0)
      for (int32_t I = 0; I < M->Tracks.Count(); ++I)
        M->Tracks.Get(I)->Engine.ClearVoices();
  }
  Budget.Report();
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SequenceStep)->UseRealTime();

void BM_SequenceAndRenderBlock(benchmark::State& State) {
  auto M = MakeSong();
  bench::TBlockBudget Budget(State);
  for (auto _ : State) {
    M->Clock += 10;
    M->Tracks.Sequence();
    for (int32_t I = 0; I < M->Tracks.Count(); ++I)
      M->Tracks.Get(I)->Engine.Render(FramesPerBlock);
    M->Engine.Render(FramesPerBlock);
    KeepPlaying(*M);
  }
  Budget.Report();
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SequenceAndRenderBlock)->UseRealTime();

// A part table near full: 1000 parts, of which the first 100 are song parts
// of two tracks each and the rest sections that no slot plays. The step
// plays the song parts; the table's size weighs on finding the song's
// tracks and end.
void BM_SequenceStepManyParts(benchmark::State& State) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  TTracks& T = M->Tracks;
  constexpr int32_t Parts = 1000, Played = 100;
  for (int32_t P = 1; P <= Parts; ++P) {
    T.SetPart(P, -1, "part");
    T.FindPart(P)->Kind = P <= Played ? 0 : 1;
  }
  for (int32_t P = 1; P <= Played; ++P)
    for (int32_t K = 0; K < 2; ++K)
      AddNotes(*T.Get(T.AddNew(P)), SongLength, 1000, 36 + P % 24);
  for (int32_t I = 0; I < T.Count(); ++I)
    T.Get(I)->Seek(0);
  M->State = msPlaying;
  bench::TBlockBudget Budget(State);
  for (auto _ : State) {
    M->Clock += 10;
    T.Sequence();
    if (M->State != msPlaying) {
      Budget.Pause();
      T.SetPosition(0);
      M->State = msPlaying;
      Budget.Resume();
    }
    if ((M->Clock / 10) % 64 == 0)
      for (int32_t I = 0; I < T.Count(); ++I)
        T.Get(I)->Engine.ClearVoices();
  }
  Budget.Report();
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SequenceStepManyParts)->UseRealTime();

} // namespace
