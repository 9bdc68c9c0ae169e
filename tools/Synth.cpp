#include "tools/Synth.h"

#include <algorithm>
#include <cmath>

namespace tonaria::synth {
namespace {

constexpr double Pi = 3.14159265358979323846;

// A deterministic noise source (xorshift), uniform in -1 .. 1.
class TNoise {
public:
  explicit TNoise(uint32_t Seed) : State(Seed ? Seed : 0x9E3779B9u) {}
  double Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return double(State) / 2147483648.0 - 1.0;
  }

private:
  uint32_t State;
};

// Second-order filter sections (the usual audio cookbook forms).
class TBiquad {
public:
  static TBiquad LowPass(double Freq, double Q) { return Make(Freq, Q, 0); }
  static TBiquad HighPass(double Freq, double Q) { return Make(Freq, Q, 1); }
  static TBiquad BandPass(double Freq, double Q) { return Make(Freq, Q, 2); }
  double Run(double X) {
    double Y = B0 * X + B1 * X1 + B2 * X2 - A1 * Y1 - A2 * Y2;
    X2 = X1;
    X1 = X;
    Y2 = Y1;
    Y1 = Y;
    return Y;
  }

private:
  static TBiquad Make(double Freq, double Q, int Type) {
    TBiquad F;
    double W = 2 * Pi * std::min(Freq, Rate * 0.45) / Rate, C = std::cos(W),
           Alpha = std::sin(W) / (2 * Q);
    double A0 = 1 + Alpha;
    if (Type == 0) {
      F.B0 = (1 - C) / 2, F.B1 = 1 - C, F.B2 = (1 - C) / 2;
    } else if (Type == 1) {
      F.B0 = (1 + C) / 2, F.B1 = -(1 + C), F.B2 = (1 + C) / 2;
    } else {
      F.B0 = Alpha, F.B1 = 0, F.B2 = -Alpha;
    }
    F.A1 = -2 * C, F.A2 = 1 - Alpha;
    F.B0 /= A0, F.B1 /= A0, F.B2 /= A0, F.A1 /= A0, F.A2 /= A0;
    return F;
  }
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
};

// A sine oscillator by rotation, cheap enough for tens of partials per frame.
class TOsc {
public:
  TOsc(double Freq, double Phase) {
    double W = 2 * Pi * Freq / Rate;
    Cos = std::cos(W), Sin = std::sin(W);
    Re = std::cos(Phase), Im = std::sin(Phase);
  }
  double Next() {
    double Out = Im;
    double R = Re * Cos - Im * Sin;
    Im = Re * Sin + Im * Cos;
    Re = R;
    return Out;
  }

private:
  double Cos, Sin, Re, Im;
};

struct TStereo {
  std::vector<double> L, R;
  explicit TStereo(size_t Frames) : L(Frames, 0.0), R(Frames, 0.0) {}
  size_t Size() const { return L.size(); }
};

// Scales to the given peak and rounds to 16-bit frames.
TSound Finish(const TStereo& S, double Peak) {
  double Max = 1e-12;
  for (size_t I = 0; I < S.Size(); ++I)
    Max = std::max({Max, std::abs(S.L[I]), std::abs(S.R[I])});
  double Gain = Peak / Max;
  TSound Out;
  Out.Frames.resize(S.Size() * 2);
  for (size_t I = 0; I < S.Size(); ++I) {
    Out.Frames[2 * I] = int16_t(std::lround(std::clamp(S.L[I] * Gain, -32767.0, 32767.0)));
    Out.Frames[2 * I + 1] = int16_t(std::lround(std::clamp(S.R[I] * Gain, -32767.0, 32767.0)));
  }
  return Out;
}

// A short fade at the end: a voice stops dead at its chunk's last frame, so
// the sound must already be silent there.
void FadeOut(TStereo& S, double Seconds) {
  size_t N = std::min(S.Size(), size_t(Seconds * Rate));
  for (size_t I = 0; I < N; ++I) {
    double G = double(I) / double(N);
    G *= G;
    S.L[S.Size() - 1 - I] *= G;
    S.R[S.Size() - 1 - I] *= G;
  }
}

size_t Frames(double Seconds) {
  return size_t(std::lround(Seconds * Rate));
}

// Highest partial frequency of the pitched instruments: above it the partials
// are left out, so that an output rate far below ours folds little back.
constexpr double PartialLimit = 7000.0;

// A struck or plucked string as a sum of decaying partials.
struct TStringModel {
  double Inharmonicity; // B of f_n = n f0 sqrt(1 + B n^2)
  double Tau;           // seconds, decay of the fundamental's slow part
  double TauFall;       // how much faster each higher partial decays
  double Brightness;    // roll-off exponent of the partial amplitudes
  double PluckPoint;    // relative strike position; 0 for none
  double Detune;        // cents between left and right, for width
  double Seconds;       // length of the sample
  int MaxPartials;
};

void AddString(TStereo& S, double F0, const TStringModel& M, double Pan, uint32_t Seed) {
  TNoise Noise(Seed);
  for (int N = 1; N <= M.MaxPartials; ++N) {
    double Stretch = std::sqrt(1 + M.Inharmonicity * N * N);
    double F = N * F0 * Stretch;
    if (F > PartialLimit) break;
    double A = std::pow(double(N), -M.Brightness);
    if (M.PluckPoint > 0) A *= std::abs(std::sin(Pi * N * M.PluckPoint)) + 0.05;
    double TauSlow = M.Tau / (1 + M.TauFall * (N - 1));
    double TauFast = TauSlow * 0.18;
    double DL = std::pow(2.0, M.Detune / 2400), DR = 1 / DL;
    TOsc OL(F * DL, Noise.Next() * Pi), OR(F * DR, Noise.Next() * Pi);
    double KSlow = std::exp(-1.0 / (TauSlow * Rate)), KFast = std::exp(-1.0 / (TauFast * Rate));
    double Slow = 0.35, Fast = 0.65;
    for (size_t I = 0; I < S.Size(); ++I) {
      double Env = A * (Slow + Fast);
      Slow *= KSlow;
      Fast *= KFast;
      S.L[I] += Env * OL.Next() * (1 - Pan);
      S.R[I] += Env * OR.Next() * (1 + Pan);
      if (Env < 1e-5) break;
    }
  }
}

// The first milliseconds: a soft ramp (no click) and a filtered noise thump.
void AddAttack(TStereo& S, double RampSeconds, double NoiseLevel, double NoiseFreq,
               double NoiseSeconds, uint32_t Seed) {
  size_t Ramp = Frames(RampSeconds);
  for (size_t I = 0; I < std::min(Ramp, S.Size()); ++I) {
    double G = double(I) / double(Ramp);
    S.L[I] *= G;
    S.R[I] *= G;
  }
  TNoise Noise(Seed);
  TBiquad FL = TBiquad::LowPass(NoiseFreq, 0.7), FR = TBiquad::LowPass(NoiseFreq, 0.7);
  size_t N = std::min(S.Size(), Frames(NoiseSeconds * 6));
  for (size_t I = 0; I < N; ++I) {
    double Env = NoiseLevel * std::exp(-double(I) / (NoiseSeconds * Rate));
    S.L[I] += Env * FL.Run(Noise.Next());
    S.R[I] += Env * FR.Run(Noise.Next());
  }
}

} // namespace

