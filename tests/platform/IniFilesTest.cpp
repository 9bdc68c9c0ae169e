#include "platform/IniFiles.h"
#include "platform/DevicePath.h"
#include "tests/platform/FolderFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

using namespace tonaria;

namespace {

class IniFiles : public test::TFolderTest {};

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
