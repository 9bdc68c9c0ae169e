// The archive side of the folder lister: reads only the directory information
// of nine archive formats (names, sizes, a few header fields) and hands every
// member to AddEntry. Archives are outside input: every walk ends at the first
// header that fails its check, at a short read, or at a stored position that
// would not move it forward, and no stored size decides how much is held.
#include "routines/ListFiles.h"

#include "platform/Convert.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "routines/NumberRoutines.h"
#include "routines/PathRoutines.h"
#include "routines/StringRoutines.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tonaria {

namespace {

// Reads at absolute positions through a window, so that walking many small
// headers and byte-terminated names does not cost a system call per byte.
class TArchiveReader {
public:
  explicit TArchiveReader(TStream& S) : FStream(S), FSize(S.Size()) {}

  int64_t Size() const { return FSize; }

  // Bytes read at Pos into Buf, fewer than Count at the end of the stream.
  int64_t ReadAt(int64_t Pos, void* Buf, int64_t Count) {
    if (Pos < 0 || Count <= 0) return 0;
    auto* Out = static_cast<uint8_t*>(Buf);
    int64_t Done = 0;
    while (Done < Count) {
      int64_t P = Pos + Done;
      if (P < FStart || P >= FStart + FLength) {
        if (!Fill(P)) break;
      }
      int64_t Avail = FStart + FLength - P;
      int64_t N = std::min(Avail, Count - Done);
      std::memcpy(Out + Done, FWindow.get() + (P - FStart), static_cast<size_t>(N));
      Done += N;
    }
    return Done;
  }

  // The position of the first byte at or after Pos that is a member of Stops,
  // or -1 when the stream ends first. Walks whose headers overlap ask again
  // from inside a run already scanned: the answer of the last scan serves
  // them, so that no byte is scanned twice.
  int64_t FindStop(int64_t Pos, TCharSet Stops) {
    if (FScanned && Stops == FScanStops && Pos >= FScanFrom &&
        (FScanStop < 0 ? Pos <= FSize : Pos <= FScanStop))
      return FScanStop;
    uint8_t Chunk[256];
    FScanned = true;
    FScanStops = Stops;
    FScanFrom = Pos;
    for (;;) {
      int64_t N = ReadAt(Pos, Chunk, sizeof Chunk);
      for (int64_t I = 0; I < N; ++I)
        if (Stops.Contains(static_cast<char>(Chunk[I]))) return FScanStop = Pos + I;
      if (N < static_cast<int64_t>(sizeof Chunk)) return FScanStop = -1;
      Pos += N;
    }
  }

  // Count bytes at Pos, fewer when the stream ends first.
  std::string ReadCounted(int64_t Pos, int64_t Count) {
    // A stored count never claims more memory than the stream holds.
    Count = std::clamp<int64_t>(Count, 0, std::max<int64_t>(FSize - Pos, 0));
    std::string R(static_cast<size_t>(Count), '\0');
    R.resize(static_cast<size_t>(ReadAt(Pos, R.data(), Count)));
    return R;
  }

  // A name of Count stored bytes at Pos, of which the listing keeps NameKeep.
  std::string ReadName(int64_t Pos, int64_t Count) {
    return ReadCounted(Pos, std::min<int64_t>(Count, NameKeep));
  }

  // A name at Pos that runs up to a byte of Stops; Found is false when the
  // stream ends first (the name then runs to the end).
  std::string ReadNameUntil(int64_t Pos, TCharSet Stops, bool& Found, int64_t& End) {
    End = FindStop(Pos, Stops);
    Found = End >= 0;
    if (!Found) End = std::max(FSize, Pos);
    return ReadName(Pos, End - Pos);
  }

  // The listing keeps only this much of a member name (the entry holds 255
  // characters): a longer stored name is passed over, never read whole.
  static constexpr int64_t NameKeep = static_cast<int64_t>(FileEntryTextMax);

private:
  static constexpr int64_t WindowSize = 64 * 1024;

