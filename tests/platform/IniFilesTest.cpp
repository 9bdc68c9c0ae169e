#include "platform/IniFiles.h"
#include "platform/DevicePath.h"
#include "tests/platform/FolderFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

using namespace tonaria;

namespace {

class IniFiles : public test::TFolderTest {
protected:
  std::string ReadAll() const {
    std::ifstream F(Native + "/a.Ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
  }
  void WriteAll(const std::string& Bytes) const {
    std::ofstream(Native + "/a.Ini", std::ios::binary) << Bytes;
  }
  const std::string F = Dir + "\\a.Ini";
};

} // namespace

TEST_F(IniFiles, IniFile) {
  std::string F = Dir + "\\Tonaria.Ini";
  {
    TIniFile Missing(F); // no file yet: defaults
    EXPECT_EQ(Missing.ReadInteger("Kernel", "SampleRate", 22050), 22050);
    Missing.WriteInteger("Kernel", "SampleRate", 44100);
  }
  {
    std::ofstream(DeviceToNative(F), std::ios::app)
        << "[Options]\nTouch=soft\nVibrate= 35 \nMode=0x10\nBig=99999999999\n";
  }
  TIniFile Ini(F);
  EXPECT_EQ(Ini.ReadInteger("Kernel", "SampleRate", 0), 44100);
  EXPECT_EQ(Ini.ReadInteger("Kernel", "Channels", 2), 2);
  EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 7), 7);
  EXPECT_EQ(Ini.ReadInteger("Options", "Vibrate", 0), 35);
  EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), 16);
  EXPECT_EQ(Ini.ReadInteger("Options", "Big", -1), -1);
  Ini.WriteInteger("Options", "Vibrate", 250);
  EXPECT_EQ(TIniFile(F).ReadInteger("Options", "Vibrate", 0), 250);
}

// The settings file is read whole: one beyond 1 MiB reads as absent.
TEST_F(IniFiles, IniFileOfMoreThanAMebibyteReadsAsAbsent) {
  const std::string Keys = "[Kernel]\nSampleRate=44100\n;";
  for (const auto& [Size, Read] : {std::pair{1 << 20, 44100}, std::pair{(1 << 20) + 1, 5}}) {
    std::ofstream(Native + "/big.Ini", std::ios::binary)
        << Keys << std::string(static_cast<size_t>(Size) - Keys.size() - 1, 'c') << "\n";
    EXPECT_EQ(TIniFile(Dir + "\\big.Ini").ReadInteger("Kernel", "SampleRate", 5), Read) << Size;
  }
}

// A file that opens with a byte order mark keeps the mark as its first bytes:
// a key of the nameless section goes behind it, and the file reads again.
TEST_F(IniFiles, ANamelessKeyGoesBehindTheByteOrderMark) {
  const std::string Bom = "\xEF\xBB\xBF";
  struct TCase {
    const char* What;
    std::string Before, After; // after Loose := 5 in the nameless section
  } Cases[] = {
      {"a heading first", Bom + "[Options]\nTouch=1\n", Bom + "Loose=5\n[Options]\nTouch=1\n"},
      {"a comment first, CR LF", Bom + "; mine\r\n[Options]\r\n",
       Bom + "Loose=5\r\n; mine\r\n[Options]\r\n"},
      {"a nameless key first", Bom + "A=1\n[Options]\n", Bom + "A=1\nLoose=5\n[Options]\n"},
      {"the mark alone", Bom, Bom + "Loose=5\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteAll(C.Before);
    testing::internal::CaptureStderr();
    TIniFile(F).WriteInteger("", "Loose", 5);
    EXPECT_EQ(ReadAll(), C.After);
    {
      TIniFile Again(F);
      EXPECT_EQ(Again.ReadInteger("", "Loose", 0), 5);
      Again.WriteInteger("", "Loose", 6);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string Six = C.After;
    Six[Six.find("Loose=5") + 6] = '6';
    EXPECT_EQ(ReadAll(), Six);
  }
}

// Tabs space as blanks do: before a comment, in a blank line, around a
// heading's name, a key and its value.
TEST_F(IniFiles, TabsSpaceAsBlanksDo) {
  WriteAll("\t; my settings\n[\tOptions\t]\t\n\tTouch\t=\t600\t\n\t# pen\nMode\t=\t1\n\t\n"
           "[Kernel]\n");
  testing::internal::CaptureStderr();
  {
    TIniFile Ini(F);
    EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), 600);
    EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), 1);
    Ini.WriteInteger("Options", "Touch", 700);
    Ini.WriteInteger("Options", "Vibrate", 250);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadAll(), "\t; my settings\n[\tOptions\t]\t\n\tTouch\t=\t700\t\n\t# pen\nMode\t=\t1\n"
                       "Vibrate=250\n\t\n[Kernel]\n");
}

// One object writes its keys again and again: each value replaces the one
// before it whole, whether the key was in the file or added by a write.
TEST_F(IniFiles, EachWriteOfAKeyReplacesItsValueWhole) {
  WriteAll("[Options]\nTouch=600\n");
  TIniFile Ini(F);
  for (int V : {123456, 7, 89}) {
    SCOPED_TRACE(V);
    Ini.WriteInteger("Options", "Touch", V);
    Ini.WriteInteger("Options", "Mode", V);
    const std::string S = std::to_string(V);
    EXPECT_EQ(ReadAll(), "[Options]\nTouch=" + S + "\nMode=" + S + "\n");
    EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), V);
    EXPECT_EQ(Ini.ReadInteger("Options", "Mode", 0), V);
  }
}

// The program's own writes never take the file past the size that a start
// reads: a write that would is refused with the file as it stands, once said.
TEST_F(IniFiles, AWritePastTheSizeLimitLeavesTheFileAsItStands) {
  const std::string Keys = "[Options]\nTouch=600\n;";
  const size_t Limit = size_t{1} << 20;
  const std::string Padding(Limit - std::string("Mode=1\n").size() - Keys.size() - 1, 'c');
  WriteAll(Keys + Padding + "\n");
  const std::string Full = "[Options]\nTouch=700\nMode=1\n;" + Padding + "\n";
  testing::internal::CaptureStderr();
  {
    TIniFile Ini(F);
    Ini.WriteInteger("Options", "Touch", 700); // as long as before
    Ini.WriteInteger("Options", "Mode", 1);    // up to the limit exactly
    EXPECT_EQ(ReadAll().size(), Limit);
    Ini.WriteInteger("Options", "Vibrate", 250);
    Ini.WriteInteger("Options", "Touch", 7);
    EXPECT_EQ(Ini.ReadInteger("Options", "Vibrate", 0), 250);
    EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), 7);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot write file \"" + Native +
                "/a.Ini\". It would grow larger than 1 MiB. The settings file is left as it is: "
                "this run keeps its changes in memory\n");
  EXPECT_TRUE(ReadAll() == Full) << "the file changed";
  EXPECT_EQ(TIniFile(F).ReadInteger("Options", "Touch", 0), 700);
}
