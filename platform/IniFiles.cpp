#include "platform/IniFiles.h"

#include "platform/DevicePath.h"
#include "platform/Streams.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace tonaria {

namespace {

// The settings file is read whole and parsed before any key is looked up.
// The program writes a few dozen short keys, well under a kilobyte; 1 MiB
// leaves room for anything a user adds by hand, while a file beyond it is
// none that the program wrote, and would cost memory and start-up time for
// nothing. Such a file reads as absent, as an unreadable one does.
constexpr int64_t MaxSettingsFileSize = int64_t{1} << 20;

// The byte order mark that may open the file; it stays its first bytes.
const std::string ByteOrderMark = "\xEF\xBB\xBF";

// Says a thing about a settings file once in the process's life.
void TellOnce(const std::string& What) {
  static std::mutex Lock;
  static std::set<std::string> Told;
  const std::lock_guard L(Lock);
  if (Told.insert(What).second) std::fprintf(stderr, "%s\n", What.c_str());
}

// Which settings file is left alone and why.
void TellLeftAlone(const std::string& Why) {
  TellOnce(Why + ". The settings file is left as it is: this run uses the defaults and keeps "
                 "its changes in memory");
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

// Section and key names match without regard to the case of ASCII letters,
// as they always have.
bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X + 32);
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// Whether Bytes is well-formed UTF-8 throughout.
bool IsUtf8(const std::string& Bytes) {
  for (size_t I = 0; I < Bytes.size();) {
    const size_t Length = DecodeUtf8(Bytes, I).Length;
    if (Length == 0) return false;
    I += Length;
  }
  return true;
}

} // namespace

// The file as its lines, each kept as it stood, so that a write changes the
// value of one key line, or adds one, and nothing else: the user's other
// sections, keys, comments, blank lines, spacing and line ends stay byte for
// byte. The same reading serves the lookups, so that a key the program reads
// is the one it writes.
struct TIniFile::TImpl {
  struct TLine {
    std::string Text; // without its line end
    std::string End;  // "\n", "\r\n", or "" for a last line without one
    // A note is a blank line or a comment; no file that is read holds an
    // other line, one that is none of the three.
    enum TKind { lkOther, lkNote, lkSection, lkKey } Kind = lkOther;
    std::string Name;                 // of the section or the key
    size_t ValueAt = 0, ValueEnd = 0; // the value's place in Text
  };
  std::string Bom; // the byte order mark the file opens with, or ""
  std::vector<TLine> Lines;
  // The file exists but was not read whole: writing it would lose what the
  // user keeps there.
  bool LeftAlone = false;

  // Fills Lines from Bytes; false, with the reason, when some of it is not
  // a settings file's.
  bool Parse(const std::string& Bytes, std::string& Why);
  static void Classify(TLine& L);
  static TLine MakeLine(std::string Text, const std::string& End);
  // The key line that a read of Section and Key takes (the last of that
  // name in the section, as ever), or -1.
  long Find(const std::string& Section, const std::string& Key) const;
  void Set(const std::string& Section, const std::string& Key, const std::string& Value);
  std::string Bytes() const;
  std::string LineEnd() const;
};

void TIniFile::TImpl::Classify(TLine& L) {
  const std::string& T = L.Text;
  size_t B = 0;
  while (B < T.size() && IsBlank(T[B]))
    ++B;
  size_t E = T.size();
  while (E > B && (IsBlank(T[E - 1]) || T[E - 1] == '\r'))
    --E;
  L.Kind = TLine::lkOther;
  if (B == E || T[B] == ';' || T[B] == '#') {
    L.Kind = TLine::lkNote;
    return;
  }
  if (T[B] == '[') {
    const size_t Close = T.find(']', B);
    if (Close == std::string::npos) return;
    size_t NB = B + 1, NE = Close;
    while (NB < NE && IsBlank(T[NB]))
      ++NB;
    while (NE > NB && IsBlank(T[NE - 1]))
      --NE;
    L.Kind = TLine::lkSection;
    L.Name = T.substr(NB, NE - NB);
    return;
  }
  const size_t Eq = T.find('=', B);
  if (Eq == std::string::npos || Eq == B) return;
  size_t KE = Eq;
  while (KE > B && IsBlank(T[KE - 1]))
    --KE;
  size_t VB = Eq + 1;
  while (VB < E && IsBlank(T[VB]))
    ++VB;
  L.Kind = TLine::lkKey;
  L.Name = T.substr(B, KE - B);
  L.ValueAt = VB;
  L.ValueEnd = std::max(VB, E);
}

TIniFile::TImpl::TLine TIniFile::TImpl::MakeLine(std::string Text, const std::string& End) {
  TLine L;
  L.Text = std::move(Text);
  L.End = End;
  Classify(L);
  return L;
}

bool TIniFile::TImpl::Parse(const std::string& Bytes, std::string& Why) {
  if (Bytes.find('\0') != std::string::npos) {
    Why = "It holds a NUL byte";
    return false;
  }
  if (!IsUtf8(Bytes)) {
    Why = "It is not UTF-8 text";
    return false;
  }
  // Kept apart from the first line, so that a line put above that one
  // still comes behind the mark.
  if (Bytes.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0) Bom = ByteOrderMark;
  for (size_t At = Bom.size(); At < Bytes.size();) {
    const size_t Nl = Bytes.find('\n', At);
    TLine L;
    if (Nl == std::string::npos) {
      L.Text = Bytes.substr(At);
      At = Bytes.size();
    } else {
      const bool Cr = Nl > At && Bytes[Nl - 1] == '\r';
      L.Text = Bytes.substr(At, Nl - At - (Cr ? 1 : 0));
      L.End = Cr ? "\r\n" : "\n";
      At = Nl + 1;
    }
    Classify(L);
    if (L.Kind == TLine::lkOther) {
      Why = "Its line " + std::to_string(Lines.size() + 1) +
            " is neither a section, a key, a comment nor blank";
      Lines.clear();
      return false;
    }
    Lines.push_back(std::move(L));
  }
  return true;
}

