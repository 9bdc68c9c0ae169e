#pragma once
// The engine's units and scales. Each is part of what a stored document or a
// render means, so none of them can change without changing both.
#include <cstdint>

namespace tonaria {

// Sample positions and steps are frames in fixed point: a position is
// frame * PositionOne + fraction, and a step of PositionOne plays a sample at
// its own pitch.
constexpr int32_t PositionShift = 11;
constexpr int32_t PositionOne = 1 << PositionShift; // 2048

// Song positions, event times and part lengths count song units.
constexpr int32_t UnitsPerBar = 1000;
constexpr int32_t UnitsPerQuarter = 250;

// The master pan runs from -PanScale (left) to PanScale (right): a side's
// gain is Volume * (PanScale -/+ Pan) div PanScale.
constexpr int32_t PanScale = 1024;
// Past a product of 2^22 + 128, (Sum x Gain) div 128 clamps to 16 bits: a
// sum beyond ClampingProduct div Gain + 1 clamps as an unlimited one would.
constexpr int32_t ClampingProduct = 4194432;
// Gains below this keep the product of a clamped sum within 32 bits.
constexpr int32_t NarrowGainLimit = 1 << 30;
// Engine counts below this sum their 16-bit blocks within 32 bits.
constexpr int32_t NarrowEngineLimit = 65535;

// The metronome's clicks: one a bar, one a quarter.
constexpr int32_t MetronomeBarVelocity = 1024;
constexpr int32_t MetronomeBeatVelocity = 512;

} // namespace tonaria
