/*
 * Tests the platform layer: whole-number parsing, device and native path mapping, file and memory
 * streams, folder helpers and the settings file. Tests that touch disk use TempDir, which gives
 * each test a fresh folder. Dir holds its device form with backslashes, and Native holds the form
 * the host uses.
 */
#include "platform/Convert.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Streams.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace tonaria;

namespace {

// A fresh native folder per test, in device form.
class TempDir : public ::testing::Test {
protected:
  test::TTempFolder Folder{"platform"};
  std::string Native = Folder.Native, Dir = Folder.Device();
};

} // namespace

// Leading blanks, a sign and leading zeros are accepted. Trailing blanks, hex and anything outside
// 32 bits throw EConvertError.
TEST(Convert, StrToIntTakesDecimalWholeNumbersOfThirtyTwoBits) {
  EXPECT_EQ(StrToInt("0000000025"), 25);
  EXPECT_EQ(StrToInt("  -12"), -12);
  EXPECT_EQ(StrToInt("+7"), 7);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  for (const char* Bad :
       {"", "  ", "-", "12 ", "1x", "0x10", "2147483648", "-2147483649", "99999999999999999999"})
    EXPECT_THROW(StrToInt(Bad), EConvertError) << '"' << Bad << '"';
}

TEST(DevicePath, MapsOneToOne) {
  struct Case {
    const char* Device;
    const char* Native;
  } Cases[] = {{"\\", "/"},
               {"\\My Documents\\Song.Music", "/My Documents/Song.Music"},
               {"rel\\a", "rel/a"},
               {"", ""}};
  // Each pair must map both ways, so backslash and slash swap one for one and empty stays empty.
  for (auto& C : Cases) {
    EXPECT_EQ(DeviceToNative(C.Device), C.Native);
    EXPECT_EQ(NativeToDevice(C.Native), C.Device);
  }
  // ExpandDevicePath turns both kinds of separator into backslashes.
  EXPECT_EQ(ExpandDevicePath("/a/b\\c"), "\\a\\b\\c");
}

