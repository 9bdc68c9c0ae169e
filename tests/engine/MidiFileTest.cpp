#include "engine/MidiFile.h"

#include "engine/MusicObject.h"
#include "platform/DevicePath.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/MidiTestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tonaria;
using namespace tonaria::miditest;
using namespace std::string_literals;

namespace {

void ReadBytes(TMidiFile& M, const std::string& File) {
  TMemoryStream S(File);
  M.ReadFromStream(S);
}

// One MTrk chunk behind a format-1 header of 480 ticks a quarter.
void ReadTrack(TMidiFile& M, const std::string& Events, int Division = 480) {
  ReadBytes(M, Header(1, 1, Division) + Track(Events));
}

struct EventView {
  int Status, Data1, Data2, Ticks, Length;
  bool operator==(const EventView&) const = default;
};

std::vector<EventView> View(TMidiTrack& T) {
  std::vector<EventView> V;
  for (int I = 0; I < T.EventCount(); ++I) {
    PMidiEvent E = T.GetEvent(I);
    V.push_back({E->Status, E->Data1, E->Data2, E->Ticks, E->Length});
  }
  return V;
}

std::ostream& operator<<(std::ostream& O, const EventView& E) {
  return O << "{" << std::hex << E.Status << "," << E.Data1 << "," << E.Data2 << std::dec << " @"
           << E.Ticks << " len " << E.Length << "}";
}

} // namespace

TEST(MidiFileHeader, TracksCountedFromChunksFormatAndDivisionFromHeader) {
  struct Case {
    int Format, StoredTracks, Chunks;
    TFileFormat Expected;
  } Cases[] = {
      {0, 5, 1, TFileFormat::single},
      {1, 1, 3, TFileFormat::multi_synch},
      {2, 0, 2, TFileFormat::multi_asynch},
      {9, 2, 0, TFileFormat::single}, // an unknown format leaves the default
  };
  for (const Case& C : Cases) {
    std::string F = Header(C.Format, C.StoredTracks, 96);
    for (int I = 0; I < C.Chunks; ++I)
      F += Track(EndOfTrack());
    TMidiFile M;
    ReadBytes(M, F);
    EXPECT_EQ(M.FileFormat(), C.Expected) << C.Format;
    EXPECT_EQ(M.NumberOfTracks(), C.Chunks) << C.Format;
    EXPECT_EQ(M.TicksPerQuarter(), 96);
  }
}

// A read replaces the tracks and the tempo only: format and division stay
// until a header chunk gives them, also through a file that fails.
TEST(MidiFileHeader, FormatAndDivisionStayUntilAHeaderSetsThem) {
  TMidiFile M;
  ReadBytes(M, Header(2, 1, 96) + Track(EndOfTrack()));
  ReadBytes(M, Header(7, 1, 240) + Track(EndOfTrack()));
  EXPECT_EQ(M.FileFormat(), TFileFormat::multi_asynch); // format 7 is none of the three
  EXPECT_EQ(M.TicksPerQuarter(), 240);
  EXPECT_THROW(ReadBytes(M, Chunk("MThd", Bytes({0, 1, 0, 1})) + Track(EndOfTrack())),
               EMidiFileError);
  EXPECT_EQ(M.FileFormat(), TFileFormat::multi_asynch);
  EXPECT_EQ(M.TicksPerQuarter(), 240);
  EXPECT_EQ(M.NumberOfTracks(), 0);
}

// Empty track chunks cost a small multiple of their bytes and no allocation
// each, however many there are.
TEST(MidiFileHeader, EmptyTrackChunksAreCheap) {
  if (!test::heap::Counted) GTEST_SKIP() << "not counted under the address sanitizer";
  std::string F = Header(1, 0, 480);
  for (int I = 0; I < 100000; ++I)
    F += Track("");
  TMemoryStream S(F);
  TMidiFile M;
  const int64_t Count = test::heap::Allocations, Held = test::heap::HeldBytes;
  M.ReadFromStream(S);
  EXPECT_LT(test::heap::Allocations - Count, 100);
  EXPECT_LT(test::heap::HeldBytes - Held, 20 * int64_t(F.size()));
  ASSERT_EQ(M.NumberOfTracks(), 100000);
  EXPECT_EQ(M.GetTrack(99999)->EventCount(), 0);
}

