// Reading a three-minute, nine-track MIDI song into memory (events a second),
// and a track that pairs a long run of repeated notes of one key.
#include "engine/MidiFile.h"
#include "tests/midi/MidiTestFiles.h"

#include <benchmark/benchmark.h>

using namespace tonaria;
using namespace tonaria::miditest;

namespace {

int64_t CountEvents(TMidiFile& M) {
  int64_t N = 0;
  for (int32_t T = 0; T < M.NumberOfTracks(); ++T)
    N += M.GetTrack(T)->EventCount();
  return N;
}

void BM_ReadSong(benchmark::State& State) {
  const std::string File = GeneratedSong(90);
  int64_t Events = 0;
  for (auto _ : State) {
    TMemoryStream S(File);
    TMidiFile M;
    M.ReadFromStream(S);
    Events += CountEvents(M);
  }
  State.SetItemsProcessed(Events);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(File.size()));
}
BENCHMARK(BM_ReadSong)->Unit(benchmark::kMillisecond);

// Note-offs that find no note-on, on every key and channel: the pairing must
// stay flat however many events came before.
void BM_ReadUnpairedNoteOffs(benchmark::State& State) {
  std::string Events = Bytes({0, 0x90, 0, 1});
  for (int I = 0; I < 200000; ++I)
    Events += Bytes({0, 0x80 | (I & 15), (I >> 4) & 0x7F, 0});
  const std::string File = Header(0, 1, 480) + Track(Events);
  int64_t N = 0;
  for (auto _ : State) {
    TMemoryStream S(File);
    TMidiFile M;
    M.ReadFromStream(S);
    N += CountEvents(M);
  }
  State.SetItemsProcessed(N);
}
BENCHMARK(BM_ReadUnpairedNoteOffs)->Unit(benchmark::kMillisecond);

} // namespace
