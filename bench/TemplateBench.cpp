// The default template's accompaniment in full flow: Main B (drums, bass, pad
// and piano stabs) with a chord held and the piano sounding it, rendered and
// mixed block by block at 48000 Hz as the audio loop does. Reports frames per
// second; real time needs 48000.

#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Music.h"
#include "platform/Files.h"

#include "bench/LockProbe.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace tonaria {
namespace {

void BM_TemplateMainB(benchmark::State& State) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  TMusic M;
  if (M.LoadFromFile(std::string(TONARIA_PROGRAM_DIR) + "/Default.Template") != "Default") {
    State.SkipWithError("Default.Template missing");
    return;
  }
  std::lock_guard<std::mutex> G(M.Lock);
  for (int32_t I = 0; I < M.Tracks.PartCount; ++I)
    if (M.Tracks.Parts[I].FKey == 115) // F4
      M.Tracks.RhythmEvent(EventPart, M.Tracks.Parts[I].Id);
  for (int32_t Key : {9, 12, 16})
    M.Tracks.KeyEvent(EventNoteOn, Key, Key, 4, 250);
  int16_t Out[2 * MaxFramesPerBlock];
  for (auto _ : State) {
    M.Clock += 10;
    M.RenderBlock(Out, FramesPerBlock);
    benchmark::DoNotOptimize(Out);
  }
  State.SetItemsProcessed(State.iterations() * FramesPerBlock);
  State.SetLabel("items = frames");
}
BENCHMARK(BM_TemplateMainB);

// Opening "Default.Template" as a new document does: the file read whole,
// then its instruments, systems and tracks built from it. Bytes a second.
void BM_LoadDefaultTemplate(benchmark::State& State) {
  const std::string File = std::string(TONARIA_PROGRAM_DIR) + "/Default.Template";
  TMusic M;
  if (M.LoadFromFile(File) != "Default") {
    State.SkipWithError("Default.Template missing");
    return;
  }
  for (auto _ : State)
    M.LoadFromFile(File);
  State.SetBytesProcessed(State.iterations() * FileSizeOf(File));
}
BENCHMARK(BM_LoadDefaultTemplate)->Unit(benchmark::kMillisecond);

// Saving the default template as a document: bytes written a second, the
// file replaced each time.
void BM_SaveDefaultTemplate(benchmark::State& State) {
  TMusic M;
  if (M.LoadFromFile(std::string(TONARIA_PROGRAM_DIR) + "/Default.Template") != "Default") {
    State.SkipWithError("Default.Template missing");
    return;
  }
  const std::string File =
      (std::filesystem::temp_directory_path() / "tonaria_bench_save.Music").string();
  for (auto _ : State)
    M.Save(File);
  State.SetBytesProcessed(State.iterations() * FileSizeOf(File));
  std::filesystem::remove(File);
}
BENCHMARK(BM_SaveDefaultTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the audio callback suffers while the default template is saved: the
// longest a thread that takes the engine lock as the callback does waited
// for it ("wait_max_ms", bench/LockProbe.h).
void BM_LockWaitDuringSave(benchmark::State& State) {
  TMusic M;
  if (M.LoadFromFile(std::string(TONARIA_PROGRAM_DIR) + "/Default.Template") != "Default") {
    State.SkipWithError("Default.Template missing");
    return;
  }
  const std::string File =
      (std::filesystem::temp_directory_path() / "tonaria_bench_lock.Music").string();
  double Longest;
  {
    bench::TLockProbe Probe(M.Lock);
    for (auto _ : State)
      M.Save(File);
    Longest = Probe.LongestMs();
  }
  State.counters["wait_max_ms"] = Longest;
  State.SetBytesProcessed(State.iterations() * FileSizeOf(File));
  std::filesystem::remove(File);
}
BENCHMARK(BM_LockWaitDuringSave)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tonaria
