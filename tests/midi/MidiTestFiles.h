#pragma once
// Builds small Standard MIDI Files byte by byte for the tests and benchmarks.
#include <cstdint>
#include <initializer_list>
#include <string>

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

} // namespace tonaria::miditest
