#pragma once
// Builds zoo, rar and ace archives byte by byte for the tests and benchmarks
// (no archiver of these formats is packaged here).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tonaria::archivetest {

inline std::string Le16(uint32_t V) {
  return {char(V & 0xFF), char((V >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t V) {
  return Le16(V & 0xFFFF) + Le16(V >> 16);
}
inline void Put16(std::string& B, size_t At, uint32_t V) {
  B.replace(At, 2, Le16(V));
}
inline void Put32(std::string& B, size_t At, uint32_t V) {
  B.replace(At, 4, Le32(V));
}
inline std::string By(std::initializer_list<int> Bytes) {
  std::string R;
  for (int B : Bytes)
    R.push_back(char(B));
  return R;
}

struct TMember {
  std::string Name;
  uint32_t Size;
  uint16_t Flags = 0; // rar flags, ace attributes
};

// Zoo: archive header, then directory entries chained by their next offsets,
// closed by an entry with an empty name whose next offset is 0.
inline std::string ZooArchive(const std::vector<TMember>& Members,
                              std::vector<size_t>* EntryAt = nullptr) {
  std::string B = "ZOO 2.10 Archive.\x1A";
  B.resize(20, '\0');
  B += Le32(0xFDC4A7DC) + Le32(34) + Le32(uint32_t(-34)) + "\x02\x01";
  auto Entry = [&](const std::string& Name, uint32_t Size, bool Last) {
    size_t At = B.size();
    if (EntryAt) EntryAt->push_back(At);
    // The name field holds 13 bytes; a longer test name runs on, closed by its 0.
    std::string N = Name + std::string(1, '\0');
    if (N.size() < 13) N.resize(13, '\0');
    uint32_t DataAt = uint32_t(At + 38 + N.size());
    std::string E = Le32(0xFDC4A7DC) + By({2, 0});
    E += Le32(Last ? 0 : DataAt + Size) + Le32(DataAt) + Le16(0x5021) + Le16(0x1882) + Le16(0);
    E += Le32(Size) + Le32(Size) + By({2, 1, 0, 0}) + Le32(0) + Le16(0);
    B += E + N + std::string(Size, 'z');
  };
  for (auto& M : Members)
    Entry(M.Name, M.Size, false);
  Entry("", 0, true);
  return B;
}

// Rar 1.5 to 4.x: marker, main header, file blocks, one added-data block, end block.
inline std::string RarArchive(const std::vector<TMember>& Members,
                              std::vector<size_t>* BlockAt = nullptr) {
  std::string B = std::string("Rar!\x1A\x07\x00", 7);
  B += Le16(0) + "\x73" + Le16(0) + Le16(13) + std::string(6, '\0');
  bool First = true;
  for (auto& M : Members) {
    if (BlockAt) BlockAt->push_back(B.size());
    std::string H = Le16(0) + "\x74" + Le16(M.Flags | 0x8000) + Le16(32 + M.Name.size());
    H += Le32(M.Size) + Le32(M.Size) + "\x03" + Le32(0) + Le32(0x50211882) + "\x14\x30";
    H += Le16(M.Name.size()) + Le32(0x20) + M.Name;
    B += H + std::string(M.Size, 'r');
    if (First) { // a service block with added data between the members
      B += Le16(0) + "\x77" + Le16(0x8000) + Le16(11) + Le32(5) + "fives";
      First = false;
    }
  }
  B += Le16(0) + "\x7B" + Le16(0x4000) + Le16(7);
  return B;
}

// Ace 2.0: main header, then file blocks each followed by its packed data.
inline std::string AceArchive(const std::vector<TMember>& Members,
                              std::vector<size_t>* BlockAt = nullptr) {
  std::string B = Le16(0) + Le16(27) + By({0}) + Le16(0) + "**ACE**" + std::string(17, '\0');
  for (auto& M : Members) {
    if (BlockAt) BlockAt->push_back(B.size());
    std::string H = Le16(0) + Le16(31 + M.Name.size()) + "\x01" + Le16(1) + Le32(M.Size);
    H += Le32(M.Size) + Le32(0x50211882) + Le32(M.Flags) + Le32(0) + Le32(0) + Le16(0);
    H += Le16(M.Name.size()) + M.Name;
    B += H + std::string(M.Size, 'a');
  }
  return B;
}

// Members of Size bytes of data each under a few folders, as many as fill
// about Total bytes of archive: what a real archive of songs holds.
inline std::vector<TMember> ManyMembers(size_t Total, uint32_t Size) {
  std::vector<TMember> M;
  for (size_t Used = 0; Used < Total; Used += Size + 60)
    M.push_back(
        {"songs" + std::to_string(M.size() % 8) + "/Song" + std::to_string(M.size()) + ".mid",
         Size});
  return M;
}

// A zoo chain whose every name runs on, through the headers of the entries
// behind it, to one byte 0 at the end of the file. The entries lie past
// 0x01010101, where no offset in a header holds a byte 0 or 0x1F that would
// end a name early; the first 16 MB are the data of one ordinary member.
inline std::string LongNameZoo(size_t Entries) {
  auto Clean = [](uint32_t V) {
    for (int I = 0; I < 4; ++I) {
      uint8_t B = uint8_t(V >> (8 * I));
      if (B == 0 || B == 0x1F) return false;
    }
    return true;
  };
  auto NextClean = [&](uint32_t V) {
    while (!Clean(V))
      ++V;
    return V;
  };
  const uint32_t First = 0x01010101;
  std::string B = "ZOO 2.10 Archive.\x1A";
  B.resize(20, '\0');
  B += Le32(0xFDC4A7DC) + Le32(34) + Le32(uint32_t(-34)) + "\x02\x01";
  // The ordinary first member, whose data runs up to the long-name chain.
  B += Le32(0xFDC4A7DC) + By({2, 0}) + Le32(First) + Le32(34 + 51) + std::string(6, '\0');
  B += Le32(First - 85) + Le32(First - 85) + By({2, 1, 0, 0}) + Le32(0) + Le16(0);
  B += std::string("big.mid") + std::string(6, '\0');
  B.resize(First, 'd');
  uint32_t P = First;
  for (size_t I = 0; I < Entries; ++I) {
    uint32_t Next = NextClean(P + 38);
    std::string E = Le32(0xFDC4A7DC) + By({2, 1}) + Le32(Next) + Le32(0x01010101);
    E += std::string(38 - E.size(), '\x01');
    B += E + std::string(Next - P - 38, 'n');
    P = Next;
  }
  return B + std::string(1, '\0');
}

// Ace file blocks 35 bytes apart, each claiming a name of 65000 bytes: every
// name is the run of blocks behind it.
inline std::string LongNameAce(size_t Total) {
  std::string B = Le16(0) + Le16(27) + By({0}) + Le16(0) + "**ACE**" + std::string(17, '\0');
  while (B.size() < Total) {
    std::string H = Le16(0) + Le16(31) + "\x01" + Le16(1) + Le32(0) + Le32(100);
    H += Le32(0x50211882) + Le32(0x20) + Le32(0) + Le32(0) + Le16(0) + Le16(65000);
    B += H;
  }
  return B;
}

// Rar file blocks 32 bytes apart, each claiming a name of 65000 bytes.
inline std::string LongNameRar(size_t Total) {
  std::string B = std::string("Rar!\x1A\x07\x00", 7);
  B += Le16(0) + "\x73" + Le16(0) + Le16(13) + std::string(6, '\0');
  while (B.size() < Total) {
    // The name of the block before stops at the 0 of the flags: "AAt".
    std::string H = Le16(0x4141) + "\x74" + Le16(0x8000) + Le16(32) + Le32(0) + Le32(100) + "\x03";
    H += Le32(0) + Le32(0x50211882) + "\x14\x30" + Le16(65000) + Le32(0x20);
    B += H;
  }
  return B;
}

} // namespace tonaria::archivetest
