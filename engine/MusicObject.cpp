#include "engine/MusicObject.h"

#include "engine/Arith.h"
#include "engine/Instrument.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "routines/StringRoutines.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace tonaria {

const std::string FileHeaderPrefix = "Zephyrandole ";
TMessageHook MessageHook = nullptr;

int64_t PhysicalMemoryBytes() {
  const long Pages = ::sysconf(_SC_PHYS_PAGES), PageSize = ::sysconf(_SC_PAGESIZE);
  if (Pages <= 0 || PageSize <= 0) return INT64_MAX;
  return static_cast<int64_t>(Pages) * PageSize;
}

void ShowEngineMessage(const std::string& Text) {
  if (MessageHook)
    MessageHook(Text);
  else
    std::cerr << Text << '\n';
}

void ReadStreamStr(std::string& S, TStream& Stream) {
  int32_t N = Stream.ReadInt32();
  if (N <= 0) {
    S.clear();
    return;
  }
  if (N > Stream.Remaining())
    throw EFormatError("a text of " + std::to_string(N) + " bytes is longer than the " +
                       std::to_string(Stream.Remaining()) + " bytes left");
  S = Stream.ReadBytes(N);
}

std::string ReadStreamString(TStream& Stream) {
  std::string S;
  ReadStreamStr(S, Stream);
  return S;
}

void WriteStreamString(const std::string& S, TStream& Stream) {
  Stream.WriteInt32(static_cast<int32_t>(S.size()));
  Stream.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

int32_t FramesToBytes(int32_t Frames) {
  return Mul32(Frames, 4);
}

int32_t ChunkBytes(const TWaveChunk& Chunk, int32_t Extra) {
  return Mul32(Add32(Chunk.Frames, Extra), 4);
}

void SplitStoredName(const std::string& S, std::string& Name, std::string& Comment) {
  size_t Cr = S.find('\r');
  if (Cr == std::string::npos) {
    Name = Trim(S);
    Comment.clear();
  } else {
    Name = Trim(S.substr(0, Cr));
    Comment = Trim(S.substr(Cr + 1));
  }
}

TObjectHeader ReadObjectHeader(TStream& Stream) {
  TObjectHeader H;
  std::string S = ReadStreamString(Stream);
  SplitStoredName(S, H.Name, H.Comment);
  H.Group = Stream.ReadUInt16();
  H.Version = Stream.ReadUInt16();
  return H;
}

TMusicObject::TMusicObject(TMusic* AOwner, int32_t AGroup)
    : Owner(AOwner), Group(static_cast<uint16_t>(AGroup)) {}

void TMusicObject::ApplyHeader(const TObjectHeader& H) {
  Name = H.Name;
  Comment = H.Comment;
  Group = H.Group;
  Version = H.Version;
}

void TMusicObject::ApplyMergeHeader(const TObjectHeader& H) {
  Group = H.Group;
  Version = H.Version;
}

void TMusicObject::SaveToStream(TStream& Stream) {
  WriteStreamString(Name + '\r' + Comment, Stream);
  Stream.WriteUInt16(Group);
  Stream.WriteUInt16(Version);
}

void TMusicObject::LoadFromStream(TStream& Stream) {
  ApplyHeader(ReadObjectHeader(Stream));
}

void TMusicObject::MergeFromStream(TStream& Stream) {
  ApplyMergeHeader(ReadObjectHeader(Stream));
}

void WriteFileHeader(const std::string& ATypeName, TStream& Stream) {
  char Header[FileHeaderSize] = {};
  std::string Text = FileHeaderPrefix + ATypeName;
  std::memcpy(Header, Text.data(), std::min<size_t>(Text.size(), FileHeaderSize - 1));
  Stream.WriteBuffer(Header, FileHeaderSize);
}

int64_t TMeasureStream::Write(const void*, int64_t Count) {
  if (Count <= 0) return 0;
  FPos += Count;
  FSize = std::max(FSize, FPos);
  return Count;
}

int64_t TMeasureStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? FPos
                                                          : FSize;
  FPos = std::max<int64_t>(0, Base + Offset);
  return FPos;
}

