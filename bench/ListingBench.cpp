// Throughput of the folder lister: entries of a folder as the file browser
// lists them, and members of a zip archive walked header by header.
#include "platform/DevicePath.h"
#include "platform/Streams.h"
#include "routines/ListFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tonaria;

namespace {

std::string Le16(uint32_t V) {
  return {char(V & 0xFF), char((V >> 8) & 0xFF)};
}
std::string Le32(uint32_t V) {
  return Le16(V & 0xFFFF) + Le16(V >> 16);
}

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
    Lister.ListArchiveStream(1, S, "\\songs.zip", "", true);
    benchmark::DoNotOptimize(Strings.Count());
  }
  State.SetItemsProcessed(State.iterations() * Members);
}
BENCHMARK(BM_ListZipMembers)->Arg(1000);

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
