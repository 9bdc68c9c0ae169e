#pragma once
// How far the song moves in a number of 10-ms blocks at a tempo, from a
// position just set: Tempo / 100 units a millisecond, whether the clock moves
// it (playback) or the wave export steps it. A tempo that is no multiple of
// ten must keep its pace, not slow to the multiple below it, and one below
// ten (a slow MIDI file, a stored document) plays and exports at its own.
#include <cstdint>

namespace tonaria::tempotest {

struct TTempoCase {
  int32_t Tempo, Blocks, Position;
};

inline constexpr TTempoCase TempoCases[] = {
    {1, 100, 10},   {5, 10, 5},     {9, 10, 9},   {37, 10, 37},   {59, 10, 59},
    {100, 10, 100}, {33, 100, 330}, {50, 10, 50}, {500, 10, 500},
};

} // namespace tonaria::tempotest
