#include "engine/SoundMix.h"

#include "engine/EngineUnits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tonaria {

namespace {

std::atomic<bool> Avx2Allowed{true};

// The rest of Run from its frame F on, at position Pos.
TMixRun RunFrom(const TMixRun& Run, int32_t F, int64_t Pos) {
  TMixRun Rest = Run;
  Rest.L += F;
  Rest.R += F;
  Rest.Pos = Pos;
  Rest.Count -= F;
  return Rest;
}

int64_t MixRunPlain(const TMixRun& Run) {
  int32_t *const L = Run.L, *const R = Run.R;
  const int16_t* D = Run.D;
  int64_t Pos = Run.Pos;
  const int64_t Step = Run.Step;
  const uint32_t OutL = Run.OutL, OutR = Run.OutR;
  for (int32_t F = 0; F < Run.Count; ++F) {
    const int16_t* Frame = D + 2 * (Pos >> PositionShift);
    L[F] += static_cast<int32_t>(OutL * static_cast<uint32_t>(Frame[0])) / 768;
    R[F] += static_cast<int32_t>(OutR * static_cast<uint32_t>(Frame[1])) / 768;
    Pos += Step;
  }
  return Pos;
}

// The largest magnitude of a sample that Level turns into a product that
// truncates to 0; 32768 for level 0, any sample.
uint16_t QuietLimit(uint32_t Level) {
  return static_cast<uint16_t>(Level == 0 ? 32768 : 767 / Level);
}

// Whether the Frames frames from D lie within the limits, frame by frame.
bool WithinPlain(const int16_t* D, int64_t Frames, uint16_t LimitL, uint16_t LimitR) {
  for (int64_t F = 0; F < Frames; ++F)
    if (std::abs(int32_t{D[2 * F]}) > LimitL || std::abs(int32_t{D[2 * F + 1]}) > LimitR)
      return false;
  return true;
}

#if defined(__x86_64__)

// Asked once: every kernel and block routine below chooses by it.
bool HasAvx2() {
  static const bool Has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return Has && Avx2Allowed.load(std::memory_order_relaxed);
}

// Positions in 32 bits, each frame fetched on its own: the compiler makes
// scalar loads of the indexes, so this serves the steps that the window
// below cannot hold. A frame's two samples are read as one 32-bit word, left
// in its low half (the processor is little-endian).
__attribute__((target("avx2"))) int64_t MixRunGathered(const TMixRun& Run) {
  int32_t *const L = Run.L, *const R = Run.R;
  const int16_t* D = Run.D;
  const int32_t Count = Run.Count;
  const uint32_t OutL = Run.OutL, OutR = Run.OutR;
  const auto Pos = static_cast<uint32_t>(Run.Pos), Step = static_cast<uint32_t>(Run.Step);
#pragma omp simd
  for (int32_t F = 0; F < Count; ++F) {
    uint32_t Pair;
    std::memcpy(&Pair, D + 2 * ((Pos + static_cast<uint32_t>(F) * Step) >> PositionShift),
                sizeof Pair);
    L[F] += static_cast<int32_t>(OutL * static_cast<uint32_t>(static_cast<int16_t>(Pair))) / 768;
    R[F] +=
        static_cast<int32_t>(OutR * static_cast<uint32_t>(static_cast<int16_t>(Pair >> 16))) / 768;
  }
  return Run.Pos + Count * Run.Step;
}

// X / 768 truncated, for every 32-bit X: |X| / 256, which is exact in single
// precision (|INT32_MIN| too, read unsigned), times the float just above 1/3,
// truncated, and given the sign of X (checked for all 2^32 values of X, in
// the default rounding to nearest). No integer multiplication: the
// processors' vector multipliers are the scarce units of this loop.
__attribute__((target("avx2"))) inline __m256i Div768(__m256i X) {
  const __m256 T = _mm256_cvtepi32_ps(_mm256_srli_epi32(_mm256_abs_epi32(X), 8));
  return _mm256_sign_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(T, _mm256_set1_ps(1.0f / 3.0f))), X);
}

