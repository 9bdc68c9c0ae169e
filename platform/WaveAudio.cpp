#include "platform/WaveAudio.h"

#include "platform/Utf8.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace tonaria {

namespace {

// Lock order, as the calls take them:
//   GLock -> SDL's device lock -> the client's lock -> TDevice::M -> GRegLock.
// Opening holds GLock across SDL's open and start of the device and the
// registration; nothing takes GLock while it holds another lock. SDL holds
// its device lock around each of its callbacks, and Reset and Stop take it
// before M to wait out a running one. M is released before a client's buffer
// lock is taken and before a callback runs, so the callback may take its
// client's lock (the engine lock), under which the client prepares and
// queues blocks: that looks the device up under GRegLock, then takes M. The
// client does the same under its lock outside callbacks, but never opens,
// resets, stops or closes a device while holding it. GRegLock is a leaf,
// held only to look up or change the open devices.

struct TPrepared {
  TWaveHeader* Header = nullptr;
  std::vector<char> Store; // output: the bytes written; input: the bytes recorded
  uint32_t Length = 0;     // bytes of this queuing
  bool Queued = false;
};

class TDevice;
thread_local TDevice* GDelivering = nullptr;

class TDevice {
public:
  TDevice(bool AInput, TWaveBackend ABackend) : Input(AInput), Backend(ABackend) {}

  const bool Input;
  const TWaveBackend Backend;
  THWave Handle = 0;
  TWaveProc Callback = nullptr;
  uintptr_t Instance = 0;
  TWaveFormat Format;
  SDL_AudioDeviceID SdlId = 0;
  uint8_t Silence = 0;
  std::atomic<std::mutex*> BufferLock{nullptr};

  std::mutex M;
  std::condition_variable Idle;
  std::unordered_map<TWaveHeader*, TPrepared> Prepared;
  std::vector<TPrepared*> Ring; // queue in order, Ring[RingHead] the oldest
  size_t RingHead = 0;
  size_t RingCount = 0;
  uint32_t FrontOffset = 0; // bytes of the oldest block already played or recorded
  bool Started = false;     // input: recording
  bool Closed = false;
  int Delivering = 0;
  // Input recorded while no block was queued; preallocated at open.
  std::vector<char> Fifo;
  size_t FifoHead = 0;
  size_t FifoSize = 0;

  uint32_t Prepare(TWaveHeader* H) {
    std::lock_guard L(M);
    auto It = Prepared.find(H);
    if (It != Prepared.end() && It->second.Queued) return wrStillPlaying;
    TPrepared& P = Prepared[H];
    P.Header = H;
    P.Store.assign(H->BufferLength, 0);
    if (Ring.size() < Prepared.size()) {
      // Grow the ring with its queue kept in order from index 0.
      std::vector<TPrepared*> Grown(Prepared.size());
      for (size_t I = 0; I < RingCount; ++I)
        Grown[I] = Ring[(RingHead + I) % Ring.size()];
      Ring.swap(Grown);
      RingHead = 0;
    }
    H->Flags |= whdrPrepared;
    return wrOk;
  }

  uint32_t Unprepare(TWaveHeader* H) {
    std::lock_guard L(M);
    auto It = Prepared.find(H);
    if (It == Prepared.end()) {
      H->Flags &= ~whdrPrepared;
      return wrOk;
    }
    if (It->second.Queued) return wrStillPlaying;
    Prepared.erase(It);
    H->Flags &= ~whdrPrepared;
    return wrOk;
  }

  // Queues a block; output blocks are copied now.
  uint32_t Enqueue(TWaveHeader* H) {
    {
      std::lock_guard L(M);
      if (Closed) return wrInvalidHandle;
      auto It = Prepared.find(H);
      if (It == Prepared.end() || !(H->Flags & whdrPrepared)) return wrUnprepared;
      TPrepared& P = It->second;
      if (P.Queued) return wrStillPlaying;
      if (H->BufferLength > P.Store.size() || (H->BufferLength > 0 && !H->Data))
        return wrInvalidParam;
      P.Length = H->BufferLength;
      if (!Input && P.Length > 0) std::memcpy(P.Store.data(), H->Data, P.Length);
      P.Queued = true;
      H->Flags = (H->Flags & ~whdrDone) | whdrInQueue;
      H->BytesRecorded = 0;
      Ring[(RingHead + RingCount) % Ring.size()] = &P;
      ++RingCount;
    }
    return wrOk;
  }

