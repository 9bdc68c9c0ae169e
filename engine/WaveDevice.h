#pragma once
// The engine's thin layer over the platform's wave audio: one record per
// device and one small routine per platform call. Every routine returns the
// platform's result code; the audio loop looks at none of them, so a device
// that failed to open simply stays silent (the reason is kept by the platform:
// WaveOutOpenError, WaveInOpenError).
//
// Threads: WriteWaveOut and AddWaveInBuffer may be called from the device's
// own callback (that is how the rings stay full). Every other routine runs on
// the user-interface thread, never inside a callback and never while holding a
// lock that the callback takes: reset, stop and close wait for a callback
// that is running.
#include "platform/WaveAudio.h"

#include <cstdint>
#include <functional>

namespace tonaria {

class TStringList;

// Extra, message (as 16 bits), Param1, Param2.
using TWaveEvent =
    std::function<void(void* Extra, uint16_t Message, uint32_t Param1, uint32_t Param2)>;

struct TWaveDevice {
  TWaveEvent Callback; // called for every message of the device
  void* Extra = nullptr;
  THWave Handle = 0;
  TWaveFormat Format;
};

// The plain function the platform calls; Instance is the TWaveDevice.
void WaveCallbackTrampoline(THWave Handle, uint32_t Message, uintptr_t Instance, uintptr_t Param1,
                            uintptr_t Param2);

void InitWaveDevice(TWaveDevice& Device, TWaveEvent Callback, void* Extra);
uint32_t OpenWaveOut(TWaveDevice& Device, int32_t AChannels, int32_t Rate, int32_t Bits,
                     int32_t DeviceId, TWaveEvent Callback, void* Extra);
uint32_t OpenWaveIn(TWaveDevice& Device, int32_t AChannels, int32_t Rate, int32_t Bits,
                    int32_t DeviceId, TWaveEvent Callback, void* Extra);
uint32_t PrepareWaveOutHeader(TWaveDevice& Device, TWaveHeader& Header, void* Data, uint32_t Length,
                              uint32_t Loops);
uint32_t PrepareWaveInHeader(TWaveDevice& Device, TWaveHeader& Header, void* Data, uint32_t Length);
uint32_t UnprepareWaveOutHeader(TWaveDevice& Device, TWaveHeader& Header);
uint32_t UnprepareWaveInHeader(TWaveDevice& Device, TWaveHeader& Header);
uint32_t WriteWaveOut(TWaveDevice& Device, TWaveHeader& Header);
uint32_t AddWaveInBuffer(TWaveDevice& Device, TWaveHeader& Header);
uint32_t StartWaveIn(TWaveDevice& Device);
uint32_t StopWaveIn(TWaveDevice& Device);
uint32_t ResetWaveOut(TWaveDevice& Device);
uint32_t ResetWaveIn(TWaveDevice& Device);
uint32_t CloseWaveOut(TWaveDevice& Device); // resets first
uint32_t CloseWaveIn(TWaveDevice& Device);  // resets first
uint32_t WaveOutDeviceCount();
uint32_t WaveInDeviceCount();
uint32_t GetWaveOutCaps(int32_t DeviceId, TWaveOutCaps& Caps);
uint32_t GetWaveInCaps(int32_t DeviceId, TWaveInCaps& Caps);

// One line per device, line index = device id, each with the device's product
// id (uint16_t) as its record. Device is not used.
void ListWaveOutDevices(TWaveDevice& Device, TStringList& Strings);
void ListWaveInDevices(TWaveDevice& Device, TStringList& Strings);

} // namespace tonaria