double KeyFrequency(int Key) {
  return 440.0 * std::pow(1.059463094, Key - 69);
}

TSound Piano(int Key) {
  double F0 = KeyFrequency(Key);
  // Low strings ring longer; the highest ones are short and bright.
  double Tau = std::clamp(0.9 * std::pow(2.0, -(Key - 60) / 22.0), 0.18, 1.6);
  double Seconds = std::clamp(1.8 * std::pow(2.0, -(Key - 52) / 30.0), 0.6, 1.6);
  TStringModel M{
      0.00018 * std::pow(2.0, (Key - 60) / 20.0), Tau, 0.25, 1.1, 0.12, 1.2, Seconds, 28};
  TStereo S(Frames(Seconds));
  // Low notes lean left and high notes right, as seen from the bench.
  double Pan = std::clamp((Key - 64) / 90.0, -0.3, 0.3);
  AddString(S, F0, M, Pan, 1000u + uint32_t(Key));
  AddAttack(S, 0.002, 0.12, 2500 + F0, 0.004, 2000u + uint32_t(Key));
  // The strings of the low notes still ring where the sample ends: let them
  // die away over its last third rather than stop.
  FadeOut(S, Seconds / 3);
  return Finish(S, 16000);
}

TSound Bass(int Key) {
  double F0 = KeyFrequency(Key);
  TStringModel M{0.00005, 0.55, 0.45, 1.0, 0.2, 0.0, 0.9, 16};
  TStereo S(Frames(M.Seconds));
  AddString(S, F0, M, 0.0, 3000u + uint32_t(Key));
  AddAttack(S, 0.003, 0.06, 900, 0.006, 4000u + uint32_t(Key));
  FadeOut(S, 0.08);
  return Finish(S, 20000);
}

