// The export to a wave file and the choice of a file name that never
// overwrites one, without a window: the devices are those of the manual back
// end, so the test sees whether they are open afterwards.
#include "engine/WaveExport.h"
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/engine/TempoCases.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace tonaria;

namespace {

uint32_t U32(const std::string& S, size_t Off) {
  uint32_t V = 0;
  for (size_t I = 0; I < 4; ++I)
    V |= uint32_t(uint8_t(S[Off + I])) << (8 * I);
  return V;
}
uint16_t U16(const std::string& S, size_t Off) {
  return uint16_t(uint8_t(S[Off]) | uint8_t(S[Off + 1]) << 8);
}

std::string ReadAll(const std::string& DeviceName) {
  std::ifstream F(DeviceToNative(DeviceName), std::ios::binary);
  return {std::istreambuf_iterator<char>(F), {}};
}

class WaveExport : public ::testing::Test {
protected:
  void SetUp() override {
    SavedBackend = WaveBackend();
    SetWaveBackend(TWaveBackend::wbManual);
    ManualWaveSetOpenFailure("", "");
    SavedRate = SampleRate;
    SavedCount = BufferCount;
    BufferCount = 1; // the devices open and close in a few milliseconds
  }
  void TearDown() override {
    SetRate(SavedRate);
    BufferCount = SavedCount;
    SetWaveBackend(SavedBackend);
  }
  static void SetRate(uint16_t Rate) {
    SampleRate = Rate;
    FramesPerBlock = Rate / 100;
  }
  std::string Path(const std::string& Name) const { return Dir + "\\" + Name; }
  void Touch(const std::string& Name) const { std::ofstream(DeviceToNative(Path(Name))) << "old"; }
  std::vector<std::string> Listing() const {
    std::vector<std::string> Names;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Native))
      if (E.is_regular_file()) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  // A song of one sine note from 0 to End on the song part.
  static void AddNote(TMusic& M, int32_t End) {
    M.Instruments.AddNew(0); // gives the default instrument the built-in sine
    M.Tracks.SetPart(0, -1, "song");
    TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
    T->Kind = tkMusic;
    T->AddEvent(EventNoteOn, 1, 60, 100, 0, End);
    T->AddEvent(EventNoteOff, 1, 60, -1, End, -1);
  }
  void ExpectRestored(TMusic& M) {
    EXPECT_EQ(M.State, msStopped);
    EXPECT_EQ(M.Tracks.Position, 0);
    EXPECT_EQ(M.Tracks.FollowClock, 1);
    EXPECT_EQ(M.AudioOpen, 1);
  }

  TWaveBackend SavedBackend = TWaveBackend::wbSDL;
  uint16_t SavedRate = 0;
  int32_t SavedCount = 0;
  test::TTempFolder Folder{"export"};
  std::string Native = Folder.Native, Dir = Folder.Device();
};

TEST_F(WaveExport, HeaderDescribesTheGlobalFormatAndTheFileSize) {
  struct Case {
    uint16_t Rate;
    int64_t FileSize;
    uint32_t ByteRate;
  };
  for (const Case& C : {Case{44000, 44 + 1760 * 3, 176000}, Case{10000, 44 + 400 * 205, 40000}}) {
    SCOPED_TRACE(C.Rate);
    SetRate(C.Rate);
    const auto A = WaveFileHeader(C.FileSize);
    const std::string H(A.begin(), A.end());
    EXPECT_EQ(H.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(H, 4), C.FileSize - 8);
    EXPECT_EQ(H.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32(H, 16), 16u);
    EXPECT_EQ(U16(H, 20), 1);
    EXPECT_EQ(U16(H, 22), 2);
    EXPECT_EQ(U32(H, 24), C.Rate);
    EXPECT_EQ(U32(H, 28), C.ByteRate);
    EXPECT_EQ(U16(H, 32), 4);
    EXPECT_EQ(U16(H, 34), 16);
    EXPECT_EQ(H.substr(36, 4), "data");
    EXPECT_EQ(U32(H, 40), C.FileSize - 44);
  }
}

TEST_F(WaveExport, UniqueNamesCountPastExistingFiles) {
  struct Case {
    std::vector<std::string> Existing;
    std::string Wanted, Ext, Expected;
  };
  const Case Cases[] = {
      {{}, "x.wav", ".wav", "x.wav"},
      {{"x.wav"}, "x.wav", ".wav", "x 001.wav"},
      {{"x.wav", "x 001.wav"}, "x.wav", ".wav", "x 002.wav"},
      {{"x.wav", "x 002.wav"}, "x.wav", ".wav", "x 001.wav"},
      {{}, "song.mid", ".wav", "song.wav"},
      {{"song.wav"}, "song.mid", ".wav", "song 001.wav"},
      {{"song.mid"}, "song.mid", ".wav", "song.wav"},
      {{}, "noext", ".wav", "noext.wav"},
      {{"noext.wav"}, "noext", "wav", "noext 001.wav"},
      {{"a.txt"}, "a.txt", "", "a 001.txt"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Wanted + " with " + std::to_string(C.Existing.size()) + " existing");
    std::filesystem::remove_all(Native);
    std::filesystem::create_directory(Native);
    for (const std::string& E : C.Existing)
      Touch(E);
    EXPECT_EQ(UniqueFileName(Path(C.Wanted), C.Ext, 3, " "), Path(C.Expected));
  }
}

