/*
 * Tests the file and memory streams, with every file placed in the fixture's folder Dir. One test
 * writes typed values to a file, reads them back, and checks that reads past the end throw.
 * Another runs a long mix of buffered reads and seeks on a file and on a memory stream holding the
 * same bytes, and compares the two at every step. The rest check the little-endian stored form,
 * overwriting and zero-filling in a memory stream, and the exceptions for files that can't be
 * opened or created.
 */
#include "platform/Streams.h"
#include "platform/Files.h"
#include "tests/platform/FolderFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tonaria;

namespace {

class Streams : public test::TFolderTest {};

} // namespace

TEST_F(Streams, FileStreamRoundTripAndExistsTests) {
  std::string F = Dir + "\\x.bin";
  EXPECT_FALSE(FileExists(F));
  {
    TFileStream S(F, TFileMode::fmCreate);
    S.WriteInt32(-2);
    S.WriteUInt16(0xBEEF);
    S.WriteDouble(1.5);
    S.WriteBytes("abc");
    // The stream is committed and then closed at the end of this block, before the file is checked
    // and reopened below.
    S.Commit();
  }
  EXPECT_TRUE(FileExists(F));
  EXPECT_FALSE(DirectoryExists(F));
  EXPECT_TRUE(DirectoryExists(Dir));
  // 4 + 2 + 8 + 3 = 17 bytes: the int32, the uint16, the double and the three characters, with
  // nothing else in the file.
  EXPECT_EQ(FileSizeOf(F), 4 + 2 + 8 + 3);
  TFileStream R(F, TFileMode::fmOpenRead);
  EXPECT_EQ(R.ReadInt32(), -2);
  EXPECT_EQ(R.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(R.ReadDouble(), 1.5);
  EXPECT_EQ(R.Remaining(), 3);
  // Asking for 4 bytes when 3 remain throws, and the failed read must not move the position,
  // because the next line still reads all three.
  EXPECT_THROW(R.ReadBytes(4), EReadError);
  EXPECT_EQ(R.ReadBytes(3), "abc");
  EXPECT_THROW(R.ReadUInt8(), EReadError);
  EXPECT_EQ(R.Write("z", 1), 0); // read-only stream writes nothing
}

// A file is read through a buffer; whatever mix of small reads, large reads
// and seeks a reader makes, it sees the bytes a memory stream would give.
TEST_F(Streams, BufferedReadsAndSeeksSeeTheFileAsItIs) {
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
  // The steps cross the 65536 mark (65535 plus a read of 2, then a read of 65536 ending at 131073)
  // and go back over bytes just read (-20 after a read). The read of 300 from 100 before the end
  // gets only 100 bytes. The final -70000 takes 131083 back to 61083.
  const TStep Steps[] = {
      {-1, TSeekOrigin::soCurrent, 3},       {-1, TSeekOrigin::soCurrent, 100000},
      {-1, TSeekOrigin::soCurrent, 5},       {-20, TSeekOrigin::soCurrent, 40},
      {10, TSeekOrigin::soBeginning, 70000}, {-100, TSeekOrigin::soEnd, 300},
      {0, TSeekOrigin::soBeginning, 1},      {65535, TSeekOrigin::soBeginning, 2},
      {-1, TSeekOrigin::soCurrent, 65536},   {-70000, TSeekOrigin::soCurrent, 10},
  };
  for (const TStep& S : Steps) {
    // -1 means no seek, so the table can't hold a relative seek of -1.
    if (S.Seek != -1) {
      EXPECT_EQ(F.Seek(S.Seek, S.Origin), M.Seek(S.Seek, S.Origin));
    }
    // A and B start with different letters, so any byte a read leaves unset makes them differ.
    // Each is then cut to the count its own read returned.
    std::string A(static_cast<size_t>(S.Read), 'a'), B(static_cast<size_t>(S.Read), 'b');
    A.resize(static_cast<size_t>(F.Read(A.data(), S.Read)));
    B.resize(static_cast<size_t>(M.Read(B.data(), S.Read)));
    EXPECT_EQ(A, B);
    EXPECT_EQ(F.Position(), M.Position());
    EXPECT_EQ(F.Remaining(), M.Remaining());
  }
}

TEST_F(Streams, StoredFormIsLittleEndian) {
  TMemoryStream M;
  M.WriteInt32(0x01020304);
  M.WriteInt16(-1);
  // 0x01020304 is stored low byte first, and -1 as an int16 is two 0xFF bytes.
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
  // 3 past the end of the 8 bytes puts the position at 11, so bytes 8 to 10 become zeros and the
  // write ends at 12.
  M.Seek(3, TSeekOrigin::soEnd);
  M.WriteBytes("z");
  EXPECT_EQ(M.Bytes(), std::string("abXY1234\0\0\0z", 12));
  EXPECT_EQ(M.Position(), 12);
  EXPECT_EQ(M.Write("q", 0), 0);
  EXPECT_EQ(M.Size(), 12);
}

TEST_F(Streams, OpenErrors) {
  // A missing file and a folder both fail to open with EFOpenError. Creating a file under folders
  // that don't exist fails with EFCreateError.
  EXPECT_THROW(TFileStream(Dir + "\\missing", TFileMode::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Dir, TFileMode::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Dir + "\\no\\such\\dir\\f", TFileMode::fmCreate), EFCreateError);
}
