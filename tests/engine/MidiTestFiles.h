#pragma once
// Builds small Standard MIDI Files byte by byte for the tests and benchmarks.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tonaria::miditest {

inline std::string Bytes(std::initializer_list<int> List) {
  std::string S;
  for (int B : List)
    S.push_back(static_cast<char>(B));
  return S;
}

inline std::string BigEndian32(uint32_t V) {
  return Bytes({int(V >> 24) & 0xFF, int(V >> 16) & 0xFF, int(V >> 8) & 0xFF, int(V) & 0xFF});
}

// A chunk whose stored length is the body's own, unless Length says otherwise.
inline std::string Chunk(const std::string& Id, const std::string& Body, int64_t Length = -1) {
  return Id + BigEndian32(uint32_t(Length < 0 ? int64_t(Body.size()) : Length)) + Body;
}

inline std::string Header(int Format, int Tracks, int Division) {
  return Chunk("MThd", Bytes({0, Format, Tracks >> 8, Tracks & 0xFF, (Division >> 8) & 0xFF,
                              Division & 0xFF}));
}

inline std::string Track(const std::string& Events) {
  return Chunk("MTrk", Events);
}

inline std::string EndOfTrack() {
  return Bytes({0x00, 0xFF, 0x2F, 0x00});
}

inline std::string VarLength(uint32_t V) {
  std::string S(1, char(V & 0x7F));
  while (V >>= 7)
    S.insert(S.begin(), char(0x80 | (V & 0x7F)));
  return S;
}

struct TNote {
  int Tick, Channel, Key, Velocity, Length;
};

// A track of notes as note-on / note-off pairs sorted by time, with Extra
// events, each as 4 bytes of tick (big-endian) followed by the event.
inline std::string NotesTrack(const std::vector<TNote>& Notes,
                              const std::vector<std::string>& Extra = {}) {
  struct Ev {
    int Tick;
    std::string Bytes;
  };
  std::vector<Ev> Evs;
  for (const TNote& N : Notes) {
    Evs.push_back({N.Tick, std::string{char(0x90 | N.Channel), char(N.Key), char(N.Velocity)}});
    Evs.push_back({N.Tick + N.Length, std::string{char(0x80 | N.Channel), char(N.Key), 0}});
  }
  for (const std::string& E : Extra) {
    int Tick = (uint8_t(E[0]) << 24) | (uint8_t(E[1]) << 16) | (uint8_t(E[2]) << 8) | uint8_t(E[3]);
    Evs.push_back({Tick, E.substr(4)});
  }
  std::stable_sort(Evs.begin(), Evs.end(),
                   [](const Ev& A, const Ev& B) { return A.Tick < B.Tick; });
  std::string Body;
  int Last = 0;
  for (const Ev& E : Evs) {
    Body += VarLength(uint32_t(E.Tick - Last)) + E.Bytes;
    Last = E.Tick;
  }
  return Track(Body + EndOfTrack());
}

// A song for the speed measurements: a conductor track and eight tracks of
// melody, chords with the sustain pedal, bass, pad, arpeggio, counter-melody,
// strings and drums on channel 10, at 480 ticks a quarter and 120 beats a
// minute. 90 bars make three minutes and about 5000 notes.
inline std::string GeneratedSong(int Bars) {
  const int Q = 480; // ticks a quarter
  auto At = [](int Tick, const std::string& Event) { return BigEndian32(uint32_t(Tick)) + Event; };
  const int Roots[4] = {48, 53, 55, 45}; // a four-bar progression
  std::vector<TNote> Melody, Chords, Bass, Pad, Arp, Counter, Strings, Drums;
  std::vector<std::string> Pedal;
  for (int Bar = 0; Bar < Bars; ++Bar) {
    int T0 = Bar * 4 * Q, Root = Roots[Bar % 4];
    for (int I = 0; I < 8; ++I)
      Melody.push_back({T0 + I * Q / 2, 0, Root + 24 + (I * 5 + Bar) % 12, 90, Q / 2 - 10});
    for (int H = 0; H < 2; ++H)
      for (int K : {0, 4, 7})
        Chords.push_back({T0 + H * 2 * Q, 1, Root + 12 + K, 70, 2 * Q - 20});
    Pedal.push_back(At(T0, Bytes({0xB1, 64, 127})));
    Pedal.push_back(At(T0 + 4 * Q - 5, Bytes({0xB1, 64, 0})));
    for (int I = 0; I < 4; ++I)
      Bass.push_back({T0 + I * Q, 2, Root - 12 + (I == 2 ? 7 : 0), 100, Q - 10});
    for (int K : {0, 7, 12, 16})
      Pad.push_back({T0, 3, Root + K, 50, 4 * Q - 10});
    for (int I = 0; I < 16; ++I)
      Arp.push_back({T0 + I * Q / 4, 4, Root + 24 + (I % 4) * 4, 60, Q / 4});
    for (int I = 0; I < 4; ++I)
      Counter.push_back({T0 + I * Q, 5, Root + 19 - I, 65, Q - 30});
    for (int H = 0; H < 2; ++H)
      for (int K : {12, 19})
        Strings.push_back({T0 + H * 2 * Q, 6, Root + K, 55, 2 * Q});
    for (int I = 0; I < 8; ++I) {
      Drums.push_back({T0 + I * Q / 2, 9, 42, 80, 60});
      if (I % 4 == 0) Drums.push_back({T0 + I * Q / 2, 9, 36, 110, 60});
      if (I % 4 == 2) Drums.push_back({T0 + I * Q / 2, 9, 38, 100, 60});
    }
  }
  std::string Conductor = Track(Bytes({0, 0xFF, 0x03, 4}) + "Song" +
                                Bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}) + EndOfTrack());
  return Header(1, 9, Q) + Conductor + NotesTrack(Melody, {At(0, Bytes({0xC0, 1}))}) +
         NotesTrack(Chords, Pedal) + NotesTrack(Bass, {At(0, Bytes({0xC2, 33}))}) +
         NotesTrack(Pad, {}) + NotesTrack(Arp, {}) + NotesTrack(Counter, {}) +
         NotesTrack(Strings, {}) + NotesTrack(Drums, {});
}

} // namespace tonaria::miditest