TEST_F(WaveExport, ACounterPastTheWidthIsWrittenInFull) {
  Touch("x.wav");
  for (int I = 1; I <= 999; ++I) {
    char N[16];
    std::snprintf(N, sizeof N, "x %03d.wav", I);
    Touch(N);
  }
  EXPECT_EQ(UniqueFileName(Path("x.wav"), ".wav", 3, " "), Path("x 1000.wav"));
}

TEST_F(WaveExport, AMissingFolderIsCreatedWithItsParents) {
  const std::string Wanted = Path("a\\b\\c\\x.wav");
  EXPECT_EQ(UniqueFileName(Wanted, ".wav", 3, " "), Wanted);
  EXPECT_TRUE(DirectoryExists(Path("a\\b\\c")));

  TMusic M;
  EXPECT_EQ(ExportWave(M, Path("d\\e\\song.mid"), nullptr), Path("d\\e\\song.wav"));
  EXPECT_TRUE(FileExists(Path("d\\e\\song.wav")));
}

TEST_F(WaveExport, AnEmptySongRendersTheTailAtEveryTempo) {
  // 2048 units past the end, at the tempo's own pace down to 1; a tempo of 0
  // or below still moves one unit a block.
  struct Case {
    int32_t Tempo, Blocks;
  };
  SetRate(10000);
  for (const Case& C : {Case{100, 205}, Case{500, 41}, Case{59, 348}, Case{10, 2048}, Case{9, 2276},
                        Case{1, 20480}, Case{0, 2048}, Case{-50, 2048}}) {
    SCOPED_TRACE(C.Tempo);
    TMusic M;
    M.Tempo = C.Tempo;
    int32_t Pumped = 0;
    const std::string Name =
        ExportWave(M, Path("t" + std::to_string(C.Tempo) + ".wav"), [&] { ++Pumped; });
    EXPECT_EQ(Pumped, C.Blocks);
    const std::string F = ReadAll(Name);
    EXPECT_EQ(F.size(), 44u + size_t(C.Blocks) * 100 * 4);
    EXPECT_EQ(U32(F, 4), F.size() - 8);
    EXPECT_EQ(U32(F, 40), F.size() - 44);
    EXPECT_EQ(F.find_first_not_of('\0', 44), std::string::npos) << "an empty song is silent";
    ExpectRestored(M);
  }
}

TEST_F(WaveExport, ThePositionKeepsTheTempo) {
  SetRate(10000);
  for (const tempotest::TTempoCase& C : tempotest::TempoCases) {
    SCOPED_TRACE(C.Tempo);
    TMusic M;
    M.Tempo = C.Tempo;
    std::vector<int32_t> Positions; // where each block starts
    ExportWave(M, Path("t.wav"), [&] { Positions.push_back(M.Tracks.Position); });
    ASSERT_GT(Positions.size(), size_t(C.Blocks));
    EXPECT_EQ(Positions[size_t(C.Blocks)], C.Position);
  }
}

TEST_F(WaveExport, EachExportStartsWithoutAFractionOfAUnit) {
  // At tempo 37 an empty song's export ends eight tenths of a unit into its
  // last block; the next export of the same song steps from 0 again.
  SetRate(10000);
  TMusic M;
  M.Tempo = 37;
  std::vector<int32_t> First, Second; // where each block starts
  ExportWave(M, Path("a.wav"), [&] { First.push_back(M.Tracks.Position); });
  ExportWave(M, Path("b.wav"), [&] { Second.push_back(M.Tracks.Position); });
  ASSERT_EQ(First.size(), 554u); // 2048 units at 3.7 a block, rounded up
  EXPECT_EQ(First[1], 3);
  EXPECT_EQ(Second, First);
}

