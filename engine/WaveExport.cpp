/*
 * Renders a song into a WAVE file without the audio devices. ExportWave closes the devices, stops
 * following the clock and writes a zeroed header. WriteSong then pulls blocks from TSongRender in
 * batches, and finally the real header, built from the final size, is written and the file
 * committed. TSongRender takes the engine lock for each call, and each Next renders one block and
 * moves Position by ExportStep, leaving the step in CallerStep for the sequencer. On success or
 * failure, RestoreTransport stops playback, restores clock following and reopens the devices.
 */
#include "engine/WaveExport.h"

#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "routines/PathRoutines.h"
#include "routines/StringRoutines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace tonaria {

namespace {

// Blocks held in memory between file writes.
constexpr int32_t BatchBlocks = 32;
// Position is 32-bit; sums are capped here so that they cannot wrap.
constexpr int64_t MaxPosition = std::numeric_limits<int32_t>::max();

// Written low byte first whatever the host's byte order, as WAVE headers are little-endian.
void Put16(std::array<uint8_t, WaveFileHeaderSize>& H, size_t Offset, uint16_t V) {
  H[Offset] = static_cast<uint8_t>(V);
  H[Offset + 1] = static_cast<uint8_t>(V >> 8);
}

void Put32(std::array<uint8_t, WaveFileHeaderSize>& H, size_t Offset, uint32_t V) {
  for (size_t I = 0; I < 4; ++I)
    H[Offset + I] = static_cast<uint8_t>(V >> (8 * I));
}

// Only the four characters go in, without the literal's terminating zero.
void PutId(std::array<uint8_t, WaveFileHeaderSize>& H, size_t Offset, const char (&Id)[5]) {
  std::memcpy(H.data() + Offset, Id, 4);
}

// Puts the running export back the way the program expects between
// commands: stopped at the start, following the clock, the devices open.
void RestoreTransport(TMusic& Music) {
  Music.Stop();
  {
    std::lock_guard L(Music.Lock);
    Music.Tracks.FollowClock = 1;
  }
  Music.OpenAudio();
}

// Renders the song into File (named Name) after its header, in batches of
// blocks: one write per block would cost as much as rendering a quiet one.
void WriteSong(TMusic& Music, TFileStream& File, const std::string& Name, const TExportPump& Pump) {
  TSongRender Render(Music);
  // Room for 32 full blocks at two samples a frame, which is also why each frame counts 4 bytes of
  // file size below.
  std::vector<int16_t> Pending(size_t{BatchBlocks} * MaxFramesPerBlock * 2);
  size_t Filled = 0; // samples
  auto Flush = [&] {
    // On big-endian hosts the samples are byte-swapped so that the file stays little-endian.
    if constexpr (std::endian::native == std::endian::big)
      for (size_t I = 0; I < Filled; ++I)
        Pending[I] = static_cast<int16_t>(static_cast<uint16_t>(
            static_cast<uint16_t>(Pending[I]) << 8 | static_cast<uint16_t>(Pending[I]) >> 8));
    File.WriteBuffer(Pending.data(), static_cast<int64_t>(Filled * 2));
    Filled = 0;
  };
  int64_t Size = WaveFileHeaderSize;
  while (!Render.Done()) {
    if (Pump) Pump();
    // Flushing whenever less than a full block's room is left means Next never writes past the end
    // of Pending.
    if (Pending.size() - Filled < size_t{MaxFramesPerBlock} * 2) Flush();
    const int32_t N = Render.Next(Pending.data() + Filled);
    // Size includes the header, so the limit is checked against the whole file before the block's
    // samples are kept.
    Size += int64_t{N} * 4;
    if (Size > MaxWaveFileSize)
      throw EWriteError("The song is too long for a wave file \"" + DeviceToNative(Name) + "\".");
    Filled += size_t(N) * 2;
  }
  Flush();
}

} // namespace

std::array<uint8_t, WaveFileHeaderSize> WaveFileHeader(int64_t FileSize) {
  // The clamp keeps both sizes below within 32 bits and never negative: a FileSize of 44 gives a
  // RIFF size of 36 and a data size of 0.
  const int64_t Size = std::clamp<int64_t>(FileSize, WaveFileHeaderSize, MaxWaveFileSize);
  const auto BlockAlign = static_cast<uint16_t>((BitsPerSample * Channels) / 8);
  std::array<uint8_t, WaveFileHeaderSize> H{};
  PutId(H, 0, "RIFF");
  Put32(H, 4, static_cast<uint32_t>(Size - 8));
  PutId(H, 8, "WAVE");
  PutId(H, 12, "fmt ");
  Put32(H, 16, 16);
  Put16(H, 20, 1); // PCM
  Put16(H, 22, Channels);
  Put32(H, 24, SampleRate);
  Put32(H, 28, static_cast<uint32_t>(SampleRate) * BlockAlign);
  Put16(H, 32, BlockAlign);
  Put16(H, 34, BitsPerSample);
  PutId(H, 36, "data");
  Put32(H, 40, static_cast<uint32_t>(Size - WaveFileHeaderSize));
  return H;
}

