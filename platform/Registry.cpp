/*
 * Holds a registry in one store that every TRegistry shares: folded full key path, then folded
 * value name, then a 32-bit number or a text. A view opens a key, which sets FKey, then reads or
 * writes values under it. Each change to the store calls Save, which rewrites the whole backing
 * file when one is named. RegistrySetFileName empties the store and loads the file; a view already
 * open keeps its key name and sees whatever the new store holds under it.
 */
#include "platform/Registry.h"

#include "platform/Files.h"
#include "platform/Streams.h"

#include <map>
#include <sstream>
#include <variant>

namespace tonaria {

namespace {

using TValue = std::variant<std::int32_t, std::string>;

// Key and value names compare without regard to ASCII case, as the handheld's did.
std::string Fold(const std::string& S) {
  std::string R = S;
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return R;
}

struct TStore {
  std::map<std::string, std::map<std::string, TValue>> Keys;
  std::string FileName;
};

// A function-local static, so the store is built on first use and shared by every caller.
TStore& Store() {
  static TStore S;
  return S;
}

std::string RootName(TRootKey Root) {
  return Root == TRootKey::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Backslashes at either end are dropped before the root is put in front and the whole is folded:
// "\Software\App\" under CurrentUser becomes "hkey_current_user\software\app".
std::string FullKey(TRootKey Root, const std::string& Key) {
  std::string K = Key;
  while (!K.empty() && K.front() == '\\')
    K.erase(K.begin());
  while (!K.empty() && K.back() == '\\')
    K.pop_back();
  return Fold(RootName(Root) + "\\" + K);
}

// File form, one value a line: key TAB name TAB "dword" or "sz" TAB value.
// Texts may not hold tabs or line ends; such values are not written.
void Save() {
  TStore& S = Store();
  if (S.FileName.empty()) return;
  // The whole store is rewritten each time; a key with no values writes no line, so it is not
  // there after the file is loaded again.
  std::string Out;
  for (const auto& [Key, Values] : S.Keys)
    for (const auto& [Name, Value] : Values) {
      if (const auto* N = std::get_if<std::int32_t>(&Value)) {
        Out += Key + "\t" + Name + "\tdword\t" + std::to_string(*N) + "\n";
      } else {
        const std::string& T = std::get<std::string>(Value);
        if (T.find_first_of("\t\r\n") != std::string::npos) continue;
        Out += Key + "\t" + Name + "\tsz\t" + T + "\n";
      }
    }
  try {
    TFileStream F(S.FileName, TFileMode::fmCreate);
    F.WriteBuffer(Out.data(), static_cast<std::int64_t>(Out.size()));
    F.Commit();
  } catch (const std::exception&) {
    // The store in memory stays as it is; the file keeps its former content.
  }
}

void Load() {
  TStore& S = Store();
  if (S.FileName.empty() || !FileExists(S.FileName)) return;
  std::string Text;
  try {
    TFileStream F(S.FileName, TFileMode::fmOpenRead);
    // A registry of a few values; anything larger is not ours to load.
    if (F.Size() > (1 << 20)) return;
    Text.resize(static_cast<std::size_t>(F.Size()));
    if (!Text.empty()) F.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  } catch (const std::exception&) {
    return;
  }
  // Each line splits at its first three tabs, and the fourth field is the rest of the line, tabs
  // included. Lines with fewer than three tabs, an empty key or name, or a type other than "dword"
  // or "sz" are skipped.
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    std::string Field[4];
    std::size_t Pos = 0;
    int N = 0;
    for (; N < 3; ++N) {
      std::size_t Tab = Line.find('\t', Pos);
      if (Tab == std::string::npos) break;
      Field[N] = Line.substr(Pos, Tab - Pos);
      Pos = Tab + 1;
    }
    if (N != 3 || Field[0].empty() || Field[1].empty()) continue;
    Field[3] = Line.substr(Pos);
    if (Field[2] == "dword") {
      try {
        std::size_t Used = 0;
        // A dword must take up its whole field and fit 32 bits: "12x" and "3000000000" are
        // skipped, and stoll's throw on empty or non-numeric text skips the line too.
        long long V = std::stoll(Field[3], &Used);
        if (Used != Field[3].size() || V < INT32_MIN || V > INT32_MAX) continue;
        // Names are folded on load, so lookups match whatever case the file uses; a later line
        // with the same key and name overwrites an earlier one.
        S.Keys[Fold(Field[0])][Fold(Field[1])] = static_cast<std::int32_t>(V);
      } catch (const std::exception&) {
        continue;
      }
    } else if (Field[2] == "sz") {
      S.Keys[Fold(Field[0])][Fold(Field[1])] = Field[3];
    }
  }
}

} // namespace

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  // Closed first, so a failed open leaves this view with no key, not the one it had before.
  CloseKey();
  std::string K = FullKey(RootKey, Key);
  auto& Keys = Store().Keys;
  if (Keys.find(K) == Keys.end()) {
    if (!CanCreate) return false;
    // Creates the key with no values and writes the file at once.
    Keys[K];
    Save();
  }
  FKey = K;
  // Only an access of exactly KEY_READ makes this view read-only; OpenKeyReadOnly sets it whatever
  // the access.
  FReadOnly = FAccess == KEY_READ;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  CloseKey();
  std::string K = FullKey(RootKey, Key);
  if (Store().Keys.count(K) == 0) return false;
  FKey = K;
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FKey.clear();
  FReadOnly = false;
}

bool TRegistry::ValueExists(const std::string& Name) const {
  if (FKey.empty()) return false;
  auto It = Store().Keys.find(FKey);
  return It != Store().Keys.end() && It->second.count(Fold(Name)) != 0;
}

std::int32_t TRegistry::ReadInteger(const std::string& Name) const {
  if (!FKey.empty()) {
    auto It = Store().Keys.find(FKey);
    if (It != Store().Keys.end()) {
      auto V = It->second.find(Fold(Name));
      if (V != It->second.end()) {
        if (const auto* N = std::get_if<std::int32_t>(&V->second)) return *N;
        // A text stored under the name raises a type error, not a not-found error.
        throw ERegistryException("Invalid data type for '" + Name + "'");
      }
    }
  }
  throw ERegistryException("Value '" + Name + "' not found");
}

void TRegistry::WriteInteger(const std::string& Name, std::int32_t Value) {
  if (FKey.empty() || FReadOnly) throw ERegistryException("Failed to set data for '" + Name + "'");
  // operator[] puts the key back into the store if it was removed since the open, for example by
  // RegistryClear.
  Store().Keys[FKey][Fold(Name)] = Value;
  Save();
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  if (FKey.empty() || FReadOnly) throw ERegistryException("Failed to set data for '" + Name + "'");
  Store().Keys[FKey][Fold(Name)] = Value;
  Save();
}

void RegistryClear() {
  Store().Keys.clear();
  // With a file attached, this rewrites the file empty.
  Save();
}

void RegistrySetFileName(const std::string& FileName) {
  Store().FileName = FileName;
  // Cleared before the load, so the former file's values do not mix with the new ones; with an
  // empty name Load returns at once and the store stays empty.
  Store().Keys.clear();
  Load();
}

} // namespace tonaria