  TPrepared* PopLocked() {
    TPrepared* P = Ring[RingHead];
    RingHead = (RingHead + 1) % Ring.size();
    --RingCount;
    FrontOffset = 0;
    return P;
  }

  // Hands a block back: input bytes go into the client's memory first.
  // Called with M held; returns with M held.
  void CompleteLocked(std::unique_lock<std::mutex>& L, TPrepared* P, uint32_t Bytes) {
    TWaveHeader* H = P->Header;
    ++Delivering;
    if (Input) {
      L.unlock();
      if (std::mutex* B = BufferLock.load()) {
        std::lock_guard BL(*B);
        if (Bytes > 0) std::memcpy(H->Data, P->Store.data(), Bytes);
      } else if (Bytes > 0) {
        std::memcpy(H->Data, P->Store.data(), Bytes);
      }
      L.lock();
      H->BytesRecorded = Bytes;
    }
    P->Queued = false;
    H->Flags = (H->Flags & ~whdrInQueue) | whdrDone;
    bool Deliver = !Closed && Callback;
    if (Deliver) {
      TDevice* Outer = GDelivering;
      GDelivering = this;
      L.unlock();
      Callback(Handle, Input ? MM_WIM_DATA : MM_WOM_DONE, Instance, reinterpret_cast<uintptr_t>(H),
               0);
      L.lock();
      GDelivering = Outer;
    }
    if (--Delivering == 0) Idle.notify_all();
  }

  int Play(uint8_t* Dest, uint32_t Len) {
    std::unique_lock L(M);
    int Handed = 0;
    while (Len > 0) {
      if (Closed || RingCount == 0) {
        std::memset(Dest, Silence, Len);
        break;
      }
      TPrepared* P = Ring[RingHead];
      uint32_t N = std::min(Len, P->Length - FrontOffset);
      std::memcpy(Dest, P->Store.data() + FrontOffset, N);
      Dest += N;
      Len -= N;
      FrontOffset += N;
      if (FrontOffset >= P->Length) {
        PopLocked();
        CompleteLocked(L, P, P->Length);
        ++Handed;
      }
    }
    return Handed;
  }

  int Record(const uint8_t* Data, uint32_t Len) {
    std::unique_lock L(M);
    if (Closed || !Started) return 0;
    // Append behind what waits already; what does not fit is lost, as on a
    // device whose client does not keep up.
    size_t Cap = Fifo.size();
    size_t N = std::min<size_t>(Len, Cap - FifoSize);
    for (size_t I = 0; I < N;) {
      size_t Tail = (FifoHead + FifoSize) % Cap;
      size_t Run = std::min(N - I, Cap - Tail);
      std::memcpy(Fifo.data() + Tail, Data + I, Run);
      FifoSize += Run;
      I += Run;
    }
    int Handed = 0;
    while (FifoSize > 0 && RingCount > 0 && !Closed && Started) {
      TPrepared* P = Ring[RingHead];
      size_t Want = P->Length - FrontOffset;
      size_t Run = std::min({Want, FifoSize, Cap - FifoHead});
      std::memcpy(P->Store.data() + FrontOffset, Fifo.data() + FifoHead, Run);
      FifoHead = (FifoHead + Run) % Cap;
      FifoSize -= Run;
      FrontOffset += static_cast<uint32_t>(Run);
      if (FrontOffset >= P->Length) {
        PopLocked();
        CompleteLocked(L, P, P->Length);
        ++Handed;
      }
    }
    // Zero-length blocks need no data.
    while (RingCount > 0 && Ring[RingHead]->Length == 0 && !Closed && Started) {
      TPrepared* P = PopLocked();
      CompleteLocked(L, P, 0);
      ++Handed;
    }
    return Handed;
  }

  // Hands back every queued block (input: the oldest with what it holds).
  void ReturnAllLocked(std::unique_lock<std::mutex>& L) {
    bool First = true;
    while (RingCount > 0 && !Closed) {
      uint32_t Bytes = First && Input ? FrontOffset : (Input ? 0 : Ring[RingHead]->Length);
      First = false;
      TPrepared* P = PopLocked();
      CompleteLocked(L, P, Bytes);
    }
  }

  // Waits out a callback that is running and keeps SDL from starting another.
  void LockSdl() {
    if (Backend != TWaveBackend::wbSDL) return;
    if (Input) SDL_PauseAudioDevice(SdlId, 1);
    SDL_LockAudioDevice(SdlId);
  }
  void UnlockSdl() {
    if (Backend == TWaveBackend::wbSDL) SDL_UnlockAudioDevice(SdlId);
  }

