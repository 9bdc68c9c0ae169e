#include "engine/Music.h"

#include "engine/Arith.h"
#include "engine/EngineUnits.h"
#include "engine/SoundMix.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace tonaria {

namespace {

// A collection's items and header, held aside while the document loads, so a
// load that fails later can put them back.
struct TCollectionBackup {
  explicit TCollectionBackup(TMusicCollection& AC)
      : C(AC), Items(std::move(AC.Items)), Name(AC.Name), Comment(AC.Comment), Group(AC.Group),
        Version(AC.Version) {
    C.Items.clear();
  }
  void Restore() {
    C.Items = std::move(Items);
    C.Name = Name;
    C.Comment = Comment;
    C.Group = Group;
    C.Version = Version;
  }
  TMusicCollection& C;
  std::vector<std::unique_ptr<TMusicObject>> Items;
  std::string Name, Comment;
  uint16_t Group, Version;
};

// What Sleep does to the opening and closing of the devices: blocks already
// queued get time to come back.
void SleepBlocks(int32_t Blocks) {
  std::this_thread::sleep_for(std::chrono::milliseconds(12 * static_cast<int64_t>(Blocks)));
}

int32_t RingBlocks() {
  return std::clamp(BufferCount, 1, MaxBufferCount);
}
// A sum beyond 2^31 clamps to the same 16-bit result at any gain of 1 or
// more, and keeps the product of the mix inside 64 bits.
constexpr int64_t SumLimit = int64_t(1) << 31;

int32_t RingFrames() {
  return std::clamp(FramesPerBlock, 1, MaxFramesPerBlock);
}

// Sums the blocks of the engines that sound, in left/right pairs, after
// rendering the N track engines and the document's own. Every track is
// mixed, however many there are: the sums are per frame, not per engine.
template <typename TSum> void SumEngines(TMusic& Music, int32_t N, int32_t F, TSum* Sum) {
  std::fill_n(Sum, 2 * F, 0);
  auto Mix = [&](TSoundEngine& E) {
    E.Render(F);
    if (E.VoiceCount == 0) return; // its block is silence
    if constexpr (std::is_same_v<TSum, int32_t>) {
      AddBlock(Sum, E.Block, 2 * F);
    } else {
      for (int32_t I = 0; I < 2 * F; ++I)
        Sum[I] += E.Block[I];
    }
  };
  for (int32_t I = 0; I < N; ++I)
    Mix(Music.Tracks.Get(I)->Engine);
  Mix(Music.Engine);
}

// The master gains from the document's own engine; a negative one is 0.
void MasterGains(const TSoundEngine& E, int32_t& GainL, int32_t& GainR) {
  GainL = std::max(Div32(Mul32(E.Volume, Sub32(PanScale, E.Pan)), PanScale), 0);
  GainR = std::max(Div32(Mul32(E.Volume, Add32(PanScale, E.Pan)), PanScale), 0);
}

// Frames frames of Buffer from the sums: (Sum x Gain) div 128 in 64 bits,
// clamped to 16 bits.
template <typename TSum>
void ScaleWide(int16_t* Buffer, const TSum* Sum, int32_t F, int32_t GainL, int32_t GainR) {
  auto Scale = [](int64_t Sum, int32_t Gain) {
    int64_t V = std::clamp(Sum, -SumLimit, SumLimit) * Gain / 128;
    return static_cast<int16_t>(std::clamp<int64_t>(V, -32768, 32767));
  };
  for (int32_t I = 0; I < F; ++I) {
    Buffer[2 * I] = Scale(Sum[2 * I], GainL);
    Buffer[2 * I + 1] = Scale(Sum[2 * I + 1], GainR);
  }
}

// For a gain below 2^30, the limit beyond which a 32-bit sum clamps as it
// would unlimited (its product passes 2^22 + 128) and within which the
// product stays below 2^31.
int32_t NarrowLimit(int32_t Gain) {
  return Gain ? ClampingProduct / Gain + 1 : 0;
}

// Puts the mixed frames in the order OutputMode asks for: omStereo as they
// are, omSwapped left and right exchanged, any other value the mean of both
// on each side.
void ArrangeFrames(int16_t* Buffer, int32_t F, int32_t Mode) {
  if (Mode == omStereo) return;
  for (int32_t I = 0; I < F; ++I) {
    const int16_t L = Buffer[2 * I], R = Buffer[2 * I + 1];
    const auto M = static_cast<int16_t>((L + R) / 2);
    Buffer[2 * I] = Mode == omSwapped ? R : M;
    Buffer[2 * I + 1] = Mode == omSwapped ? L : M;
  }
}

// The share of a save's progress that one of its two passes makes: building
// the file's bytes, then (Second) writing them.
TProgress PassOf(const TProgress& Progress, bool Second) {
  if (!Progress) return {};
  return [&Progress, Second](int64_t Done, int64_t Total) {
    Progress(Second ? Total + Done : Done, 2 * Total);
  };
}

} // namespace

