#pragma once
// The settings file. A key that is missing, or whose value is not a number,
// reads as the default, and so does every key of a file that cannot be read,
// is not a regular file or is larger than 1 MiB. Every write reaches the
// file at once, or raises the file stream's error (EFCreateError,
// EWriteError), which names the file.
#include <memory>
#include <string>

namespace tonaria {

class TIniFile {
public:
  explicit TIniFile(const std::string& FileName); // device path
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
  void WriteInteger(const std::string& Section, const std::string& Key, int Value);
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  const std::string& FileName() const { return FFileName; }

private:
  void Flush();
  std::string FFileName;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace tonaria
