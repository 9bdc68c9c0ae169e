// Throughput of the folder lister: entries of a folder as the file browser
// lists them, members of a zip archive walked header by header, and real and
// hostile archives of the same size side by side in bytes a second.
#include "platform/DevicePath.h"
#include "platform/Streams.h"
#include "routines/ListFiles.h"
#include "tests/routines/ArchiveTestFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tonaria;

namespace {

using archivetest::Le16;
using archivetest::Le32;

// Stored members of 100 bytes each, names in a few folders.
std::string ZipOf(int Members) {
  std::string B;
  for (int I = 0; I < Members; ++I) {
    std::string Name = "folder" + std::to_string(I % 8) + "/member" + std::to_string(I) + ".mid";
    B += std::string("PK\x03\x04", 4) + Le16(10) + Le16(0) + Le16(0) + Le32(0) + Le32(0);
    B += Le32(100) + Le32(100) + Le16(Name.size()) + Le16(0) + Name + std::string(100, 'd');
  }
  return B;
}

void BM_ListZipMembers(benchmark::State& State) {
  int Members = static_cast<int>(State.range(0));
  std::string Bytes = ZipOf(Members);
  TFileFilter Filter = MakeFilter("*.mid", -1, "", -1);
  for (auto _ : State) {
    TStringList Strings;
    TFileLister Lister(Filter, Strings, lfObjects, 0);
    TMemoryStream S(Bytes);
    Lister.ListArchiveStream(akZip, S, "\\songs.zip", "", true);
    benchmark::DoNotOptimize(Strings.Count());
  }
  State.SetItemsProcessed(State.iterations() * Members);
}
BENCHMARK(BM_ListZipMembers)->Arg(1000);

// Real archives beside hostile ones of the same format and size: names that
// run on to the end of the file (zoo), blocks a few bytes apart that each
// claim a name of 65000 bytes (ace, rar). Goal: the hostile ones within a
// factor of 4 of the real ones in bytes a second.
void ListShape(benchmark::State& State, TArchiveKind Kind,
               const std::function<std::string()>& Make) {
  const std::string Bytes = Make();
  TFileFilter Filter = MakeFilter("*", -1, "", -1);
  int64_t Members = 0;
  for (auto _ : State) {
    TStringList Strings;
    TFileLister Lister(Filter, Strings, lfObjects, 0);
    TMemoryStream S(Bytes);
    Lister.ListArchiveStream(Kind, S, "\\a", "", true);
    Members += Strings.Count();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
  State.SetItemsProcessed(Members);
  State.counters["MB"] = double(Bytes.size()) / 1e6;
}

// Real archives of two shapes: members of 1000 bytes (a folder of short
// songs), and empty members, the most headers a real archive packs into its
// bytes. A hostile header is a member like any other, so the empty members
// are the measure for the hostile ones.
constexpr uint32_t RealMemberSize = 1000;
// The long-name zoo chain of the size that took 30 s to list: 18 MB.
constexpr size_t ZooEntries = 28000;
constexpr size_t AceRarSize = 4200000;

const int Registered = [] {
  using namespace archivetest;
  const size_t ZooSize = LongNameZoo(ZooEntries).size();
  struct TShape {
    const char* Name;
    TArchiveKind Kind;
    std::function<std::string()> Make;
  };
  const TShape Shapes[] = {
      {"zoo/real", akZoo, [=] { return ZooArchive(ManyMembers(ZooSize, RealMemberSize)); }},
      {"zoo/real_empty", akZoo, [=] { return ZooArchive(ManyMembers(ZooSize, 0)); }},
      {"zoo/long_names", akZoo, [] { return LongNameZoo(ZooEntries); }},
      {"ace/real", akAce, [] { return AceArchive(ManyMembers(AceRarSize, RealMemberSize)); }},
      {"ace/real_empty", akAce, [] { return AceArchive(ManyMembers(AceRarSize, 0)); }},
      {"ace/long_names", akAce, [] { return LongNameAce(AceRarSize); }},
      {"rar/real", akRar, [] { return RarArchive(ManyMembers(AceRarSize, RealMemberSize)); }},
      {"rar/real_empty", akRar, [] { return RarArchive(ManyMembers(AceRarSize, 0)); }},
      {"rar/long_names", akRar, [] { return LongNameRar(AceRarSize); }},
  };
  for (const TShape& Sh : Shapes)
    benchmark::RegisterBenchmark((std::string("BM_ListArchive/") + Sh.Name).c_str(), ListShape,
                                 Sh.Kind, Sh.Make)
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

void BM_ListFolderAsTheBrowser(benchmark::State& State) {
  int Files = static_cast<int>(State.range(0));
  char Templ[] = "/tmp/tonaria-bench-XXXXXX";
  std::string Native = ::mkdtemp(Templ);
  for (int I = 0; I < Files; ++I)
    std::ofstream(Native + "/song" + std::to_string(I) + (I % 2 ? ".mid" : ".txt")) << "x";
  for (int I = 0; I < 20; ++I)
    std::filesystem::create_directory(Native + "/folder" + std::to_string(I));
  std::string Dir = NativeToDevice(Native);
  TStringList Strings;
  for (auto _ : State) {
    ListFiles(Dir, MakeFilter("*.*;*", -1, "", -1), Strings, 0x209, 0);
    ListFiles(Dir, MakeFilter("*.mid", -1, "", -1), Strings, 0x11, 0);
    benchmark::DoNotOptimize(Strings.Count());
  }
  State.SetItemsProcessed(State.iterations() * (Files + 20) * 2);
  std::filesystem::remove_all(Native);
}
BENCHMARK(BM_ListFolderAsTheBrowser)->Arg(500);

} // namespace