// X / 768 truncated for |X| below 12583679 (1.5 x 2^23): X is exact in
// single precision, and its product with the float nearest 1/768 (which lies
// above it), truncated, is the quotient (checked for every such X).
__attribute__((target("avx2"))) inline __m256i Div768Small(__m256i X) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(X), _mm256_set1_ps(1.0f / 768.0f)));
}

// How the multiplications below take a run's levels. Levels below 2^15 are
// 16-bit factors, and one multiply-add a channel takes each sample of a
// frame times its level and the other one times 0; a product of two such
// factors never wraps, and at levels up to SmallLevel it stays within what
// Div768Small divides. Larger levels take 32-bit products.
enum class TGainKind { gkSmall, gkNarrow, gkWide };
constexpr uint32_t SmallLevel = 384; // 384 x 32768 < 12583679

struct TGains {
  __attribute__((target("avx2"))) TGains(uint32_t OutL, uint32_t OutR)
      : Kind(OutL <= SmallLevel && OutR <= SmallLevel ? TGainKind::gkSmall
             : OutL < 32768 && OutR < 32768           ? TGainKind::gkNarrow
                                                      : TGainKind::gkWide) {
    L = _mm256_set1_epi32(static_cast<int32_t>(OutL));
    R = _mm256_set1_epi32(static_cast<int32_t>(Kind != TGainKind::gkWide ? OutR << 16 : OutR));
  }
  TGainKind Kind;
  __m256i L, R;
};

// Adds eight frames, their samples in the 16-bit halves of Pairs, to eight
// left and eight right accumulators.
template <TGainKind Kind>
__attribute__((target("avx2"))) inline void AddPairs(int32_t* L, int32_t* R, __m256i Pairs,
                                                     const TGains& G) {
  __m256i QL, QR;
  if constexpr (Kind == TGainKind::gkSmall) {
    QL = Div768Small(_mm256_madd_epi16(Pairs, G.L));
    QR = Div768Small(_mm256_madd_epi16(Pairs, G.R));
  } else if constexpr (Kind == TGainKind::gkNarrow) {
    QL = Div768(_mm256_madd_epi16(Pairs, G.L));
    QR = Div768(_mm256_madd_epi16(Pairs, G.R));
  } else {
    // The products' low 32 bits are those of the unsigned products.
    QL = Div768(_mm256_mullo_epi32(_mm256_srai_epi32(_mm256_slli_epi32(Pairs, 16), 16), G.L));
    QR = Div768(_mm256_mullo_epi32(_mm256_srai_epi32(Pairs, 16), G.R));
  }
  auto* AL = reinterpret_cast<__m256i*>(L);
  auto* AR = reinterpret_cast<__m256i*>(R);
  _mm256_storeu_si256(AL, _mm256_add_epi32(_mm256_loadu_si256(AL), QL));
  _mm256_storeu_si256(AR, _mm256_add_epi32(_mm256_loadu_si256(AR), QR));
}

// A step of 2048 reads the frames one after the other: eight at a time, all
// of them within the run.
template <TGainKind Kind>
__attribute__((target("avx2"))) int32_t AddContiguous(const TMixRun& Run, const TGains& G) {
  int32_t *const L = Run.L, *const R = Run.R;
  const int16_t* Frame = Run.D + 2 * (Run.Pos >> PositionShift);
  int32_t F = 0;
  for (; F + 8 <= Run.Count; F += 8, Frame += 16)
    AddPairs<Kind>(L + F, R + F, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Frame)), G);
  return F;
}