  void Reset() {
    LockSdl();
    {
      std::unique_lock L(M);
      if (Input) {
        Started = false;
        FifoHead = FifoSize = 0;
      }
      ReturnAllLocked(L);
    }
    UnlockSdl();
  }

  void StopInput() {
    LockSdl();
    {
      std::unique_lock L(M);
      Started = false;
      FifoHead = FifoSize = 0;
      if (RingCount > 0 && FrontOffset > 0 && !Closed) {
        uint32_t Bytes = FrontOffset;
        TPrepared* P = PopLocked();
        CompleteLocked(L, P, Bytes);
      }
    }
    UnlockSdl();
  }

  void StartInput() {
    {
      std::lock_guard L(M);
      Started = true;
    }
    if (Backend == TWaveBackend::wbSDL) SDL_PauseAudioDevice(SdlId, 0);
  }

  // Stops every callback; queued blocks are dropped.
  void Close() {
    {
      std::unique_lock L(M);
      Closed = true;
      while (RingCount > 0) {
        TPrepared* P = PopLocked();
        P->Queued = false;
        P->Header->Flags = (P->Header->Flags & ~whdrInQueue) | whdrDone;
      }
      Idle.wait(L, [this] { return Delivering == 0 || GDelivering == this; });
    }
    if (Backend == TWaveBackend::wbSDL && SdlId) SDL_CloseAudioDevice(SdlId);
  }
};

std::mutex GLock; // the back end choice, the error texts, SDL's start, the device lists
// The open devices. A lock of its own that is taken last and held briefly:
// every call looks its handle up, also from inside callbacks.
std::mutex GRegLock;
std::map<THWave, std::shared_ptr<TDevice>> GDevices;
THWave GNextHandle = 1;
TWaveBackend GBackend = TWaveBackend::wbSDL;
std::string GOutError, GInError;
int GSdlRefs = 0;
std::vector<TManualWaveDevice> GManualOut{{"Manual output", 1}};
std::vector<TManualWaveDevice> GManualIn{{"Manual input", 1}};
std::string GManualOutFailure, GManualInFailure;

std::shared_ptr<TDevice> Find(THWave Handle, bool Input) {
  std::lock_guard L(GRegLock);
  auto It = GDevices.find(Handle);
  if (It == GDevices.end() || It->second->Input != Input) return nullptr;
  return It->second;
}

// SDL's audio runs while a device is open (or while devices are counted).
bool AcquireSdl(std::string& Error) {
  // SDL's audio brings up its event subsystem, which would otherwise turn
  // SIGINT and SIGTERM into quit events that nobody reads: the program could
  // then no longer be ended from outside.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (GSdlRefs == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    Error = SDL_GetError();
    return false;
  }
  ++GSdlRefs;
  return true;
}
void ReleaseSdl() {
  if (--GSdlRefs == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlPlay(void* User, Uint8* Stream, int Len) {
  static_cast<TDevice*>(User)->Play(Stream, static_cast<uint32_t>(Len));
}
void SdlRecord(void* User, Uint8* Stream, int Len) {
  static_cast<TDevice*>(User)->Record(Stream, static_cast<uint32_t>(Len));
}

// Device names as SDL gives them (0 .. n-1); called with GLock held.
std::vector<std::string> SdlDeviceNames(bool Input) {
  std::vector<std::string> Names;
  std::string Error;
  if (!AcquireSdl(Error)) return Names;
  int N = SDL_GetNumAudioDevices(Input ? 1 : 0);
  for (int I = 0; I < N; ++I) {
    const char* S = SDL_GetAudioDeviceName(I, Input ? 1 : 0);
    Names.push_back(S ? S : "");
  }
  ReleaseSdl();
  return Names;
}

// The system's default device under the name the sound server gives it, so
// that the user sees which device "default" is; called with GLock held.
std::string DefaultDeviceName(bool Input) {
  std::string Name = "Default device";
#if SDL_VERSION_ATLEAST(2, 24, 0)
  if (GBackend != TWaveBackend::wbSDL) return Name;
  std::string Error;
  if (!AcquireSdl(Error)) return Name;
  char* S = nullptr;
  SDL_AudioSpec Spec;
  if (SDL_GetDefaultAudioInfo(&S, &Spec, Input ? 1 : 0) == 0 && S) {
    if (*S) Name = S;
    SDL_free(S);
  }
  ReleaseSdl();
#else
  (void)Input;
#endif
  return Name;
}

std::vector<TManualWaveDevice> DevicesLocked(bool Input) {
  if (GBackend == TWaveBackend::wbManual) return Input ? GManualIn : GManualOut;
  std::vector<TManualWaveDevice> R;
  for (auto& Name : SdlDeviceNames(Input))
    R.push_back({Name, 0});
  return R;
}

// UTF-8 into at most 31 UTF-16 units and a zero; bad bytes become U+FFFD.
void CopyName(const std::string& S, char16_t (&Dest)[32]) {
  size_t Out = 0, I = 0;
  while (I < S.size()) {
    const TUtf8Char Ch = DecodeUtf8(S, I);
    uint32_t Cp = Ch.Length ? Ch.Code : ReplacementCharacter;
    I += Ch.Length ? Ch.Length : 1;
    if (Cp >= 0x10000) {
      if (Out + 2 > 31) break;
      Cp -= 0x10000;
      Dest[Out++] = static_cast<char16_t>(0xD800 + (Cp >> 10));
      Dest[Out++] = static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
    } else {
      if (Out + 1 > 31) break;
      Dest[Out++] = static_cast<char16_t>(Cp);
    }
  }
  Dest[Out] = 0;
}

template <class TCaps> uint32_t GetCaps(bool Input, int32_t DeviceId, TCaps* Caps) {
  if (!Caps) return wrInvalidParam;
  std::lock_guard L(GLock);
  TManualWaveDevice D;
  // The default device needs no list of the others: on SDL, listing them
  // can bring its audio subsystem up and down once more.
  if (DeviceId == WaveMapper) {
    D = {DefaultDeviceName(Input), 0};
  } else {
    const auto Devices = DevicesLocked(Input);
    if (DeviceId < 0 || static_cast<size_t>(DeviceId) >= Devices.size()) return wrBadDeviceId;
    D = Devices[static_cast<size_t>(DeviceId)];
  }
  *Caps = TCaps{};
  Caps->Pid = D.ProductId;
  CopyName(D.Name, Caps->Pname);
  Caps->Channels = 2;
  return wrOk;
}

// SDL's sample format for a PCM format, 0 for one that is not supported.
SDL_AudioFormat SdlFormatOf(const TWaveFormat& F) {
  SDL_AudioFormat Format = 0;
  switch (F.BitsPerSample) {
  case 8:
    Format = AUDIO_U8;
    break;
  case 16:
    Format = AUDIO_S16LSB;
    break;
  case 32:
    Format = AUDIO_S32LSB;
    break;
  }
  if (F.FormatTag != waveFormatPcm || F.Channels < 1 || F.Channels > 8 || F.SamplesPerSec < 1 ||
      F.SamplesPerSec > 384000 || F.BlockAlign != F.Channels * F.BitsPerSample / 8)
    return 0;
  return Format;
}

std::shared_ptr<TDevice> NewDevice(bool Input, const TWaveFormat& F, TWaveProc Callback,
                                   uintptr_t Instance) {
  auto D = std::make_shared<TDevice>(Input, GBackend);
  D->Callback = Callback;
  D->Instance = Instance;
  D->Format = F;
  D->Silence = F.BitsPerSample == 8 ? 0x80 : 0;
  if (Input) D->Fifo.resize(std::max<size_t>(4096, size_t(F.SamplesPerSec) * F.BlockAlign));
  return D;
}

// Opens the SDL device Name (nullptr: the default) for D; "" or the reason.
std::string OpenSdlDevice(TDevice& D, const char* Name, SDL_AudioFormat Format) {
  const TWaveFormat& F = D.Format;
  SDL_AudioSpec Want{}, Have{};
  Want.freq = static_cast<int>(F.SamplesPerSec);
  Want.format = Format;
  Want.channels = static_cast<Uint8>(F.Channels);
  // About 10 ms, as SDL likes it: a power of two.
  Uint16 Samples = 64;
  while (Samples < 4096 && Samples < F.SamplesPerSec / 100)
    Samples *= 2;
  Want.samples = Samples;
  Want.callback = D.Input ? SdlRecord : SdlPlay;
  Want.userdata = &D;
  D.SdlId =
      SDL_OpenAudioDevice(Name, D.Input ? 1 : 0, &Want, &Have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (D.SdlId == 0) {
    const std::string Why = SDL_GetError();
    return Why.empty() ? "unknown reason" : Why;
  }
  D.Silence = Have.silence;
  // An output device plays silence until blocks come. Writing never calls
  // into SDL, so a callback that holds a lock of the client's can write.
  if (!D.Input) SDL_PauseAudioDevice(D.SdlId, 0);
  return "";
}

// Gives an opened device its handle, by which the calls find it.
THWave Register(const std::shared_ptr<TDevice>& D) {
  std::lock_guard R(GRegLock);
  D->Handle = GNextHandle++;
  if (GNextHandle == 0) GNextHandle = 1;
  GDevices[D->Handle] = D;
  return D->Handle;
}

uint32_t Open(bool Input, THWave* Handle, int32_t DeviceId, const TWaveFormat* Format,
              TWaveProc Callback, uintptr_t Instance, uint32_t Flags) {
  if (Handle) *Handle = 0;
  std::lock_guard L(GLock);
  std::string& Error = Input ? GInError : GOutError;
  // Only the reason: the windows say which device could not be opened.
  auto Fail = [&](uint32_t Code, const std::string& Why) {
    Error = Why;
    return Code;
  };
  if (!Handle || !Format) return Fail(wrInvalidParam, "no handle or format given");
  if ((Flags & 0x70000) != waveCallbackFunction || !Callback)
    return Fail(wrInvalidParam, "the callback must be a function");
  const TWaveFormat& F = *Format;
  const SDL_AudioFormat SdlFormat = SdlFormatOf(F);
  if (SdlFormat == 0)
    return Fail(wrBadFormat, std::to_string(F.BitsPerSample) + " bits, " +
                                 std::to_string(F.Channels) + " channels at " +
                                 std::to_string(F.SamplesPerSec) + " Hz is not supported");
  const bool Sdl = GBackend == TWaveBackend::wbSDL;
  std::string Why;
  if (Sdl && !AcquireSdl(Why)) return Fail(wrNoDriver, Why);
  auto Devices = DevicesLocked(Input);
  if (DeviceId != WaveMapper && (DeviceId < 0 || static_cast<size_t>(DeviceId) >= Devices.size())) {
    if (Sdl) ReleaseSdl();
    return Fail(wrBadDeviceId, "there is no device " + std::to_string(DeviceId));
  }
  auto D = NewDevice(Input, F, Callback, Instance);
  if (Sdl) {
    Why = OpenSdlDevice(*D, DeviceId == WaveMapper ? nullptr : Devices[DeviceId].Name.c_str(),
                        SdlFormat);
    if (!Why.empty()) ReleaseSdl();
  } else {
    Why = Input ? GManualInFailure : GManualOutFailure;
  }
  if (!Why.empty()) return Fail(wrError, Why);
  *Handle = Register(D);
  Error.clear();
  return wrOk;
}

// What the header calls of both directions do with a header; Queue is a
// write on wave-out and an added buffer on wave-in.
enum class THeaderOp { Prepare, Unprepare, Queue };

uint32_t HeaderOp(bool Input, THWave Handle, TWaveHeader* Header, uint32_t Size, THeaderOp Op) {
  auto D = Find(Handle, Input);
  if (!D) return wrInvalidHandle;
  if (!Header || Size != WaveHeaderSize) return wrInvalidParam;
  switch (Op) {
  case THeaderOp::Prepare:
    return D->Prepare(Header);
  case THeaderOp::Unprepare:
    return D->Unprepare(Header);
  case THeaderOp::Queue:
    break;
  }
  return D->Enqueue(Header);
}

// Runs Job on the device of Handle, if there is one.
template <class TJob> uint32_t WithDevice(bool Input, THWave Handle, TJob Job) {
  auto D = Find(Handle, Input);
  if (!D) return wrInvalidHandle;
  Job(*D);
  return wrOk;
}

uint32_t Close(bool Input, THWave Handle) {
  auto D = Find(Handle, Input);
  if (!D) return wrInvalidHandle;
  {
    std::lock_guard L(GRegLock);
    GDevices.erase(Handle);
  }
  D->Close();
  if (D->Backend == TWaveBackend::wbSDL) {
    std::lock_guard L(GLock);
    ReleaseSdl();
  }
  return wrOk;
}

} // namespace

uint32_t WaveOutGetNumDevs() {
  std::lock_guard L(GLock);
  return static_cast<uint32_t>(DevicesLocked(false).size());
}
uint32_t WaveInGetNumDevs() {
  std::lock_guard L(GLock);
  return static_cast<uint32_t>(DevicesLocked(true).size());
}

uint32_t WaveOutGetDevCaps(int32_t DeviceId, TWaveOutCaps* Caps, uint32_t Size) {
  if (Size < WaveOutCapsSize) return wrInvalidParam;
  return GetCaps(false, DeviceId, Caps);
}
uint32_t WaveInGetDevCaps(int32_t DeviceId, TWaveInCaps* Caps, uint32_t Size) {
  if (Size < WaveInCapsSize) return wrInvalidParam;
  return GetCaps(true, DeviceId, Caps);
}

uint32_t WaveOutOpen(THWave* Handle, int32_t DeviceId, const TWaveFormat* Format,
                     TWaveProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(false, Handle, DeviceId, Format, Callback, Instance, Flags);
}
uint32_t WaveInOpen(THWave* Handle, int32_t DeviceId, const TWaveFormat* Format, TWaveProc Callback,
                    uintptr_t Instance, uint32_t Flags) {
  return Open(true, Handle, DeviceId, Format, Callback, Instance, Flags);
}

uint32_t WaveOutPrepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(false, Handle, Header, Size, THeaderOp::Prepare);
}
uint32_t WaveOutUnprepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(false, Handle, Header, Size, THeaderOp::Unprepare);
}
uint32_t WaveOutWrite(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(false, Handle, Header, Size, THeaderOp::Queue);
}
uint32_t WaveInPrepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(true, Handle, Header, Size, THeaderOp::Prepare);
}
uint32_t WaveInUnprepareHeader(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(true, Handle, Header, Size, THeaderOp::Unprepare);
}
uint32_t WaveInAddBuffer(THWave Handle, TWaveHeader* Header, uint32_t Size) {
  return HeaderOp(true, Handle, Header, Size, THeaderOp::Queue);
}