// Data bytes before any status byte make no events, so a run of them costs
// nothing however long; their delta times still move what follows.
TEST(MidiFileEvents, DataBytesWithoutStatusCostNothing) {
  if (!test::heap::Counted) GTEST_SKIP() << "not counted under the address sanitizer";
  const std::string F = Header(0, 1, 480) + Track(std::string(100000, '\1') + Bytes({0x90, 60, 1}));
  TMemoryStream S(F);
  TMidiFile M;
  const int64_t Held = test::heap::HeldBytes;
  M.ReadFromStream(S);
  EXPECT_LT(test::heap::HeldBytes - Held, 1000);
  ASSERT_EQ(M.GetTrack(0)->EventCount(), 1);
  EXPECT_EQ(M.GetTrack(0)->GetEvent(0)->Ticks, 100000);
}

TEST(MidiFileHeader, SmpteDivisionIsTakenAsPlainCountAndUnknownChunksAreSkipped) {
  TMidiFile M;
  ReadBytes(M, Header(0, 1, 0xE728) + Chunk("XFIH", "anything at all") +
                   Track(Bytes({0, 0x90, 60, 100}) + EndOfTrack()));
  EXPECT_EQ(M.TicksPerQuarter(), 0xE728);
  ASSERT_EQ(M.NumberOfTracks(), 1);
  EXPECT_EQ(M.GetTrack(0)->GetEvent(0)->Data1, 60);
}

TEST(MidiFileTempo, TempoEventsSetBpmAndTickLength) {
  struct Case {
    std::string Meta; // type 0x51 with its length and data
    int Bpm;
    double TickLength;
  } Cases[] = {
      {"", 120, 500000.0 / 480}, // no tempo event
      {Bytes({0x51, 3, 0x07, 0xA1, 0x20}), 120, 1041.6666666666667},
      {Bytes({0x51, 3, 0x0F, 0x42, 0x40}), 60, 1000000.0 / 480},
      {Bytes({0x51, 3, 0x0F, 0x42, 0x00}), 60, 999936.0 / 480},
      {Bytes({0x51, 4, 0x07, 0xA1, 0x20, 0x55}), 120, 1041.6666666666667}, // extra byte ignored
      {Bytes({0x51, 3, 0, 0, 0}), 120, 500000.0 / 480},    // 0 would divide by zero: ignored
      {Bytes({0x51, 2, 0x0F, 0x42}), 120, 500000.0 / 480}, // too short: ignored
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    std::string Events = C.Meta.empty() ? "" : Bytes({0, 0xFF}) + C.Meta;
    ReadTrack(M, Events + Bytes({0, 0x90, 60, 1}) + EndOfTrack());
    EXPECT_EQ(M.Bpm(), C.Bpm) << testing::PrintToString(C.Meta);
    EXPECT_DOUBLE_EQ(M.TickLength(), C.TickLength) << testing::PrintToString(C.Meta);
    // The tempo event stays in the track whatever its value, and the events
    // behind it are read.
    EXPECT_EQ(M.GetTrack(0)->EventCount(), C.Meta.empty() ? 2 : 3);
  }
}