  bool Fill(int64_t Pos) {
    if (!FWindow) FWindow = std::make_unique<uint8_t[]>(WindowSize);
    FStart = Pos;
    FLength = 0;
    if (FStream.Seek(Pos, TSeekOrigin::soBeginning) != Pos) return false;
    while (FLength < WindowSize) {
      int64_t N = FStream.Read(FWindow.get() + FLength, WindowSize - FLength);
      if (N <= 0) break;
      FLength += N;
    }
    return FLength > 0;
  }

  TStream& FStream;
  const int64_t FSize;
  std::unique_ptr<uint8_t[]> FWindow;
  int64_t FStart = 0, FLength = 0;
  // The last scan of FindStop: from FScanFrom no byte of FScanStops comes
  // before FScanStop (-1: none up to the end of the stream).
  bool FScanned = false;
  TCharSet FScanStops;
  int64_t FScanFrom = 0, FScanStop = -1;
};

uint16_t U16(const uint8_t* B) {
  return static_cast<uint16_t>(B[0] | (B[1] << 8));
}
uint32_t U32(const uint8_t* B) {
  return static_cast<uint32_t>(B[0]) | (static_cast<uint32_t>(B[1]) << 8) |
         (static_cast<uint32_t>(B[2]) << 16) | (static_cast<uint32_t>(B[3]) << 24);
}

const TCharSet ByteZero{'\0'};

// A member as every format starts it: a file of the archive, sizes unknown.
TFileEntry MemberEntry(const std::string& ArchivePath, std::string Name, uint32_t Size) {
  TFileEntry E;
  InitEntry(E);
  FixSlashes(Name);
  E.Kind = fkFile;
  E.Name = std::move(Name);
  E.Path = ArchivePath;
  E.Size = Size;
  E.Attr = 0x40;
  return E;
}

void MarkFolder(TFileEntry& E) {
  E.Kind = fkFolder;
  E.Attr = 0x50;
}

// One walk over an open archive: the reader, the header looked at last and
// where the members go. Every format reads its headers through it.
class TArchiveWalk {
public:
  TArchiveWalk(TStream& S, TFileLister& Lister, const std::string& ArchivePath,
               const std::string& Inner, bool Recurse)
      : Rd(S), ArchivePath(ArchivePath), Inner(Inner), Recurse(Recurse), FLister(Lister) {}

  // Reads up to Count bytes of a header at P into H: the number read.
  int64_t Header(int64_t P, int64_t Count) { return Rd.ReadAt(P, H, Count); }
  // Whether all Count bytes of a header at P were read into H.
  bool WholeHeader(int64_t P, int64_t Count) { return Header(P, Count) == Count; }
  uint16_t U16At(size_t At) const { return U16(H + At); }
  uint32_t U32At(size_t At) const { return U32(H + At); }

  // A member named Name whose unpacked size is the 32-bit field at SizeAt of H.
  TFileEntry Member(std::string Name, size_t SizeAt) const {
    return MemberEntry(ArchivePath, std::move(Name), U32At(SizeAt));
  }
  void Add(TFileEntry&& E) { FLister.AddEntry(std::move(E)); }

