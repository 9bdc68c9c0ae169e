// How long the audio callback waits for the engine lock while the tracks
// window removes, clears, imports or duplicates a track or cleans up the
// instruments no track uses as it closes, while Play starts on a long list
// out of time order, while a long song starts playing or is sought in the
// middle (with its first block, which starts the tracks there), and while
// the audio thread itself records (which also counts what that thread
// allocates). A thread takes the lock every 0.5 to 1 ms, as the callback
// does for each block (bench/LockProbe.h); "wait_max_ms" is the longest it
// waited during any one action, the figure that must stay within 2 ms.
// "in_lock_max_ms" is the longest of those waits spent inside the lock call:
// far below wait_max_ms, the probe thread was late to run (a loaded machine,
// the page faults of a large save), not held up by the lock. The time
// column is the action's own.

#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Track.h"

#include "bench/LockProbe.h"
#include "platform/DevicePath.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Allocations and frees made by a thread while it says it is the audio
// thread.
namespace {
thread_local bool tAudioThread = false;
std::atomic<int64_t> gAudioAllocations{0}, gAudioBytes{0}, gAudioFrees{0};
} // namespace

// Kept out of line: inlined into callers, the pairing with malloc and free
// reads to the compiler as a mismatch.
__attribute__((noinline)) void* operator new(std::size_t Size) {
  if (tAudioThread) {
    ++gAudioAllocations;
    gAudioBytes += static_cast<int64_t>(Size);
  }
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* P) noexcept {
  if (tAudioThread && P) ++gAudioFrees;
  std::free(P);
}
__attribute__((noinline)) void operator delete(void* P, std::size_t) noexcept {
  operator delete(P);
}