TSound Pad(int Key) {
  // Every partial completes a whole number of cycles in the loop: the
  // fundamental is rounded to that grid and Tune moves it back. The chorus
  // voices are one cycle per loop above and below, so the loop is as long as
  // a slow enough beat needs (longer for low keys).
  double F0 = KeyFrequency(Key);
  const size_t Start = Frames(0.25);
  const size_t Loop = Frames(std::clamp(1.0 / (0.006 * F0), 0.3, 1.5));
  const double Grid = double(Rate) / double(Loop); // Hz of one cycle per loop
  int Cycles = std::max(2, int(std::lround(F0 / Grid)));
  double Actual = Cycles * Grid;
  TStereo S(Start + Loop);
  TNoise Noise(5000u + uint32_t(Key));
  for (int N = 1; N <= 40; ++N) {
    double F = N * Actual;
    if (F + N * Grid > PartialLimit) break;
    // Saw-like partials through a gentle low-pass; each channel holds the
    // voice and two detuned by the same amount either way, with phases of its
    // own, so the pitch stays centred and the sound is wide.
    double A = 1.0 / N / (1 + std::pow(F / 1800.0, 2));
    TOsc L0(F, Noise.Next() * Pi), L1(F - N * Grid, Noise.Next() * Pi),
        L2(F + N * Grid, Noise.Next() * Pi);
    TOsc R0(F, Noise.Next() * Pi), R1(F - N * Grid, Noise.Next() * Pi),
        R2(F + N * Grid, Noise.Next() * Pi);
    for (size_t I = 0; I < S.Size(); ++I) {
      S.L[I] += A * (L0.Next() + 0.6 * (L1.Next() + L2.Next()));
      S.R[I] += A * (R0.Next() + 0.6 * (R1.Next() + R2.Next()));
    }
  }
  for (size_t I = 0; I < Start; ++I) {
    double G = std::sin(0.5 * Pi * double(I) / double(Start));
    S.L[I] *= G * G;
    S.R[I] *= G * G;
  }
  TSound Out = Finish(S, 14000);
  Out.LoopMode = 2;
  Out.LoopStart = int32_t(Start);
  Out.LoopEnd = int32_t(Start + Loop);
  Out.Tune = int32_t(std::lround(2048.0 * (F0 / Actual - 1.0)));
  return Out;
}

TSound Click(bool Accent) {
  TStereo S(Frames(0.06));
  double F = Accent ? 2100 : 1400, Tau = Accent ? 0.010 : 0.008;
  TOsc A(F, 0), B(F * 2.41, 0);
  for (size_t I = 0; I < S.Size(); ++I) {
    double E = std::exp(-double(I) / (Tau * Rate));
    double V = E * (A.Next() + 0.4 * B.Next());
    S.L[I] = S.R[I] = V;
  }
  AddAttack(S, 0.0005, 0.0, 1000, 0.001, 1);
  FadeOut(S, 0.01);
  return Finish(S, Accent ? 12000 : 10000);
}

