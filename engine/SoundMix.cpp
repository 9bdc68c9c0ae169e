#include "engine/SoundMix.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tonaria {

namespace {

int64_t MixRunPlain(int32_t* Acc, const int16_t* D, int64_t Pos, int64_t Step, int32_t Count,
                    uint32_t OutL, uint32_t OutR) {
  for (int32_t F = 0; F < Count; ++F) {
    const int16_t* Frame = D + 2 * (Pos >> 11);
    Acc[2 * F] += static_cast<int32_t>(OutL * static_cast<uint32_t>(Frame[0])) / 768;
    Acc[2 * F + 1] += static_cast<int32_t>(OutR * static_cast<uint32_t>(Frame[1])) / 768;
    Pos += Step;
  }
  return Pos;
}

#if defined(__x86_64__)

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Positions in 32 bits, each frame fetched on its own: the compiler makes
// scalar loads of the indexes, so this serves the steps that the window
// below cannot hold. A frame's two samples are read as one 32-bit word, left
// in its low half (the processor is little-endian).
__attribute__((target("avx2"))) int64_t MixRunGathered(int32_t* Acc, const int16_t* D,
                                                       int64_t Pos64, int64_t Step64, int32_t Count,
                                                       uint32_t OutL, uint32_t OutR) {
  const auto Pos = static_cast<uint32_t>(Pos64), Step = static_cast<uint32_t>(Step64);
#pragma omp simd
  for (int32_t F = 0; F < Count; ++F) {
    uint32_t Pair;
    std::memcpy(&Pair, D + 2 * ((Pos + static_cast<uint32_t>(F) * Step) >> 11), sizeof Pair);
    Acc[2 * F] +=
        static_cast<int32_t>(OutL * static_cast<uint32_t>(static_cast<int16_t>(Pair))) / 768;
    Acc[2 * F + 1] +=
        static_cast<int32_t>(OutR * static_cast<uint32_t>(static_cast<int16_t>(Pair >> 16))) / 768;
  }
  return Pos64 + Count * Step64;
}

// X / 768 truncated, for every 32-bit X: X / 256 truncated, which is exact
// in single precision, times the float just above 1/3, truncated (checked
// for all 2^32 values of X). No integer multiplication: the processors'
// vector multipliers are the scarce units of this loop.
__attribute__((target("avx2"))) inline __m256i Div768(__m256i X) {
  const __m256i Bias = _mm256_srli_epi32(_mm256_srai_epi32(X, 31), 24);
  const __m256 T = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_add_epi32(X, Bias), 8));
  return _mm256_cvttps_epi32(_mm256_mul_ps(T, _mm256_set1_ps(1.0f / 3.0f)));
}

// Adds eight frames, their samples in the 16-bit halves of Pairs, to the
// sixteen accumulators from Acc on. Gain holds OutL, OutR, OutL, ...
__attribute__((target("avx2"))) inline void AddPairs(int32_t* Acc, __m256i Pairs, __m256i Gain) {
  auto* A = reinterpret_cast<__m256i*>(Acc);
  for (int Half = 0; Half < 2; ++Half) {
    __m128i Four = Half == 0 ? _mm256_castsi256_si128(Pairs) : _mm256_extracti128_si256(Pairs, 1);
    // The product's low 32 bits are those of the unsigned product.
    const __m256i Product = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(Four), Gain);
    _mm256_storeu_si256(A + Half, _mm256_add_epi32(_mm256_loadu_si256(A + Half), Div768(Product)));
  }
}

__attribute__((target("avx2"))) inline __m256i Gains(uint32_t OutL, uint32_t OutR) {
  const auto L = static_cast<int32_t>(OutL), R = static_cast<int32_t>(OutR);
  return _mm256_setr_epi32(L, R, L, R, L, R, L, R);
}

