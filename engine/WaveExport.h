#pragma once
// Rendering a whole song into a RIFF WAVE file as fast as the processor
// allows, without the audio devices, and choosing a file name that no file has
// yet, so that an export never overwrites one.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tonaria {

class TMusic;

constexpr int32_t WaveFileHeaderSize = 44;
// The song runs on past its last event by this much, so the last notes can
// die away.
constexpr int32_t ExportTail = 2048;
// The largest file whose sizes the header's 32-bit fields can hold.
constexpr int64_t MaxWaveFileSize = int64_t(0xFFFFFFFF) + 8;

// The 44-byte header of a PCM wave file of FileSize bytes in all (header
// included), describing the global audio format (Channels, SampleRate,
// BitsPerSample), the format the output device is opened with.
std::array<uint8_t, WaveFileHeaderSize> WaveFileHeader(int64_t FileSize);

// FileName with Ext (empty: the name's own extension) if no file of that name
// exists, else the first free name with Sep and a counter of at least Width
// digits before Ext: "x.wav", "x 001.wav", "x 002.wav" ... Creates the
// folder of FileName with all its missing parents first. Any thread.
std::string UniqueFileName(const std::string& FileName, std::string Ext, uint8_t Width,
                           const std::string& Sep);

// How far the song moves for one 10-ms block at Tempo: Tempo / 10 units, the
// tenths a block leaves over carried in Remainder (0 at the song's start) to
// the next block, so that the song keeps its tempo, slow ones below 10
// included. A tempo of 0 or below moves one unit a block, so that an export
// ends at any tempo a document may bring.
int32_t ExportStep(int32_t Tempo, int32_t& Remainder);

// The export's render of a song: from its start until ExportTail units past
// its end, one block after the other, the position moved by ExportStep at
// the song's tempo. Construct it with the devices closed and the clock not
// followed (Tracks.FollowClock 0): it puts the song at its start and starts
// playback. User-interface thread; takes Music.Lock for each call.
class TSongRender {
public:
  explicit TSongRender(TMusic& Music);
  // Whether the position has reached the end taken at the start.
  bool Done() const;
  // Renders the next block into Buffer (room for MaxFramesPerBlock frames)
  // and moves the position on; returns the block's frames.
  int32_t Next(int16_t* Buffer);

private:
  TMusic& FMusic;
  int64_t FEnd = 0;
  int32_t FRemainder = 0;
  int32_t FFrames = 0;
};

// Handles pending window messages between blocks, so that a long export
// keeps the window responsive. It runs without the engine lock.
using TExportPump = std::function<void()>;

// Renders the song of Music from its start until ExportTail units past its
// end into a new file, named by UniqueFileName(FileName, ".wav", 3, " "), and
// returns that name; with Replace, into FileName itself, which the finished
// file replaces as a save replaces a document (a failed export leaves the old
// file as it was). The devices are closed meanwhile; afterwards the
// transport is stopped at position 0, the song follows the audio clock again
// and the devices are open, also when the export fails: then no file is left
// behind and the error (a file that cannot be created or written, or a song
// too long for a wave file) reaches the caller. User-interface thread; takes
// Music.Lock for each block.
std::string ExportWave(TMusic& Music, const std::string& FileName, const TExportPump& Pump,
                       bool Replace = false);

} // namespace tonaria