void WriteDocument(TMusicObject& Item, TMemoryStream& M, const TProgress& Progress) {
  TMeasureStream Measure;
  Item.SaveToStream(Measure);
  M.Reserve(M.Size() + FileHeaderSize + Measure.Size());
  M.SetProgress(Progress, FileHeaderSize + Measure.Size());
  // M tells nobody once this returns, also when the save fails.
  struct TQuiet {
    TMemoryStream& M;
    ~TQuiet() { M.SetProgress({}, 0); }
  } Quiet{M};
  WriteFileHeader(Item.TypeName(), M);
  Item.SaveToStream(M);
}

void TMusicObject::SaveToFile(const std::string& FileName) {
  TMemoryStream M;
  WriteDocument(*this, M);
  M.SaveToFile(FileName);
}

std::unique_ptr<TFileStream> OpenDocumentFile(const std::string& FileName,
                                              const std::string& TypeName) {
  auto F = std::make_unique<TFileStream>(FileName, TFileMode::fmOpenRead);
  char Header[FileHeaderSize] = {};
  const int64_t Got = F->Read(Header, FileHeaderSize);
  const std::string Stored(Header, strnlen(Header, static_cast<size_t>(std::max<int64_t>(Got, 0))));
  // A file too short for the header field is not a document of this type.
  if (Got < FileHeaderSize || Stored != FileHeaderPrefix + TypeName) {
    F.reset(); // closed before the message waits for the user
    ShowEngineMessage("Wrong file format for " + TypeName + "!");
    return nullptr;
  }
  return F;
}

std::string DamagedFileMessage(const std::string& FileName, const std::string& Reason) {
  return "The file " + DeviceToNative(FileName) + " is damaged (" + Reason +
         "); nothing was loaded.";
}

bool NoFileNamed(const std::string& FileName) {
  return !FileExists(FileName) && !DirectoryExists(FileName);
}

namespace {

// Every byte of a body is kept in memory once it is loaded: texts, samples
// and event records as they were stored (a stored event of 24 bytes takes 32),
// reserved bytes to be written back. So a body larger than this machine's
// memory is no document this program could load, whatever it claims.
std::string TooLarge(TStream& Body, const std::string& FileName) {
  if (Body.Remaining() > PhysicalMemoryBytes())
    return DamagedFileMessage(FileName, LargerThanMemoryReason);
  return "";
}

} // namespace

const char LargerThanMemoryReason[] = "it is larger than this computer's memory";
const char OutOfMemoryReason[] = "it needs more memory than there is";

std::string LoadDocumentBody(TMusicObject& Item, TStream& Body, const std::string& FileName) {
  try {
    // Every stored count is checked against the bytes left before room is
    // made for it, so what a body asks for is bounded by the file's size.
    if (std::string Message = TooLarge(Body, FileName); !Message.empty()) return Message;
    Item.LoadFromStream(Body);
  } catch (const EFormatError& E) {
    return DamagedFileMessage(FileName, E.what());
  } catch (const EReadError&) {
    return "The file " + DeviceToNative(FileName) + " ends early; nothing was loaded.";
  } catch (const std::bad_alloc&) {
    return DamagedFileMessage(FileName, OutOfMemoryReason);
  } catch (const std::length_error&) {
    return DamagedFileMessage(FileName, OutOfMemoryReason);
  }
  return "";
}

std::string TMusicObject::LoadFromFile(const std::string& FileName, TLoadResult* Result,
                                       const TProgress& Progress) {
  auto Give = [Result](TLoadResult R) {
    if (Result) *Result = R;
  };
  Give(TLoadResult::Missing);
  // A folder or any other thing of that name is not missing: the open names
  // it and says why it cannot be read.
  if (NoFileNamed(FileName)) return "";
  Give(TLoadResult::Refused);
  // The header is read and checked before the body, which the loaders read
  // straight from the file; the file is closed before any message is shown.
  std::string Message;
  {
    std::unique_ptr<TFileStream> F = OpenDocumentFile(FileName, TypeName());
    if (!F) return Name;
    F->SetProgress(Progress, F->Size(), FileHeaderSize);
    Message = LoadDocumentBody(*this, *F, FileName);
  }
  if (!Message.empty()) {
    ShowEngineMessage(Message);
    return Name;
  }
  Give(TLoadResult::Loaded);
  return Name;
}

} // namespace tonaria
