#pragma once
// Wave audio: numbered output and input devices (0 .. n-1, -1 the default one)
// that play and record queued blocks. A client opens a device with a format and
// a callback, prepares its block headers, queues them (WaveOutWrite,
// WaveInAddBuffer) and gets each one back, in queue order, through the
// callback on a device thread: MM_WOM_DONE when an output block has been
// played, MM_WIM_DATA when an input block is full.
//
// Two back ends. The SDL back end drives real devices; its ring of client
// blocks is decoupled from SDL's own period: SDL's callback drains as many
// written blocks as it needs and hands each finished one back. The manual back
// end has no thread: a test plays and fills blocks itself, one call at a time,
// and the callbacks run inside those calls.
//
// Callbacks may call WaveOutWrite and WaveInAddBuffer (that is how a ring is
// kept full). They must not call the other operations. Reset, stop, start and
// close wait for a callback that is running: never call them while holding a
// lock that the callback takes.
//
// Every operation returns a result code; a failed open leaves the handle 0,
// and calls on handle 0 (or on a closed handle) fail with wrInvalidHandle and
// do nothing.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tonaria {

using THWave = uint32_t; // 0 is never a valid handle

// Messages a device sends to its callback.
constexpr uint32_t MM_WOM_DONE = 957; // Param1: the header that was played
constexpr uint32_t MM_WIM_DATA = 960; // Param1: the header that was filled

// Result codes.
constexpr uint32_t wrOk = 0;
constexpr uint32_t wrError = 1;
constexpr uint32_t wrBadDeviceId = 2;
constexpr uint32_t wrInvalidHandle = 5;
constexpr uint32_t wrNoDriver = 6;
constexpr uint32_t wrInvalidParam = 11;
constexpr uint32_t wrBadFormat = 32;
constexpr uint32_t wrStillPlaying = 33;
constexpr uint32_t wrUnprepared = 34;

// Open flags: the callback is a plain function; the device may work synchronously.
constexpr uint32_t waveCallbackFunction = 0x30000;
constexpr uint32_t waveAllowSync = 0x0002;

constexpr int32_t WaveMapper = -1; // the system's default device

constexpr uint16_t waveFormatPcm = 1;

struct TWaveFormat {
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t Size = 0; // extra format bytes; 0 for PCM
};

// Header flags.
constexpr uint32_t whdrDone = 0x01;
constexpr uint32_t whdrPrepared = 0x02;
constexpr uint32_t whdrInQueue = 0x10;

// The size argument that every header operation takes.
constexpr uint32_t WaveHeaderSize = 32;

struct TWaveHeader {
  char* Data = nullptr;
  uint32_t BufferLength = 0;
  uint32_t BytesRecorded = 0;
  uintptr_t User = 0;
  uint32_t Flags = 0;
  uint32_t Loops = 0;
  TWaveHeader* Next = nullptr; // reserved for the device
  uintptr_t Reserved = 0;
};

// Capabilities (the size arguments: 84 for output, 80 for input).
constexpr uint32_t WaveOutCapsSize = 84;
constexpr uint32_t WaveInCapsSize = 80;
struct TWaveOutCaps {
  uint16_t Mid = 0;
  uint16_t Pid = 0;
  uint32_t DriverVersion = 0;
  char16_t Pname[32] = {}; // zero-terminated device name
  uint32_t Formats = 0;
  uint16_t Channels = 0;
  uint16_t Reserved1 = 0;
  uint32_t Support = 0;
};
struct TWaveInCaps {
  uint16_t Mid = 0;
  uint16_t Pid = 0;
  uint32_t DriverVersion = 0;
  char16_t Pname[32] = {};
  uint32_t Formats = 0;
  uint16_t Channels = 0;
  uint16_t Reserved1 = 0;
};

// Handle, message, the instance given at open, Param1, Param2.
using TWaveProc = void (*)(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1,
                           uintptr_t Param2);

uint32_t WaveOutGetNumDevs();
uint32_t WaveOutGetDevCaps(int32_t DeviceId, TWaveOutCaps* Caps, uint32_t Size);
// Until the first block is written the device plays silence.
uint32_t WaveOutOpen(THWave* Handle, int32_t DeviceId, const TWaveFormat* Format,
                     TWaveProc Callback, uintptr_t Instance, uint32_t Flags);
uint32_t WaveOutPrepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size);
uint32_t WaveOutUnprepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size);
// The block's bytes are taken at once: the client may reuse its memory while
// the block is queued without disturbing what plays.
uint32_t WaveOutWrite(THWave Handle, TWaveHeader* Header, uint32_t Size);
// Hands every queued block back (MM_WOM_DONE each, on the calling thread).
uint32_t WaveOutReset(THWave Handle);
// Queued blocks are dropped without a callback.
uint32_t WaveOutClose(THWave Handle);

uint32_t WaveInGetNumDevs();
uint32_t WaveInGetDevCaps(int32_t DeviceId, TWaveInCaps* Caps, uint32_t Size);
// The device records nothing until WaveInStart.
uint32_t WaveInOpen(THWave* Handle, int32_t DeviceId, const TWaveFormat* Format, TWaveProc Callback,
                    uintptr_t Instance, uint32_t Flags);
uint32_t WaveInPrepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size);
uint32_t WaveInUnprepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size);
uint32_t WaveInAddBuffer(THWave Handle, TWaveHeader* Header, uint32_t Size);
uint32_t WaveInStart(THWave Handle);
// Stops recording; a partly filled block comes back with what it holds.
uint32_t WaveInStop(THWave Handle);
// Stops recording and hands every queued block back.
uint32_t WaveInReset(THWave Handle);
uint32_t WaveInClose(THWave Handle);

// A recording device writes into the memory of queued blocks. With a lock set
// it does so only while holding it, so a client that reads or clears its
// blocks under the same lock never races the device. nullptr removes it.
uint32_t WaveInSetBufferLock(THWave Handle, std::mutex* Lock);

// Why the last open of an output (input) device failed; empty after an open
// that succeeded. Kept for the options window.
std::string WaveOutOpenError();
std::string WaveInOpenError();

enum class TWaveBackend { wbSDL, wbManual };
// Devices opened afterwards use this back end; open ones keep theirs.
void SetWaveBackend(TWaveBackend Backend);
TWaveBackend WaveBackend();

// The manual back end.
struct TManualWaveDevice {
  std::string Name;
  uint16_t ProductId = 0;
};
// The devices the manual back end lists (one output and one input at first).
void ManualWaveSetDevices(std::vector<TManualWaveDevice> Outputs,
                          std::vector<TManualWaveDevice> Inputs);
// A non-empty reason makes every later open of that direction fail with it.
void ManualWaveSetOpenFailure(std::string OutReason, std::string InReason);
// Plays Bytes bytes of the queue into Dest (silence where the queue runs dry),
// handing back every block that it finishes. Returns the number handed back.
int ManualWaveOutPlay(THWave Handle, void* Dest, uint32_t Bytes);
// Records Bytes bytes as if they came from the microphone (dropped unless
// started), handing back every block that fills. Returns the number handed back.
int ManualWaveInRecord(THWave Handle, const void* Data, uint32_t Bytes);
// Blocks queued on the device; -1 for an invalid handle.
int ManualWaveQueued(THWave Handle);

} // namespace tonaria
