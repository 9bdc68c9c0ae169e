#pragma once
// Document objects: the base of the document, its instruments, music systems,
// tracks and collections, with the stream forms all of them are built from
// and the 32-byte header that begins every document file.
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tonaria {

class TMusic;
class TMusicObject;
struct TWaveChunk;

// The 13 characters that, followed by the type name, begin every document file.
extern const std::string FileHeaderPrefix;
constexpr int32_t FileHeaderSize = 32;
// Writes the header field of a document file of that type: the prefix and the
// type name, zero-padded to FileHeaderSize bytes.
void WriteFileHeader(const std::string& ATypeName, TStream& Stream);

// A stream that keeps no bytes, only the size written: what a body takes,
// measured without copying its samples.
class TMeasureStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }

private:
  int64_t FPos = 0, FSize = 0;
};

// Appends the document file of Item (the header field, then the body) to M.
// The body is measured first and M's room reserved for it, so that no byte
// is copied twice and none is laid over zeros first. A body's handler data
// (TMusic::OnSave) is not measured: the handler runs once, for M. Progress
// hears the bytes appended of those measured.
void WriteDocument(TMusicObject& Item, TMemoryStream& M, const TProgress& Progress = {});

// A stored form that cannot be what it claims (a count or length beyond the
// bytes left, a value outside what the reader can hold). Loaders raise it
// before they change anything; LoadFromFile turns it into a message.
class EFormatError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// The windows set this to show engine messages in a modal error box; without
// it the text goes to standard error. User-interface thread.
using TMessageHook = void (*)(const std::string& Text);
extern TMessageHook MessageHook;
void ShowEngineMessage(const std::string& Text);

// Stream strings: an int32 byte count, then the bytes. A count beyond the
// bytes left in the stream raises EFormatError and leaves S as it was.
void ReadStreamStr(std::string& S, TStream& Stream);
std::string ReadStreamString(TStream& Stream);
void WriteStreamString(const std::string& S, TStream& Stream);

int32_t FramesToBytes(int32_t Frames);
int32_t ChunkBytes(const TWaveChunk& Chunk, int32_t Extra);

// The object header as stored: Name + CR + Comment, Group, Version.
struct TObjectHeader {
  std::string Name, Comment;
  uint16_t Group = 0;
  uint16_t Version = 0;
};
// Reads a header without touching any object, so that a loader can read its
// whole body before it commits anything.
TObjectHeader ReadObjectHeader(TStream& Stream);
// Splits a stored name at its first CR and trims both parts.
void SplitStoredName(const std::string& S, std::string& Name, std::string& Comment);

// What the load of a document file came to.
enum class TLoadResult {
  Missing, // nothing of that name: nothing shown, nothing loaded
  Loaded,  // the body was loaded
  Refused, // a wrong header or a damaged body: the message shown, nothing loaded
};

// Every document object. C++ does not dispatch virtual calls from a base
// constructor, so each concrete class's constructor runs its own Clear.
// Loads either complete or raise (EReadError, EFormatError) with the object
// unchanged. Thread: user-interface thread. A load runs with the devices
// closed, under the document's engine lock, or into an object the audio
// thread cannot reach. A save takes no lock of its own: an object of a
// document whose devices run is saved through TMusic::WriteObjectFile, which
// holds the lock only to copy what the callback changes and writes the
// bytes with it free; SaveToStream and SaveToFile called directly need the
// devices closed or an object the callback cannot reach.
class TMusicObject {
public:
  TMusicObject(TMusic* AOwner, int32_t AGroup);
  virtual ~TMusicObject() = default;
  TMusicObject(const TMusicObject&) = delete;
  TMusicObject& operator=(const TMusicObject&) = delete;

  virtual void Clear() = 0;
  virtual std::string TypeName() const = 0;
  virtual void SaveToStream(TStream& Stream);
  virtual void LoadFromStream(TStream& Stream);
  virtual void MergeFromStream(TStream& Stream);

  // Replaces the file atomically; creation errors reach the caller.
  void SaveToFile(const std::string& FileName);
  // Loads a file of this type. A missing file (NoFileNamed) gives "" and
  // nothing else; a wrong header or a damaged body shows a message and loads
  // nothing. Returns the object's Name afterwards, and gives back in Result
  // (when given) which of the three it was. Open errors reach the caller.
  // Progress hears the bytes read of the file's size.
  std::string LoadFromFile(const std::string& FileName, TLoadResult* Result = nullptr,
                           const TProgress& Progress = {});

  void ApplyHeader(const TObjectHeader& H);
  void ApplyMergeHeader(const TObjectHeader& H);

  TMusic* Owner;
  std::string Name;
  std::string Comment;
  uint16_t Group;
  uint16_t Version = 0x0100;
};

// The two halves of LoadFromFile, for a caller that loads under a lock it
// takes itself or into an object of its own. OpenDocumentFile opens the file
// and reads and checks its header: nullptr (the message shown, the file
// closed) when it is not a document of type TypeName; the stream stands just
// behind the header otherwise. Open errors (also a name that is not a
// regular file) reach the caller. LoadDocumentBody loads Item from the rest of
// Body and gives the message a damaged body deserves, or "", for the caller to
// show; a body that would need more memory than there is counts as damaged.
std::unique_ptr<TFileStream> OpenDocumentFile(const std::string& FileName,
                                              const std::string& TypeName);
std::string LoadDocumentBody(TMusicObject& Item, TStream& Body, const std::string& FileName);
// "The file /home/ann/a.Music is damaged (Reason); nothing was loaded."
std::string DamagedFileMessage(const std::string& FileName, const std::string& Reason);
// The reasons of a file that no load could hold: one larger than memory, and
// one whose room could not be had.
extern const char LargerThanMemoryReason[];
extern const char OutOfMemoryReason[];
// True when nothing at all has that name: only then is a file missing. A
// folder, a FIFO or a device of that name is there, and its open says why it
// cannot be read.
bool NoFileNamed(const std::string& FileName);

// The bytes of memory this machine has: no document larger than that can load.
int64_t PhysicalMemoryBytes();

} // namespace tonaria
