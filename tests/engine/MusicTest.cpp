// The document: construction, transport, the .Music body, files and merges.
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/platform/AsUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tonaria;

namespace {

std::vector<std::string> Messages;
void CollectMessage(const std::string& Text) {
  Messages.push_back(Text);
}

std::string Body(TMusic& M) {
  TMemoryStream S;
  M.SaveToStream(S);
  return S.Bytes();
}

std::string FileHeader() {
  std::string H = "Zephyrandole Music";
  H.resize(32, '\0');
  return H;
}

// A document with something in every part of its body.
void Fill(TMusic& M, const std::string& Name) {
  M.Name = Name;
  M.Comment = "two\r\nlines";
  M.ReservedStrings = {"a", "", "ccc", "\x01\x02"};
  M.ReservedWord = 0xBEEF;
  M.OutputMode = omSwapped;
  M.Tempo = 133;
  for (int I = 0; I < ReservedByteCount; ++I)
    M.ReservedBytes[I] = static_cast<uint8_t>(I * 3);
  M.Engine.Volume = 99;
  M.Engine.ParamReserved2[100] = 7;
  M.Instruments.Items[M.Instruments.AddNew(-1)]->Name = "Organ";
  M.Systems.Items[M.Systems.AddNew(-1)]->Name = "Just";
  TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
  T->Name = "Melody";
  T->InstrumentIndex = 1;
  T->AddEvent(EventNoteOn, 5, 60, 100, 0, 250);
}

class MusicTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetWaveBackend(TWaveBackend::wbManual);
    ManualWaveSetOpenFailure("", "");
    MessageHook = CollectMessage;
    Messages.clear();
  }
  void TearDown() override {
    MessageHook = nullptr;
    SetWaveBackend(TWaveBackend::wbSDL);
  }
  void WriteFile(const std::string& DeviceName, const std::string& Bytes) {
    std::ofstream F(DeviceToNative(DeviceName), std::ios::binary | std::ios::trunc);
    F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  test::TTempFolder Folder{"music"};
  std::string Native = Folder.Native, Dir = Folder.Device() + "\\";
};

struct TStateLog {
  std::vector<std::pair<TMusicObject*, int32_t>> Calls;
  void Attach(TMusic& M) {
    M.OnStateChange = [this](TMusicObject* S, int32_t State) { Calls.push_back({S, State}); };
  }
  std::vector<int32_t> States() const {
    std::vector<int32_t> R;
    for (auto& C : Calls)
      R.push_back(C.second);
    return R;
  }
};

} // namespace

TEST_F(MusicTest, NewDocumentAndItsBody) {
  TMusic M;
  EXPECT_EQ(M.Tempo, 100);
  EXPECT_EQ(M.OutputMode, omStereo);
  EXPECT_EQ(M.State, msStopped);
  EXPECT_EQ(M.FileName, "");
  EXPECT_EQ(M.Modified, 1); // the clearing of the default track marks it
  EXPECT_EQ(M.AudioOpen, 0);
  EXPECT_EQ(M.Group, 0xFFFF);
  EXPECT_EQ(M.Version, 0x0100);
  EXPECT_EQ(M.TypeName(), "Music");
  EXPECT_EQ(M.Instruments.Count(), 1);
  EXPECT_EQ(M.Systems.Count(), 1);
  EXPECT_EQ(M.Tracks.Count(), 1);
  // Header: CR as the name, group 0xFFFF, version 0x0100; then four empty
  // strings, a zero word, output mode 0, tempo 100 and 128 zero bytes.
  std::string B = Body(M);
  std::string Expect("\x01\0\0\0\r\xFF\xFF\x00\x01", 9);
  Expect += std::string(16, '\0') + std::string(2, '\0') + std::string(4, '\0');
  Expect += std::string("\x64\0\0\0", 4) + std::string(ReservedByteCount, '\0');
  ASSERT_GE(B.size(), Expect.size() + 2112);
  EXPECT_EQ(B.substr(0, Expect.size()), Expect);
  // The engine's parameter area follows: reserved byte 0 is 1, Volume 128.
  EXPECT_EQ(B[Expect.size()], 1);
  EXPECT_EQ(static_cast<uint8_t>(B[Expect.size() + 24]), 128);
}

