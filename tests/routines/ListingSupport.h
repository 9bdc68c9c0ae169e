/*
 * Turns listing results into comparable TListed values and gives tests file helpers. Fixtures are
 * read by native path but passed to ListFiles in device form through NativeToDevice, and
 * TFolderTest offers its temporary folder in both forms.
 */
#pragma once
// Shared helpers of the folder and archive listing tests.
#include "platform/DevicePath.h"
#include "routines/ListFiles.h"
#include "routines/StringList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace tonaria::testing {

// What a test compares of a listed entry.
struct TListed {
  std::string Str;
  std::string Name;
  int32_t Kind;
  int64_t Size;
  int32_t Attr;
  bool operator==(const TListed&) const = default;
};

inline std::ostream& operator<<(std::ostream& Os, const TListed& L) {
  return Os << "{\"" << L.Str << "\", \"" << L.Name << "\", kind " << L.Kind << ", size " << L.Size
            << ", attr 0x" << std::hex << L.Attr << std::dec << "}";
}

// A string without an entry object gets an empty Name and -1 for Kind, Size and Attr. This happens
// for lists filled without lfObjects or strings added by hand, and it keeps comparisons aligned
// index by index.
inline std::vector<TListed> Listed(const TStringList& L) {
  std::vector<TListed> R;
  for (int32_t I = 0; I < L.Count(); ++I) {
    const TFileEntry* E = L.Object<TFileEntry>(I);
    if (E)
      R.push_back({L[I], E->Name, E->Kind, E->Size, E->Attr});
    else
      R.push_back({L[I], "", -1, -1, -1});
  }
  return R;
}

inline std::string FixturePath(const std::string& Name) {
  return NativeToDevice(std::string(TONARIA_TEST_DATA) + "/fixtures/" + Name);
}

inline std::string ReadNative(const std::string& NativePath) {
  std::ifstream F(NativePath, std::ios::binary);
  // The whole file is read as bytes; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(F), {});
}

inline std::string ReadFixture(const std::string& Name) {
  return ReadNative(std::string(TONARIA_TEST_DATA) + "/fixtures/" + Name);
}

inline void WriteNative(const std::string& NativePath, const std::string& Bytes) {
  std::ofstream F(NativePath, std::ios::binary);
  F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// A fresh native folder per test; Dir is its device form.
class TFolderTest : public ::testing::Test {
protected:
  // Parent folders are created first, so Rel may name a file inside a subfolder. Writing Size
  // bytes makes the listed size equal Size.
  void MakeFile(const std::string& Rel, size_t Size) {
    std::filesystem::create_directories(std::filesystem::path(Native + "/" + Rel).parent_path());
    WriteNative(Native + "/" + Rel, std::string(Size, 'x'));
  }
  void MakeFolder(const std::string& Rel) {
    std::filesystem::create_directories(Native + "/" + Rel);
  }
  test::TTempFolder Folder{"listing"};
  // Native and Dir are declared after Folder, so they are initialized from it after it has been
  // built.
  std::string Native = Folder.Native, Dir = Folder.Device();
};

} // namespace tonaria::testing
