#pragma once
// Byte streams for the document files: a file stream and a memory stream with
// little-endian readers and writers. Read and Write return the bytes moved;
// ReadBuffer and WriteBuffer raise EReadError / EWriteError when fewer bytes
// moved than asked, so a reader can never run past what a stream holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tonaria {

class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Hears how far a long operation has come: Done of Total bytes (or steps).
// Called on the thread that runs the operation, at a modest rate.
using TProgress = std::function<void(int64_t Done, int64_t Total)>;

class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  // Bytes between the position and the end: what a stored count may claim.
  int64_t Remaining();

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source (all of it from its start when Count is 0).
  int64_t CopyFrom(TStream& Source, int64_t Count);
  // From now on ReadBuffer and WriteBuffer tell Progress of the bytes they
  // move, counted from Done on, against Total: each time another
  // ProgressStep bytes have moved and once when Total is reached (Done is
  // never told beyond it). A larger buffer moves in pieces of that size, so
  // the bulk of a file is heard on the way; the bytes are the same. An empty
  // Progress tells nothing.
  void SetProgress(TProgress Progress, int64_t Total, int64_t Done = 0);
  static constexpr int64_t ProgressStep = int64_t(1) << 20;

  uint8_t ReadUInt8();
  int8_t ReadInt8() { return static_cast<int8_t>(ReadUInt8()); }
  uint16_t ReadUInt16();
  int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
  uint32_t ReadUInt32();
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  uint64_t ReadUInt64();
  int64_t ReadInt64() { return static_cast<int64_t>(ReadUInt64()); }
  double ReadDouble();
  std::string ReadBytes(int64_t Count); // raises EReadError on a short read

  void WriteUInt8(uint8_t V) { WriteBuffer(&V, 1); }
  void WriteInt8(int8_t V) { WriteUInt8(static_cast<uint8_t>(V)); }
  void WriteUInt16(uint16_t V);
  void WriteInt16(int16_t V) { WriteUInt16(static_cast<uint16_t>(V)); }
  void WriteUInt32(uint32_t V);
  void WriteInt32(int32_t V) { WriteUInt32(static_cast<uint32_t>(V)); }
  void WriteUInt64(uint64_t V);
  void WriteInt64(int64_t V) { WriteUInt64(static_cast<uint64_t>(V)); }
  void WriteDouble(double V);
  void WriteBytes(const std::string& S) { WriteBuffer(S.data(), static_cast<int64_t>(S.size())); }

protected:
  // What ReadBuffer and WriteBuffer raise when fewer bytes moved than asked:
  // a file stream names its file and the system's reason.
  [[noreturn]] virtual void ReadFailed();
  [[noreturn]] virtual void WriteFailed();

private:
  void Moved(int64_t Count);
  TProgress FProgress;
  int64_t FProgressTotal = 0, FProgressDone = 0, FProgressNext = 0;
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string Bytes) : FData(std::move(Bytes)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize);
  // Room for Capacity bytes, so that writing that many moves no byte twice.
  void Reserve(int64_t Capacity);
  void Clear();
  const std::string& Bytes() const { return FData; }
  const char* Memory() const { return FData.data(); }
  // Reads the whole file; raises EFOpenError / EReadError.
  void LoadFromFile(const std::string& FileName);
  // Writes the whole stream through an atomic replace, committed; Progress
  // hears the bytes written of Size().
  void SaveToFile(const std::string& FileName, const TProgress& Progress = {});

private:
  std::string FData;
  int64_t FPos = 0;
};

enum class TFileMode {
  fmOpenRead,      // read only; see TFileStream for what others may do meanwhile
  fmOpenReadWrite, // read and write in place
  fmCreate,        // create or replace: written beside the file, renamed over it by Commit
};