// The tracks a save (or a copy) reads with the lock free, from BeginSave on
// to EndSave (TTrack::BeginSave).
TMusic::TSaving::TSaving(TMusic& AM, const std::vector<TTrack*>& AHeld) : M(AM), Held(AHeld) {
  try {
    // A list that only this thread changes meanwhile is copied with the
    // lock free, and so is none of a long song's but where the audio
    // thread records into it or may sort it.
    std::vector<TTrack::TSaveCopy> Copies(Held.size());
    {
      std::lock_guard L(M.Lock);
      for (size_t I = 0; I < Held.size(); ++I)
        Copies[I] = Held[I]->SaveCopy();
    }
    for (size_t I = 0; I < Held.size(); ++I)
      if (Copies[I] == TTrack::TSaveCopy::LockFree) Held[I]->BeginSave();
    std::lock_guard L(M.Lock);
    for (size_t I = 0; I < Held.size(); ++I)
      if (Copies[I] == TTrack::TSaveCopy::Locked) Held[I]->BeginSave();
  } catch (...) {
    End(); // a copy that could not be made leaves none behind
    throw;
  }
}

TMusic::TSaving::~TSaving() {
  End();
}

void TMusic::TSaving::End() {
  // What the save held goes after the lock: the blocks the takes moved out
  // of, and the copies of the lists, a long song's among them.
  std::vector<std::unique_ptr<int16_t[]>> Kept(Held.size());
  std::vector<std::unique_ptr<std::vector<TSavedEvent>>> Copies(Held.size());
  std::lock_guard L(M.Lock);
  for (size_t I = 0; I < Held.size(); ++I)
    Kept[I] = Held[I]->EndSave(&Copies[I]);
}

TMusic::TMusic(void* AOwner, bool AOpenAudio)
    : TMusicObject(this, -1), Instruments(this), Systems(this), Tracks(this), AppOwner(AOwner) {
  Engine.Init(this);
  if (AOpenAudio) OpenAudio();
}

TMusic::~TMusic() {
  CloseAudio();
}

void TMusic::Clear() {
  Modified = 0;
}

// ---------------------------------------------------------------- the body

void TMusic::SaveToStream(TStream& Stream) {
  TMusicObject::SaveToStream(Stream);
  for (const std::string& S : ReservedStrings)
    WriteStreamString(S, Stream);
  Stream.WriteUInt16(ReservedWord);
  Stream.WriteInt32(OutputMode);
  Stream.WriteInt32(Tempo);
  Stream.WriteBuffer(ReservedBytes.data(), ReservedByteCount);
  Engine.SaveParams(Stream);
  Instruments.SaveToStream(Stream);
  Systems.SaveToStream(Stream);
  Tracks.SaveToStream(Stream);
  // Measuring the body for the save's buffer is no save the handler sees.
  if (OnSave && !dynamic_cast<TMeasureStream*>(&Stream)) OnSave(this, Stream);
}