// One reader used for several files: each read's tempo list is that file's
// alone, so that an import's tempo map never holds another song's tempos.
TEST(MidiFileTempo, EachReadHasOnlyItsOwnTempos) {
  const std::string Slow = Bytes({0xFF, 0x51, 3, 0x0F, 0x42, 0x40}); // 1000000 us
  const std::string Fast = Bytes({0xFF, 0x51, 3, 0x03, 0xD0, 0x90}); // 250000 us
  auto Tempos = [](const TMidiFile& M) {
    std::vector<std::pair<int, int>> V;
    for (const TMidiTempo& T : M.Tempos())
      V.emplace_back(T.Ticks, T.Microseconds);
    return V;
  };
  TMidiFile M;
  ReadTrack(M, "\0"s + Slow + VarLength(480) + Fast + EndOfTrack());
  ASSERT_EQ(Tempos(M), (std::vector<std::pair<int, int>>{{0, 1000000}, {480, 250000}}));
  ReadTrack(M, VarLength(96) + Fast + EndOfTrack());
  EXPECT_EQ(Tempos(M), (std::vector<std::pair<int, int>>{{96, 250000}}));
  ReadTrack(M, Bytes({0, 0x90, 60, 1}) + EndOfTrack());
  EXPECT_EQ(Tempos(M), (std::vector<std::pair<int, int>>{}));
  EXPECT_EQ(M.Bpm(), 120);
}

TEST(MidiFileTempo, ZeroDivisionUsesFallbackForTickLengthOnly) {
  TMidiFile M;
  ReadTrack(M, Bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}) + EndOfTrack(), 0);
  EXPECT_EQ(M.TicksPerQuarter(), 0);
  EXPECT_DOUBLE_EQ(M.TickLength(), 500000.0 / 480);
}

TEST(MidiFileEvents, NotePairing) {
  struct Case {
    const char* Name;
    std::string Events;
    std::vector<EventView> Expected;
  } Cases[] = {
      {"running status note-on of velocity 0 closes the note",
       Bytes({0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0}),
       {{0x90, 60, 100, 0, 480}, {0x90, 60, 0, 480, -1}}},
      {"repeated key: each note-off takes the newest note-on",
       Bytes({0, 0x90, 60, 90, 100, 60, 91, 100, 0x80, 60, 0, 100, 60, 0}),
       {{0x90, 60, 90, 0, 0},
        {0x90, 60, 91, 100, 200},
        {0x80, 60, 0, 200, -1},
        {0x80, 60, 0, 300, -1}}},
      {"note-off without note-on, other key, other channel",
       Bytes({0, 0x80, 61, 0, 0, 0x91, 60, 80, 10, 0x80, 60, 0, 10, 0x81, 62, 0}),
       {{0x80, 61, 0, 0, 0}, {0x91, 60, 80, 0, 0}, {0x80, 60, 0, 10, 0}, {0x81, 62, 0, 20, 0}}},
      {"channel events and their data bytes, system bytes without data",
       Bytes({0, 0xA0, 60, 5, 0,    0xB3, 64, 127, 0,    0xC9, 7,
              0, 0xD0, 9,  0, 0xE0, 1,    2,  0,   0xF8, 0,    0xF1}),
       {{0xA0, 60, 5, 0, 0},
        {0xB3, 64, 127, 0, 0},
        {0xC9, 7, 0, 0, 0},
        {0xD0, 9, 0, 0, 0},
        {0xE0, 1, 2, 0, 0},
        {0xF8, 0, 0, 0, 0},
        {0xF1, 0, 0, 0, 0}}},
      {"a system-exclusive message is stored without data, the next event reads on",
       Bytes({0, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7, 5, 0x90, 64, 70}),
       {{0xF0, 0, 0, 0, 0}, {0x90, 64, 70, 5, 0}}},
      {"data before any status byte is no event; its delta time counts",
       Bytes({3, 0x40, 0x90, 60, 1}),
       {{0x90, 60, 1, 67, 0}}},
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    ReadTrack(M, C.Events + Bytes({0, 0xFF, 0x2F, 0}));
    std::vector<EventView> Got = View(*M.GetTrack(0));
    ASSERT_FALSE(Got.empty()) << C.Name;
    Got.pop_back(); // the end-of-track meta event
    EXPECT_EQ(Got, C.Expected) << C.Name;
  }
}

