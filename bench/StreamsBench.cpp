#include "platform/Streams.h"

#include <benchmark/benchmark.h>

using namespace tonaria;

// Document streams are written field by field; this is the cost of that style.
static void BM_MemoryStreamInt32(benchmark::State& State) {
  for (auto _ : State) {
    TMemoryStream M;
    for (int I = 0; I < 4096; ++I)
      M.WriteInt32(I);
    M.SetPosition(0);
    int64_t Sum = 0;
    for (int I = 0; I < 4096; ++I)
      Sum += M.ReadInt32();
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * 4096);
}
BENCHMARK(BM_MemoryStreamInt32);
