/*
 * Wraps the platform's wave audio calls; each routine forwards one platform call with the device's
 * handle and returns its result code. Opening stores the callback and Extra in the TWaveDevice,
 * fills its PCM format and registers WaveCallbackTrampoline with the record's address as the
 * instance value, so every device message reaches that record's Callback. Headers are prepared
 * after the open, then written or added, and unprepared afterwards. Each close routine resets its
 * device before closing it. The listing routines fill a string list with one device name per id.
 */
#include "engine/WaveDevice.h"

#include "platform/Utf8.h"
#include "routines/StringList.h"

#include <string>

namespace tonaria {

namespace {

// Both opens use the same flags, which register a plain function as the callback.
constexpr uint32_t OpenFlags = waveCallbackFunction | waveAllowSync;

// The record is reset first so that fields not set here are zero. BlockAlign is bytes per frame:
// 16 bits stereo gives 4, and at 44100 Hz the average is 176400 bytes per second.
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
  // The name need not end with a zero within its 32 units: find then returns npos, and substr
  // keeps all 32.
  std::u16string_view Units(Name, 32);
  return Utf16ToUtf8(Units.substr(0, Units.find(u'\0')));
}

// Both device kinds list the same way, each through its own caps call.
template <class TCaps>
void ListDevices(uint32_t Count, uint32_t (*GetCaps)(int32_t, TCaps&), TStringList& Strings) {
  // Cleared first, so that a line's index is its device id.
  Strings.Clear();
  for (uint32_t Id = 0; Id < Count; ++Id) {
    TCaps Caps;
    GetCaps(static_cast<int32_t>(Id), Caps);
    // The product id goes in as the line's record.
    Strings.AddObject(NameText(Caps.Pname), Caps.Pid);
  }
}

} // namespace

// Instance is the device address given at the open, so the record must stay at that address while
// the device is open. Message is cut to 16 bits and the parameters to 32 bits; a device with no
// Callback drops its messages.
void WaveCallbackTrampoline(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1,
                            uintptr_t Param2) {
  (void)Handle;
  auto* Device = reinterpret_cast<TWaveDevice*>(Instance);
  if (Device && Device->Callback)
    Device->Callback(Device->Extra, static_cast<uint16_t>(Message), static_cast<uint32_t>(Param1),
                     static_cast<uint32_t>(Param2));
}

void InitWaveDevice(TWaveDevice& Device, TWaveEvent Callback, void* Extra) {
  // Stored before the platform is called, so the trampoline finds them from the first message on.
  Device.Callback = std::move(Callback);
  Device.Extra = Extra;
}

uint32_t OpenWaveOut(TWaveDevice& Device, int32_t AChannels, int32_t Rate, int32_t Bits,
                     int32_t DeviceId, TWaveEvent Callback, void* Extra) {
  InitWaveDevice(Device, std::move(Callback), Extra);
  FillFormat(Device.Format, AChannels, Rate, Bits);
  // The platform gets the format by address from the device record.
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
  // The header is zeroed so that nothing from an earlier use remains; only output headers take a
  // loop count.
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
  // The device is reset before it is closed; the reset's own result is not returned.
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
  // Device is not used: the list depends only on the platform's device count and caps.
  ListDevices<TWaveOutCaps>(WaveOutDeviceCount(), GetWaveOutCaps, Strings);
}

void ListWaveInDevices(TWaveDevice& Device, TStringList& Strings) {
  (void)Device;
  ListDevices<TWaveInCaps>(WaveInDeviceCount(), GetWaveInCaps, Strings);
}

} // namespace tonaria
