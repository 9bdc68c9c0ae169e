// Stream strings, object headers and document file headers.
#include "engine/MusicObject.h"
#include "engine/Instrument.h"
#include "engine/Music.h"

#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace tonaria;
using namespace tonaria::test;

namespace {

// Writes S with WriteStreamString into a memory stream and returns the raw bytes, so a test can
// build the stored form of a header string.
std::string StreamString(const std::string& S) {
  TMemoryStream M;
  WriteStreamString(S, M);
  return M.Bytes();
}

} // namespace

// The name is the text before the first CR, trimmed; the comment is the rest, with trailing line
// breaks removed. For example, "  Piano \t\rfirst line\r\nsecond\r\n" gives "Piano" and "first
// line\r\nsecond".
TEST(ObjectHeader, NameAndCommentSplitAndTrim) {
  struct TCase {
    std::string Stored, Name, Comment;
  };
  const TCase Cases[] = {
      {"\r", "", ""},
      {"Solo tool", "Solo tool", ""}, // written without a CR by another tool
      {"  Piano \t\rfirst line\r\nsecond\r\n", "Piano", "first line\r\nsecond"},
      {"", "", ""},
  };
  for (const auto& C : Cases) {
    // The four bytes after the string are group 5 and version 0x0102, each 16 bits with the low
    // byte first.
    TMemoryStream M(StreamString(C.Stored) + std::string("\x05\x00\x02\x01", 4));
    TSystem S(nullptr, 0);
    // The qualified call runs the base class's loader, so only the shared header is read.
    S.TMusicObject::LoadFromStream(M);
    EXPECT_EQ(S.Name, C.Name) << C.Stored;
    EXPECT_EQ(S.Comment, C.Comment) << C.Stored;
    EXPECT_EQ(S.Group, 5);
    EXPECT_EQ(S.Version, 0x0102);
  }
}

TEST(ObjectHeader, SaveWritesNameCrCommentGroupVersion) {
  TSystem S(nullptr, -1);
  EXPECT_EQ(S.Group, 0xFFFF);
  EXPECT_EQ(S.Version, 0x0100);
  TMemoryStream M;
  S.TMusicObject::SaveToStream(M);
  // A length of 1, a lone CR for the empty name and comment, then group 0xFFFF and version 0x0100
  // in low-byte-first order.
  EXPECT_EQ(M.Bytes(), std::string("\x01\x00\x00\x00\r\xFF\xFF\x00\x01", 9));
}

TEST(ObjectHeader, MergeKeepsNameAndCommentTakesGroupAndVersion) {
  TSystem S(nullptr, 0);
  S.Name = "Mine";
  S.Comment = "kept";
  TMemoryStream M(StreamString("Other\rtheirs") + std::string("\x07\x00\x34\x12", 4));
  S.TMusicObject::MergeFromStream(M);
  EXPECT_EQ(S.Name, "Mine");
  EXPECT_EQ(S.Comment, "kept");
  EXPECT_EQ(S.Group, 7);
  EXPECT_EQ(S.Version, 0x1234);
}

TEST(StreamString, LengthBeyondTheStreamIsRejectedAndLeavesTheString) {
  // 5 is one byte past "abcd", and 0x7FFFFFFF is the largest positive length.
  for (int32_t N : {5, 0x7FFFFFFF}) {
    TMemoryStream M;
    M.WriteInt32(N);
    M.WriteBytes("abcd");
    M.SetPosition(0);
    std::string S = "before";
    EXPECT_THROW(ReadStreamStr(S, M), EFormatError) << N;
    EXPECT_EQ(S, "before");
  }
  TMemoryStream M;
  M.WriteInt32(-3);
  M.SetPosition(0);
  // A negative length reads as an empty string rather than an error.
  EXPECT_EQ(ReadStreamString(M), "");
}

TEST(FileHeader, SavedMusicFileStartsWithPrefixTypeAndZeros) {
  TTempFolder T;
  TMusic Music;
  std::string F = T.Path("song.Music");
  Music.SaveToFile(F);
  std::string B = ReadFile(F);
  ASSERT_GE(B.size(), 32u);
  EXPECT_EQ(B.substr(0, 32), "Zephyrandole Music" + std::string(14, '\0'));
}

TEST(FileHeader, WrongMissingOrShortHeadersLoadNothing) {
  TTempFolder T;
  TMessageCatcher Catch;
  TSystem Sys(nullptr, 0);
  Sys.Name = "Just";
  Sys.Offsets[3] = 0.25;

  // A missing file returns an empty name and shows no message.
  EXPECT_EQ(Sys.LoadFromFile(T.Path("none.System")), "");
  EXPECT_TRUE(Shown().empty());

  TInstrument Ins(nullptr, 0);
  Ins.Name = "Organ";
  std::string F = T.Path("organ.Instrument");
  Ins.SaveToFile(F);
  EXPECT_EQ(Sys.LoadFromFile(F), "Just");
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0], "Wrong file format for System!");

  WriteFile(T.Path("short.System"), "Zephyrandole System");
  EXPECT_EQ(Sys.LoadFromFile(T.Path("short.System")), "Just");
  EXPECT_EQ(Shown().size(), 2u);
  // Only the first letter of the prefix differs in case, and that still counts as a wrong format;
  // the unchanged offset shows that nothing was loaded.
  WriteFile(T.Path("case.System"), "zephyrandole System" + std::string(13, '\0') + "xxxx");
  Sys.LoadFromFile(T.Path("case.System"));
  EXPECT_EQ(Shown().size(), 3u);
  EXPECT_EQ(Sys.Offsets[3], 0.25);
}
