// Writes the seed corpora of the fuzz targets from what the tests build in
// code: the MIDI files of the reader's tests and benchmarks, and document
// bodies cut down from "Default.Template" (every sample shortened, so that a
// seed stays small while it keeps the parts, sections, tracks and events).
//
//   fuzz_make_seeds <Default.Template> <corpus folder>
//
// It fills <corpus folder>/midi, music, document, settings and registry; the
// archives target is seeded with tests/routines/fixtures as it stands.
#include "engine/Music.h"
#include "tests/engine/MidiTestFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace tonaria;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

std::string Body(TMusicObject& O) {
  TMemoryStream S;
  O.SaveToStream(S);
  return S.Bytes();
}

void MidiSeeds(const fs::path& Dir) {
  using namespace miditest;
  Write(Dir / "song.mid", GeneratedSong(2));
  // Running status, a note-off by velocity 0, a two-byte delta, system
  // exclusive, a text with a zero byte and a tempo, in a format-0 file.
  Write(Dir / "events.mid",
        Header(0, 1, 480) +
            Track(Bytes({0x00, 0x90, 60,   100,  0x81, 0x00, 60,   0,    0x00, 0xF0, 0x05,
                         0x43, 0x10, 0x4C, 0x00, 0xF7, 0x00, 0xFF, 0x03, 0x07, 'P',  'i',
                         'a',  'n',  'o',  0,    'x',  0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42,
                         0x00, 0x00, 0xC0, 5,    0x00, 0xE0, 0,    64}) +
                  EndOfTrack()));
  Write(Dir / "chunks.mid", Header(1, 2, 96) + Chunk("XFIH", "abc") + Track(EndOfTrack()) +
                                Track(Bytes({0x00, 0xB0, 64, 127}) + EndOfTrack()));
}

void DocumentSeeds(const std::string& TemplateFile, const fs::path& Music, const fs::path& Doc) {
  TMusic M;
  if (!fs::exists(TemplateFile)) {
    std::fprintf(stderr, "cannot load %s\n", TemplateFile.c_str());
    std::exit(1);
  }
  M.LoadFromFile(TemplateFile);
  for (int32_t I = 0; I < M.Instruments.Count(); ++I) {
    TInstrument& Ins = *M.Instruments.Get(I);
    for (int32_t K = 0; K < KeyCount; ++K) {
      if (!Ins.HasData(K)) continue;
      TKeySample& S = Ins.Samples.Edit(K);
      const int32_t Frames = std::min(S.Chunk.Frames, 16);
      std::vector<int16_t> Keep(S.Chunk.Data.get(), S.Chunk.Data.get() + Frames * 2);
      Ins.SetKeySample(uint8_t(K), Keep.data(), Frames);
      S.LoopStart = std::min(S.LoopStart, Frames);
      S.LoopEnd = std::min(S.LoopEnd, Frames);
    }
  }
  const std::string Whole = Body(M);
  for (char Op : {0, 1, 2})
    Write(Music / ("music-" + std::to_string(int(Op))), std::string(1, Op) + Whole);
  for (int32_t I = 0; I < std::min(M.Instruments.Count(), 3); ++I) {
    const std::string B = Body(*M.Instruments.Get(I));
    Write(Music / ("instrument-" + std::to_string(I)), std::string(1, 3) + B);
    Write(Doc / ("instrument-" + std::to_string(I)), std::string(1, 0) + B);
  }
  for (int32_t I = 0; I < std::min(M.Systems.Count(), 2); ++I) {
    const std::string B = Body(*M.Systems.Get(I));
    Write(Music / ("system-" + std::to_string(I)), std::string(1, 4) + B);
    Write(Doc / ("system-" + std::to_string(I)), std::string(1, 1) + B);
  }
  for (int32_t I : {0, 9, 16, 17, 20})
    if (I < M.Tracks.Count())
      Write(Music / ("track-" + std::to_string(I)), std::string(1, 5) + Body(*M.Tracks.Get(I)));
  // The collections alone, loaded and merged.
  const std::string Ins = Body(M.Instruments), Sys = Body(M.Systems);
  Write(Doc / "instruments", std::string(1, 2) + Ins);
  Write(Doc / "instruments-merged", std::string(1, char(0x82)) + Ins);
  Write(Doc / "systems", std::string(1, 3) + Sys);
  Write(Doc / "systems-merged", std::string(1, char(0x83)) + Sys);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <Default.Template> <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path Out = argv[2];
  for (const char* D : {"midi", "music", "document", "settings", "registry"})
    fs::create_directories(Out / D);
  MidiSeeds(Out / "midi");
  DocumentSeeds(argv[1], Out / "music", Out / "document");
  Write(Out / "settings" / "tonaria.Ini",
        "[Kernel]\nwoDevice=-1\nwiDevice=-1\nBitsPerSample=16\nChannels=2\nSampleRate=44100\n"
        "BufferCount=$8\n\n[Options]\nTouch=0x1\nMode=1\nVibrate=35\n");
  Write(Out / "registry" / "registry",
        "hkey_current_user\\controlpanel\\motionsensor\tautoorientation\tdword\t1\n"
        "hkey_local_machine\\system\\gdi\\rotation\tangle\tdword\t90\n"
        "hkey_local_machine\\system\\gdi\\rotation\tname\tsz\tdisplay\n");
  return 0;
}