__attribute__((target("avx2"))) int64_t MixRunContiguous(const TMixRun& Run) {
  const TGains G(Run.OutL, Run.OutR);
  const int32_t F = G.Kind == TGainKind::gkSmall    ? AddContiguous<TGainKind::gkSmall>(Run, G)
                    : G.Kind == TGainKind::gkNarrow ? AddContiguous<TGainKind::gkNarrow>(Run, G)
                                                    : AddContiguous<TGainKind::gkWide>(Run, G);
  return MixRunPlain(RunFrom(Run, F, Run.Pos + int64_t(F) * PositionOne));
}

// Below a step of 4096, eight frames from a position lie within the 16
// frames that start at its frame: (2047 + 7 * 4095) / 2048 < 15; below 2048,
// within 8 of them. Those are loaded as one or two vectors and the eight
// picked out with a permute each. The window reaches past the run, so the
// last frames before the end of the data go frame by frame. Returns the
// frames added.
template <TGainKind Kind, int32_t Span>
__attribute__((target("avx2"))) int32_t AddWindowed(const TMixRun& Run, int64_t& Pos,
                                                    const TGains& G) {
  int32_t *const L = Run.L, *const R = Run.R;
  const int16_t* D = Run.D;
  const int64_t Frames = Run.Frames, Step = Run.Step;
  const int32_t Count = Run.Count;
  const auto S = static_cast<int32_t>(Step);
  const __m256i Ramp = _mm256_setr_epi32(0, S, 2 * S, 3 * S, 4 * S, 5 * S, 6 * S, 7 * S);
  const __m256i Seven = _mm256_set1_epi32(7);
  int32_t F = 0;
  for (; F + 8 <= Count && (Pos >> PositionShift) + Span <= Frames; F += 8, Pos += 8 * Step) {
    const auto* Window = reinterpret_cast<const __m256i*>(D + 2 * (Pos >> PositionShift));
    // Each frame's place in the window.
    const __m256i Place = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(Pos & (PositionOne - 1))), Ramp),
        PositionShift);
    __m256i Pairs = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(Window), Place);
    if constexpr (Span == 16) {
      const __m256i High = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(Window + 1), Place);
      Pairs = _mm256_blendv_epi8(Pairs, High, _mm256_cmpgt_epi32(Place, Seven));
    }
    AddPairs<Kind>(L + F, R + F, Pairs, G);
  }
  return F;
}

template <int32_t Span>
__attribute__((target("avx2"))) int32_t AddWindowedAs(const TMixRun& Run, int64_t& Pos,
                                                      const TGains& G) {
  switch (G.Kind) {
  case TGainKind::gkSmall:
    return AddWindowed<TGainKind::gkSmall, Span>(Run, Pos, G);
  case TGainKind::gkNarrow:
    return AddWindowed<TGainKind::gkNarrow, Span>(Run, Pos, G);
  case TGainKind::gkWide:
    break;
  }
  return AddWindowed<TGainKind::gkWide, Span>(Run, Pos, G);
}

__attribute__((target("avx2"))) int64_t MixRunWindowed(const TMixRun& Run) {
  const TGains G(Run.OutL, Run.OutR);
  int64_t Pos = Run.Pos;
  int32_t F;
  F = Run.Step < PositionOne ? AddWindowedAs<8>(Run, Pos, G) : AddWindowedAs<16>(Run, Pos, G);
  return MixRunPlain(RunFrom(Run, F, Pos));
}

// Eight frames at a time: the magnitudes as unsigned 16-bit numbers (where
// -32768 is 32768) against the left and the right limit.
__attribute__((target("avx2"))) int64_t WithinAvx2(const int16_t* D, int64_t Frames,
                                                   uint16_t LimitL, uint16_t LimitR) {
  const __m256i Limit =
      _mm256_set1_epi32(static_cast<int32_t>(uint32_t{LimitR} << 16 | uint32_t{LimitL}));
  int64_t F = 0;
  for (; F + 8 <= Frames; F += 8) {
    const __m256i A =
        _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(D + 2 * F)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(A, Limit), Limit)) != -1)
      return -1;
  }
  return F;
}