TEST(MidiFileEvents, DeltaTimes) {
  struct Case {
    std::string Delta;
    int Ticks;
  } Cases[] = {
      {Bytes({0x00}), 0},
      {Bytes({0x7F}), 127},
      {Bytes({0x81, 0x00}), 128},
      {Bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0x0FFFFFFF},
      // Any number of bytes, the value keeping its low 32 bits.
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x00}), 0},
      {Bytes({0x81, 0x81, 0x81, 0x81, 0x01}), 0x10204081},
      {Bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), -1},
      {Bytes({0x90, 0x80, 0x80, 0x80, 0x05}), 5},
      {std::string(100, char(0x80)) + Bytes({0x03}), 3},
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    // The note behind the first one is read too: the delta's framing held.
    ReadTrack(M, C.Delta + Bytes({0x90, 60, 1}) + Bytes({0, 0x90, 61, 1}) + EndOfTrack());
    ASSERT_EQ(M.GetTrack(0)->EventCount(), 3) << testing::PrintToString(C.Delta);
    EXPECT_EQ(M.GetTrack(0)->GetEvent(0)->DeltaTicks, C.Ticks);
    EXPECT_EQ(M.GetTrack(0)->GetEvent(0)->Ticks, C.Ticks);
    EXPECT_EQ(M.GetTrack(0)->GetEvent(1)->Data1, 61);
  }
}

TEST(MidiFileEvents, RunningTimeWrapsInsteadOfOverflowing) {
  std::string Big = Bytes({0xFF, 0xFF, 0xFF, 0x7F});
  std::string Events;
  for (int I = 0; I < 9; ++I)
    Events += Big + Bytes({0xB0, 1, 1});
  TMidiFile M;
  ReadTrack(M, Events);
  EXPECT_EQ(M.GetTrack(0)->GetEvent(8)->Ticks, int32_t(uint32_t(9u * 0x0FFFFFFFu)));
}

TEST(MidiFileEvents, MetaTextsAndNames) {
  TMidiFile M;
  ReadTrack(M, Bytes({0, 0xFF, 3, 3}) + "Old" + Bytes({0, 0xFF, 3, 9}) + "Piano" +
                   Bytes({0, 'x', 'y', 'z'}) + Bytes({0, 0xFF, 4, 4}) + "Bass" +
                   Bytes({0, 0xFF, 1, 0}) + EndOfTrack());
  TMidiTrack* T = M.GetTrack(0);
  EXPECT_EQ(T->EventText(0), "Old");
  EXPECT_EQ(T->EventText(1), "Piano");
  EXPECT_EQ(T->GetEvent(1)->Data1, 3);
  EXPECT_EQ(T->EventText(3), "");
  EXPECT_EQ(T->EventText(4), ""); // the end of the track has no text
  EXPECT_EQ(T->Texts.size(), 3u); // only the texts that there are
  EXPECT_EQ(T->TrackName(), "Piano");
  EXPECT_EQ(T->InstrumentName(), "Bass");
  EXPECT_EQ(T->GetEvent(-1), nullptr);
  EXPECT_EQ(T->GetEvent(T->EventCount()), nullptr);
  EXPECT_THROW(M.GetTrack(1), std::out_of_range);
  EXPECT_THROW(M.GetTrack(-1), std::out_of_range);
}

