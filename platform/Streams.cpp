#include "platform/Streams.h"

#include "platform/DevicePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonaria {

int64_t TStream::Remaining() {
  int64_t R = Size() - Position();
  return R < 0 ? 0 : R;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  char Buf[65536];
  int64_t Left = Count;
  while (Left > 0) {
    int64_t N = std::min<int64_t>(Left, sizeof Buf);
    Source.ReadBuffer(Buf, N);
    WriteBuffer(Buf, N);
    Left -= N;
  }
  return Count;
}

uint8_t TStream::ReadUInt8() {
  uint8_t B;
  ReadBuffer(&B, 1);
  return B;
}

uint16_t TStream::ReadUInt16() {
  uint8_t B[2];
  ReadBuffer(B, 2);
  return static_cast<uint16_t>(B[0] | (B[1] << 8));
}

uint32_t TStream::ReadUInt32() {
  uint8_t B[4];
  ReadBuffer(B, 4);
  return uint32_t(B[0]) | (uint32_t(B[1]) << 8) | (uint32_t(B[2]) << 16) | (uint32_t(B[3]) << 24);
}

uint64_t TStream::ReadUInt64() {
  uint64_t Lo = ReadUInt32();
  uint64_t Hi = ReadUInt32();
  return Lo | (Hi << 32);
}

double TStream::ReadDouble() {
  uint64_t Bits = ReadUInt64();
  double D;
  std::memcpy(&D, &Bits, sizeof D);
  return D;
}

std::string TStream::ReadBytes(int64_t Count) {
  if (Count <= 0) return {};
  if (Count > Remaining()) throw EReadError("Stream read error");
  std::string S(static_cast<size_t>(Count), '\0');
  ReadBuffer(S.data(), Count);
  return S;
}

void TStream::WriteUInt16(uint16_t V) {
  uint8_t B[2] = {uint8_t(V), uint8_t(V >> 8)};
  WriteBuffer(B, 2);
}

void TStream::WriteUInt32(uint32_t V) {
  uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  WriteBuffer(B, 4);
}

void TStream::WriteUInt64(uint64_t V) {
  WriteUInt32(static_cast<uint32_t>(V));
  WriteUInt32(static_cast<uint32_t>(V >> 32));
}

void TStream::WriteDouble(double V) {
  uint64_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  WriteUInt64(Bits);
}

// ---------------------------------------------------------------- memory

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPos >= Size()) return 0;
  int64_t N = std::min(Count, Size() - FPos);
  std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(N));
  FPos += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FPos + Count > Size()) FData.resize(static_cast<size_t>(FPos + Count));
  std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
  FPos += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                 : Origin == TSeekOrigin::soCurrent ? FPos
                                                    : Size();
  FPos = std::max<int64_t>(0, Base + Offset);
  return FPos;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
  FPos = std::min(FPos, Size());
}

void TMemoryStream::Clear() {
  FData.clear();
  FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, TFileMode::fmOpenRead);
  int64_t N = F.Size();
  std::string Data(static_cast<size_t>(N), '\0');
  F.ReadBuffer(Data.data(), N);
  FData = std::move(Data);
  FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream F(FileName, TFileMode::fmCreate);
  F.WriteBuffer(FData.data(), Size());
  F.Commit();
}

// ---------------------------------------------------------------- file

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : FFileName(FileName), FUncaught(std::uncaught_exceptions()), FMode(Mode) {
  std::string Native = DeviceToNative(FileName);
  if (Mode == TFileMode::fmCreate) {
    FTempName = Native + ".~" + std::to_string(::getpid()) + "XXXXXX";
    std::vector<char> Templ(FTempName.begin(), FTempName.end());
    Templ.push_back('\0');
    FFd = ::mkstemp(Templ.data());
    if (FFd < 0)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
    FTempName = Templ.data();
    // mkstemp creates 0600; a document is an ordinary user file.
    mode_t Mask = ::umask(0);
    ::umask(Mask);
    ::fchmod(FFd, 0666 & ~Mask);
  } else {
    int Flags = Mode == TFileMode::fmOpenRead ? O_RDONLY : O_RDWR;
    FFd = ::open(Native.c_str(), Flags | O_CLOEXEC);
    if (FFd < 0)
      throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    struct stat St;
    if (::fstat(FFd, &St) == 0 && S_ISDIR(St.st_mode)) {
      ::close(FFd);
      FFd = -1;
      throw EFOpenError("Cannot open file \"" + FileName + "\". Is a directory");
    }
    // Advisory on this platform: keeps cooperating writers (our own saves) out.
    if (Mode == TFileMode::fmOpenRead) ::flock(FFd, LOCK_SH | LOCK_NB);
  }
}

TFileStream::~TFileStream() {
  if (FFd < 0) return;
  if (FMode == TFileMode::fmCreate) {
    if (std::uncaught_exceptions() > FUncaught) {
      Discard();
    } else {
      try {
        Commit();
      } catch (...) {
        Discard();
      }
    }
  } else {
    ::close(FFd);
  }
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FFd < 0) return 0;
  int64_t Done = 0;
  char* P = static_cast<char*>(Buffer);
  while (Done < Count) {
    ssize_t N = ::read(FFd, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FFd < 0 || FMode == TFileMode::fmOpenRead) return 0;
  int64_t Done = 0;
  const char* P = static_cast<const char*>(Buffer);
  while (Done < Count) {
    ssize_t N = ::write(FFd, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FFd < 0) return 0;
  int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
               : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t R = ::lseek(FFd, static_cast<off_t>(Offset), Whence);
  return R < 0 ? Position() : static_cast<int64_t>(R);
}

int64_t TFileStream::Size() {
  struct stat St;
  if (FFd < 0 || ::fstat(FFd, &St) != 0) return 0;
  return static_cast<int64_t>(St.st_size);
}

void TFileStream::Commit() {
  if (FFd < 0) return;
  if (FMode != TFileMode::fmCreate) {
    ::close(FFd);
    FFd = -1;
    return;
  }
  bool Ok = ::fsync(FFd) == 0;
  Ok = ::close(FFd) == 0 && Ok;
  FFd = -1;
  if (!Ok || std::rename(FTempName.c_str(), DeviceToNative(FFileName).c_str()) != 0) {
    int Err = errno;
    ::unlink(FTempName.c_str());
    throw EWriteError("Cannot write file \"" + FFileName + "\". " + std::strerror(Err));
  }
}

void TFileStream::Discard() {
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
  if (FMode == TFileMode::fmCreate) ::unlink(FTempName.c_str());
}

} // namespace tonaria