  TArchiveReader Rd;
  uint8_t H[512];
  const std::string& ArchivePath;
  const std::string& Inner;
  const bool Recurse;

private:
  TFileLister& FLister;
};

// zip: the local file headers, one after the other.
void WalkZip(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  std::string InnerKey = LowerCase(ExcludeTrailingBackslash(W.Inner));
  int64_t P = 0;
  for (;;) {
    if (!W.WholeHeader(P, 30)) break;
    if (H[0] != 'P' || H[1] != 'K' || H[2] != 3 || H[3] != 4) break;
    uint32_t Packed = W.U32At(18);
    uint16_t NameLen = W.U16At(26), ExtraLen = W.U16At(28);
    // Read whole: the selection below needs the folder part of the whole
    // name, and the next header starts behind it, so no byte of a name is
    // read twice.
    std::string Name = W.Rd.ReadCounted(P + 30, NameLen);
    FixSlashes(Name);
    bool Listed =
        W.Recurse || LowerCase(PathDir(ExcludeTrailingBackslash(Name), psDevice)) == InnerKey;
    if (Listed) {
      TFileEntry E = W.Member(Name, 22);
      E.Name = PathJoin(W.ArchivePath, Name, psDevice);
      E.ArcVersion = W.U16At(4);
      E.ArcFlags = W.U16At(6);
      E.ArcMethod = W.U16At(8);
      E.ArcCrc = W.U32At(14);
      E.PackedSize = Packed;
      if (!Name.empty() && Name.back() == '\\') {
        E.Name = ExcludeTrailingBackslash(E.Name);
        MarkFolder(E);
      }
      W.Add(std::move(E));
    }
    P += 30 + static_cast<int64_t>(NameLen) + Packed + ExtraLen;
  }
}

// cab: a counted run of file entries from a stored offset.
void WalkCab(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  if (!W.WholeHeader(0, 30)) return;
  if (H[0] != 'M' || H[1] != 'S' || H[2] != 'C' || H[3] != 'F') return;
  int64_t P = W.U32At(16);
  uint16_t Count = W.U16At(28);
  for (uint32_t N = 0; N < Count; ++N) {
    if (!W.WholeHeader(P, 16)) break;
    bool Found;
    int64_t End;
    std::string Name = W.Rd.ReadNameUntil(P + 16, ByteZero, Found, End);
    W.Add(W.Member(std::move(Name), 0));
    P = End + 1;
  }
}

// zoo: a chain of directory entries linked by stored offsets.
void WalkZoo(TArchiveWalk& W) {
  if (!W.WholeHeader(0, 28) || W.U32At(20) != 0xFDC4A7DC) return;
  int64_t P = W.U32At(24);
  for (;;) {
    if (!W.WholeHeader(P, 38) || W.U32At(0) != 0xFDC4A7DC) break;
    int64_t Next = W.U32At(6);
    bool Found;
    int64_t End;
    std::string Name = W.Rd.ReadNameUntil(P + 38, TCharSet{'\0', '\x1F'}, Found, End);
    if (!Found) break; // the archive ends inside the name
    if (!Name.empty()) W.Add(W.Member(std::move(Name), 20));
    // Entries are only ever appended, so the chain runs forward; a link
    // that does not would walk in a circle.
    if (Next <= P) break;
    P = Next;
  }
}

// arj: local headers after the main header.
void WalkArj(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  if (!W.WholeHeader(0, 4) || W.U16At(0) != 0xEA60) return;
  int64_t P = static_cast<int64_t>(W.U16At(2)) + 10;
  for (;;) {
    if (!W.WholeHeader(P, 24)) break;
    uint16_t Bhs = W.U16At(2);
    if (W.U16At(0) != 0xEA60 || Bhs == 0) break;
    uint8_t Flags = H[8];
    uint32_t Packed = W.U32At(16);
    // The name follows the first header, whose size the byte at 4 gives:
    // 30 (34 with the extended file position of bit 0x08) in early
    // archives, more where later archivers keep extra dates there.
    int64_t NameAt = H[4] >= 30 ? 4 + H[4] : ((Flags & 0x08) ? 38 : 34);
    // Only what the entry keeps is read: where the name ends beyond that
    // decides nothing here.
    std::string Name = W.Rd.ReadName(P + NameAt, W.Rd.NameKeep);
    Name.resize(std::min(Name.size(), Name.find('\0')));
    TFileEntry E = W.Member(std::move(Name), 20);
    E.PackedSize = Packed;
    E.ArcFlags = Flags;
    // The flags byte holds no attributes (its 0x10 says only that the
    // path's separators were translated); the file type byte says
    // "folder" with the value 3.
    if (H[10] == 3) MarkFolder(E);
    W.Add(std::move(E));
    P += static_cast<int64_t>(Bhs) + 10 + Packed;
  }
}

// arc: 29-byte headers, each followed by its packed data.
void WalkArc(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  if (!W.WholeHeader(0, 3) || H[0] != 0x1A) return;
  if ((H[1] == 'H' && H[2] == 'P') || (H[1] == 'S' && H[2] == 'T')) return;
  int64_t P = 0;
  for (;;) {
    int64_t N = W.Header(P, 29);
    if (N < 2 || H[0] != 0x1A || H[1] == 0 || N < 29) break;
    size_t Len = 0;
    while (Len < 13 && H[2 + Len] != 0)
      ++Len;
    uint32_t Packed = W.U32At(15);
    TFileEntry E = W.Member(std::string(reinterpret_cast<const char*>(H + 2), Len), 25);
    E.PackedSize = Packed;
    W.Add(std::move(E));
    P += 29 + static_cast<int64_t>(Packed);
  }
}

// rar 1.5 to 4.x: blocks after the marker block.
void WalkRar(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  static const uint8_t Marker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  if (!W.WholeHeader(0, 7) || std::memcmp(H, Marker, 7) != 0) return;
  int64_t P = 7;
  for (;;) {
    int64_t N = W.Header(P, 32);
    if (N < 3) break;
    int64_t Next;
    if (H[2] == 0x74) {
      if (N < 28) break;
      uint16_t Flags = W.U16At(3), Hs = W.U16At(5), NameLen = W.U16At(26);
      uint32_t Packed = W.U32At(7);
      if (NameLen != 0) {
        std::string Name = W.Rd.ReadName(P + 32, NameLen);
        // A name stored with its wide form after a byte 0: the plain part
        // is the name the listing shows.
        size_t Zero = Name.find('\0');
        if (Zero != std::string::npos) Name.resize(Zero);
        TFileEntry E = W.Member(std::move(Name), 11);
        E.PackedSize = Packed;
        E.ArcFlags = Flags;
        if ((Flags & 0xE0) == 0xE0) MarkFolder(E);
        W.Add(std::move(E));
      }
      Next = P + Hs + static_cast<int64_t>(Packed);
    } else if (H[2] == 0x77) {
      if (N < 11) break;
      Next = P + W.U16At(5) + static_cast<int64_t>(W.U32At(7));
    } else {
      if (N < 7) break;
      Next = P + W.U16At(5);
    }
    if (Next <= P) break; // a block of size 0 would be read for ever
    P = Next;
  }
}

// tar with the GNU magic: 512-byte headers.
void WalkTar(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  int64_t P = 0;
  for (;;) {
    if (!W.WholeHeader(P, 512)) break;
    size_t MagicLen = 0;
    while (257 + MagicLen < 512 && H[257 + MagicLen] != 0)
      ++MagicLen;
    if (std::string(reinterpret_cast<const char*>(H + 257), MagicLen) != "ustar  ") break;
    size_t NameLen = 0;
    while (NameLen < 100 && H[NameLen] != 0)
      ++NameLen;
    size_t SizeLen = 0;
    while (SizeLen < 11 && H[124 + SizeLen] != 0)
      ++SizeLen;
    // A size that is no whole number raises EConvertError to the caller of
    // the listing; the archive file is closed on the way out.
    int32_t Size =
        DigitsToBase(StrToInt(std::string(reinterpret_cast<const char*>(H + 124), SizeLen)), 8);
    TFileEntry E =
        MemberEntry(W.ArchivePath, std::string(reinterpret_cast<const char*>(H), NameLen),
                    static_cast<uint32_t>(Size));
    E.Size = Size;
    if (H[156] == '5') MarkFolder(E);
    W.Add(std::move(E));
    // Past the data, then past every byte 0: the next header starts at the
    // first byte that is not 0; the end of the file there ends the walk.
    int64_t Next = W.Rd.FindStop(P + 512 + Size, TCharSet::Range('\x01', '\xFF'));
    if (Next < 0) break;
    P = Next;
  }
}

// ace 2.0: blocks after the main header.
void WalkAce(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  if (!W.WholeHeader(0, 14) || std::memcmp(H + 7, "**ACE**", 7) != 0) return;
  int64_t P = static_cast<int64_t>(W.U16At(2)) + 4;
  for (;;) {
    int64_t N = W.Header(P, 35);
    if (N < 5) break;
    uint16_t Hs = W.U16At(2);
    uint8_t Type = H[4];
    if (N < 35) break;
    uint32_t Packed = W.U32At(7);
    uint16_t NameLen = W.U16At(33);
    if (NameLen == 0xFFFF) break;
    if (Type == 1) {
      if (P + 35 + NameLen > W.Rd.Size()) break; // the archive ends inside the name
      TFileEntry E = W.Member(W.Rd.ReadName(P + 35, NameLen), 11);
      E.PackedSize = Packed;
      E.Attr = W.U16At(19) + 0x40;
      if (E.Attr & 0x10) E.Kind = fkFolder;
      W.Add(std::move(E));
    }
    P += static_cast<int64_t>(Hs) + 4 + Packed;
  }
}

// lzh: header levels 0 and 1, each followed by its packed data.
void WalkLzh(TArchiveWalk& W) {
  const uint8_t* H = W.H;
  int64_t P = 0;
  for (;;) {
    if (!W.WholeHeader(P, 22)) break;
    if (H[2] != '-' || H[3] != 'l' || (H[4] != 'z' && H[4] != 'h')) break;
    uint32_t Packed = W.U32At(7);
    uint8_t NameLen = H[21];
    if (NameLen == 0) break;
    TFileEntry E = W.Member(W.Rd.ReadName(P + 22, NameLen), 11);
    E.PackedSize = Packed;
    W.Add(std::move(E));
    P += static_cast<int64_t>(H[0]) + 2 + Packed;
  }
}

} // namespace

