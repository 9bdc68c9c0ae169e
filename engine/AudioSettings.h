#pragma once
// The engine's audio configuration: six settings kept in section "Kernel" of
// the settings file, the block size derived from the rate, and the built-in
// sine sample that a new document's first instrument sounds with.
#include <cstdint>
#include <random>
#include <string>

namespace tonaria {

// Written by the start-up, the options window (devices closed) and the
// shut-down, all on the user-interface thread; the audio thread reads them.
extern int32_t woDevice;       // -1: the default device
extern int32_t wiDevice;       // -1: the default device
extern uint8_t BitsPerSample;  // device format, noted in recorded chunks; 16 after start-up
extern uint8_t Channels;       // 2 after start-up
extern uint16_t SampleRate;    // frames per second, 100 .. 48000 after start-up
extern int32_t BufferCount;    // blocks queued on each device, 1 .. 24 after start-up
extern int32_t FramesPerBlock; // SampleRate div 100: frames of one 10-ms block

constexpr int32_t MaxFramesPerBlock = 480;
constexpr int32_t MaxBufferCount = 24;
constexpr int32_t SineSampleFrames = 15751;

// 16-bit stereo frames, left then right; built while the program loads.
extern int16_t SineSample[SineSampleFrames * 2];

// The generator behind random event ids; seeded from the clock at start-up.
extern std::mt19937 MusicRandom;
// A number in 0 .. Range - 1 (0 when Range is below 1). User-interface thread,
// or the audio thread under the document's engine lock.
int32_t RandomInt(int32_t Range);

// The settings file: the program's path with its extension replaced by ".Ini".
std::string KernelSettingsFileName();

// Start-up of the engine: reads section "Kernel", derives FramesPerBlock,
// seeds the generator. Once, on the user-interface thread, before any
// document exists.
void MusicUnitInit();
// Shut-down: writes the six settings back to section "Kernel".
void MusicUnitDone();

// The same two on a named settings file (what the two above use).
void LoadKernelSettings(const std::string& IniFileName);
void SaveKernelSettings(const std::string& IniFileName);
void BuildSineSample();

} // namespace tonaria