TEST_F(MusicTest, TransportStatesPositionsAndEvents) {
  TMusic M;
  TStateLog Log;
  Log.Attach(M);
  TTrack* T = M.Tracks.Get(0);
  T->AddEvent(EventNoteOn, 1, 60, 100, 0, 500); // the song ends at 500

  // Play at the end starts from 0, elsewhere where it stands.
  M.Tracks.Position = 500;
  M.Tracks.PartQueues[3].Count = 1;
  M.Play();
  EXPECT_EQ(M.State, msPlaying);
  EXPECT_EQ(M.Tracks.Position, 0);
  EXPECT_EQ(M.Tracks.PartQueues[3].Count, 0);
  EXPECT_EQ(Log.States(), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(Log.Calls[0].first, &M);
  M.Tracks.Position = 200;
  M.Play();
  EXPECT_EQ(M.Tracks.Position, 200);

  // Record never rewinds.
  Log.Calls.clear();
  M.Tracks.Position = 500;
  M.Record();
  EXPECT_EQ(M.State, msRecording);
  EXPECT_EQ(M.Tracks.Position, 500);
  EXPECT_EQ(Log.States(), (std::vector<int32_t>{0, 4}));

  // Pause by its table, one event each, position kept.
  struct Case {
    int32_t Before, After;
  } Cases[] = {{msStopped, msPlaying},
               {msPlayPaused, msPlaying},
               {msRecordPaused, msRecording},
               {msPlaying, msPlayPaused},
               {msRecording, msRecordPaused},
               {7, 7},
               {-1, -1}};
  for (const Case& C : Cases) {
    M.State = C.Before;
    M.Tracks.PartQueues[5].Count = 2;
    M.Engine.AddVoice(test::UnityWaveVoice());
    Log.Calls.clear();
    M.Pause();
    EXPECT_EQ(M.State, C.After) << C.Before;
    EXPECT_EQ(Log.States(), std::vector<int32_t>{C.After});
    EXPECT_EQ(M.Tracks.PartQueues[5].Count, 2); // queues stay
    EXPECT_EQ(M.Engine.VoiceCount, 0);          // voices go
    EXPECT_EQ(M.Tracks.Position, 500);
  }
  // Pause twice comes back.
  M.State = msPlaying;
  M.Pause();
  M.Pause();
  EXPECT_EQ(M.State, msPlaying);

  // Stop: state and position 0, queues and blocks zeroed, one event.
  std::memset(M.OutBlocks, 0x5A, sizeof M.OutBlocks);
  std::memset(M.InBlocks, 0x5A, sizeof M.InBlocks);
  T->Cursor = 1;
  Log.Calls.clear();
  M.Stop();
  EXPECT_EQ(M.State, msStopped);
  EXPECT_EQ(M.Tracks.Position, 0);
  EXPECT_EQ(T->Cursor, 0);
  EXPECT_EQ(M.Tracks.PartQueues[5].Count, 0);
  EXPECT_EQ(Log.States(), std::vector<int32_t>{0});
  uint8_t Out[AudioBlockBytes], In[AudioBlockBytes];
  M.CopyOutBuffer(Out);
  M.CopyInBuffer(In);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Out), AudioBlockBytes),
            std::string(AudioBlockBytes, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(In), AudioBlockBytes),
            std::string(AudioBlockBytes, '\0'));
  for (auto& Block : M.OutBlocks)
    EXPECT_EQ(std::count(std::begin(Block), std::end(Block), 0), MaxFramesPerBlock * 2);
}