long TIniFile::TImpl::Find(const std::string& Section, const std::string& Key) const {
  long Found = -1;
  std::string In; // keys before the first section belong to the nameless one
  for (size_t I = 0; I < Lines.size(); ++I) {
    const TLine& L = Lines[I];
    if (L.Kind == TLine::lkSection)
      In = L.Name;
    else if (L.Kind == TLine::lkKey && SameName(In, Section) && SameName(L.Name, Key))
      Found = static_cast<long>(I);
  }
  return Found;
}

std::string TIniFile::TImpl::LineEnd() const {
  for (const TLine& L : Lines)
    if (!L.End.empty()) return L.End;
  return "\n";
}

void TIniFile::TImpl::Set(const std::string& Section, const std::string& Key,
                          const std::string& Value) {
  if (const long I = Find(Section, Key); I >= 0) {
    TLine& L = Lines[static_cast<size_t>(I)];
    L.Text.replace(L.ValueAt, L.ValueEnd - L.ValueAt, Value);
    L.ValueEnd = L.ValueAt + Value.size();
    return;
  }
  // A new key goes behind the last key of the section's last block, or
  // right under its heading, so that comments and blank lines before the
  // next section stay where they are; a new section goes at the end.
  const std::string End = LineEnd();
  // The nameless section is what stands before the first heading.
  bool Have = Section.empty();
  size_t At = Have ? 0 : Lines.size();
  std::string In;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const TLine& L = Lines[I];
    if (L.Kind == TLine::lkSection) {
      In = L.Name;
      if (SameName(In, Section)) Have = true, At = I + 1;
    } else if (L.Kind == TLine::lkKey && SameName(In, Section)) {
      At = I + 1;
    }
  }
  std::vector<TLine> Added;
  if (!Have) {
    if (!Lines.empty()) Added.push_back(MakeLine("", End));
    Added.push_back(MakeLine("[" + Section + "]", End));
  }
  Added.push_back(MakeLine(Key + "=" + Value, End));
  if (At > 0 && Lines[At - 1].End.empty()) Lines[At - 1].End = End;
  Lines.insert(Lines.begin() + static_cast<long>(At), Added.begin(), Added.end());
}

std::string TIniFile::TImpl::Bytes() const {
  std::string B = Bom;
  for (const TLine& L : Lines)
    B += L.Text + L.End;
  return B;
}

TIniFile::TIniFile(const std::string& FileName)
    : FFileName(FileName), FImpl(std::make_unique<TImpl>()) {
  const std::string Native = DeviceToNative(FileName);
  std::string Bytes;
  try {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    if (F.Size() > MaxSettingsFileSize) {
      FImpl->LeftAlone = true;
      TellLeftAlone("Cannot read file \"" + Native + "\". It is larger than 1 MiB");
      return;
    }
    Bytes = F.ReadBytes(F.Size());
  } catch (const EStreamError& E) {
    // Missing: all defaults, and the first write creates it. Anything else
    // (not readable, not a regular file, a link loop) is there but unread.
    struct stat St;
    if (::stat(Native.c_str(), &St) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
      FImpl->LeftAlone = true;
      TellLeftAlone(E.what());
    }
    return;
  }
  // A file read only in part counts as unread: what could not be read would
  // be lost at the first write.
  std::string Why;
  if (!FImpl->Parse(Bytes, Why)) {
    FImpl->LeftAlone = true;
    TellLeftAlone("Cannot read file \"" + Native + "\". " + Why);
  }
}

TIniFile::~TIniFile() = default;

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  const long I = FImpl->Find(Section, Key);
  if (I < 0) return Default;
  // The whole text as decimal, or as hex after "0x" or "$", as the settings
  // file has always been written.
  const TImpl::TLine& L = FImpl->Lines[static_cast<size_t>(I)];
  const std::string S = L.Text.substr(L.ValueAt, L.ValueEnd - L.ValueAt);
  if (S.empty()) return Default;
  errno = 0;
  char* End = nullptr;
  long long N;
  if (S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X'))
    N = std::strtoll(S.c_str() + 2, &End, 16);
  else if (S[0] == '$')
    N = std::strtoll(S.c_str() + 1, &End, 16);
  else
    N = std::strtoll(S.c_str(), &End, 10);
  if (errno != 0 || End == nullptr || *End != '\0' || N < INT_MIN || N > INT_MAX) return Default;
  return static_cast<int>(N);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
  WriteString(Section, Key, std::to_string(Value));
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  const long I = FImpl->Find(Section, Key);
  if (I < 0) return Default;
  const TImpl::TLine& L = FImpl->Lines[static_cast<size_t>(I)];
  return L.Text.substr(L.ValueAt, L.ValueEnd - L.ValueAt);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  FImpl->Set(Section, Key, Value);
  Flush();
}

void TIniFile::Flush() {
  if (FImpl->LeftAlone) return;
  std::string Bytes = FImpl->Bytes();
  // Written past the limit, the file would read as absent at the next start
  // and never be written again.
  if (static_cast<int64_t>(Bytes.size()) > MaxSettingsFileSize) {
    TellOnce("Cannot write file \"" + DeviceToNative(FFileName) +
             "\". It would grow larger than 1 MiB. The settings file is left as it is: this "
             "run keeps its changes in memory");
    return;
  }
  TMemoryStream(std::move(Bytes)).SaveToFile(FFileName);
}

} // namespace tonaria