// A step of 2048 reads the frames one after the other: eight at a time, all
// of them within the run.
__attribute__((target("avx2"))) int64_t MixRunContiguous(int32_t* Acc, const int16_t* D,
                                                         int64_t Pos, int32_t Count, uint32_t OutL,
                                                         uint32_t OutR) {
  const __m256i Gain = Gains(OutL, OutR);
  const int16_t* Frame = D + 2 * (Pos >> 11);
  int32_t F = 0;
  for (; F + 8 <= Count; F += 8, Frame += 16)
    AddPairs(Acc + 2 * F, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Frame)), Gain);
  return MixRunPlain(Acc + 2 * F, D, Pos + int64_t(F) * 2048, 2048, Count - F, OutL, OutR);
}

// Below a step of 4096, eight frames from a position lie within the 16
// frames that start at its frame: (2047 + 7 * 4095) / 2048 < 15. Those are
// loaded as two vectors and the eight picked out with a permute each. The
// window reaches up to 15 frames past the run, so the last frames before
// the end of the data go frame by frame.
__attribute__((target("avx2"))) int64_t MixRunWindowed(int32_t* Acc, const int16_t* D,
                                                       int64_t Frames, int64_t Pos, int64_t Step,
                                                       int32_t Count, uint32_t OutL,
                                                       uint32_t OutR) {
  const __m256i Gain = Gains(OutL, OutR);
  const auto S = static_cast<int32_t>(Step);
  const __m256i Ramp = _mm256_setr_epi32(0, S, 2 * S, 3 * S, 4 * S, 5 * S, 6 * S, 7 * S);
  const __m256i Seven = _mm256_set1_epi32(7);
  int32_t F = 0;
  for (; F + 8 <= Count && (Pos >> 11) + 16 <= Frames; F += 8, Pos += 8 * Step) {
    const auto* Window = reinterpret_cast<const __m256i*>(D + 2 * (Pos >> 11));
    // Each frame's place in the window.
    const __m256i Place = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(Pos & 2047)), Ramp), 11);
    const __m256i Low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(Window), Place);
    const __m256i High = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(Window + 1), Place);
    AddPairs(Acc + 2 * F, _mm256_blendv_epi8(Low, High, _mm256_cmpgt_epi32(Place, Seven)), Gain);
  }
  return MixRunPlain(Acc + 2 * F, D, Pos, Step, Count - F, OutL, OutR);
}

#endif

} // namespace

bool MixPathAvailable(TMixPath Path) {
#if defined(__x86_64__)
  static const bool Avx2 = HasAvx2();
  return Path == TMixPath::mpPlain || Avx2;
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
  default:
    return "plain";
  }
}

bool MixPathFits(TMixPath Path, int64_t Step, int64_t End) {
  switch (Path) {
  case TMixPath::mpGathered:
    return End <= (int64_t(1) << 20);
  case TMixPath::mpWindowed:
    return Step >= 1 && Step < 4096;
  case TMixPath::mpContiguous:
    return Step == 2048;
  default:
    return true;
  }
}

TMixPath ChooseMixPath(int64_t Step, int64_t End) {
  const TMixPath Fastest[] = {TMixPath::mpContiguous, TMixPath::mpWindowed, TMixPath::mpGathered};
  for (TMixPath P : Fastest)
    if (MixPathAvailable(P) && MixPathFits(P, Step, End)) return P;
  return TMixPath::mpPlain;
}

int64_t MixRun(TMixPath Path, int32_t* Acc, const int16_t* D, int64_t Frames, int64_t Pos,
               int64_t Step, int32_t Count, uint32_t OutL, uint32_t OutR) {
#if defined(__x86_64__)
  switch (Path) {
  case TMixPath::mpGathered:
    return MixRunGathered(Acc, D, Pos, Step, Count, OutL, OutR);
  case TMixPath::mpWindowed:
    return MixRunWindowed(Acc, D, Frames, Pos, Step, Count, OutL, OutR);
  case TMixPath::mpContiguous:
    return MixRunContiguous(Acc, D, Pos, Count, OutL, OutR);
  default:
    break;
  }
#else
  (void)Path;
  (void)Frames;
#endif
  return MixRunPlain(Acc, D, Pos, Step, Count, OutL, OutR);
}

} // namespace tonaria
