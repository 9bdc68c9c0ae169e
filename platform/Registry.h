#pragma once
// A small registry: keys under two roots holding named 32-bit numbers and
// texts. The program keeps only display-orientation values there; on the
// desktop the store starts empty unless a file backs it.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tonaria {

class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TRootKey { CurrentUser, LocalMachine };

// Access rights of an opened key.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// One view on the store, as the program opens it. User-interface thread only.
class TRegistry {
public:
  explicit TRegistry(std::uint32_t Access = KEY_ALL_ACCESS) : FAccess(Access) {}
  TRootKey RootKey = TRootKey::CurrentUser;

  // False when the key does not exist and CanCreate is false.
  bool OpenKey(const std::string& Key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string& Key);
  void CloseKey();
  bool ValueExists(const std::string& Name) const;
  // Raises ERegistryException when the value is missing or not a number.
  std::int32_t ReadInteger(const std::string& Name) const;
  // Raise ERegistryException without an open key or with a read-only one.
  void WriteInteger(const std::string& Name, std::int32_t Value);
  void WriteString(const std::string& Name, const std::string& Value);

private:
  std::uint32_t FAccess;
  std::string FKey; // "<root>\<key>" folded; empty while closed
  bool FReadOnly = false;
};

// The store behind every TRegistry. User-interface thread only.
void RegistryClear();
// Backs the store by a file: loads it (lines that do not parse are skipped)
// and rewrites it after every change. An empty name detaches the file.
void RegistrySetFileName(const std::string& FileName);

} // namespace tonaria