uint32_t WaveOutReset(THWave Handle) {
  return WithDevice(false, Handle, [](TDevice& D) { D.Reset(); });
}
uint32_t WaveInReset(THWave Handle) {
  return WithDevice(true, Handle, [](TDevice& D) { D.Reset(); });
}
uint32_t WaveInStart(THWave Handle) {
  return WithDevice(true, Handle, [](TDevice& D) { D.StartInput(); });
}
uint32_t WaveInStop(THWave Handle) {
  return WithDevice(true, Handle, [](TDevice& D) { D.StopInput(); });
}
uint32_t WaveOutClose(THWave Handle) {
  return Close(false, Handle);
}
uint32_t WaveInClose(THWave Handle) {
  return Close(true, Handle);
}

uint32_t WaveInSetBufferLock(THWave Handle, std::mutex* Lock) {
  return WithDevice(true, Handle, [Lock](TDevice& D) { D.BufferLock.store(Lock); });
}

std::string WaveOutOpenError() {
  std::lock_guard L(GLock);
  return GOutError;
}
std::string WaveInOpenError() {
  std::lock_guard L(GLock);
  return GInError;
}

void SetWaveBackend(TWaveBackend Backend) {
  std::lock_guard L(GLock);
  GBackend = Backend;
}
TWaveBackend WaveBackend() {
  std::lock_guard L(GLock);
  return GBackend;
}