TEST_F(WaveExport, AMidiSongExportsAtItsOwnTempo) {
  // Sixteen quarter notes at 142 beats a minute. The document's tempo is
  // Round(142 / 2.4) = 59, so the export may be off by that rounding's half
  // unit (1.2 beats a minute), not by the 18 % that a tempo of 50 would lose.
  using namespace miditest;
  SetRate(10000);
  const std::string SavedProgram = ProgramFileName;
  ProgramFileName = NativeToDevice(Native + "/tonaria"); // no template: the import fills M
  const std::string Midi =
      Header(0, 1, 480) + Track(Bytes({0, 0xFF, 0x51, 3, 0x06, 0x72, 0x87}) // 422535 us a quarter
                                + Bytes({0, 0x90, 60, 100}) + VarLength(16 * 480) +
                                Bytes({0x80, 60, 0}) + EndOfTrack());
  std::ofstream(Native + "/song.mid", std::ios::binary) << Midi;
  TMusic M;
  M.ImportMidi(Path("song.mid"));
  ProgramFileName = SavedProgram;
  ASSERT_EQ(M.Tempo, 59);
  const int32_t End = M.Tracks.EndTime(-1); // the last note-off, one unit short of 4000
  ASSERT_EQ(End, 3999);

  int32_t Blocks = 0, EndBlock = 0;
  M.OnStateChange = [&](TMusicObject* Sender, int32_t State) {
    if (Sender == &M.Tracks && State == msStopped && !EndBlock) EndBlock = Blocks;
  };
  const std::string Name = ExportWave(M, Path("song.mid"), [&] { ++Blocks; });
  M.OnStateChange = nullptr;
  // The block that starts at the end stops the song; the blocks before it
  // played the song's quarter notes.
  ASSERT_GT(EndBlock, 1);
  const double Quarters = End / 250.0, Milliseconds = (EndBlock - 1) * 10.0;
  EXPECT_NEAR(Quarters * 60000 / Milliseconds, 142, 1.2) << EndBlock;
  EXPECT_EQ(EndBlock - 1, 678); // 3999 units at 5.9 a block, rounded up
  // The stop put the position back to 3999; 2048 units more make the tail.
  EXPECT_EQ(Blocks, 1026);
  EXPECT_EQ(ReadAll(Name).size(), 44u + 1026 * 100 * 4);
}

TEST_F(WaveExport, TheSongIsRenderedFromItsStartWhateverTheTransportDid) {
  SetRate(10000);
  std::vector<int32_t> Positions, States; // outlive the document, which announces its close
  TMusic M;
  AddNote(M, 500);
  M.OpenAudio();
  M.Play();
  {
    std::lock_guard L(M.Lock);
    M.Tracks.SetPosition(400);
  }
  Touch("x.wav");
  M.OnStateChange = [&](TMusicObject*, int32_t S) { States.push_back(S); };
  const std::string Name = ExportWave(M, Path("x.wav"), [&] {
    EXPECT_EQ(M.AudioOpen, 0) << "devices stay closed while rendering";
    EXPECT_EQ(M.Tracks.FollowClock, 0);
    Positions.push_back(M.Tracks.Position);
  });
  EXPECT_EQ(Name, Path("x 001.wav"));
  EXPECT_EQ(ReadAll(Path("x.wav")), "old") << "an existing file is never overwritten";
  ASSERT_EQ(Positions.size(), 255u); // (500 + 2048) / 10, rounded up
  EXPECT_EQ(Positions.front(), 0);
  EXPECT_EQ(Positions[1], 10);
  // The song stopped itself at its end and the tail was rendered after it.
  EXPECT_NE(std::find(States.begin(), States.end(), msPlaying), States.end());
  EXPECT_EQ(States.back(), msStopped);
  const std::string F = ReadAll(Name);
  EXPECT_EQ(F.size(), 44u + 255 * 400);
  // Sound at the start, silence once the note has died away.
  EXPECT_NE(F.find_first_not_of('\0', 44), std::string::npos);
  EXPECT_EQ(F.find_first_not_of('\0', F.size() - 400), std::string::npos);
  ExpectRestored(M);
}

TEST_F(WaveExport, AnIndependentReaderAcceptsTheFile) {
  SetRate(44000);
  TMusic M;
  AddNote(M, 250);
  const std::string Name = ExportWave(M, Path("read.wav"), nullptr);
  const std::string Cmd =
      "python3 -c \"import array,sys,wave; w=wave.open(sys.argv[1]); "
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()); "
      "f=w.readframes(w.getnframes()); a=array.array('h', f); "
      "print(len(f), max(map(abs, a)) > 1000)\" '" +
      DeviceToNative(Name) + "'";
  FILE* P = ::popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  char Line[256] = {};
  std::string Out;
  while (std::fgets(Line, sizeof Line, P))
    Out += Line;
  ASSERT_EQ(::pclose(P), 0) << Out;
  const int Frames = 230 * 440; // (250 + 2048) / 10 blocks of 440 frames
  EXPECT_EQ(Out,
            "2 2 44000 " + std::to_string(Frames) + "\n" + std::to_string(Frames * 4) + " True\n");
}

TEST_F(WaveExport, AFailedExportLeavesNoFileAndRestoresTheTransport) {
  SetRate(10000);
  // A file where a folder should be: the file cannot be created.
  Touch("blocker");
  {
    TMusic M;
    M.Play();
    EXPECT_THROW(ExportWave(M, Path("blocker\\x.wav"), nullptr), EStreamError);
    ExpectRestored(M);
  }
  // A file that stops growing half way: the write fails.
  {
    TMusic M;
    AddNote(M, 100000);
    auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Old{};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    rlimit Small = Old;
    Small.rlim_cur = 50000;
    ::setrlimit(RLIMIT_FSIZE, &Small);
    int32_t Pumped = 0;
    EXPECT_THROW(ExportWave(M, Path("big.wav"), [&] { ++Pumped; }), EWriteError);
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_GT(Pumped, 10);
    ExpectRestored(M);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"blocker"});
}

} // namespace