TArchiveKind ArchiveKind(const std::string& Path) {
  return static_cast<TArchiveKind>(IndexOfWord(PathExt(Path, psDevice),
                                               ".zip,.cab,.zoo,.arj,.arc,.rar,.tar,.ace,.lzh",
                                               TCharSet{','}, false));
}

void FixSlashes(std::string& S) {
  std::replace(S.begin(), S.end(), '/', '\\');
}

void TFileLister::ListArchive(std::string Path, bool Recurse) {
  std::string Inner;
  while (Path.size() > 3 && !FileExists(Path)) {
    std::string Up = PathDir(Path, psDevice);
    // A path whose folder part is itself ('x:', a doubled '\') goes no higher.
    if (Up.size() >= Path.size()) break;
    std::string Last = PathName(Path, psDevice);
    Inner = Inner.empty() ? Last : Last + "\\" + Inner;
    Path = std::move(Up);
  }
  if (!FileExists(Path)) return;
  if (TArchiveKind Kind = ArchiveKind(Path); Kind != akNone)
    ListArchiveFile(Kind, Path, Inner, Recurse);
}

void TFileLister::ListArchiveFile(TArchiveKind Kind, const std::string& ArchivePath,
                                  const std::string& Inner, bool Recurse) {
  std::unique_ptr<TFileStream> S;
  try {
    S = std::make_unique<TFileStream>(ArchivePath, TFileMode::fmOpenRead);
  } catch (const EStreamError&) {
    return; // an archive that cannot be opened lists nothing
  }
  ListArchiveStream(Kind, *S, ArchivePath, Inner, Recurse);
}

void TFileLister::ListArchiveStream(TArchiveKind Kind, TStream& S, const std::string& ArchivePath,
                                    const std::string& Inner, bool Recurse) {
  TArchiveWalk W(S, *this, ArchivePath, Inner, Recurse);
  switch (Kind) {
  case akNone:
    return;
  case akZip:
    return WalkZip(W);
  case akCab:
    return WalkCab(W);
  case akZoo:
    return WalkZoo(W);
  case akArj:
    return WalkArj(W);
  case akArc:
    return WalkArc(W);
  case akRar:
    return WalkRar(W);
  case akTar:
    return WalkTar(W);
  case akAce:
    return WalkAce(W);
  case akLzh:
    return WalkLzh(W);
  }
}

} // namespace tonaria
