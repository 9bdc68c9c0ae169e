#include "platform/IniFiles.h"

#include "platform/DevicePath.h"
#include "platform/Streams.h"

// Texts are byte strings: no wide-character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace tonaria {

namespace {

// The settings file is read whole and parsed into a tree before any key is
// looked up. The program writes a few dozen short keys, well under a
// kilobyte; 1 MiB leaves room for anything a user adds by hand, while a file
// beyond it is none that the program wrote, and would cost memory and
// start-up time for nothing. Such a file reads as absent, as an unreadable
// one does.
constexpr int64_t MaxSettingsFileSize = int64_t{1} << 20;

// Says once in the process's life which settings file is left alone and why.
void TellLeftAlone(const std::string& Why) {
  static std::mutex Lock;
  static std::set<std::string> Told;
  const std::lock_guard L(Lock);
  if (!Told.insert(Why).second) return;
  std::fprintf(stderr,
               "%s. The settings file is left as it is: this run uses the defaults and "
               "keeps its changes in memory\n",
               Why.c_str());
}

} // namespace

struct TIniFile::TImpl {
  CSimpleIniA Ini{false, false, false};
  // The file exists but was not read: writing the few keys the program
  // knows over it would lose everything else the user keeps there.
  bool LeftAlone = false;
};

TIniFile::TIniFile(const std::string& FileName)
    : FFileName(FileName), FImpl(std::make_unique<TImpl>()) {
  std::string Bytes;
  try {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    if (F.Size() > MaxSettingsFileSize) {
      FImpl->LeftAlone = true;
      TellLeftAlone("Cannot read file \"" + DeviceToNative(FileName) +
                    "\". It is larger than 1 MiB");
      return;
    }
    Bytes = F.ReadBytes(F.Size());
  } catch (const EStreamError& E) {
    // Missing: all defaults, and the first write creates it. Anything else
    // (not readable, not a regular file, a link loop) is there but unread.
    struct stat St;
    if (::stat(DeviceToNative(FileName).c_str(), &St) == 0 ||
        (errno != ENOENT && errno != ENOTDIR)) {
      FImpl->LeftAlone = true;
      TellLeftAlone(E.what());
    }
    return;
  }
  FImpl->Ini.LoadData(Bytes);
}

TIniFile::~TIniFile() = default;

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  const char* V = FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
  if (!V) return Default;
  // The whole text as decimal, or as hex after "0x" or "$", as the settings
  // file has always been written.
  std::string S = V;
  size_t B = S.find_first_not_of(" \t"), E = S.find_last_not_of(" \t");
  if (B == std::string::npos) return Default;
  S = S.substr(B, E - B + 1);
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
  const char* V = FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
  return V ? std::string(V) : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  FImpl->Ini.SetValue(Section.c_str(), Key.c_str(), Value.c_str());
  Flush();
}

void TIniFile::Flush() {
  if (FImpl->LeftAlone) return;
  std::string Data;
  if (FImpl->Ini.Save(Data) < 0) return;
  TMemoryStream(Data).SaveToFile(FFileName);
}

} // namespace tonaria
