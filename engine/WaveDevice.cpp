#include "engine/WaveDevice.h"

#include "routines/StringList.h"

#include <string>

namespace tonaria {

namespace {

constexpr uint32_t OpenFlags = waveCallbackFunction | waveAllowSync;

void FillFormat(TWaveFormat& F, int32_t AChannels, int32_t Rate, int32_t Bits) {
  F = TWaveFormat{};
  F.FormatTag = waveFormatPcm;
  F.Channels = static_cast<uint16_t>(AChannels);
  F.SamplesPerSec = static_cast<uint32_t>(Rate);
  F.BlockAlign = static_cast<uint16_t>((Bits * AChannels) / 8);
  F.AvgBytesPerSec = static_cast<uint32_t>(F.BlockAlign) * F.SamplesPerSec;
  F.BitsPerSample = static_cast<uint16_t>(Bits);
  F.Size = 0;
}

// A device name up to its first zero, from UTF-16 to UTF-8.
std::string NameText(const char16_t (&Name)[32]) {
  std::string S;
  for (size_t I = 0; I < 32 && Name[I]; ++I) {
    uint32_t C = Name[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < 32 && Name[I + 1] >= 0xDC00 && Name[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Name[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C < 0xE000) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      S += static_cast<char>(C);
    } else if (C < 0x800) {
      S += static_cast<char>(0xC0 | (C >> 6));
      S += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      S += static_cast<char>(0xE0 | (C >> 12));
      S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      S += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      S += static_cast<char>(0xF0 | (C >> 18));
      S += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      S += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return S;
}

// Both device kinds list the same way, each through its own caps call.
template <class TCaps>
void ListDevices(uint32_t Count, uint32_t (*GetCaps)(int32_t, TCaps&), TStringList& Strings) {
  Strings.Clear();
  for (uint32_t Id = 0; Id < Count; ++Id) {
    TCaps Caps;
    GetCaps(static_cast<int32_t>(Id), Caps);
    Strings.AddObject(NameText(Caps.Pname), Caps.Pid);
  }
}

} // namespace

void WaveCallbackTrampoline(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1,
                            uintptr_t Param2) {
  (void)Handle;
  auto* Device = reinterpret_cast<TWaveDevice*>(Instance);
  if (Device && Device->Callback)
    Device->Callback(Device->Extra, static_cast<uint16_t>(Message), static_cast<uint32_t>(Param1),
                     static_cast<uint32_t>(Param2));
}

void InitWaveDevice(TWaveDevice& Device, TWaveEvent Callback, void* Extra) {
  Device.Callback = std::move(Callback);
  Device.Extra = Extra;
}

uint32_t OpenWaveOut(TWaveDevice& Device, int32_t AChannels, int32_t Rate, int32_t Bits,
                     int32_t DeviceId, TWaveEvent Callback, void* Extra) {
  InitWaveDevice(Device, std::move(Callback), Extra);
  FillFormat(Device.Format, AChannels, Rate, Bits);
  return WaveOutOpen(&Device.Handle, DeviceId, &Device.Format, WaveCallbackTrampoline,
                     reinterpret_cast<uintptr_t>(&Device), OpenFlags);
}

uint32_t OpenWaveIn(TWaveDevice& Device, int32_t AChannels, int32_t Rate, int32_t Bits,
                    int32_t DeviceId, TWaveEvent Callback, void* Extra) {
  InitWaveDevice(Device, std::move(Callback), Extra);
  FillFormat(Device.Format, AChannels, Rate, Bits);
  return WaveInOpen(&Device.Handle, DeviceId, &Device.Format, WaveCallbackTrampoline,
                    reinterpret_cast<uintptr_t>(&Device), OpenFlags);
}

uint32_t PrepareWaveOutHeader(TWaveDevice& Device, TWaveHeader& Header, void* Data, uint32_t Length,
                              uint32_t Loops) {
  Header = TWaveHeader{};
  Header.Data = static_cast<char*>(Data);
  Header.BufferLength = Length;
  Header.Loops = Loops;
  return WaveOutPrepareHeader(Device.Handle, &Header, WaveHeaderSize);
}

uint32_t PrepareWaveInHeader(TWaveDevice& Device, TWaveHeader& Header, void* Data,
                             uint32_t Length) {
  Header = TWaveHeader{};
  Header.Data = static_cast<char*>(Data);
  Header.BufferLength = Length;
  return WaveInPrepareHeader(Device.Handle, &Header, WaveHeaderSize);
}

uint32_t UnprepareWaveOutHeader(TWaveDevice& Device, TWaveHeader& Header) {
  return WaveOutUnprepareHeader(Device.Handle, &Header, WaveHeaderSize);
}
uint32_t UnprepareWaveInHeader(TWaveDevice& Device, TWaveHeader& Header) {
  return WaveInUnprepareHeader(Device.Handle, &Header, WaveHeaderSize);
}
uint32_t WriteWaveOut(TWaveDevice& Device, TWaveHeader& Header) {
  return WaveOutWrite(Device.Handle, &Header, WaveHeaderSize);
}
uint32_t AddWaveInBuffer(TWaveDevice& Device, TWaveHeader& Header) {
  return WaveInAddBuffer(Device.Handle, &Header, WaveHeaderSize);
}
uint32_t StartWaveIn(TWaveDevice& Device) {
  return WaveInStart(Device.Handle);
}
uint32_t StopWaveIn(TWaveDevice& Device) {
  return WaveInStop(Device.Handle);
}
uint32_t ResetWaveOut(TWaveDevice& Device) {
  return WaveOutReset(Device.Handle);
}
uint32_t ResetWaveIn(TWaveDevice& Device) {
  return WaveInReset(Device.Handle);
}

uint32_t CloseWaveOut(TWaveDevice& Device) {
  WaveOutReset(Device.Handle);
  return WaveOutClose(Device.Handle);
}
uint32_t CloseWaveIn(TWaveDevice& Device) {
  WaveInReset(Device.Handle);
  return WaveInClose(Device.Handle);
}

uint32_t WaveOutDeviceCount() {
  return WaveOutGetNumDevs();
}
uint32_t WaveInDeviceCount() {
  return WaveInGetNumDevs();
}
uint32_t GetWaveOutCaps(int32_t DeviceId, TWaveOutCaps& Caps) {
  return WaveOutGetDevCaps(DeviceId, &Caps, WaveOutCapsSize);
}
uint32_t GetWaveInCaps(int32_t DeviceId, TWaveInCaps& Caps) {
  return WaveInGetDevCaps(DeviceId, &Caps, WaveInCapsSize);
}

void ListWaveOutDevices(TWaveDevice& Device, TStringList& Strings) {
  (void)Device;
  ListDevices<TWaveOutCaps>(WaveOutDeviceCount(), GetWaveOutCaps, Strings);
}

void ListWaveInDevices(TWaveDevice& Device, TStringList& Strings) {
  (void)Device;
  ListDevices<TWaveInCaps>(WaveInDeviceCount(), GetWaveInCaps, Strings);
}

} // namespace tonaria