void TMusic::LoadFromStream(TStream& Stream) {
  // Everything is read before anything changes: the document's own fields
  // first, then the collections, whose former items are held aside until
  // the last of them has loaded.
  TObjectHeader H = ReadObjectHeader(Stream);
  std::array<std::string, ReservedStringCount> Strings;
  for (std::string& S : Strings)
    S = ReadStreamString(Stream);
  uint16_t Word = Stream.ReadUInt16();
  int32_t Mode = Stream.ReadInt32();
  int32_t NewTempo = Stream.ReadInt32();
  std::array<uint8_t, ReservedByteCount> Bytes;
  Stream.ReadBuffer(Bytes.data(), ReservedByteCount);
  TMemoryStream Params(Stream.ReadBytes(ParamAreaSize + EffectAreaSize));

  TCollectionBackup OldInstruments(Instruments), OldSystems(Systems);
  try {
    Instruments.LoadFromStream(Stream);
    Systems.LoadFromStream(Stream);
    Tracks.LoadFromStream(Stream);
  } catch (...) {
    OldInstruments.Restore();
    OldSystems.Restore();
    throw;
  }
  // The master engine's voices may play samples of the instruments that are
  // freed when the backups go.
  Engine.ClearVoices();
  ApplyHeader(H);
  ReservedStrings = Strings;
  ReservedWord = Word;
  OutputMode = Mode;
  Tempo = NewTempo;
  ReservedBytes = Bytes;
  Engine.LoadParams(Params);
  if (OnLoad) OnLoad(this, Stream);
}

void TMusic::MergeFromStream(TStream& Stream) {
  TObjectHeader H = ReadObjectHeader(Stream);
  // The other document's settings are read and dropped; this one's stay.
  for (int32_t I = 0; I < ReservedStringCount; ++I)
    ReadStreamString(Stream);
  Stream.ReadUInt16();
  Stream.ReadInt32();
  Stream.ReadInt32();
  Stream.ReadBytes(ReservedByteCount + ParamAreaSize + EffectAreaSize);

  int32_t NI = Instruments.Count(), NS = Systems.Count(), NT = Tracks.Count();
  uint16_t IGroup = Instruments.Group, IVersion = Instruments.Version;
  uint16_t SGroup = Systems.Group, SVersion = Systems.Version;
  // Adding an instrument gives instrument 0 the sine sample on key 0 when
  // that key is empty; a merge that fails takes that back too.
  TInstrument* I0 = Instruments.Get(0);
  const bool Key0Empty = I0 && !I0->HasData(0);
  TWaveChunk Key0;
  if (Key0Empty) {
    const TWaveChunk& C = I0->Samples[0].Chunk;
    Key0.Rate = C.Rate;
    Key0.Bits = C.Bits;
    Key0.Channels = C.Channels;
    Key0.Frames = C.Frames;
  }
  try {
    Instruments.MergeFromStream(Stream);
    Systems.MergeFromStream(Stream);
    Tracks.MergeFromStream(Stream);
  } catch (...) {
    // Each merge is whole or nothing; the earlier ones are taken back here.
    while (Instruments.Count() > NI)
      Instruments.Items.pop_back();
    while (Systems.Count() > NS)
      Systems.Items.pop_back();
    Instruments.Group = IGroup;
    Instruments.Version = IVersion;
    Systems.Group = SGroup;
    Systems.Version = SVersion;
    if (Key0Empty && Instruments.Get(0) == I0) {
      TWaveChunk& C = I0->Samples.Edit(0).Chunk;
      C.Data.reset();
      C.Rate = Key0.Rate;
      C.Bits = Key0.Bits;
      C.Channels = Key0.Channels;
      C.Frames = Key0.Frames;
    }
    throw;
  }
  // Index k of the stream (k >= 1) names its k-th appended item; its default
  // item 0 becomes the last item this document had.
  for (int32_t I = NT; I < Tracks.Count(); ++I) {
    TTrack* T = Tracks.Get(I);
    T->InstrumentIndex = Add32(T->InstrumentIndex, NI - 1);
    T->SystemIndex = Add32(T->SystemIndex, NS - 1);
  }
  ApplyMergeHeader(H);
  if (OnMerge) OnMerge(this, Stream);
}