// Eight frames at a time: the pack and the interleave both work within the
// 128-bit halves, which hold frames 0-3 and 4-7.
__attribute__((target("avx2"))) int32_t PutBlockAvx2(int16_t* Block, const int32_t* L,
                                                     const int32_t* R, int32_t Frames) {
  int32_t F = 0;
  for (; F + 8 <= Frames; F += 8) {
    const __m256i P =
        _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(L + F)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(R + F)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Block + 2 * F),
                        _mm256_unpacklo_epi16(P, _mm256_srli_si256(P, 8)));
  }
  return F;
}

// Eight sums at a time, widened from the block's samples.
__attribute__((target("avx2"))) int32_t AddBlockAvx2(int32_t* Sum, const int16_t* Block,
                                                     int32_t Count) {
  int32_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    auto* S = reinterpret_cast<__m256i*>(Sum + I);
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block + I));
    _mm256_storeu_si256(S, _mm256_add_epi32(_mm256_loadu_si256(S), _mm256_cvtepi16_epi32(B)));
  }
  return I;
}

// Eight sums clamped to Floor .. Limit, times Gain, div 128 truncating.
__attribute__((target("avx2"))) inline __m256i ScaleSums(const int32_t* From, __m256i Gain,
                                                         __m256i Floor, __m256i Limit) {
  const __m256i X = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(From));
  const __m256i P = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(X, Floor), Limit), Gain);
  // Negative products add 127 first.
  return _mm256_srai_epi32(_mm256_add_epi32(P, _mm256_srli_epi32(_mm256_srai_epi32(P, 31), 25)), 7);
}

// Eight frames at a time; the saturating pack clamps to 16 bits, and the
// 128-bit halves it packs apart are put back in order.
__attribute__((target("avx2"))) int32_t ScaleBlockAvx2(int16_t* Block, const int32_t* Sum,
                                                       int32_t Frames, int32_t GainL,
                                                       int32_t LimitL, int32_t GainR,
                                                       int32_t LimitR) {
  const __m256i Gain = _mm256_setr_epi32(GainL, GainR, GainL, GainR, GainL, GainR, GainL, GainR);
  const __m256i Limit =
      _mm256_setr_epi32(LimitL, LimitR, LimitL, LimitR, LimitL, LimitR, LimitL, LimitR);
  const __m256i Floor = _mm256_sub_epi32(_mm256_setzero_si256(), Limit);
  int32_t F = 0;
  for (; F + 8 <= Frames; F += 8) {
    const __m256i P = _mm256_packs_epi32(ScaleSums(Sum + 2 * F, Gain, Floor, Limit),
                                         ScaleSums(Sum + 2 * F + 8, Gain, Floor, Limit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Block + 2 * F),
                        _mm256_permute4x64_epi64(P, 0xD8));
  }
  return F;
}

#endif

} // namespace

void AllowAvx2(bool Allow) {
  Avx2Allowed.store(Allow, std::memory_order_relaxed);
}

bool MixPathAvailable(TMixPath Path) {
#if defined(__x86_64__)
  return Path == TMixPath::mpPlain || HasAvx2();
#else
  return Path == TMixPath::mpPlain;
#endif
}

const char* MixPathName(TMixPath Path) {
  switch (Path) {
  case TMixPath::mpGathered:
    return "gathered";
  case TMixPath::mpWindowed:
    return "windowed";
  case TMixPath::mpContiguous:
    return "contiguous";
  case TMixPath::mpPlain:
    break;
  }
  return "plain";
}

bool MixPathFits(TMixPath Path, int64_t Step, int64_t End) {
  switch (Path) {
  case TMixPath::mpGathered:
    return End <= (int64_t(1) << 20);
  case TMixPath::mpWindowed:
    return Step >= 1 && Step < 2 * PositionOne;
  case TMixPath::mpContiguous:
    return Step == PositionOne;
  case TMixPath::mpPlain:
    break;
  }
  return true;
}