void ManualWaveSetDevices(std::vector<TManualWaveDevice> Outputs,
                          std::vector<TManualWaveDevice> Inputs) {
  std::lock_guard L(GLock);
  GManualOut = std::move(Outputs);
  GManualIn = std::move(Inputs);
}

void ManualWaveSetOpenFailure(std::string OutReason, std::string InReason) {
  std::lock_guard L(GLock);
  GManualOutFailure = std::move(OutReason);
  GManualInFailure = std::move(InReason);
}

int ManualWaveOutPlay(THWave Handle, void* Dest, uint32_t Bytes) {
  auto D = Find(Handle, false);
  if (!D || D->Backend != TWaveBackend::wbManual || !Dest) return 0;
  return D->Play(static_cast<uint8_t*>(Dest), Bytes);
}

int ManualWaveInRecord(THWave Handle, const void* Data, uint32_t Bytes) {
  auto D = Find(Handle, true);
  if (!D || D->Backend != TWaveBackend::wbManual || !Data) return 0;
  return D->Record(static_cast<const uint8_t*>(Data), Bytes);
}

int ManualWaveQueued(THWave Handle) {
  std::shared_ptr<TDevice> D = Find(Handle, false);
  if (!D) D = Find(Handle, true);
  if (!D) return -1;
  std::lock_guard L(D->M);
  return static_cast<int>(D->RingCount);
}

} // namespace tonaria