namespace tonaria {
namespace {

// A document whose second track is a wave take of Minutes minutes at
// 48000 Hz, recorded block by block as the callback records it.
std::unique_ptr<TMusic> DocumentWithTake(int32_t Minutes) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  TTrack* Take = M->Tracks.Get(M->Tracks.AddNew(0));
  Take->Kind = tkWave;
  std::vector<int16_t> Block(2 * 480);
  for (size_t I = 0; I < Block.size(); ++I)
    Block[I] = static_cast<int16_t>(std::lrint(12000 * std::sin(double(I) * 0.05)));
  const int32_t Blocks = Minutes * 60 * 100;
  for (int32_t B = 0; B < Blocks; ++B)
    Take->RecordWave(B * 10, EventWave, 1, Block.data(), 480, 128);
  return M;
}

// Each iteration runs Action (which answers whether it did its work) on a
// fresh document from Make, timed, and keeps the longest wait of the probe
// during it.
template <class TMake, class TAction>
void LockWait(benchmark::State& State, const TMake& Make, const TAction& Action) {
  double Longest = 0, InLock = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TMusic> M = Make();
    {
      bench::TLockProbe Probe(M->Lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Probe.Reset();
      State.ResumeTiming();
      const bool Done = Action(*M);
      State.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Longest = std::max(Longest, Probe.LongestMs());
      InLock = std::max(InLock, Probe.LongestInLockMs());
      if (!Done) State.SkipWithError("the action did not do its work");
    }
    M.reset();
    State.ResumeTiming();
  }
  State.counters["wait_max_ms"] = Longest;
  State.counters["in_lock_max_ms"] = InLock;
}

// Remove Track of the track holding a take of range(0) minutes.
void BM_LockWaitRemoveTrack(benchmark::State& State) {
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [](TMusic& M) { return M.Tracks.RemoveTrack(M.Tracks.Get(1), M.Lock); });
}
BENCHMARK(BM_LockWaitRemoveTrack)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clear Data of the track holding the take.
void BM_LockWaitClearData(benchmark::State& State) {
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [](TMusic& M) {
        M.Tracks.ClearTrack(*M.Tracks.Get(1), M.Lock);
        return M.Tracks.Get(1)->EventCount() == 0;
      });
}
BENCHMARK(BM_LockWaitClearData)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Import Track of a track of range(0) events (43 200: the piano track of a
// long imported song), over a track that holds as many: the file loads into
// a detached track, and the selected track takes what loaded under the lock,
// as the tracks window does it; the former events go after the lock.
void BM_LockWaitImportTrack(benchmark::State& State) {
  const auto N = static_cast<int32_t>(State.range(0));
  auto Filled = [N](TTrack& T, int32_t Key) {
    for (int32_t I = 0; I < N; ++I)
      T.AddEvent(I % 2 ? EventNoteOff : EventNoteOn, I / 2, Key + I % 24, 90, I * 50, 40);
  };
  std::string Bytes;
  {
    TMusic Source;
    TTrack& T = *Source.Tracks.Get(0);
    Filled(T, 40);
    TMemoryStream S;
    T.SaveToStream(S);
    Bytes = S.Bytes();
  }
  auto Make = [&] {
    auto M = std::make_unique<TMusic>();
    Filled(*M->Tracks.Get(0), 30);
    return M;
  };
  LockWait(State, Make, [&](TMusic& M) {
    TTrack* Track = M.Tracks.Get(0);
    TTrack Loaded(nullptr, Track->Group);
    TMemoryStream S(Bytes);
    Loaded.LoadFromStream(S);
    std::vector<TTrackEvent> Former;
    {
      std::lock_guard L(M.Lock);
      Former = Track->DetachEvents();
      Track->Clear();
      Track->AdoptContents(Loaded);
    }
    return Track->EventCount() == N && Track->LowestKey == 40;
  });
}
BENCHMARK(BM_LockWaitImportTrack)
    ->Arg(43200)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Play on a document whose track holds range(0) events out of time order,
// as after recording over earlier material.
void BM_LockWaitPlayUnsorted(benchmark::State& State) {
  const auto N = static_cast<int32_t>(State.range(0));
  auto Make = [N] {
    auto M = std::make_unique<TMusic>();
    TTrack& T = *M->Tracks.Get(0);
    for (int32_t I = 0; I < N; ++I)
      T.AddEvent(EventNoteOn, I, 40 + I % 24, 90, static_cast<int32_t>((int64_t{I} * 7919) % N) * 5,
                 40);
    return M;
  };
  LockWait(State, Make, [N](TMusic& M) {
    M.Play();
    const TTrack& T = *M.Tracks.Get(0);
    return T.EventCount() == N && std::is_sorted(T.Events.begin(), T.Events.end(),
                                                 [](const TTrackEvent& A, const TTrackEvent& B) {
                                                   return A.Time < B.Time;
                                                 });
  });
}
BENCHMARK(BM_LockWaitPlayUnsorted)
    ->Arg(200000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Thirty seconds of input recorded into range(0) armed wave tracks as the
// audio callback records it, each block under the lock, as fast as the
// machine goes; the window's thread keeps the takes' stock every ten blocks,
// as its idle timer does every 100 ms. The waits are what the recording
// blocks cost the output blocks; "audio_allocs", "audio_alloc_mb" and
// "audio_frees" are what the recording blocks allocated and freed, per 30 s.
void BM_LockWaitRecording(benchmark::State& State) {
  constexpr int32_t Blocks = 3000, Frames = 480;
  const auto Takes = static_cast<int32_t>(State.range(0));
  auto Make = [Takes] {
    SampleRate = 48000;
    FramesPerBlock = Frames;
    auto M = std::make_unique<TMusic>();
    for (int32_t I = 0; I < Takes; ++I) {
      TTrack& W = *M->Tracks.Get(M->Tracks.AddNew(0));
      W.Kind = tkWave;
      W.Armed = 1;
    }
    M->Record();
    return M;
  };
  std::vector<int16_t> In(2 * Frames);
  for (size_t I = 0; I < In.size(); ++I)
    In[I] = static_cast<int16_t>(std::lrint(12000 * std::sin(double(I) * 0.05)));
  int64_t Allocations = 0, Bytes = 0, Frees = 0;
  LockWait(State, Make, [&](TMusic& M) {
    gAudioAllocations = 0;
    gAudioBytes = 0;
    gAudioFrees = 0;
    for (int32_t B = 0; B < Blocks; ++B) {
      {
        std::lock_guard L(M.Lock);
        tAudioThread = true;
        M.Clock += 10;
        M.Tracks.Sequence();
        M.Tracks.RecordWave(EventWave, In.data(), Frames, 128);
        tAudioThread = false;
      }
      if (B % 10 == 9) M.KeepRecordingRoom();
    }
    Allocations = std::max<int64_t>(Allocations, gAudioAllocations);
    Bytes = std::max<int64_t>(Bytes, gAudioBytes);
    Frees = std::max<int64_t>(Frees, gAudioFrees);
    bool Whole = true;
    for (int32_t T = 1; T <= Takes; ++T) {
      int64_t Got = 0;
      for (const TTrackEvent& E : M.Tracks.Get(T)->Events)
        if (E.Chunk) Got += E.Chunk->Frames;
      Whole = Whole && Got == int64_t{Blocks} * Frames;
    }
    return Whole;
  });
  State.counters["audio_allocs"] = static_cast<double>(Allocations);
  State.counters["audio_alloc_mb"] = static_cast<double>(Bytes) / 1e6;
  State.counters["audio_frees"] = static_cast<double>(Frees);
}
BENCHMARK(BM_LockWaitRecording)
    ->Arg(1)
    ->Arg(4)
    ->Arg(5)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Closing the tracks window: the clean-up removes eight instruments that no
// track uses, the program's own instruments imported twice each.
void BM_LockWaitTracksCleanUp(benchmark::State& State) {
  const std::string Dir = TONARIA_PROGRAM_DIR;
  const char* Files[] = {"Piano", "Pad", "Drums", "Bass"};
  auto Make = [&] {
    auto M = std::make_unique<TMusic>();
    for (int I = 0; I < 8; ++I)
      M->Instruments.ImportItem(Dir + "/" + Files[I % 4] + ".Instrument");
    return M;
  };
  if (Make()->Instruments.Get(8)->Name.empty()) {
    State.SkipWithError("the program's instruments are missing");
    return;
  }
  LockWait(State, Make, [](TMusic& M) {
    M.Tracks.RemoveUnusedItems(M.Lock);
    return M.Instruments.Count() == 1;
  });
}
BENCHMARK(BM_LockWaitTracksCleanUp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// A song of Notes notes on one music track of a song part, with the pedal
// pressed and let go every two bars: what a long imported song holds.
std::unique_ptr<TMusic> DocumentWithSong(int32_t Notes) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  M->Tracks.SetPart(1, -1, "song");
  TTrack* Song = M->Tracks.Get(M->Tracks.AddNew(1));
  Song->Events.reserve(static_cast<size_t>(Notes) * 2 + static_cast<size_t>(Notes) / 16);
  for (int32_t I = 0; I < Notes; ++I) {
    const int32_t Time = I * 20, Key = 36 + (I * 7) % 48, Length = 100 + (I % 8) * 250;
    if (I % 100 == 0) Song->AddEvent(I % 200 ? EventPedalUp : EventPedalDown, 0, 32, -1, Time, -1);
    Song->AddEvent(EventNoteOn, I + 1, Key, 100, Time, Length);
    Song->AddEvent(EventNoteOff, I + 1, Key, -1, Time + Length + 1, -1);
  }
  // As a load leaves it: the off events in time order with the rest.
  std::stable_sort(Song->Events.begin(), Song->Events.end(),
                   [](const TTrackEvent& A, const TTrackEvent& B) { return A.Time < B.Time; });
  Song->EventsReplaced(true);
  Song->IndexEvents();
  return M;
}

// The first block after the action, under the lock as the callback renders
// it: the sequencer step that starts every track at the position.
void FirstBlock(TMusic& M) {
  std::lock_guard L(M.Lock);
  M.Clock += 10;
  M.Tracks.Sequence();
}

// Play from the middle of a song of range(0) notes, then its first block.
void BM_LockWaitPlayFromTheMiddle(benchmark::State& State) {
  const auto Notes = static_cast<int32_t>(State.range(0));
  LockWait(
      State, [&] { return DocumentWithSong(Notes); },
      [Notes](TMusic& M) {
        {
          std::lock_guard L(M.Lock);
          M.Tracks.Position = Notes * 10;
        }
        M.Play();
        FirstBlock(M);
        return M.Tracks.Get(1)->Cursor > Notes / 2;
      });
}
BENCHMARK(BM_LockWaitPlayFromTheMiddle)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Play (range(1) 0), Record (1) and a save (2) of a song of range(0) notes
// (two events each and a pedal event every hundred: 300 000 notes make
// 603 000 events), as loaded (range(2) 0) or with one key recorded into it
// since (1), which a list's order and its time index have to be known
// afresh after; and a save while the song's track records (3), which the
// window's thread may record a key's end into during the save.
void BM_LockWaitLongSong(benchmark::State& State) {
  const auto Notes = static_cast<int32_t>(State.range(0));
  const auto Action = State.range(1);
  const bool Edited = State.range(2) != 0;
  test::TTempFolder Folder("bench");
  const std::string File = NativeToDevice(Folder.Path("song.Music"));
  auto Make = [&] {
    auto M = DocumentWithSong(Notes);
    if (Edited) {
      TTrack& Song = *M->Tracks.Get(1);
      Song.Armed = 1;
      M->State = msRecording;
      M->Tracks.Position = Notes * 10;
      M->Tracks.KeyEvent(EventNoteOn, 1, 5, 5, 100);
      M->Tracks.Position += 300;
      M->Tracks.KeyEvent(EventNoteOff, 1, 5, 5, -1);
      Song.Armed = 0;
      M->State = msStopped;
      M->Tracks.Position = 0;
    }
    return M;
  };
  LockWait(State, Make, [&](TMusic& M) {
    if (Action == 0) M.Play();
    if (Action == 1) M.Record();
    if (Action == 3) {
      {
        std::lock_guard L(M.Lock);
        M.Tracks.Get(1)->Armed = 1;
      }
      M.Record();
    }
    if (Action >= 2) M.Save(File);
    if (Action < 2) FirstBlock(M);
    return Action >= 2 ? M.FileName == File : M.State != msStopped;
  });
  State.counters["events"] = 2.0 * Notes + Notes / 100 + (Edited ? 2 : 0);
}
BENCHMARK(BM_LockWaitLongSong)
    ->ArgsProduct({{300000}, {0, 1, 2, 3}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A seek to the middle while the song plays, as the seek bar makes it.
void BM_LockWaitSeekToTheMiddle(benchmark::State& State) {
  const auto Notes = static_cast<int32_t>(State.range(0));
  LockWait(
      State,
      [&] {
        auto M = DocumentWithSong(Notes);
        M->Play();
        FirstBlock(*M);
        return M;
      },
      [Notes](TMusic& M) {
        {
          std::lock_guard L(M.Lock);
          M.Tracks.SetPosition(Notes * 10);
        }
        FirstBlock(M);
        return M.Tracks.Get(1)->Cursor > Notes / 2;
      });
}
BENCHMARK(BM_LockWaitSeekToTheMiddle)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Duplicate Track of the track holding a take of range(0) minutes, as the
// tracks window makes it: a new track detached from the collection takes
// the copy and is attached after.
void BM_LockWaitDuplicate(benchmark::State& State) {
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [](TMusic& M) {
        std::unique_ptr<TMusicObject> Copy;
        {
          std::lock_guard L(M.Lock);
          const int32_t Index = M.Tracks.AddNew(0);
          Copy = std::move(M.Tracks.Items[static_cast<size_t>(Index)]);
          M.Tracks.Items.erase(M.Tracks.Items.begin() + Index);
        }
        M.CopyTrack(*M.Tracks.Get(1), static_cast<TTrack&>(*Copy));
        std::lock_guard L(M.Lock);
        M.Tracks.Items.push_back(std::move(Copy));
        return M.Tracks.Get(2)->EventCount() == M.Tracks.Get(1)->EventCount();
      });
}
BENCHMARK(BM_LockWaitDuplicate)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Save of a document holding a take of range(0) minutes, as the main window
// saves it, without (range(1) 0) and with a progress callback (1): the
// callback is called with the lock free, and hearing it costs the save
// nothing to speak of. "progress_calls" counts the calls of one save.
void BM_LockWaitSave(benchmark::State& State) {
  test::TTempFolder Folder("bench");
  const std::string File = NativeToDevice(Folder.Path("long.Music"));
  int64_t Calls = 0, Bytes = 0;
  TProgress Heard;
  if (State.range(1))
    Heard = [&Calls, &Bytes](int64_t Done, int64_t Total) {
      ++Calls;
      if (Done == Total) Bytes += Total / 2;
    };
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [&](TMusic& M) {
        M.Save(File, Heard);
        return M.FileName == File;
      });
  State.counters["progress_calls"] =
      benchmark::Counter(static_cast<double>(Calls), benchmark::Counter::kAvgIterations);
  if (Bytes) State.SetBytesProcessed(Bytes);
}
BENCHMARK(BM_LockWaitSave)
    ->Args({30, 0})
    ->Args({30, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace tonaria