TEST_F(TempDir, FileStreamRoundTripAndExistsTests) {
  std::string F = Dir + "\\x.bin";
  EXPECT_FALSE(FileExists(F));
  {
    TFileStream S(F, TFileMode::fmCreate);
    S.WriteInt32(-2);
    S.WriteUInt16(0xBEEF);
    S.WriteDouble(1.5);
    S.WriteBytes("abc");
    S.Commit();
  }
  EXPECT_TRUE(FileExists(F));
  EXPECT_FALSE(DirectoryExists(F));
  EXPECT_TRUE(DirectoryExists(Dir));
  // 17 bytes: a 4-byte int, a 2-byte int, an 8-byte double and 3 raw bytes, with no framing
  // between them.
  EXPECT_EQ(FileSizeOf(F), 4 + 2 + 8 + 3);
  TFileStream R(F, TFileMode::fmOpenRead);
  EXPECT_EQ(R.ReadInt32(), -2);
  EXPECT_EQ(R.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(R.ReadDouble(), 1.5);
  EXPECT_EQ(R.Remaining(), 3);
  EXPECT_THROW(R.ReadBytes(4), EReadError);
  // The failed 4-byte read did not move the position, so the 3 bytes are still there.
  EXPECT_EQ(R.ReadBytes(3), "abc");
  EXPECT_THROW(R.ReadUInt8(), EReadError);
  EXPECT_EQ(R.Write("z", 1), 0); // read-only stream writes nothing
}

// A file is read through a buffer; whatever mix of small reads, large reads
// and seeks a reader makes, it sees the bytes a memory stream would give.
TEST_F(TempDir, BufferedReadsAndSeeksSeeTheFileAsItIs) {
  std::string Bytes(200000, '\0');
  for (size_t I = 0; I < Bytes.size(); ++I)
    Bytes[I] = static_cast<char>(I * 7 + I / 251);
  TMemoryStream(Bytes).SaveToFile(Dir + "\\b.bin");
  TFileStream F(Dir + "\\b.bin", TFileMode::fmOpenRead);
  TMemoryStream M(Bytes);
  struct TStep {
    int64_t Seek; // -1: no seek
    TSeekOrigin Origin;
    int64_t Read;
  };
  // The position runs 3, 100003, 100008, then a seek back to 99988 and a read to 100028. The end
  // seek lands at 199900, where a 300-byte read returns only 100. Later 65535 reads to 65537, then
  // 131073, and -70000 lands at 61073.
  const TStep Steps[] = {
      {-1, TSeekOrigin::soCurrent, 3},       {-1, TSeekOrigin::soCurrent, 100000},
      {-1, TSeekOrigin::soCurrent, 5},       {-20, TSeekOrigin::soCurrent, 40},
      {10, TSeekOrigin::soBeginning, 70000}, {-100, TSeekOrigin::soEnd, 300},
      {0, TSeekOrigin::soBeginning, 1},      {65535, TSeekOrigin::soBeginning, 2},
      {-1, TSeekOrigin::soCurrent, 65536},   {-70000, TSeekOrigin::soCurrent, 10},
  };
  for (const TStep& S : Steps) {
    // -1 marks "no seek", so a real seek by -1 cannot be expressed as a step.
    if (S.Seek != -1) {
      EXPECT_EQ(F.Seek(S.Seek, S.Origin), M.Seek(S.Seek, S.Origin));
    }
    std::string A(static_cast<size_t>(S.Read), 'a'), B(static_cast<size_t>(S.Read), 'b');
    // The buffers start with different letters, so bytes a read left unfilled would differ. Each
    // buffer is cut to the count actually read.
    A.resize(static_cast<size_t>(F.Read(A.data(), S.Read)));
    B.resize(static_cast<size_t>(M.Read(B.data(), S.Read)));
    EXPECT_EQ(A, B);
    EXPECT_EQ(F.Position(), M.Position());
    EXPECT_EQ(F.Remaining(), M.Remaining());
  }
}

TEST_F(TempDir, StoredFormIsLittleEndian) {
  TMemoryStream M;
  M.WriteInt32(0x01020304);
  M.WriteInt16(-1);
  // 0x01020304 is stored low byte first, and -1 in 16 bits is two 0xff bytes.
  EXPECT_EQ(M.Bytes(), std::string("\x04\x03\x02\x01\xff\xff", 6));
}

// A write overwrites what lies at the position and appends the rest; one
// past the end leaves zeros in the gap. Reserved room changes no content.
TEST(MemoryStream, WritesOverwriteAppendAndFillGapsWithZeros) {
  TMemoryStream M;
  M.Reserve(64);
  M.WriteBytes("abcdef");
  M.SetPosition(2);
  M.WriteBytes("XY");
  EXPECT_EQ(M.Bytes(), "abXYef");
  M.SetPosition(4);
  M.WriteBytes("1234");
  EXPECT_EQ(M.Bytes(), "abXY1234");
  // The position becomes size 8 plus 3, which is 11. Writing there fills offsets 8 to 10 with
  // zeros.
  M.Seek(3, TSeekOrigin::soEnd);
  M.WriteBytes("z");
  EXPECT_EQ(M.Bytes(), std::string("abXY1234\0\0\0z", 12));
  EXPECT_EQ(M.Position(), 12);
  // A zero-length write returns 0 and leaves the size alone.
  EXPECT_EQ(M.Write("q", 0), 0);
  EXPECT_EQ(M.Size(), 12);
}

TEST_F(TempDir, OpenErrors) {
  EXPECT_THROW(TFileStream(Dir + "\\missing", TFileMode::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Dir, TFileMode::fmOpenRead), EFOpenError);
  // Creating a file does not make its missing parent folders.
  EXPECT_THROW(TFileStream(Dir + "\\no\\such\\dir\\f", TFileMode::fmCreate), EFCreateError);
}

TEST_F(TempDir, ForceDirectoriesMakesParents) {
  std::string D = Dir + "\\a\\b\\c";
  EXPECT_TRUE(ForceDirectories(D));
  EXPECT_TRUE(DirectoryExists(D));
  EXPECT_TRUE(ForceDirectories(D)); // already there
}

TEST_F(TempDir, IniFile) {
  std::string F = Dir + "\\Tonaria.Ini";
  {
    TIniFile Missing(F); // no file yet: defaults
    EXPECT_EQ(Missing.ReadInteger("Kernel", "SampleRate", 22050), 22050);
    Missing.WriteInteger("Kernel", "SampleRate", 44100);
  }
  {
    // Opening in append mode adds the section after what the first object wrote.
    std::ofstream(DeviceToNative(F), std::ios::app)
        << "[Options]\nTouch=soft\nVibrate= 35 \nMode=0x10\nBig=99999999999\n";
  }
  TIniFile Ini(F);
  EXPECT_EQ(Ini.ReadInteger("Kernel", "SampleRate", 0), 44100);
  EXPECT_EQ(Ini.ReadInteger("Kernel", "Channels", 2), 2);
  // The value "soft" is not a number, so the default comes back.
  EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 7), 7);
  EXPECT_EQ(Ini.ReadInteger("Options", "Vibrate", 0), 35);
  // ReadInteger accepts the hex form "0x10" that StrToInt rejects. An out-of-range value falls
  // back to the default.
  EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), 16);
  EXPECT_EQ(Ini.ReadInteger("Options", "Big", -1), -1);
  Ini.WriteInteger("Options", "Vibrate", 250);
  // A fresh object sees 250, so the write reached the file.
  EXPECT_EQ(TIniFile(F).ReadInteger("Options", "Vibrate", 0), 250);
}

// The settings file is read whole: one beyond 1 MiB reads as absent.
TEST_F(TempDir, IniFileOfMoreThanAMebibyteReadsAsAbsent) {
  // Keys is 27 bytes, so padding of Size - 28 plus the newline makes the file exactly Size bytes.
  // 1048576 bytes reads 44100, and one byte more reads the default 5.
  const std::string Keys = "[Kernel]\nSampleRate=44100\n;";
  for (const auto& [Size, Read] : {std::pair{1 << 20, 44100}, std::pair{(1 << 20) + 1, 5}}) {
    std::ofstream(Native + "/big.Ini", std::ios::binary)
        << Keys << std::string(static_cast<size_t>(Size) - Keys.size() - 1, 'c') << "\n";
    EXPECT_EQ(TIniFile(Dir + "\\big.Ini").ReadInteger("Kernel", "SampleRate", 5), Read) << Size;
  }
}
