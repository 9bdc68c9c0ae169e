#pragma once
// Kinds shared by live key events, stored track events and voices, the kinds
// of track and the transport states.
#include <cstdint>

namespace tonaria {

constexpr int32_t EventNoteOff = 1;
constexpr int32_t EventNoteOn = 2;
constexpr int32_t EventPedalUp = 11;
constexpr int32_t EventPedalDown = 12;
constexpr int32_t EventTranspose = 41;
constexpr int32_t EventLevel = 53;
constexpr int32_t EventWave = 101;
constexpr int32_t EventPart = 201;
constexpr int32_t EventChord = 202;

constexpr int32_t tkMusic = 1;
constexpr int32_t tkWave = 2;
constexpr int32_t tkRhythm = 3;

constexpr int32_t msStopped = 0;
constexpr int32_t msPlayPaused = 1;
constexpr int32_t msRecordPaused = 2;
constexpr int32_t msPlaying = 3;
constexpr int32_t msRecording = 4;

} // namespace tonaria