TEST_F(MusicTest, SaveAndOpenGiveEverythingBack) {
  TMusic A;
  Fill(A, "Song");
  A.Modified = 1;
  A.Save(Dir + "Song.Music");
  EXPECT_EQ(A.FileName, Dir + "Song.Music");
  EXPECT_EQ(A.Modified, 0);
  // Saving again without a name uses the file name.
  A.Tempo = 140;
  A.Save("");
  std::ifstream F(DeviceToNative(Dir + "Song.Music"), std::ios::binary);
  std::string File((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  EXPECT_EQ(File.substr(0, 32), FileHeader());
  EXPECT_EQ(File.substr(32), Body(A));

  // A template holds the same body and opens the same way.
  std::filesystem::copy_file(DeviceToNative(Dir + "Song.Music"),
                             DeviceToNative(Dir + "Song.Template"));
  for (const char* Ext : {"Music", "Template"}) {
    TMusic B;
    B.Modified = 1;
    TLoadResult Result = TLoadResult::Refused;
    EXPECT_EQ(B.Open(Dir + "Song." + Ext, &Result), "Song");
    EXPECT_EQ(Result, TLoadResult::Loaded);
    EXPECT_EQ(B.FileName, Dir + "Song." + Ext);
    EXPECT_EQ(B.Modified, 0);
    EXPECT_EQ(B.AudioOpen, 1);
    EXPECT_EQ(Body(B), Body(A));
    EXPECT_EQ(B.ReservedWord, 0xBEEF);
    EXPECT_EQ(B.ReservedStrings[3], "\x01\x02");
    EXPECT_EQ(B.ReservedBytes[100], 44);
    EXPECT_EQ(B.Comment, "two\r\nlines");
    EXPECT_EQ(B.Tempo, 140);
    B.CloseAudio();
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MusicTest, OpenOfAMissingFileOnlyTakesItsName) {
  TMusic M;
  Fill(M, "Kept");
  M.Modified = 1;
  std::string Before = Body(M);
  TLoadResult Result = TLoadResult::Loaded;
  EXPECT_EQ(M.Open(Dir + "None.Music", &Result), "");
  EXPECT_EQ(Result, TLoadResult::Missing);
  EXPECT_EQ(M.FileName, Dir + "None.Music");
  EXPECT_EQ(M.Modified, 1);
  EXPECT_EQ(M.AudioOpen, 0);
  EXPECT_EQ(Body(M), Before);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MusicTest, AWrongOrDamagedFileLoadsNothing) {
  TMusic Source;
  Fill(Source, "Other");
  std::string Good = Body(Source);

  struct Case {
    const char* What;
    std::string File;
  };
  std::vector<Case> Cases = {
      {"an instrument's header",
       std::string("Zephyrandole Instrument") + std::string(9, '\0') + Good},
      {"a short header", "Zephyrandole Mus"},
      {"a body cut in the header", FileHeader() + Good.substr(0, 3)},
      {"a body cut in the reserved bytes", FileHeader() + Good.substr(0, 60)},
      {"a body cut in the engine", FileHeader() + Good.substr(0, 1000)},
      {"a body cut in the instruments", FileHeader() + Good.substr(0, 5000)},
      {"a body cut in the tracks", FileHeader() + Good.substr(0, Good.size() - 40)},
      {"a body without its part table", FileHeader() + Good.substr(0, Good.size() - 4)},
  };
  // A reserved string claiming 2 GB.
  std::string Long = Good;
  size_t FirstReserved = 4 + Source.Name.size() + 1 + Source.Comment.size() + 4;
  Long.replace(FirstReserved, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  Cases.push_back({"a huge string", FileHeader() + Long});
  // An instrument count beyond the file.
  std::string Count = Good;
  size_t Instruments = FirstReserved + (4 + 1) + 4 + (4 + 3) + (4 + 2) + 2 + 4 + 4 + 128 + 2112;
  Instruments += 4 + 1 + 2 + 2; // the collection's header: "\r", group, version
  Count.replace(Instruments, 4, std::string("\x00\x00\x00\x40", 4));
  Cases.push_back({"an instrument count beyond the file", FileHeader() + Count});

  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMusic M;
    Fill(M, "Kept");
    M.Tempo = 77;
    M.Modified = 1;
    M.FileName = Dir + "Kept.Music";
    std::string Before = Body(M);
    Messages.clear();
    WriteFile(Dir + "Bad.Music", C.File);
    TLoadResult Result = TLoadResult::Loaded;
    EXPECT_EQ(M.Open(Dir + "Bad.Music", &Result), "Kept");
    EXPECT_EQ(Result, TLoadResult::Refused);
    EXPECT_EQ(Body(M), Before);
    EXPECT_EQ(Messages.size(), 1u);
    // No later Save can write over the file that was refused.
    EXPECT_EQ(M.FileName, Dir + "Kept.Music");
    EXPECT_EQ(M.Modified, 1);
    EXPECT_EQ(M.AudioOpen, 1); // the devices are open again
    M.CloseAudio();
  }
  EXPECT_NE(Messages.back().find("Instruments"), std::string::npos) << Messages.back();
}

// What is no document file is refused at once, by its open or after its
// first bytes; the document, its file name and its Modified flag stay.
struct TNoDocument {
  const char* Id;
  std::string Name;
  bool (*Make)(const std::string& Native); // false: not on this file system
  std::string Message;                     // what the open says, "%" the name
};

class FilesThatAreNoDocument : public MusicTest,
                               public ::testing::WithParamInterface<TNoDocument> {};

INSTANTIATE_TEST_SUITE_P(
    MusicTest, FilesThatAreNoDocument,
    ::testing::Values(
        TNoDocument{"Fifo", "Pipe.Music",
                    [](const std::string& N) { return ::mkfifo(N.c_str(), 0644) == 0; },
                    "Cannot open file \"%\". Not a regular file"},
        TNoDocument{
            "SparseFileOfNoKind", "Zeros.Music",
            [](const std::string& N) { return test::MakeSparseFile(N, "", int64_t{6} << 30); },
            "Wrong file format for Music!"},
        TNoDocument{"Folder", "Folder.Music",
                    [](const std::string& N) { return ::mkdir(N.c_str(), 0755) == 0; },
                    "Cannot open file \"%\". Is a directory"},
        TNoDocument{"DocumentLargerThanMemory", "Huge.Music",
                    [](const std::string& N) {
                      return test::MakeSparseFile(N, FileHeader(),
                                                  PhysicalMemoryBytes() + (int64_t{1} << 20));
                    },
                    "The file % is damaged (it is larger than this computer's memory); nothing "
                    "was loaded."}),
    [](const ::testing::TestParamInfo<TNoDocument>& I) { return std::string(I.param.Id); });

TEST_P(FilesThatAreNoDocument, AreRefusedAtOnce) {
  const TNoDocument& C = GetParam();
  const std::string File = Native + "/" + C.Name;
  if (!C.Make(File)) GTEST_SKIP() << C.Id << ": cannot be made on this file system";
  TMusic M;
  Fill(M, "Kept");
  M.Modified = 1;
  M.FileName = Dir + "Kept.Music";
  const std::string Before = Body(M);
  Messages.clear();
  std::string Said;
  test::WithinSeconds(
      20,
      [&] {
        try {
          TLoadResult Result = TLoadResult::Loaded;
          EXPECT_EQ(M.Open(NativeToDevice(File), &Result), "Kept");
          EXPECT_EQ(Result, TLoadResult::Refused);
        } catch (const EStreamError& E) {
          Said = E.what();
        }
      },
      C.Id);
  if (!Messages.empty()) Said = Messages[0];
  std::string Want = C.Message;
  if (size_t P = Want.find('%'); P != std::string::npos) Want.replace(P, 1, File);
  EXPECT_EQ(Said, Want);
  EXPECT_LE(Messages.size(), 1u);
  EXPECT_EQ(Body(M), Before);
  EXPECT_EQ(M.FileName, Dir + "Kept.Music");
  EXPECT_EQ(M.Modified, 1);
  EXPECT_EQ(M.AudioOpen, 1) << "the devices are open again";
  M.CloseAudio();
}

// A failed save keeps the name the document had: Save goes there again.
TEST_F(MusicTest, AFailedSaveKeepsTheFileName) {
  TMusic M;
  Fill(M, "Kept");
  M.Save(Dir + "Song.Music");
  M.Modified = 1;
  EXPECT_THROW(M.Save(Dir + "None\\Song.Music"), EStreamError);
  EXPECT_EQ(M.FileName, Dir + "Song.Music");
  EXPECT_EQ(M.Modified, 1);
  EXPECT_FALSE(std::filesystem::exists(Native + "/None"));
  M.Tempo = 99;
  M.Save("");
  TMusic Back;
  Back.Open(Dir + "Song.Music");
  EXPECT_EQ(Back.Tempo, 99);
  Back.CloseAudio();
}

// A save refused where it would rewrite the file in place (the folder takes
// no new file, and a link to another file took the document's name) says so
// and leaves the document modified, under its own name.
TEST_F(MusicTest, ARefusedRewriteInPlaceKeepsTheDocumentModified) {
  TMusic M;
  Fill(M, "Kept");
  M.Save(Dir + "Song.Music");
  const std::string Song = Native + "/Song.Music", Other = Native + "/Other.Music";
  std::ofstream(Other, std::ios::binary) << "another file of the user's";
  M.Modified = 1;
  ::chmod(Native.c_str(), 0555);
  std::string Told;
  {
    test::TAsUser User;
    int Reopens = 0;
    TFileStream::BeforeReopen = [&](const std::string&) {
      // The first reopen takes the file's attributes; the second rewrites.
      if (++Reopens != 2) return;
      User.Privileged([&] {
        ::chmod(Native.c_str(), 0755);
        std::filesystem::remove(Song);
        std::filesystem::create_symlink(Other, Song);
        ::chmod(Native.c_str(), 0555);
      });
    };
    try {
      M.Save("");
    } catch (const EStreamError& E) {
      Told = E.what();
    }
    TFileStream::BeforeReopen = nullptr;
  }
  ::chmod(Native.c_str(), 0755);
  EXPECT_EQ(Told, "Cannot create file \"" + Song + "\". It was moved or replaced during the save");
  EXPECT_EQ(M.Modified, 1);
  EXPECT_EQ(M.FileName, Dir + "Song.Music");
  std::ifstream F(Other, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(F), {}), "another file of the user's");
}

// A save while a wave track records. Every block recorded after the save's
// copy marks the document again: closing then asks, and the audio the file
// lacks is not lost. Once the save is done it holds nothing of the take: a
// later write of the track has the whole take.
TEST_F(MusicTest, RecordingAfterASaveMarksTheDocumentAgain) {
  TMusic M;
  TTrack* Wave = M.Tracks.Get(M.Tracks.AddNew(0));
  Wave->Kind = tkWave;
  Wave->Armed = 1;
  M.State = msRecording;
  const std::vector<int16_t> Block(2 * 480, 5);
  auto Record = [&](int32_t Blocks) {
    std::lock_guard L(M.Lock);
    for (int32_t B = 0; B < Blocks; ++B)
      M.Tracks.RecordWave(EventWave, Block.data(), 480, 128);
  };
  auto Frames = [](TTrack& T) {
    return T.EventCount() == 1 && T.GetEvent(0)->Chunk ? T.GetEvent(0)->Chunk->Frames : -1;
  };
  Record(10);
  M.Save(Dir + "Take.Music");
  EXPECT_EQ(M.Modified, 0);
  Record(1); // the take grows: no new event
  EXPECT_EQ(M.Modified, 1) << "a close now would lose the block";

  // Blocks recorded while the file is written, enough to move the take to
  // a larger block of memory.
  M.OnSave = [&](TMusicObject*, TStream&) { Record(20); };
  M.Save(Dir + "Take.Music");
  M.OnSave = nullptr;
  EXPECT_EQ(M.Modified, 1) << "the file holds 11 of the 31 blocks";
  TMusic Saved;
  Saved.LoadFromFile(Dir + "Take.Music");
  ASSERT_EQ(Saved.Tracks.Count(), 2);
  EXPECT_EQ(Frames(*Saved.Tracks.Get(1)), 11 * 480);
  TMemoryStream Now;
  {
    std::lock_guard L(M.Lock);
    Wave->SaveToStream(Now);
  }
  Now.SetPosition(0);
  TTrack Written(nullptr, 0);
  Written.LoadFromStream(Now);
  EXPECT_EQ(Frames(Written), 31 * 480) << "the save's copy of the take is still held";
}

TEST_F(MusicTest, WrongHeaderMessage) {
  TMusic M;
  WriteFile(Dir + "X.Music", "Zephyrandole Track" + std::string(20, '\0'));
  M.Open(Dir + "X.Music");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Wrong file format for Music!");
  M.CloseAudio();
}

TEST_F(MusicTest, EveryCutOfTheBodyIsRefused) {
  TMusic Source;
  Fill(Source, "Other");
  std::string Good = Body(Source);
  TMusic M;
  Fill(M, "Kept");
  std::string Before = Body(M);
  for (size_t Cut = 0; Cut < Good.size(); Cut += Cut < 400 ? 1 : 997) {
    TMemoryStream S(Good.substr(0, Cut));
    EXPECT_ANY_THROW(M.LoadFromStream(S)) << Cut;
    ASSERT_EQ(Body(M), Before) << Cut;
  }
  TMemoryStream S(Good);
  M.LoadFromStream(S);
  EXPECT_EQ(Body(M), Good);
}

TEST_F(MusicTest, MergeAppendsAndShiftsIndexes) {
  // The stream: instruments 0..2 and systems 0..1, tracks on instrument 2
  // and on instrument 0.
  TMusic Other;
  Other.Group = 0x1234;
  Other.Version = 0x0200;
  Other.Tempo = 55;
  Other.Instruments.AddNew(-1);
  Other.Instruments.AddNew(-1);
  Other.Systems.AddNew(-1);
  TTrack* T1 = Other.Tracks.Get(Other.Tracks.AddNew(0));
  T1->InstrumentIndex = 2;
  T1->SystemIndex = 1;
  T1->Name = "On 2";
  TTrack* T2 = Other.Tracks.Get(Other.Tracks.AddNew(0));
  T2->Name = "On 0";
  std::string Stream = Body(Other);

  TMusic M;
  M.Name = "Mine";
  for (int I = 0; I < 4; ++I)
    M.Instruments.AddNew(-1); // 5 with the default item
  M.Systems.AddNew(-1);       // 2
  int32_t Tracks = M.Tracks.Count();
  int MergeCalls = 0;
  M.OnMerge = [&](TMusicObject* S, TStream&) {
    EXPECT_EQ(S, &M);
    ++MergeCalls;
  };
  TMemoryStream S(Stream);
  M.MergeFromStream(S);
  EXPECT_EQ(MergeCalls, 1);
  EXPECT_EQ(M.Instruments.Count(), 7);
  EXPECT_EQ(M.Systems.Count(), 3);
  ASSERT_EQ(M.Tracks.Count(), Tracks + 2);
  TTrack* A = M.Tracks.Get(Tracks);
  TTrack* B = M.Tracks.Get(Tracks + 1);
  EXPECT_EQ(A->Name, "On 2");
  EXPECT_EQ(A->InstrumentIndex, 6);
  EXPECT_EQ(A->SystemIndex, 2);
  EXPECT_EQ(B->InstrumentIndex, 4);
  EXPECT_EQ(B->SystemIndex, 1);
  // The document's own settings and name stay; group and version are taken.
  EXPECT_EQ(M.Name, "Mine");
  EXPECT_EQ(M.Tempo, 100);
  EXPECT_EQ(M.Group, 0x1234);
  EXPECT_EQ(M.Version, 0x0200);

  // A merge that fails in its tracks takes back the instruments and systems,
  // and the sine sample that adding them gave an empty instrument 0.
  M.Instruments.Get(0)->FreeKeySample(0);
  std::string Before = Body(M);
  TMemoryStream Cut(Stream.substr(0, Stream.size() - 10));
  EXPECT_ANY_THROW(M.MergeFromStream(Cut));
  EXPECT_EQ(Body(M), Before);
  EXPECT_FALSE(M.Instruments.Get(0)->HasData(0));
}

TEST_F(MusicTest, StreamEventsFireBehindTheBody) {
  TMusic M;
  M.OnSave = [](TMusicObject*, TStream& S) { S.WriteUInt32(0xC0FFEE); };
  std::string B = Body(M);
  TMusic N;
  uint32_t Got = 0;
  N.OnLoad = [&](TMusicObject*, TStream& S) { Got = S.ReadUInt32(); };
  TMemoryStream S(B);
  N.LoadFromStream(S);
  EXPECT_EQ(Got, 0xC0FFEEu);
}

// Save, Open, a track's export and a duplicate tell their progress on the
// way, rising to the total they announce, with the lock free, and a save
// that is heard writes the same file as one that is not.
TEST_F(MusicTest, LongOperationsTellTheirProgressUpToTheTotal) {
  TMusic M(nullptr, true);
  Fill(M, "Long");
  TTrack* Take = M.Tracks.Get(M.Tracks.AddNew(0));
  Take->Kind = tkWave;
  std::vector<int16_t> Frames(2 * 1000000); // a few steps of progress, in one take
  for (size_t I = 0; I < Frames.size(); ++I)
    Frames[I] = static_cast<int16_t>(I * 7);
  Take->RecordWave(0, EventWave, 1, Frames.data(), static_cast<int32_t>(Frames.size() / 2), 128);

  struct THeard {
    std::vector<std::pair<int64_t, int64_t>> Calls;
    bool LockHeld = false;
  };
  auto Hear = [&M](THeard& H) {
    return [&M, &H](int64_t Done, int64_t Total) {
      if (M.Lock.try_lock())
        M.Lock.unlock();
      else
        H.LockHeld = true;
      H.Calls.push_back({Done, Total});
    };
  };
  auto ExpectRisesTo = [](const THeard& H, int64_t Total, const char* What) {
    SCOPED_TRACE(What);
    ASSERT_FALSE(H.Calls.empty());
    EXPECT_FALSE(H.LockHeld);
    // Heard on the way: no stretch of a third of the work goes unheard.
    int64_t Before = 0;
    for (const auto& [Done, Of] : H.Calls) {
      EXPECT_EQ(Of, Total);
      EXPECT_GE(Done, Before);
      EXPECT_LE(Done - Before, Total / 3);
      Before = Done;
    }
    EXPECT_EQ(H.Calls.back().first, Total);
  };
  auto FileBytes = [](const std::string& Name) {
    std::ifstream F(DeviceToNative(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
  };

  M.Save(Dir + "Quiet.Music");
  THeard Saved;
  M.Save(Dir + "Heard.Music", Hear(Saved));
  const std::string File = FileBytes(Dir + "Heard.Music");
  EXPECT_TRUE(File == FileBytes(Dir + "Quiet.Music"));
  ExpectRisesTo(Saved, 2 * static_cast<int64_t>(File.size()), "save");

  THeard Exported;
  M.SaveObjectFile(*Take, Dir + "Take.Track", Hear(Exported));
  ExpectRisesTo(Exported, 2 * static_cast<int64_t>(FileBytes(Dir + "Take.Track").size()), "export");

  THeard Copied;
  TTrack Copy(nullptr, 0);
  M.CopyTrack(*Take, Copy, Hear(Copied));
  ExpectRisesTo(Copied, static_cast<int64_t>(Frames.size() / 2), "duplicate");

  THeard Opened;
  TMusic B;
  TLoadResult Result = TLoadResult::Refused;
  B.Open(Dir + "Heard.Music", &Result, Hear(Opened));
  EXPECT_EQ(Result, TLoadResult::Loaded);
  EXPECT_TRUE(Body(B) == Body(M));
  ExpectRisesTo(Opened, static_cast<int64_t>(File.size()), "open");
  B.CloseAudio();
  M.CloseAudio();
  EXPECT_TRUE(Messages.empty()) << Messages[0];
}