namespace {

// A pitched membrane: a sine falling from Start to End Hz, with some noise.
TStereo Membrane(double Seconds, double Start, double End, double SweepTau, double Tau,
                 double NoiseLevel, double NoiseFreq, double NoiseTau, uint32_t Seed) {
  TStereo S(Frames(Seconds));
  TNoise Noise(Seed);
  TBiquad F = TBiquad::BandPass(NoiseFreq, 0.8);
  double Phase = 0;
  for (size_t I = 0; I < S.Size(); ++I) {
    double T = double(I) / Rate;
    double Freq = End + (Start - End) * std::exp(-T / SweepTau);
    Phase += 2 * Pi * Freq / Rate;
    double V = std::exp(-T / Tau) * std::sin(Phase) +
               NoiseLevel * std::exp(-T / NoiseTau) * F.Run(Noise.Next());
    S.L[I] = S.R[I] = V;
  }
  AddAttack(S, 0.0008, 0.0, 1000, 0.001, 1);
  FadeOut(S, 0.03);
  return S;
}

// Metal: inharmonic square-ish partials and high noise, as cymbals and hats.
TStereo Metal(double Seconds, double Tau, double NoiseLevel, double HighPass, double Tone,
              double Spread, uint32_t Seed) {
  static const double Ratios[] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};
  TStereo S(Frames(Seconds));
  TNoise Noise(Seed);
  TBiquad HL = TBiquad::HighPass(HighPass, 0.7), HR = TBiquad::HighPass(HighPass, 0.7);
  std::vector<double> Phase(6, 0.0);
  for (size_t I = 0; I < S.Size(); ++I) {
    double T = double(I) / Rate;
    double E = std::exp(-T / Tau);
    double M = 0;
    for (int K = 0; K < 6 && Tone > 0; ++K) {
      Phase[K] += Tone * Ratios[K] / Rate;
      M += (std::fmod(Phase[K], 1.0) < 0.5 ? 1.0 : -1.0);
    }
    double NL = Noise.Next(), NR = Spread * Noise.Next() + (1 - Spread) * NL;
    S.L[I] = HL.Run(E * (0.15 * M + NoiseLevel * NL));
    S.R[I] = HR.Run(E * (0.15 * M + NoiseLevel * NR));
  }
  AddAttack(S, 0.0005, 0.0, 1000, 0.001, 1);
  FadeOut(S, std::min(0.2, Seconds / 3));
  return S;
}

TStereo Tom(double Freq, uint32_t Seed) {
  return Membrane(0.5, Freq * 1.5, Freq, 0.05, 0.16, 0.25, 1200, 0.03, Seed);
}

} // namespace

std::vector<int> DrumKeys() {
  return {35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 53, 54, 56, 57};
}