// ---------------------------------------------------------------- files

void TMusic::WriteObjectFile(TMusicObject& Item, TMemoryStream& M, const TProgress& Progress) {
  // What the callback may change under a save lies in the tracks' event
  // lists (TTrack::BeginSave): only their copies are taken under the lock.
  // All else a document file holds, the samples and recordings above all,
  // only this thread changes, so it is written with the lock free.
  std::vector<TTrack*> Held;
  if (&Item == this) {
    for (int32_t I = 0; I < Tracks.Count(); ++I)
      Held.push_back(Tracks.Get(I));
  } else if (auto* T = dynamic_cast<TTrack*>(&Item)) {
    Held.push_back(T);
  }
  TSaving Saving(*this, Held);
  WriteDocument(Item, M, Progress);
}

void TMusic::SaveObjectFile(TMusicObject& Item, const std::string& FileName,
                            const TProgress& Progress) {
  TMemoryStream M;
  WriteObjectFile(Item, M, PassOf(Progress, false));
  M.SaveToFile(FileName, PassOf(Progress, true));
}

void TMusic::CopyTrack(TTrack& Source, TTrack& Into, const TProgress& Progress) {
  std::vector<TTrack*> Held{&Source};
  TSaving Saving(*this, Held);
  Into.CopyStored(Source, Progress);
}

void TMusic::Save(const std::string& AFileName, const TProgress& Progress) {
  // The name is taken once the file is written: after a failed Save As the
  // next Save still goes to the file the document came from.
  const std::string Name = AFileName.empty() ? FileName : AFileName;
  const uint8_t Was = Modified.exchange(0);
  try {
    SaveObjectFile(*this, Name, Progress);
  } catch (...) {
    if (Was) Modified = 1;
    throw;
  }
  FileName = Name;
}

std::string TMusic::Open(const std::string& AFileName, TLoadResult* Result,
                         const TProgress& Progress) {
  const std::string Name = AFileName.empty() ? FileName : AFileName;
  // A missing file only names the document (a missing template leaves a new
  // document behind it). A file that is there but is refused leaves the name
  // and Modified as they were, so that no Save writes over it.
  if (NoFileNamed(Name)) {
    FileName = Name;
    if (Result) *Result = TLoadResult::Missing;
    return "";
  }
  CloseAudio();
  std::string SongName;
  TLoadResult Got = TLoadResult::Refused;
  try {
    SongName = LoadFromFile(Name, &Got, Progress);
  } catch (...) {
    // A file that cannot be read must not leave the program silent.
    OpenAudio();
    throw;
  }
  OpenAudio();
  if (Result) *Result = Got;
  if (Got != TLoadResult::Loaded) return SongName;
  FileName = Name;
  Modified = 0;
  return SongName;
}

// ---------------------------------------------------------------- transport

void TMusic::Announce(int32_t AState) {
  if (OnStateChange) OnStateChange(this, AState);
}

void TMusic::ClearAllVoices() {
  for (int32_t I = 0; I < Tracks.Count(); ++I)
    Tracks.Get(I)->Engine.ClearVoices();
  Engine.ClearVoices();
}

void TMusic::PrepareTransport() {
  Announce(msStopped);
  Tracks.ClearQueues();
  for (int32_t I = 0; I < Tracks.Count(); ++I)
    Tracks.Get(I)->Seek(0);
}

