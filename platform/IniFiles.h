#pragma once
// The settings file. A key that is missing, or whose value is not a number,
// reads as the default. Every write reaches the file at once, or raises the
// file stream's error (EFCreateError, EWriteError), which names the file.
// A write changes only the value of its key, or adds the key (or its
// section), and leaves every other byte of the file as it stood.
// A file that is there but cannot be read whole (not readable, not a
// regular file, larger than 1 MiB, holding a NUL byte, text that is not
// UTF-8, or a line that is neither a section heading, a key, a comment nor
// blank) is never written over: every key reads as the default, writes
// change only this object, and the standard error output says once which
// file is left alone and why. A write that would take the file past 1 MiB
// leaves it as it stands (it would no longer be read) and changes only this
// object; the standard error output says so once.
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