std::string UniqueFileName(const std::string& FileName, std::string Ext, uint8_t Width,
                           const std::string& Sep) {
  // A folder that cannot be made shows itself when the file is created.
  ForceDirectories(PathDir(FileName, psDevice));
  const std::string OwnExt = PathExt(FileName, psDevice);
  // An empty Ext takes the name's own extension, and a missing leading dot is added.
  if (Ext.empty()) Ext = OwnExt;
  if (!Ext.empty() && Ext[0] != '.') Ext = "." + Ext;
  std::string Result = PathChangeExt(FileName, Ext, psDevice);
  // The counter goes after the name stripped of its own extension: for "x.wav" with Width 3 and
  // Sep " ", a taken "x.wav" leads to "x 001.wav", then "x 002.wav".
  const std::string Base = FileName.substr(0, FileName.size() - OwnExt.size());
  for (int64_t I = 1; FileExists(Result); ++I)
    Result = Base + Sep + PadStr(std::to_string(I), '0', Width, false) + Ext;
  return Result;
}

int32_t ExportStep(int32_t Tempo, int32_t& Remainder) {
  if (Tempo < 1) return 1;
  // Tenths carry over: at Tempo 25 from Remainder 0 the step is 2 with 5 left, and the next block
  // gets 30, so a step of 3 and 0 left.
  const int64_t Total = int64_t{Remainder} + Tempo;
  Remainder = static_cast<int32_t>(Total % 10);
  return static_cast<int32_t>(Total / 10);
}

TSongRender::TSongRender(TMusic& Music) : FMusic(Music) {
  {
    std::lock_guard L(Music.Lock);
    // Taken once: what plays meanwhile does not move the end.
    FEnd = std::min<int64_t>(int64_t{Music.Tracks.EndTime(-1)} + ExportTail, MaxPosition);
    // Set to 0 before Play, so rendering starts at the song's start.
    Music.Tracks.Position = 0;
  }
  Music.Play();
  // The clamp keeps each block within the MaxFramesPerBlock frames that the caller's buffer holds.
  FFrames = std::clamp(FramesPerBlock, 0, MaxFramesPerBlock);
}

bool TSongRender::Done() const {
  std::lock_guard L(FMusic.Lock);
  return FMusic.Tracks.Position >= FEnd;
}

int32_t TSongRender::Next(int16_t* Buffer) {
  std::lock_guard L(FMusic.Lock);
  const int32_t N = FMusic.RenderBlock(Buffer, FFrames);
  TTracks& T = FMusic.Tracks;
  const int32_t Was = T.Position;
  T.Position = static_cast<int32_t>(
      std::min<int64_t>(int64_t{T.Position} + ExportStep(FMusic.Tempo, FRemainder), MaxPosition));
  // The step actually taken after the cap: once Position reaches MaxPosition it is 0.
  T.CallerStep = T.Position - Was;
  return N;
}

std::string ExportWave(TMusic& Music, const std::string& FileName, const TExportPump& Pump,
                       bool Replace) {
  try {
    Music.CloseAudio();
    {
      std::lock_guard L(Music.Lock);
      // With FollowClock 0, the sequencer takes its step from CallerStep rather than from an audio
      // clock.
      Music.Tracks.FollowClock = 0;
    }
    const std::string Name = Replace ? FileName : UniqueFileName(FileName, ".wav", 3, " ");
    // The file appears under its name only once it is complete: a failed
    // export leaves nothing behind.
    TFileStream File(Name, TFileMode::fmCreate);
    // Zeros stand in for the header until the final size is known.
    const std::array<uint8_t, WaveFileHeaderSize> Placeholder{};
    File.WriteBuffer(Placeholder.data(), WaveFileHeaderSize);
    WriteSong(Music, File, Name, Pump);
    Music.Stop();

    // File.Size includes the placeholder, which is what WaveFileHeader expects.
    const std::array<uint8_t, WaveFileHeaderSize> Header = WaveFileHeader(File.Size());
    File.Seek(0, TSeekOrigin::soBeginning);
    File.WriteBuffer(Header.data(), WaveFileHeaderSize);
    File.Commit();
    RestoreTransport(Music);
    return Name;
  } catch (...) {
    RestoreTransport(Music);
    throw;
  }
}

} // namespace tonaria