void TMusic::Play() {
  Tracks.SortEvents(Lock);
  Tracks.IndexLists(Lock);
  std::lock_guard L(Lock);
  PrepareTransport();
  if (Tracks.Position == Tracks.EndTime(-1)) Tracks.Position = 0;
  Tracks.SetPosition(Tracks.Position);
  State = msPlaying;
  Announce(msPlaying);
}

void TMusic::Record() {
  Tracks.SortEvents(Lock);
  Tracks.IndexLists(Lock);
  // The first blocks recorded find their memory ready. Which tracks record
  // only this thread changes, so it counts them without the lock.
  Tracks.Reserve.Keep(Lock, Tracks.RecordingWaveTracks());
  std::lock_guard L(Lock);
  Tracks.ReserveTakeEvents();
  PrepareTransport();
  Tracks.SetPosition(Tracks.Position);
  State = msRecording;
  Announce(msRecording);
}

void TMusic::Pause() {
  std::lock_guard L(Lock);
  switch (static_cast<TMusicState>(State)) {
  case msStopped:
  case msPlayPaused:
    State = msPlaying;
    break;
  case msRecordPaused:
    State = msRecording;
    break;
  case msPlaying:
    State = msPlayPaused;
    break;
  case msRecording:
    State = msRecordPaused;
    break;
  }
  ClearAllVoices();
  Announce(State);
}

void TMusic::KeepRecordingRoom() {
  int32_t Takes = 0;
  {
    std::lock_guard L(Lock);
    if (State == msRecording || State == msRecordPaused) {
      Takes = Tracks.RecordingWaveTracks();
      Tracks.ReserveTakeEvents();
    }
  }
  Tracks.Reserve.Keep(Lock, Takes);
}

void TMusic::DoStop() {
  State = msStopped;
  Tracks.Position = 0;
  Tracks.SetPosition(0);
  for (int32_t I = 0; I < Tracks.Count(); ++I) {
    TTrack* T = Tracks.Get(I);
    T->ResetPlayback();
    T->Engine.ClearVoices();
  }
  Engine.ClearVoices();
  Tracks.ClearQueues();
  std::memset(OutBlocks, 0, sizeof OutBlocks);
  std::memset(InBlocks, 0, sizeof InBlocks);
  Announce(msStopped);
}

void TMusic::Stop() {
  std::lock_guard L(Lock);
  DoStop();
}

// ---------------------------------------------------------------- audio loop

void TMusic::OpenAudio() {
  // Device calls run outside Lock: an open or a start may wait for SDL's
  // device thread, which may be waiting for Lock inside the callback.
  auto Callback = [this](void* Extra, uint16_t Message, uint32_t P1, uint32_t P2) {
    WaveCallback(Extra, Message, P1, P2);
  };
  int32_t Blocks, Frames;
  {
    std::lock_guard L(Lock);
    if (AudioOpen) return;
    FRingBlocks = Blocks = RingBlocks();
    FRingFrames = Frames = RingFrames();
    AudioOpen = 1;
    NextOutBlock = 0;
  }
  OpenWaveOut(WaveOut, Channels, SampleRate, BitsPerSample, woDevice, Callback, this);
  {
    // Under Lock: a block that comes back before the ring is queued waits,
    // so blocks return in ring order.
    std::lock_guard L(Lock);
    for (int32_t I = 0; I < Blocks; ++I) {
      PrepareWaveOutHeader(WaveOut, OutHeaders[I], OutBlocks[I], static_cast<uint32_t>(Frames * 4),
                           0);
      WriteWaveOut(WaveOut, OutHeaders[I]);
    }
  }
  SleepBlocks(Blocks);
  {
    std::lock_guard L(Lock);
    NextInBlock = 0;
  }
  OpenWaveIn(WaveIn, Channels, SampleRate, BitsPerSample, wiDevice, Callback, this);
  // The device fills input blocks only under Lock, so the wave display and
  // Stop never race it.
  WaveInSetBufferLock(WaveIn.Handle, &Lock);
  StartWaveIn(WaveIn);
  {
    std::lock_guard L(Lock);
    for (int32_t I = 0; I < Blocks; ++I) {
      PrepareWaveInHeader(WaveIn, InHeaders[I], InBlocks[I], static_cast<uint32_t>(Frames * 4));
      AddWaveInBuffer(WaveIn, InHeaders[I]);
    }
  }
  SleepBlocks(Blocks);
}

