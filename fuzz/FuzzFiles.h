#pragma once
// The readers of settings and registry files take a file name: each input is
// written to a file of this process's own, on a memory file system where
// there is one, so that the writes of a run cost no disk.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

inline std::string FuzzFileName(const char* Extension) {
  const char* Dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(Dir) + "/tonaria-fuzz-" + std::to_string(getpid()) + Extension;
}

inline void WriteFuzzFile(const std::string& Name, const uint8_t* Data, size_t Size) {
  std::ofstream F(Name, std::ios::binary | std::ios::trunc);
  F.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}
