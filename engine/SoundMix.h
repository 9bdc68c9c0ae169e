#pragma once
// The sound engine's mix kernels. Each adds a run of one voice's frames to
// left and right accumulators, and all of them give the same sums; they
// differ in the processors and the steps they serve. Render picks one per
// run; the tests and the benchmarks call each by name.
#include <cstdint>

namespace tonaria {

enum class TMixPath : uint8_t {
  mpPlain,      // one frame at a time: any processor, any step
  mpGathered,   // AVX2, frames fetched one by one: runs whose positions stay below 2^31
  mpWindowed,   // AVX2, 8 frames picked out of a 16-frame window: steps below 4096
  mpContiguous, // AVX2, consecutive frames: a step of exactly 2048
};

constexpr TMixPath MixPaths[] = {TMixPath::mpPlain, TMixPath::mpGathered, TMixPath::mpWindowed,
                                 TMixPath::mpContiguous};

// Whether the AVX2 routines may run where the processor has them (they may
// until told otherwise). Not allowed, every kernel and block routine takes
// the path it takes on a processor without AVX2, so that a test can check
// that both render the same bytes. Only while nothing renders.
void AllowAvx2(bool Allow);
// Whether this processor can run Path (the plain path always), as allowed.
bool MixPathAvailable(TMixPath Path);
const char* MixPathName(TMixPath Path);
// Whether Path serves a run of Step whose frames lie below End.
bool MixPathFits(TMixPath Path, int64_t Step, int64_t End);
// The fastest path that this processor has and that fits the run.
TMixPath ChooseMixPath(int64_t Step, int64_t End);

// A run of one voice's frames for MixRun: Count frames of D, read at
// positions Pos, Pos + Step, ... (in 1/2048 frame), added to the
// accumulators from L and R on: left samples times OutL, right ones times
// OutR. D holds Frames frames.
struct TMixRun {
  int32_t* L = nullptr;
  int32_t* R = nullptr;
  const int16_t* D = nullptr;
  int64_t Frames = 0;
  int64_t Pos = 0;
  int64_t Step = 0;
  int32_t Count = 0;
  uint32_t OutL = 0, OutR = 0;
};

// Adds the frames of Run as 32-bit products that wrap and quotients by 768
// that truncate. Every position of the run lies below End * 2048 with End at
// most Run.Frames, and Path is available and fits. No frame at or past
// Run.Frames is read. Returns the position after the run.
int64_t MixRun(TMixPath Path, const TMixRun& Run);

// Below this level (the louder of OutL and OutR) a run may add nothing.
constexpr uint32_t FaintLevel = 64;

// Whether every product of Run truncates to 0, so that it adds nothing: true
// only for a run of FaintLevel and below whose frames, from the first one it
// reads to the last, all lie within 767 / OutL on the left and 767 / OutR on
// the right (any frame, for a level of 0). Such runs are the tails of notes
// let go, which sound on at low levels until their levels reach 0. The
// run's positions lie below Run.Frames * 2048; no frame past them is read.
bool RunAddsNothing(const TMixRun& Run);

// Frames frames of Block, left and right, from the sums L and R clamped to
// 16 bits.
void PutBlock(int16_t* Block, const int32_t* L, const int32_t* R, int32_t Frames);

// Sum[I] += Block[I] for I below Count.
void AddBlock(int32_t* Sum, const int16_t* Block, int32_t Count);

// Frames frames of Block from the left/right pairs of sums Sum: each sum
// clamped to -Limit .. Limit of its side, times its Gain, div 128 truncating,
// clamped to 16 bits. Limit x Gain must lie below 2^31, and Gain must be 0
// or more.
void ScaleBlock(int16_t* Block, const int32_t* Sum, int32_t Frames, int32_t GainL, int32_t LimitL,
                int32_t GainR, int32_t LimitR);

} // namespace tonaria