void TMusic::CloseAudio() {
  int32_t Blocks;
  {
    std::lock_guard L(Lock);
    if (!AudioOpen) return;
    AudioOpen = 0;
    Blocks = FRingBlocks;
  }
  SleepBlocks(Blocks);
  Stop();
  ResetWaveOut(WaveOut);
  for (int32_t I = 0; I < Blocks; ++I)
    UnprepareWaveOutHeader(WaveOut, OutHeaders[I]);
  WaveOutClose(WaveOut.Handle);
  StopWaveIn(WaveIn);
  ResetWaveIn(WaveIn);
  for (int32_t I = 0; I < Blocks; ++I)
    UnprepareWaveInHeader(WaveIn, InHeaders[I]);
  WaveInClose(WaveIn.Handle);
}

void TMusic::WaveCallback(void* Extra, uint16_t Message, uint32_t Param1, uint32_t Param2) {
  // The returned header is not looked at: devices hand blocks back in queue
  // order, and the ring index follows them.
  (void)Extra;
  (void)Param1;
  (void)Param2;
  std::lock_guard L(Lock);
  if (!AudioOpen) return;
  if (Message == MM_WOM_DONE) {
    Clock += 10;
    RenderBlock(OutBlocks[NextOutBlock], FRingFrames);
    WriteWaveOut(WaveOut, OutHeaders[NextOutBlock]);
    NextOutBlock = (NextOutBlock + 1) % FRingBlocks;
  } else if (Message == MM_WIM_DATA) {
    Tracks.RecordWave(EventWave, InBlocks[NextInBlock], FRingFrames, 128);
    AddWaveInBuffer(WaveIn, InHeaders[NextInBlock]);
    NextInBlock = (NextInBlock + 1) % FRingBlocks;
  }
}

int32_t TMusic::RenderBlock(int16_t* Buffer, int32_t Frames) {
  const int32_t F = std::clamp(Frames, 0, MaxFramesPerBlock);
  Tracks.Sequence();

  // The blocks of up to 2^16 engines sum within 32 bits, and 32-bit sums go
  // four to a vector where 64-bit ones go two; more engines take 64 bits.
  const int32_t N = Tracks.CountInGroup(-1);
  int32_t GainL, GainR;
  if (N < NarrowEngineLimit) {
    int32_t Sum[MaxFramesPerBlock * 2];
    SumEngines(*this, N, F, Sum);
    MasterGains(Engine, GainL, GainR);
    if (GainL < NarrowGainLimit && GainR < NarrowGainLimit)
      ScaleBlock(Buffer, Sum, F, GainL, NarrowLimit(GainL), GainR, NarrowLimit(GainR));
    else
      ScaleWide(Buffer, Sum, F, GainL, GainR);
  } else {
    int64_t Sum[MaxFramesPerBlock * 2];
    SumEngines(*this, N, F, Sum);
    MasterGains(Engine, GainL, GainR);
    ScaleWide(Buffer, Sum, F, GainL, GainR);
  }
  ArrangeFrames(Buffer, F, OutputMode);
  return F;
}

void TMusic::CopyOutBuffer(void* Dest) {
  std::lock_guard L(Lock);
  std::memcpy(Dest, OutBlocks[std::clamp(NextOutBlock, 0, MaxBufferCount - 1)], AudioBlockBytes);
}

void TMusic::CopyInBuffer(void* Dest) {
  std::lock_guard L(Lock);
  std::memcpy(Dest, InBlocks[std::clamp(NextInBlock, 0, MaxBufferCount - 1)], AudioBlockBytes);
}

} // namespace tonaria
