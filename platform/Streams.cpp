#include "platform/Streams.h"

#include "platform/DevicePath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tonaria {

int64_t TStream::Remaining() {
  int64_t R = Size() - Position();
  return R < 0 ? 0 : R;
}

void TStream::ReadFailed() {
  throw EReadError("Stream read error");
}

void TStream::WriteFailed() {
  throw EWriteError("Stream write error");
}

void TStream::SetProgress(TProgress Progress, int64_t Total, int64_t Done) {
  FProgress = std::move(Progress);
  FProgressTotal = Total;
  FProgressDone = Done;
  FProgressNext = Done + ProgressStep;
}

void TStream::Moved(int64_t Count) {
  const bool Short = FProgressDone < FProgressTotal;
  FProgressDone += Count;
  if (FProgressDone >= FProgressNext || (Short && FProgressDone >= FProgressTotal)) {
    FProgressNext = FProgressDone + ProgressStep;
    FProgress(std::min(FProgressDone, FProgressTotal), FProgressTotal);
  }
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (!FProgress) {
    if (Read(Buffer, Count) != Count) ReadFailed();
    return;
  }
  auto* P = static_cast<char*>(Buffer);
  for (int64_t Left = Count; Left > 0;) {
    const int64_t N = std::min(Left, ProgressStep);
    if (Read(P, N) != N) ReadFailed();
    P += N;
    Left -= N;
    Moved(N);
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (!FProgress) {
    if (Write(Buffer, Count) != Count) WriteFailed();
    return;
  }
  const auto* P = static_cast<const char*>(Buffer);
  for (int64_t Left = Count; Left > 0;) {
    const int64_t N = std::min(Left, ProgressStep);
    if (Write(P, N) != N) WriteFailed();
    P += N;
    Left -= N;
    Moved(N);
  }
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
  if (Count > Remaining()) ReadFailed();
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
  // What lies within the data is overwritten, the rest appended: the bytes
  // are copied once, never over zeros laid there first. A position past the
  // end leaves zeros in the gap.
  if (FPos > Size()) FData.resize(static_cast<size_t>(FPos));
  const int64_t Inside = std::min(Count, Size() - FPos);
  const char* From = static_cast<const char*>(Buffer);
  std::memcpy(FData.data() + FPos, From, static_cast<size_t>(Inside));
  FData.append(From + Inside, static_cast<size_t>(Count - Inside));
  FPos += Count;
  return Count;
}

void TMemoryStream::Reserve(int64_t Capacity) {
  if (Capacity > 0) FData.reserve(static_cast<size_t>(Capacity));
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
  // Appended piece by piece into reserved room, so that the file's bytes are
  // written into the buffer once, not over zeros laid there first.
  std::string Data;
  Data.reserve(static_cast<size_t>(N));
  char Piece[65536];
  for (int64_t Left = N; Left > 0;) {
    int64_t Count = std::min<int64_t>(Left, sizeof Piece);
    F.ReadBuffer(Piece, Count);
    Data.append(Piece, static_cast<size_t>(Count));
    Left -= Count;
  }
  FData = std::move(Data);
  FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName, const TProgress& Progress) {
  TFileStream F(FileName, TFileMode::fmCreate);
  F.SetProgress(Progress, Size());
  F.WriteBuffer(FData.data(), Size());
  F.Commit();
}

// ---------------------------------------------------------------- file

namespace {

std::string FolderOf(const std::string& Native) {
  const size_t Slash = Native.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Native.substr(0, Slash);
}

std::string BaseOf(const std::string& Native) {
  const size_t Slash = Native.rfind('/');
  return Slash == std::string::npos ? Native : Native.substr(Slash + 1);
}

// The file a save through Native replaces: Native itself, or, when it is a
// symbolic link, the file at the end of its links.
std::string ReplacedFile(const std::string& Native) {
  struct stat St;
  if (::lstat(Native.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Native;
  if (char* Real = ::realpath(Native.c_str(), nullptr)) {
    std::string R = Real;
    ::free(Real);
    return R;
  }
  // A link to a file that does not exist yet: the save creates that file.
  // realpath cannot name it, so the links are followed one by one, as far as
  // the system itself would follow them.
  std::string P = Native;
  for (int Hops = 0; Hops < 40 && ::lstat(P.c_str(), &St) == 0 && S_ISLNK(St.st_mode); ++Hops) {
    std::string Link(static_cast<size_t>(St.st_size > 0 ? St.st_size : PATH_MAX), '\0');
    const ssize_t N = ::readlink(P.c_str(), Link.data(), Link.size());
    if (N <= 0) break;
    Link.resize(static_cast<size_t>(N));
    P = Link[0] == '/' ? Link : FolderOf(P) + "/" + Link;
  }
  return P;
}

// Stand for reasons that have no errno of their own.
constexpr int ENotRegular = -1; // "Not a regular file"
constexpr int EReplaced = -2;   // "It was moved or replaced during the save"

mode_t CurrentUmask() {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  return Mask;
}

// Creates a new file of a free name Prefix + six letters in the folder
// Dir: the name is relative to the folder, so that it is as short as the
// file's own name, whatever the folder's path.
int CreateTemporary(int Dir, const std::string& Prefix, std::string& Name) {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int Try = 0; Try < 100; ++Try) {
    unsigned char Random[6];
    if (::getrandom(Random, sizeof Random, 0) != static_cast<ssize_t>(sizeof Random)) return -1;
    Name = Prefix;
    for (unsigned char R : Random)
      Name += Letters[R % (sizeof Letters - 1)];
    const int Fd = ::openat(Dir, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd >= 0 || errno != EEXIST) return Fd;
  }
  return -1;
}

// The extended attributes that belong to the user's file go with it to the
// new one: the user namespace and the access control list. Security labels
// are the system's to give a new file, and trusted attributes need a
// privilege; neither is copied. Best effort, as with the owner: an
// attribute that cannot be set is left out.
//
// From is a path descriptor of the file examined, which takes no attribute
// call of its own: its entry in /proc leads to that very file, whatever its
// name leads to now. Without /proc the name serves, its last link not
// followed (the links were followed when the file was examined).
void CopyExtendedAttributes(int From, const std::string& Name, int To) {
  const std::string Proc = "/proc/self/fd/" + std::to_string(From);
  const bool ByProc = ::listxattr(Proc.c_str(), nullptr, 0) >= 0 || errno != ENOENT;
  const char* Path = ByProc ? Proc.c_str() : Name.c_str();
  const auto List = ByProc ? ::listxattr : ::llistxattr;
  const auto Get = ByProc ? ::getxattr : ::lgetxattr;
  const ssize_t Size = List(Path, nullptr, 0);
  if (Size <= 0) return;
  std::string Names(static_cast<size_t>(Size), '\0');
  const ssize_t N = List(Path, Names.data(), Names.size());
  if (N <= 0) return;
  Names.resize(static_cast<size_t>(N));
  std::string Value;
  for (size_t I = 0; I < Names.size(); I += std::strlen(Names.c_str() + I) + 1) {
    const char* Attr = Names.c_str() + I;
    if (std::strncmp(Attr, "user.", 5) != 0 && std::strcmp(Attr, "system.posix_acl_access") != 0)
      continue;
    const ssize_t Len = Get(Path, Attr, nullptr, 0);
    if (Len < 0) continue;
    Value.resize(static_cast<size_t>(Len));
    const ssize_t Got = Get(Path, Attr, Value.data(), Value.size());
    if (Got >= 0) ::fsetxattr(To, Attr, Value.data(), static_cast<size_t>(Got), 0);
  }
}

// Makes a new name in the folder Folder (a path descriptor) survive a crash.
// A path descriptor cannot be synced, so the folder is opened for that, which
// needs the right to list it; a folder that the user may write but not list
// has the file system of File synced instead, the one way left.
void SyncFolder(int Folder, int File) {
  const auto Sync = [](int Fd, bool Whole) {
    if (TFileStream::SyncName)
      TFileStream::SyncName(Fd, Whole);
    else if (Whole)
      ::syncfs(Fd);
    else
      ::fsync(Fd);
  };
  const int Fd = ::openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd >= 0) {
    Sync(Fd, false);
    ::close(Fd);
  } else if (File >= 0) {
    Sync(File, true);
  }
}

// The name of the temporary file beside Base: as much of the file's name as
// fits beside the suffix, cut between whole UTF-8 characters, so that a name
// of the longest legal length saves as well as a short one. The six letters
// that make it free come after it.
std::string TemporaryPrefix(const std::string& Base, long NameMax) {
  const std::string Suffix = ".~" + std::to_string(::getpid());
  const size_t Room = static_cast<size_t>(NameMax) > Suffix.size() + 6
                          ? static_cast<size_t>(NameMax) - Suffix.size() - 6
                          : 0;
  size_t Keep = std::min(Base.size(), Room);
  while (Keep > 0 && Keep < Base.size() && (static_cast<uint8_t>(Base[Keep]) & 0xC0) == 0x80)
    --Keep;
  return Base.substr(0, Keep) + Suffix;
}

// The new file Fd stands in for the old one, examined as Old and held by
// Examined: its extended attributes, its owner and group where the process
// may give them (owner first, as that clears set-id bits), then its mode.
// What is not kept: a file with several hard links is split from the
// others, as every save that replaces by renaming splits it; the rename
// gives this name alone the new content.
void TakeOverAttributes(int Examined, const std::string& Name, const struct stat& Old, int Fd) {
  CopyExtendedAttributes(Examined, Name, Fd);
  if ((Old.st_uid != ::geteuid() || Old.st_gid != ::getegid()) &&
      ::fchown(Fd, Old.st_uid, Old.st_gid) != 0 &&
      ::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid) != 0) {
    // Neither: the new file is the process's own, as any new file is.
  }
  ::fchmod(Fd, Old.st_mode & 07777);
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : FFileName(FileName), FNative(DeviceToNative(FileName)), FMode(Mode) {
  if (Mode == TFileMode::fmCreate) {
    OpenForReplace();
    return;
  }
  // Opened without blocking, so that a FIFO or a device node named like a
  // document is refused here instead of waiting for a writer for ever; only
  // regular files are read or written in place.
  const int Flags = Mode == TFileMode::fmOpenRead ? O_RDONLY : O_RDWR;
  FFd = ::open(FNative.c_str(), Flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (FFd < 0) Fail(TFailure::fOpen, errno);
  struct stat St;
  int Err = ::fstat(FFd, &St) != 0 ? errno : 0;
  if (Err == 0 && !S_ISREG(St.st_mode)) Err = S_ISDIR(St.st_mode) ? EISDIR : ENotRegular;
  if (Err == 0 && ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK) != 0) Err = errno;
  if (Err != 0) {
    ::close(FFd);
    FFd = -1;
    Fail(TFailure::fOpen, Err);
  }
  if (Mode == TFileMode::fmOpenRead) {
    FSize = static_cast<int64_t>(St.st_size);
    FBuffer = std::make_unique_for_overwrite<char[]>(ReadBufferSize);
  }
}

void TFileStream::OpenForReplace() {
  struct stat Old;
  const bool Exists = ExamineTarget(Old);
  const long NameMax = OpenTargetFolder();
  // The file examined is held from here on: its attributes are read from
  // this descriptor, never again through its name.
  int Examined = -1;
  if (Exists) {
    FDevice = Old.st_dev;
    FInode = Old.st_ino;
    Examined = ReopenExamined(O_PATH, TFailure::fCreate);
    if (Examined < 0) {
      const int Err = errno;
      CloseFolder();
      Fail(TFailure::fCreate, Err);
    }
  }
  std::string TempBase;
  FFd = CreateTemporary(FDirFd, TemporaryPrefix(BaseOf(FTarget), NameMax), TempBase);
  if (FFd < 0) {
    const int Err = errno;
    if (Examined >= 0) ::close(Examined);
    // The folder takes no new file, but the file itself may be written: it
    // is rewritten in place.
    if (Exists && (Err == EACCES || Err == EPERM) && StartInPlace({}, TFailure::fCreate)) return;
    CloseFolder();
    Fail(TFailure::fCreate, Err);
  }
  FTempName = FolderOf(FTarget) + "/" + TempBase;
  if (Exists) {
    TakeOverAttributes(Examined, FTarget, Old, FFd);
    ::close(Examined);
  } else {
    // A new file is created 0600; a new document is an ordinary user file.
    ::fchmod(FFd, 0666 & ~CurrentUmask());
  }
}

bool TFileStream::ExamineTarget(struct stat& Old) {
  FTarget = ReplacedFile(FNative);
  const bool Exists = ::stat(FTarget.c_str(), &Old) == 0;
  // Links that go round in a circle name no file: renaming onto the last
  // name reached would put a plain file in place of a link.
  if (!Exists && errno != ENOENT) Fail(TFailure::fCreate, errno);
  // Only a regular file is replaced. A FIFO, a socket or a device node that
  // a document's name leads to is the system's, not a document: renaming
  // over it would put a plain file in its place.
  if (Exists && !S_ISREG(Old.st_mode))
    Fail(TFailure::fCreate, S_ISDIR(Old.st_mode) ? EISDIR : ENotRegular);
  // A file the user may not write is not replaced behind its back.
  if (Exists && ::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0)
    Fail(TFailure::fCreate, errno);
  return Exists;
}

long TFileStream::OpenTargetFolder() {
  // Search and write permission are what a save needs of the folder: a
  // path descriptor asks no right to list it (a folder of mode 0333 saves)
  // and serves every call made through it but a sync (SyncFolder).
  FDirFd = ::open(FolderOf(FTarget).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (FDirFd < 0) Fail(TFailure::fCreate, errno);
  long NameMax = ::fpathconf(FDirFd, _PC_NAME_MAX);
  if (NameMax <= 0) NameMax = NAME_MAX;
  if (BaseOf(FTarget).size() > static_cast<size_t>(NameMax)) {
    CloseFolder();
    Fail(TFailure::fCreate, ENAMETOOLONG);
  }
  return NameMax;
}

int TFileStream::ReopenExamined(int Flags, TFailure What) {
  // By its name in the folder held since, and without following a link: the
  // name's own links were followed when it was examined, so a link there now
  // was laid meanwhile. And the file reached must be the one examined, or
  // whoever may write the folder could put another file of the user's in
  // its place, to be written into or to lend the new file its attributes.
  if (BeforeReopen) BeforeReopen(FTarget);
  const int Fd = ::openat(FDirFd, BaseOf(FTarget).c_str(),
                          Flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int Err = Fd < 0 ? errno : 0;
  struct stat St;
  // A link laid at a name just freed may take the file's inode number: so
  // the kind counts too.
  if (Fd >= 0 && ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_dev == FDevice &&
      St.st_ino == FInode)
    return Fd;
  if (Fd >= 0) {
    ::close(Fd);
    Err = EReplaced;
  }
  if (Err == ELOOP || Err == ENOENT) Err = EReplaced;
  if (Err == EReplaced) {
    Discard();
    Fail(What, EReplaced);
  }
  errno = Err;
  return -1;
}

bool TFileStream::StartInPlace(std::string Content, TFailure What) {
  // A rewrite in place cannot be atomic, since the new content has no name
  // of its own to be renamed from; so it is gathered in memory and written
  // only when it is complete (CommitInPlace). Not truncated, and readable
  // too: the old content is read back first, so that a failed write can put
  // it back.
  int Fd = ReopenExamined(O_RDWR, What);
  CloseFolder();
  if (Fd >= 0 && ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(Fd);
    Fd = -1;
  }
  if (Fd < 0) return false;
  FFd = Fd;
  FPending = std::make_unique<TMemoryStream>(std::move(Content));
  FPending->Seek(0, TSeekOrigin::soEnd);
  return true;
}

void TFileStream::CloseFolder() {
  if (FDirFd >= 0) ::close(FDirFd);
  FDirFd = -1;
}

TFileStream::~TFileStream() {
  if (FMode == TFileMode::fmCreate)
    Discard();
  else if (FFd >= 0)
    ::close(FFd);
}

void TFileStream::Fail(TFailure What, int Err, bool Damaged) const {
  static const char* const Verbs[] = {"create", "open", "read", "write"};
  const std::string Reason = Err == ENotRegular ? "Not a regular file"
                             : Err == EReplaced ? "It was moved or replaced during the save"
                                                : std::strerror(Err ? Err : EIO);
  const std::string Text = std::string("Cannot ") + Verbs[static_cast<int>(What)] + " file \"" +
                           FNative + "\". " + Reason + (Damaged ? ". The file may be damaged" : "");
  switch (What) {
  case TFailure::fCreate:
    throw EFCreateError(Text);
  case TFailure::fOpen:
    throw EFOpenError(Text);
  case TFailure::fRead:
    throw EReadError(Text);
  default:
    throw EWriteError(Text);
  }
}

void TFileStream::ReadFailed() {
  if (FError == 0) throw EReadError("Cannot read file \"" + FNative + "\". It ends early");
  Fail(TFailure::fRead, FError);
}

void TFileStream::WriteFailed() {
  Fail(TFailure::fWrite, FError);
}

namespace {

// Repeats Move (a read or a write of what is left after Done bytes) until
// Count bytes moved, the file ended or a call failed; the bytes moved. Error
// is the errno of a failed call, else 0.
template <class TMove> int64_t MoveAll(int64_t Count, int& Error, TMove Move) {
  int64_t Done = 0;
  Error = 0;
  while (Done < Count) {
    const ssize_t N = Move(Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Error = errno;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

// Faults in the whole pages of Bytes bytes at P in one call, as a write
// would. Memory fresh from the allocator (a loaded sample, say) would
// otherwise be faulted in a page at a time by the read that fills it, which
// costs a large load more than the copy. A kernel without the call leaves
// the read to fault them.
void PrefaultForWrite(char* P, int64_t Bytes) {
  const auto Page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t From = (reinterpret_cast<uintptr_t>(P) + Page - 1) & ~(Page - 1);
  const uintptr_t To =
      (reinterpret_cast<uintptr_t>(P) + static_cast<uintptr_t>(Bytes)) & ~(Page - 1);
  if (To > From) ::madvise(reinterpret_cast<void*>(From), To - From, MADV_POPULATE_WRITE);
}

} // namespace

int64_t TFileStream::ReadRaw(char* Buffer, int64_t Count) {
  const int64_t Done = MoveAll(Count, FError, [&](int64_t At) {
    return ::read(FFd, Buffer + At, static_cast<size_t>(Count - At));
  });
  FFilePos += Done;
  return Done;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (FPending) return FPending->Read(Buffer, Count);
  if (Count <= 0 || FFd < 0) return 0;
  char* P = static_cast<char*>(Buffer);
  if (!FBuffer) return ReadRaw(P, Count);
  // Loaders read field by field: small reads come from the buffer, large
  // ones (sample data) go straight from the file into the caller's memory.
  int64_t Done = 0;
  FError = 0;
  while (Done < Count) {
    if (FBufPos < FBufLen) {
      const int64_t N = std::min(Count - Done, FBufLen - FBufPos);
      std::memcpy(P + Done, FBuffer.get() + FBufPos, static_cast<size_t>(N));
      FBufPos += N;
      Done += N;
    } else if (Count - Done >= ReadBufferSize) {
      PrefaultForWrite(P + Done, Count - Done);
      Done += ReadRaw(P + Done, Count - Done);
      break;
    } else {
      FBufPos = 0;
      FBufLen = ReadRaw(FBuffer.get(), ReadBufferSize);
      if (FBufLen <= 0) {
        FBufLen = 0;
        break;
      }
    }
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (FPending) return FPending->Write(Buffer, Count);
  if (Count <= 0 || FFd < 0) return 0;
  if (FMode == TFileMode::fmOpenRead) {
    FError = EBADF;
    return 0;
  }
  const char* P = static_cast<const char*>(Buffer);
  return MoveAll(Count, FError,
                 [&](int64_t At) { return ::write(FFd, P + At, static_cast<size_t>(Count - At)); });
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FPending) return FPending->Seek(Offset, Origin);
  if (FFd < 0) return 0;
  if (FBuffer) {
    // The position the reader sees lies behind the file's own by what the
    // buffer still holds; a seek within the buffer moves only in it.
    const int64_t Logical = FFilePos - (FBufLen - FBufPos);
    const int64_t Target = Origin == TSeekOrigin::soBeginning ? Offset
                           : Origin == TSeekOrigin::soCurrent ? Logical + Offset
                                                              : FSize + Offset;
    if (Target >= FFilePos - FBufLen && Target <= FFilePos) {
      FBufPos = Target - (FFilePos - FBufLen);
      return Target;
    }
    const off_t R = ::lseek(FFd, static_cast<off_t>(Target), SEEK_SET);
    if (R < 0) return Logical;
    FFilePos = static_cast<int64_t>(R);
    FBufPos = FBufLen = 0;
    return FFilePos;
  }
  int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
               : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t R = ::lseek(FFd, static_cast<off_t>(Offset), Whence);
  return R < 0 ? Position() : static_cast<int64_t>(R);
}

int64_t TFileStream::Size() {
  if (FPending) return FPending->Size();
  if (FSize >= 0) return FSize;
  struct stat St;
  if (FFd < 0 || ::fstat(FFd, &St) != 0) return 0;
  return static_cast<int64_t>(St.st_size);
}

namespace {

// 0 when the first Size bytes of Data went to Fd from offset 0, else the
// reason; Done counts the bytes that did.
int WriteAllAt(int Fd, const char* Data, size_t Size, size_t& Done) {
  for (Done = 0; Done < Size;) {
    const ssize_t N = ::pwrite(Fd, Data + Done, Size - Done, static_cast<off_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return N < 0 ? errno : EIO;
    Done += static_cast<size_t>(N);
  }
  return 0;
}

// 0 when Data holds the whole of what Fd holds, else the reason.
int ReadAllAt(int Fd, std::string& Data) {
  struct stat St;
  if (::fstat(Fd, &St) != 0) return errno;
  Data.resize(static_cast<size_t>(St.st_size));
  for (size_t Got = 0; Got < Data.size();) {
    const ssize_t N = ::pread(Fd, Data.data() + Got, Data.size() - Got, static_cast<off_t>(Got));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return N < 0 ? errno : EIO;
    Got += static_cast<size_t>(N);
  }
  return 0;
}

// After a failed rewrite: puts back the first Changed bytes of Old, the
// ones the rewrite overwrote, and Old's length. Only those: the rest is as
// it was, and putting it back too could meet the very limit that stopped
// the rewrite. True when the file holds Old again, also where the put-back
// failed but had nothing left to mend.
bool PutBack(int Fd, const std::string& Old, size_t Changed) {
  size_t Done;
  if (WriteAllAt(Fd, Old.data(), Changed, Done) == 0 &&
      ::ftruncate(Fd, static_cast<off_t>(Old.size())) == 0 && ::fsync(Fd) == 0)
    return true;
  std::string Now;
  return ReadAllAt(Fd, Now) == 0 && Now == Old;
}

// How a rewrite in place ended.
struct TRewriteResult {
  int Error = 0;        // 0 when the file holds the new content, else the reason
  bool Damaged = false; // a failed rewrite left the file other than it was
};

// Rewrites the file Fd in place with Data.
TRewriteResult RewriteInPlace(int Fd, const std::string& Data) {
  // The old content stays in memory until the new one is complete and on
  // the disk: a write that fails part way (a file-size limit, an I/O error,
  // a full disk where nothing could be reserved) has already overwritten
  // the start of the file, and only these bytes can put it back.
  std::string Old;
  int Err = ReadAllAt(Fd, Old);
  // Space first: a disk too full for the new content fails here, before the
  // old content is touched, so that not even a crash during the put-back
  // can find the file half written. Where the file system cannot reserve,
  // the write goes ahead and the put-back covers a full disk.
  if (Err == 0 && !Data.empty() &&
      ::fallocate(Fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Data.size())) != 0)
    Err = errno;
  if (Err == EOPNOTSUPP || Err == ENOSYS) Err = 0;
  if (Err != 0) return {Err, false};
  size_t Written = 0;
  bool Resized = false;
  Err = WriteAllAt(Fd, Data.data(), Data.size(), Written);
  if (Err == 0) {
    Resized = ::ftruncate(Fd, static_cast<off_t>(Data.size())) == 0;
    if (!Resized) Err = errno;
  }
  if (Err == 0 && ::fsync(Fd) != 0) Err = errno;
  if (Err == 0) return {};
  // Once the length changed, every old byte may be gone.
  return {Err, !PutBack(Fd, Old, Resized ? Old.size() : std::min(Written, Old.size()))};
}

} // namespace

void TFileStream::CommitInPlace() {
  TRewriteResult R = RewriteInPlace(FFd, FPending->Bytes());
  if (::close(FFd) != 0 && R.Error == 0) R.Error = errno;
  FFd = -1;
  FPending.reset();
  if (R.Error != 0) Fail(TFailure::fWrite, R.Error, R.Damaged);
}

void TFileStream::Commit() {
  if (FFd < 0) return;
  if (FMode != TFileMode::fmCreate) {
    ::close(FFd);
    FFd = -1;
    return;
  }
  if (FPending) {
    CommitInPlace();
    return;
  }
  // A second descriptor of the new file outlives its close, which is where a
  // file system may report a late write error: through it a refused rename
  // reads back what was written, and a folder that cannot be synced has its
  // file system synced instead.
  const int Written = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  int Err = ::fsync(FFd) == 0 ? 0 : errno;
  if (::close(FFd) != 0 && Err == 0) Err = errno;
  FFd = -1;
  const std::string TempBase = BaseOf(FTempName);
  if (Err == 0 && ::renameat(FDirFd, TempBase.c_str(), FDirFd, BaseOf(FTarget).c_str()) != 0)
    Err = errno;
  // A folder may take new files but refuse to have this one replaced: in a
  // sticky folder, as the system's temporary folder is, only the file's
  // owner may. Writing the file is another right: where the user has it,
  // the file is rewritten in place with what the new file holds.
  std::string Content;
  const bool Refused =
      (Err == EPERM || Err == EACCES) && Written >= 0 && ReadAllAt(Written, Content) == 0;
  if (Err != 0)
    ::unlinkat(FDirFd, TempBase.c_str(), 0);
  else
    SyncFolder(FDirFd, Written); // the new name itself survives a crash
  FTempName.clear();
  if (Written >= 0) ::close(Written);
  if (Refused && StartInPlace(std::move(Content), TFailure::fWrite)) {
    CommitInPlace();
    return;
  }
  CloseFolder();
  if (Err != 0) Fail(TFailure::fWrite, Err);
}

void TFileStream::Discard() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FPending.reset();
  if (FMode == TFileMode::fmCreate && FDirFd >= 0 && !FTempName.empty())
    ::unlinkat(FDirFd, BaseOf(FTempName).c_str(), 0);
  FTempName.clear();
  CloseFolder();
}

} // namespace tonaria
