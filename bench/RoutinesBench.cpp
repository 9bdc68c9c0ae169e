#include "routines/MaskRoutines.h"
#include "routines/StringRoutines.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tonaria;

namespace {

std::vector<std::string> FolderNames() {
  std::vector<std::string> Names;
  for (int I = 0; I < 256; ++I)
    Names.push_back("\\My Documents\\Songs\\Track " + std::to_string(I) +
                    (I % 3 ? ".Music" : ".mid"));
  return Names;
}

} // namespace

// The folder lister tests every entry it meets against the browser's mask list.
static void BM_MatchesMaskList(benchmark::State& State) {
  const auto Names = FolderNames();
  const TCharSet Delims{',', ';'};
  for (auto _ : State)
    for (const auto& Name : Names)
      benchmark::DoNotOptimize(MatchesMaskList(Name, "*.Music;*.Template;*.mid", Delims));
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Names.size()));
}
BENCHMARK(BM_MatchesMaskList);

// Every loaded document object splits its header text into name and comment.
static void BM_HeaderSplit(benchmark::State& State) {
  const std::string Text = "Grand Piano\r\nSampled at 44.1 kHz\r\nfour layers\r\n";
  const TCharSet Cr{'\r'};
  for (auto _ : State) {
    benchmark::DoNotOptimize(GetWord(Text, 1, Cr, true));
    benchmark::DoNotOptimize(GetWordsFrom(Text, 2, Cr, true));
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_HeaderSplit);

// Removing every occurrence must not cost a pass over the whole text per hit.
static void BM_RemoveAllMany(benchmark::State& State) {
  std::string Text;
  for (int I = 0; I < 4096; ++I)
    Text += "ab.";
  for (auto _ : State)
    benchmark::DoNotOptimize(RemoveAll(Text, "AB", false));
  State.SetItemsProcessed(State.iterations() * 4096);
}
BENCHMARK(BM_RemoveAllMany);