// One recipe a drum key, in one switch: long as the kit is, each case reads
// alone.
TSound Drum(int Key) {
  uint32_t Seed = 7000u + uint32_t(Key);
  switch (Key) {
  case 35: // acoustic bass drum
    return Finish(Membrane(0.55, 120, 45, 0.04, 0.22, 0.15, 600, 0.01, Seed), 26000);
  case 36: // bass drum
    return Finish(Membrane(0.45, 160, 52, 0.03, 0.16, 0.3, 2500, 0.004, Seed), 26000);
  case 37: { // side stick
    TStereo S = Membrane(0.12, 1900, 1700, 0.01, 0.012, 0.8, 3000, 0.006, Seed);
    return Finish(S, 18000);
  }
  case 38: { // snare: two body modes and the rattle of the snares
    TStereo Body = Membrane(0.35, 240, 185, 0.02, 0.05, 0.0, 1000, 0.01, Seed);
    TStereo Ring = Membrane(0.35, 340, 330, 0.02, 0.04, 0.0, 1000, 0.01, Seed + 1);
    TStereo Wire = Metal(0.35, 0.11, 1.0, 1800, 0, 0.3, Seed + 2);
    for (size_t I = 0; I < Body.Size(); ++I) {
      Body.L[I] = 0.6 * Body.L[I] + 0.3 * Ring.L[I] + 0.9 * Wire.L[I];
      Body.R[I] = 0.6 * Body.R[I] + 0.3 * Ring.R[I] + 0.9 * Wire.R[I];
    }
    return Finish(Body, 24000);
  }
  case 39: { // hand clap: a few bursts, then a short tail
    TStereo S(Frames(0.35));
    TNoise Noise(Seed);
    TBiquad FL = TBiquad::BandPass(1200, 1.2), FR = TBiquad::BandPass(1250, 1.2);
    for (size_t I = 0; I < S.Size(); ++I) {
      double T = double(I) / Rate, E = 0;
      for (int B = 0; B < 3; ++B)
        if (T >= B * 0.011) E = std::max(E, std::exp(-(T - B * 0.011) / 0.004));
      if (T >= 0.033) E = std::max(E, 0.8 * std::exp(-(T - 0.033) / 0.07));
      S.L[I] = FL.Run(E * Noise.Next());
      S.R[I] = FR.Run(E * Noise.Next());
    }
    FadeOut(S, 0.05);
    return Finish(S, 20000);
  }
  case 40: { // electric snare: tighter and brighter
    TStereo Body = Membrane(0.3, 280, 220, 0.015, 0.04, 0.0, 1000, 0.01, Seed);
    TStereo Wire = Metal(0.3, 0.08, 1.0, 3000, 0, 0.3, Seed + 2);
    for (size_t I = 0; I < Body.Size(); ++I) {
      Body.L[I] = 0.5 * Body.L[I] + Wire.L[I];
      Body.R[I] = 0.5 * Body.R[I] + Wire.R[I];
    }
    return Finish(Body, 24000);
  }
  case 41:
    return Finish(Tom(82, Seed), 24000);
  case 43:
    return Finish(Tom(98, Seed), 24000);
  case 45:
    return Finish(Tom(110, Seed), 24000);
  case 47:
    return Finish(Tom(131, Seed), 24000);
  case 48:
    return Finish(Tom(147, Seed), 24000);
  case 50:
    return Finish(Tom(175, Seed), 24000);
  case 42: // closed hi-hat
    return Finish(Metal(0.12, 0.025, 0.8, 7000, 420, 0.5, Seed), 16000);
  case 44: // pedal hi-hat
    return Finish(Metal(0.12, 0.018, 0.6, 6000, 420, 0.5, Seed), 12000);
  case 46: // open hi-hat
    return Finish(Metal(0.6, 0.22, 0.8, 6500, 420, 0.5, Seed), 16000);
  case 49: // crash
    return Finish(Metal(1.4, 0.5, 1.0, 3500, 350, 0.8, Seed), 22000);
  case 57: // second crash, darker
    return Finish(Metal(1.4, 0.6, 1.0, 2500, 290, 0.8, Seed), 22000);
  case 51: // ride: a ping over a soft wash
    return Finish(Metal(1.1, 0.45, 0.25, 2500, 620, 0.6, Seed), 16000);
  case 53: // ride bell
    return Finish(Metal(0.8, 0.35, 0.1, 1500, 760, 0.4, Seed), 16000);
  case 54: { // tambourine: jingles
    TStereo S = Metal(0.25, 0.06, 1.0, 6000, 900, 0.6, Seed);
    return Finish(S, 14000);
  }
  case 56: { // cowbell: two square tones through a band-pass
    TStereo S(Frames(0.3));
    TBiquad F = TBiquad::BandPass(800, 2.0);
    double P1 = 0, P2 = 0;
    for (size_t I = 0; I < S.Size(); ++I) {
      double T = double(I) / Rate;
      P1 += 562.0 / Rate;
      P2 += 845.0 / Rate;
      double V = (std::fmod(P1, 1.0) < 0.5 ? 1 : -1) + (std::fmod(P2, 1.0) < 0.5 ? 1 : -1);
      double E = T < 0.01 ? 1.0 : std::exp(-(T - 0.01) / 0.08);
      S.L[I] = S.R[I] = F.Run(V * E);
    }
    FadeOut(S, 0.03);
    return Finish(S, 16000);
  }
  default:
    return {};
  }
}

std::array<double, 24> TuningOffsets(const std::array<double, 12>& Cents) {
  std::array<double, 24> Out{};
  for (int I = 0; I < 24; ++I)
    Out[I] = (Cents[I % 12] - 100.0 * (I % 12)) / 100.0;
  return Out;
}

} // namespace tonaria::synth