// Damage inside a track: the cut-off event and the rest of its chunk are
// dropped; what came before and the chunks behind it are read.
TEST(MidiFileDamage, EventsCutOffInsideTheirChunk) {
  std::string Good = Bytes({0, 0x90, 60, 100});
  struct Case {
    const char* Name;
    std::string Tail;
  } Cases[] = {
      {"note-on missing its velocity", Bytes({0, 0x90, 62})},
      {"program change missing its number", Bytes({0, 0xC0})},
      {"meta longer than the chunk", Bytes({0, 0xFF, 0x01, 0x7F, 'a', 'b'})},
      {"meta length running out", Bytes({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"huge meta length", Bytes({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
      {"sysex longer than the chunk", Bytes({0, 0xF0, 0x40, 1, 2, 3})},
      {"meta without its type", Bytes({0, 0xFF})},
      {"delta running out", Bytes({0x81, 0x81})},
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    ReadBytes(M, Header(1, 2, 480) + Track(Good + C.Tail) +
                     Track(Bytes({0, 0x91, 70, 1}) + EndOfTrack()));
    ASSERT_EQ(M.NumberOfTracks(), 2) << C.Name;
    EXPECT_EQ(View(*M.GetTrack(0)), (std::vector<EventView>{{0x90, 60, 100, 0, 0}})) << C.Name;
    EXPECT_EQ(M.GetTrack(1)->EventCount(), 2) << C.Name;
  }
}

// Damage to the file's framing or header: the file is refused.
TEST(MidiFileDamage, RefusedFiles) {
  std::string Hdr = Header(1, 1, 480);
  std::string Trk = Track(Bytes({0, 0x90, 60, 100}) + EndOfTrack());
  struct Case {
    const char* Name;
    std::string File;
    int TracksKept;
    bool Framing; // EReadError; otherwise EMidiFileError
  } Cases[] = {
      {"empty file", "", 0, false},
      {"no header chunk first", Trk + Hdr, 0, false},
      {"header body of 4 bytes", Chunk("MThd", Bytes({0, 1, 0, 1})) + Trk, 0, false},
      {"ends inside the header chunk's header", Hdr.substr(0, 5), 0, true},
      {"ends inside a chunk header", Hdr + Trk + "MTr", 1, true},
      {"chunk length larger than the file", Hdr + Trk + Chunk("MTrk", "abc", 0x7FFFFFF0), 1, true},
      {"chunk length of 4 GB", Hdr + Chunk("MTrk", "abc", 0xFFFFFFFF), 0, true},
      {"chunk body one byte short", Hdr + Trk.substr(0, Trk.size() - 1), 0, true},
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    try {
      ReadBytes(M, C.File);
      ADD_FAILURE() << C.Name << ": read without an error";
    } catch (const EMidiFileError& E) {
      EXPECT_FALSE(C.Framing) << C.Name << ": " << E.what();
    } catch (const EReadError& E) {
      EXPECT_TRUE(C.Framing) << C.Name << ": " << E.what();
    }
    // What was read stays consistent with the count, for a caller that looks.
    EXPECT_EQ(M.NumberOfTracks(), C.TracksKept) << C.Name;
    for (int I = 0; I < M.NumberOfTracks(); ++I)
      EXPECT_NO_THROW(M.GetTrack(I));
  }
}

class MidiFileOnDisk : public ::testing::Test {
protected:
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Native + "/" + Name, std::ios::binary) << Bytes;
    return NativeToDevice(Native + "/" + Name);
  }
  test::TTempFolder Folder{"midi"};
  std::string Native = Folder.Native;
};

TEST_F(MidiFileOnDisk, ReadFileReplacesTracksAndMissingFileRaises) {
  TMidiFile M;
  M.SetFilename(Write("a.mid", Header(1, 2, 96) + Track(EndOfTrack()) + Track(EndOfTrack())));
  M.ReadFile();
  EXPECT_EQ(M.NumberOfTracks(), 2);
  M.SetFilename(
      Write("b.mid", Header(0, 1, 480) + Track(Bytes({0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40}))));
  M.ReadFile();
  EXPECT_EQ(M.NumberOfTracks(), 1);
  EXPECT_EQ(M.Bpm(), 60);
  M.ReadFile(); // the same file again: the tempo starts over and is read again
  EXPECT_EQ(M.NumberOfTracks(), 1);
  EXPECT_EQ(M.Bpm(), 60);

  M.SetFilename(NativeToDevice(Native + "/missing.mid"));
  EXPECT_THROW(M.ReadFile(), EFOpenError);
  EXPECT_EQ(M.NumberOfTracks(), 1); // nothing was replaced
}

TEST_F(MidiFileOnDisk, RefusalsNameTheFileAsTheUserKnowsIt) {
  TMidiFile M;
  M.SetFilename(Write("notes.mid", "plain text"));
  try {
    M.ReadFile();
    ADD_FAILURE() << "read without an error";
  } catch (const EMidiFileError& E) {
    EXPECT_NE(std::string(E.what()).find("\"" + Native + "/notes.mid\""), std::string::npos)
        << E.what();
  }
}

// What cannot be a MIDI file this program reads is refused at once: by its
// open, by its first chunk id before the rest is read, or by its size; the
// tracks read before stay.
struct TNoMidiFile {
  const char* Id;
  bool (*Make)(const std::string& Native); // false: not on this file system
  std::string Message;                     // "%" the file's name
};

class MidiFilesRefused : public MidiFileOnDisk,
                         public ::testing::WithParamInterface<TNoMidiFile> {};

INSTANTIATE_TEST_SUITE_P(
    MidiFileOnDisk, MidiFilesRefused,
    ::testing::Values(
        TNoMidiFile{"Fifo", [](const std::string& N) { return ::mkfifo(N.c_str(), 0644) == 0; },
                    "Cannot open file \"%\". Not a regular file"},
        TNoMidiFile{"Folder", [](const std::string& N) { return ::mkdir(N.c_str(), 0755) == 0; },
                    "Cannot open file \"%\". Is a directory"},
        TNoMidiFile{"OtherKindLargerThanMemory",
                    [](const std::string& N) {
                      return test::MakeSparseFile(N, "RIFF",
                                                  PhysicalMemoryBytes() + (int64_t{1} << 20));
                    },
                    "Not a Standard MIDI File: \"%\""},
        TNoMidiFile{"MidiFileLargerThanMemory",
                    [](const std::string& N) {
                      return test::MakeSparseFile(N, Header(0, 1, 96),
                                                  PhysicalMemoryBytes() + (int64_t{1} << 20));
                    },
                    "The file % is damaged (it is larger than this computer's memory); nothing "
                    "was loaded."}),
    [](const ::testing::TestParamInfo<TNoMidiFile>& I) { return std::string(I.param.Id); });

TEST_P(MidiFilesRefused, AtOnce) {
  const TNoMidiFile& C = GetParam();
  const std::string File = Native + "/x.mid";
  TMidiFile M;
  M.SetFilename(Write("kept.mid", Header(1, 2, 96) + Track(EndOfTrack()) + Track(EndOfTrack())));
  M.ReadFile();
  if (!C.Make(File)) GTEST_SKIP() << C.Id << ": cannot be made on this file system";
  M.SetFilename(NativeToDevice(File));
  std::string Said;
  test::WithinSeconds(
      20,
      [&] {
        try {
          M.ReadFile();
        } catch (const EStreamError& E) {
          Said = E.what();
        }
      },
      C.Id);
  std::string Want = C.Message;
  Want.replace(Want.find('%'), 1, File);
  EXPECT_EQ(Said, Want);
  EXPECT_EQ(M.NumberOfTracks(), 2);
}

// A file of a gigabyte is judged by its first bytes and its chunk headers
// before its body is read: read whole, it would not fit the address space
// the reading process is given here, and the error would be another.
TEST_F(MidiFileOnDisk, AGigabyteIsJudgedByItsFramingBeforeItIsRead) {
  constexpr int64_t Gigabyte = int64_t{1} << 30;
  const struct {
    const char* Name;
    std::string Head, Message; // "%" the file's name
  } Cases[] = {
      {"not MIDI", "RIFF", "Not a Standard MIDI File: \"%\""},
      {"a track longer than the file", Header(0, 1, 96) + "MTrk" + BigEndian32(0x7FFFFFF0),
       "MIDI file ends inside a chunk: \"%\""},
      {"no frame rate", Chunk("MThd", Bytes({0, 0, 0, 1, 0xE6, 10})),
       "The file % is damaged (its time division names no frame rate: 26 frames a second); "
       "nothing was loaded."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Native + "/big.mid";
    if (!test::MakeSparseFile(File, C.Head, Gigabyte))
      GTEST_SKIP() << "no sparse files on this file system";
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::close(Pipe[0]);
      ::alarm(20); // a hang fails
#if !defined(TONARIA_ADDRESS_SANITIZER)
      // The sanitizer maps terabytes of shadow memory up front.
      long Pages = 0;
      std::ifstream("/proc/self/statm") >> Pages;
      const rlim_t Limit = rlim_t(Pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
      const rlimit L{Limit, Limit};
      ::setrlimit(RLIMIT_AS, &L);
#endif
      std::string Said = "read without an error";
      try {
        TMidiFile M;
        M.SetFilename(NativeToDevice(File));
        M.ReadFile();
      } catch (const EStreamError& E) {
        Said = E.what();
      }
      const ssize_t Wrote = ::write(Pipe[1], Said.data(), Said.size());
      ::_exit(Wrote == ssize_t(Said.size()) ? 0 : 1);
    }
    ::close(Pipe[1]);
    std::string Said;
    char Buf[512];
    for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;)
      Said.append(Buf, size_t(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    std::string Want = C.Message;
    Want.replace(Want.find('%'), 1, File);
    EXPECT_EQ(Said, Want);
    std::filesystem::remove(File);
  }
}

TEST(MidiFilePlayback, TicksFireEventsInTime) {
  TMidiFile M;
  // 1000000 us a quarter at 100 ticks a quarter: 10 ms a tick.
  ReadTrack(
      M,
      Bytes({0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0, 0x90, 60, 1, 5, 0x80, 60, 0, 5, 0x90, 62, 1}),
      100);
  ASSERT_DOUBLE_EQ(M.TickLength(), 10000.0);
  std::vector<int> Fired;
  M.SetOnMidiEvent([&](PMidiEvent E) { Fired.push_back(E->Ticks); });
  EXPECT_TRUE(M.GetTrack(0)->OnMidiEvent) << "the callback reaches tracks read before it was set";

  M.PlayTo(0);
  EXPECT_EQ(Fired, (std::vector<int>{})); // only events before the position fire
  M.PlayTo(10);
  EXPECT_EQ(Fired, (std::vector<int>{0, 0}));
  M.PlayTo(64); // 6.4 ticks round to 6
  EXPECT_EQ(Fired, (std::vector<int>{0, 0, 5}));
  M.PlayTo(200);
  EXPECT_EQ(Fired, (std::vector<int>{0, 0, 5, 10}));

  M.TimerTick(); // playback is never started: a tick changes nothing
  EXPECT_EQ(M.GetTrack(0)->PlayIndex, 4);
}

TEST(MidiFilePlayback, SetBpm) {
  struct Case {
    int Bpm, Expected;
    double TickLength;
  } Cases[] = {
      {60, 60, 1000000.0 / 96},       {7, 7, 8571428.0 / 96},
      {0, 120, 500000.0 / 96},  // would divide by zero
      {-5, 120, 500000.0 / 96}, // would run backwards
      {70000000, 120, 500000.0 / 96},
  };
  for (const Case& C : Cases) {
    TMidiFile M;
    ReadTrack(M, EndOfTrack(), 96);
    M.SetBpm(C.Bpm);
    EXPECT_EQ(M.Bpm(), C.Expected) << C.Bpm;
    EXPECT_DOUBLE_EQ(M.TickLength(), C.TickLength) << C.Bpm;
  }
}