// fmCreate streams write a temporary file beside the target. The target is
// replaced only by Commit(); a stream destroyed without it, whether by an
// exception or after its writer returned early, or Discard()ed, leaves the
// former file untouched and no temporary file behind. So every writer
// commits when its content is complete.
//
// The file replaced is the one the name leads to: through a symbolic link
// (absolute or relative, also one that names no file yet) it is the file the
// link points to, replaced in that file's folder, and the link stays. Only a
// regular file is replaced: a name that leads to a folder, a FIFO, a socket
// or a device node, or round a loop of links, is refused and left as it is.
// The new file takes the mode, the extended attributes of the user namespace
// and the access control list, and where the process may, the owner and
// group of the file it replaces; a file with several hard links is split
// from the others. A file the process may not write is not replaced. A
// writable file in a folder that takes no new file, or that the folder does
// not let the process replace (a sticky folder), is rewritten in place on
// Commit; a failed rewrite puts back the bytes it overwrote, and says when
// the file is left other than it was ("... The file may be damaged").
//
// Opened for reading, a file is taken at its size when it was opened. A save
// by this program leaves the content a reader opened untouched, as it puts a
// new file in place; but nothing keeps another process, or a rewrite in
// place, from changing the file meanwhile: the system's locks are only
// advisory. A reader that meets fewer bytes than that size raises EReadError.
// Every error names the file as given, in native form, and the system's
// reason: "Cannot write file "/home/ann/a.Music". No space left on device".
class TFileStream : public TStream {
public:
  // Test seam: when set, called with the native name of the file a save
  // replaces each time the file is opened again after it was examined, so
  // that a test can change the file at that moment. The program sets none.
  static inline std::function<void(const std::string& Native)> BeforeReopen;
  // Test seam: when set, called in place of the sync that makes the name of
  // a replaced file survive a crash, with what would be synced: the folder,
  // open for reading, or (Whole) the new file, whose file system is synced
  // whole where the folder cannot be read. The program sets none.
  static inline std::function<void(int Fd, bool Whole)> SyncName;

  TFileStream(const std::string& FileName, TFileMode Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // Raises EWriteError when the data cannot be made durable or put in place.
  void Commit();
  void Discard();
  const std::string& FileName() const { return FFileName; }

protected:
  [[noreturn]] void ReadFailed() override;
  [[noreturn]] void WriteFailed() override;

private:
  enum class TFailure { fCreate, fOpen, fRead, fWrite };
  void OpenForReplace();
  bool ExamineTarget(struct stat& Old); // true when the file replaced exists
  long OpenTargetFolder();              // the longest name the folder takes
  int64_t ReadRaw(char* Buffer, int64_t Count);
  int ReopenExamined(int Flags, TFailure What);
  bool StartInPlace(std::string Content, TFailure What);
  void CommitInPlace();
  void CloseFolder();
  [[noreturn]] void Fail(TFailure What, int Err, bool Damaged = false) const;
  std::string FFileName;
  std::string FNative;   // the name as given, native: what messages show
  std::string FTarget;   // native: the file replaced, links followed (fmCreate)
  std::string FTempName; // native, beside FTarget (fmCreate, unless in place)
  int FFd = -1;
  int FDirFd = -1; // FTarget's folder, a path descriptor (fmCreate)
  // What FTarget was when it was examined (fmCreate, a file that exists).
  dev_t FDevice = 0;
  ino_t FInode = 0;
  int FError = 0; // errno of the last read or write that failed
  // Reading (fmOpenRead): the size at the open, the file's own offset and a
  // buffer of what lies just before it.
  static constexpr int64_t ReadBufferSize = 65536;
  int64_t FSize = -1;
  int64_t FFilePos = 0;
  std::unique_ptr<char[]> FBuffer;
  int64_t FBufPos = 0, FBufLen = 0;
  TFileMode FMode;
  // Set when the file is rewritten in place: the content is gathered here
  // and written only once it is complete.
  std::unique_ptr<TMemoryStream> FPending;
};

} // namespace tonaria
