#include "tools/Synth.h"

#include <algorithm>
#include <cmath>

namespace tonaria::synth {
namespace {

constexpr double Pi = 3.14159265358979323846;

// A sine oscillator by rotation.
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

size_t Frames(double Seconds) {
  return size_t(std::lround(Seconds * Rate));
}

// A soft ramp over the first frames, so that the sound starts without a click.
void RampIn(TStereo& S, double Seconds) {
  size_t Ramp = Frames(Seconds);
  for (size_t I = 0; I < std::min(Ramp, S.Size()); ++I) {
    double G = double(I) / double(Ramp);
    S.L[I] *= G;
    S.R[I] *= G;
  }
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

} // namespace

TSound Click(bool Accent) {
  TStereo S(Frames(0.06));
  double F = Accent ? 2100 : 1400, Tau = Accent ? 0.010 : 0.008;
  TOsc A(F, 0), B(F * 2.41, 0);
  for (size_t I = 0; I < S.Size(); ++I) {
    double E = std::exp(-double(I) / (Tau * Rate));
    double V = E * (A.Next() + 0.4 * B.Next());
    S.L[I] = S.R[I] = V;
  }
  RampIn(S, 0.0005);
  FadeOut(S, 0.01);
  return Finish(S, Accent ? 12000 : 10000);
}

std::array<double, 24> TuningOffsets(const std::array<double, 12>& Cents) {
  std::array<double, 24> Out{};
  for (int I = 0; I < 24; ++I)
    Out[I] = (Cents[I % 12] - 100.0 * (I % 12)) / 100.0;
  return Out;
}

} // namespace tonaria::synth