TMixPath ChooseMixPath(int64_t Step, int64_t End) {
  const TMixPath Fastest[] = {TMixPath::mpContiguous, TMixPath::mpWindowed, TMixPath::mpGathered};
  for (TMixPath P : Fastest)
    if (MixPathAvailable(P) && MixPathFits(P, Step, End)) return P;
  return TMixPath::mpPlain;
}

int64_t MixRun(TMixPath Path, const TMixRun& Run) {
#if defined(__x86_64__)
  switch (Path) {
  case TMixPath::mpGathered:
    return MixRunGathered(Run);
  case TMixPath::mpWindowed:
    return MixRunWindowed(Run);
  case TMixPath::mpContiguous:
    return MixRunContiguous(Run);
  case TMixPath::mpPlain:
    break;
  }
#else
  (void)Path;
#endif
  return MixRunPlain(Run);
}

bool RunAddsNothing(const TMixRun& Run) {
  if (Run.Count < 1 || std::max(Run.OutL, Run.OutR) >= FaintLevel) return false;
  const uint16_t LimitL = QuietLimit(Run.OutL), LimitR = QuietLimit(Run.OutR);
  const int64_t First = Run.Pos >> PositionShift;
  const int64_t Last = (Run.Pos + int64_t{Run.Count - 1} * Run.Step) >> PositionShift;
  const int16_t* D = Run.D + 2 * First;
  const int64_t Frames = Last - First + 1;
  int64_t F = 0;
#if defined(__x86_64__)
  if (HasAvx2()) F = WithinAvx2(D, Frames, LimitL, LimitR);
  if (F < 0) return false;
#endif
  return WithinPlain(D + 2 * F, Frames - F, LimitL, LimitR);
}

void PutBlock(int16_t* Block, const int32_t* L, const int32_t* R, int32_t Frames) {
  int32_t F = 0;
#if defined(__x86_64__)
  if (HasAvx2()) F = PutBlockAvx2(Block, L, R, Frames);
  // The saturating pack clamps as the rule does, four frames at a time.
  for (; F + 4 <= Frames; F += 4) {
    const __m128i P = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(L + F)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + F)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Block + 2 * F),
                     _mm_unpacklo_epi16(P, _mm_srli_si128(P, 8)));
  }
#endif
  for (; F < Frames; ++F) {
    Block[2 * F] = static_cast<int16_t>(std::clamp<int32_t>(L[F], -32768, 32767));
    Block[2 * F + 1] = static_cast<int16_t>(std::clamp<int32_t>(R[F], -32768, 32767));
  }
}

void AddBlock(int32_t* Sum, const int16_t* Block, int32_t Count) {
  int32_t I = 0;
#if defined(__x86_64__)
  if (HasAvx2()) I = AddBlockAvx2(Sum, Block, Count);
#endif
  for (; I < Count; ++I)
    Sum[I] += Block[I];
}

void ScaleBlock(int16_t* Block, const int32_t* Sum, int32_t Frames, int32_t GainL, int32_t LimitL,
                int32_t GainR, int32_t LimitR) {
  int32_t F = 0;
#if defined(__x86_64__)
  if (HasAvx2()) F = ScaleBlockAvx2(Block, Sum, Frames, GainL, LimitL, GainR, LimitR);
#endif
  auto Scale = [](int32_t Sum, int32_t Gain, int32_t Limit) {
    return static_cast<int16_t>(
        std::clamp(std::clamp(Sum, -Limit, Limit) * Gain / 128, -32768, 32767));
  };
  for (; F < Frames; ++F) {
    Block[2 * F] = Scale(Sum[2 * F], GainL, LimitL);
    Block[2 * F + 1] = Scale(Sum[2 * F + 1], GainR, LimitR);
  }
}

} // namespace tonaria
