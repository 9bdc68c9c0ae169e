// Saving over a user's file: what is left on disk and what the user is told.
#include "platform/DevicePath.h"
#include "platform/IniFiles.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <optional>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tonaria;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& Native) {
  std::ifstream F(Native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

void WriteAll(const std::string& Native, const std::string& Bytes) {
  std::ofstream(Native, std::ios::binary) << Bytes;
}

mode_t ModeOf(const std::string& Native) {
  struct stat St {};
  ::stat(Native.c_str(), &St);
  return St.st_mode & 07777;
}

std::set<std::string> Entries(const std::string& Folder) {
  std::set<std::string> R;
  for (auto& E : fs::directory_iterator(Folder))
    R.insert(E.path().filename().string());
  return R;
}

// Root passes every permission check: for the cases about permissions the
// test thread gives up that power (capabilities are per thread), so that the
// folder and file modes count as for any user.
class TAsUser {
public:
  TAsUser() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
    __user_cap_data_struct Less[2] = {FSaved[0], FSaved[1]};
    Less[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    FDropped = ::syscall(SYS_capset, &FHeader, Less) == 0;
  }
  ~TAsUser() {
    if (FDropped) ::syscall(SYS_capset, &FHeader, FSaved);
  }
  TAsUser(const TAsUser&) = delete;
  TAsUser& operator=(const TAsUser&) = delete;

private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2]{};
  bool FDropped = false;
};

class FileSave : public ::testing::Test {
protected:
  void SetUp() override {
    char Templ[] = "/tmp/tonaria-save-XXXXXX";
    Root = ::mkdtemp(Templ);
  }
  void TearDown() override {
    if (Mounted) ::umount2(Mounted->c_str(), MNT_DETACH);
    fs::remove_all(Root);
  }
  // Saves Bytes under Native as a document save does; "" or the message.
  static std::string Save(const std::string& Native, const std::string& Bytes) {
    try {
      TMemoryStream(Bytes).SaveToFile(NativeToDevice(Native));
      return "";
    } catch (const EStreamError& E) {
      return E.what();
    }
  }
  std::string Root;
  std::optional<std::string> Mounted;
};

} // namespace

TEST_F(FileSave, ReplacesTheUsersFileAndKeepsWhatMakesItTheirs) {
  const std::string Long = std::string(244, 'n') + ".Music"; // 250 bytes
  // Names are below a fresh folder, "@" in the texts, which holds a second
  // folder "shared". Each case: the file there before (none when Old is
  // empty), a link at the saved name, and what the save leaves and says.
  struct TCase {
    const char* What;
    std::string Saved, Target, Old;
    mode_t OldMode;
    std::string Link; // the link's text at Saved, which must stay as it is
    bool ReadOnlyFolder;
    mode_t Mode;         // of Target afterwards
    std::string Message; // "" when the save goes through
  } Cases[] = {
      {"plain", "a.Music", "a.Music", "old", 0644, "", false, 0644, ""},
      {"new file", "a.Music", "a.Music", "", 0, "", false, 0644, ""},
      {"absolute link", "link.Music", "shared/doc.Music", "old", 0640, "@/shared/doc.Music", false,
       0640, ""},
      {"relative link", "link.Music", "shared/doc.Music", "old", 0644, "shared/doc.Music", false,
       0644, ""},
      {"link to a file not there yet", "link.Music", "shared/new.Music", "", 0, "shared/new.Music",
       false, 0644, ""},
      {"private file", "a.Music", "a.Music", "old", 0600, "", false, 0600, ""},
      {"read-only folder, writable file", "a.Music", "a.Music",
       "a longer old content than the new one", 0620, "", true, 0620, ""},
      {"250-byte name", Long, Long, "old", 0644, "", false, 0644, ""},
      {"read-only file", "a.Music", "a.Music", "old", 0444, "", false, 0444,
       "Cannot create file \"@/a.Music\". Permission denied"},
      {"read-only folder and file", "a.Music", "a.Music", "old", 0444, "", true, 0444,
       "Cannot create file \"@/a.Music\". Permission denied"},
      {"new file in a read-only folder", "a.Music", "a.Music", "", 0, "", true, 0,
       "Cannot create file \"@/a.Music\". Permission denied"},
  };
  ::umask(022); // new files 0644
  for (TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string R = Root + "/x";
    fs::remove_all(R);
    fs::create_directories(R + "/shared");
    auto Here = [&R](std::string S) {
      if (const size_t At = S.find('@'); At != std::string::npos) S.replace(At, 1, R);
      return S;
    };
    const std::string Target = R + "/" + C.Target;
    const std::string Folder = fs::path(Target).parent_path().string();
    if (!C.Old.empty()) {
      WriteAll(Target, C.Old);
      ::chmod(Target.c_str(), C.OldMode);
    }
    if (!C.Link.empty()) fs::create_symlink(Here(C.Link), R + "/" + C.Saved);
    if (C.ReadOnlyFolder) ::chmod(Folder.c_str(), 0555);
    std::string Message;
    {
      TAsUser User;
      Message = Save(R + "/" + C.Saved, "the new content");
    }
    ::chmod(Folder.c_str(), 0755);

    EXPECT_EQ(Message, Here(C.Message));
    const bool Saved = C.Message.empty();
    if (Saved || !C.Old.empty()) {
      EXPECT_EQ(ReadAll(Target), Saved ? "the new content" : C.Old);
      EXPECT_EQ(ModeOf(Target), C.Mode);
    }
    if (!C.Link.empty()) {
      EXPECT_TRUE(fs::is_symlink(R + "/" + C.Saved));
      if (fs::is_symlink(R + "/" + C.Saved)) {
        EXPECT_EQ(fs::read_symlink(R + "/" + C.Saved).string(), Here(C.Link));
      }
    }
    // No temporary file stays behind.
    std::set<std::string> Left;
    if (Saved || !C.Old.empty()) Left.insert(fs::path(Target).filename().string());
    if (Folder == R) {
      Left.insert("shared");
      if (!C.Link.empty()) Left.insert(C.Saved);
    }
    EXPECT_EQ(Entries(Folder), Left);
  }
}

TEST_F(FileSave, KeepsTheOwnerWhereTheProcessMay) {
  const std::string F = Root + "/a.Music";
  WriteAll(F, "old");
  if (::chown(F.c_str(), 1234, 4321) != 0) GTEST_SKIP() << "cannot give a file away here";
  ::chmod(F.c_str(), 0640);
  EXPECT_EQ(Save(F, "new"), "");
  struct stat St {};
  ASSERT_EQ(::stat(F.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, 1234u);
  EXPECT_EQ(St.st_gid, 4321u);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(F), "new");
}

TEST_F(FileSave, AFullDiskKeepsTheOldFileAndSaysSo) {
  const std::string Disk = Root + "/disk";
  fs::create_directory(Disk);
  if (::mount("tonaria-test", Disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be made here";
  Mounted = Disk;
  const std::string F = Disk + "/a.Music";
  WriteAll(F, "old");
  const std::string Big(256 * 1024, 'x');
  EXPECT_EQ(Save(F, Big), "Cannot write file \"" + F + "\". No space left on device");
  EXPECT_EQ(ReadAll(F), "old");
  EXPECT_EQ(Entries(Disk), std::set<std::string>{"a.Music"});

  // The settings file tells the same.
  TIniFile Ini(NativeToDevice(Disk + "/app.Ini"));
  EXPECT_EQ(Ini.ReadInteger("Kernel", "SampleRate", 5), 5);
  WriteAll(Disk + "/filler", std::string(60 * 1024, 'f'));
  try {
    Ini.WriteString("Kernel", "Big", std::string(16 * 1024, '1'));
    ADD_FAILURE() << "the write went through";
  } catch (const EStreamError& E) {
    EXPECT_EQ(std::string(E.what()),
              "Cannot write file \"" + Disk + "/app.Ini\". No space left on device");
  }
}

TEST_F(FileSave, EveryFileErrorNamesTheFileAndTheReason) {
  auto Message = [](const std::function<void()>& F) -> std::string {
    try {
      F();
      return "";
    } catch (const EStreamError& E) {
      return E.what();
    }
  };
  const std::string Missing = Root + "/none/a.Music";
  EXPECT_EQ(Message([&] { TFileStream(NativeToDevice(Missing), TFileMode::fmOpenRead); }),
            "Cannot open file \"" + Missing + "\". No such file or directory");
  EXPECT_EQ(Message([&] { TMemoryStream().LoadFromFile(NativeToDevice(Missing)); }),
            "Cannot open file \"" + Missing + "\". No such file or directory");
  EXPECT_EQ(Message([&] { TFileStream(NativeToDevice(Root), TFileMode::fmOpenRead); }),
            "Cannot open file \"" + Root + "\". Is a directory");
  EXPECT_EQ(Message([&] { TFileStream(NativeToDevice(Missing), TFileMode::fmCreate); }),
            "Cannot create file \"" + Missing + "\". No such file or directory");
  EXPECT_EQ(Message([&] { TFileStream(NativeToDevice(Root), TFileMode::fmCreate); }),
            "Cannot create file \"" + Root + "\". Is a directory");
  EXPECT_EQ(Message([&] {
              TFileStream(NativeToDevice(Root + "/" + std::string(256, 'n')), TFileMode::fmCreate);
            }),
            "Cannot create file \"" + Root + "/" + std::string(256, 'n') +
                "\". File name too long");
  EXPECT_EQ(Message([] { TFileStream F("\\dev\\full", TFileMode::fmOpenReadWrite); }),
            "Cannot open file \"/dev/full\". Not a regular file");
  EXPECT_EQ(Message([] {
              TFileStream F("\\proc\\self\\mem", TFileMode::fmOpenRead);
              F.ReadUInt32();
            }),
            "Cannot read file \"/proc/self/mem\". Input/output error");
  WriteAll(Root + "/short", "ab");
  EXPECT_EQ(Message([&] {
              TFileStream F(NativeToDevice(Root + "/short"), TFileMode::fmOpenRead);
              F.ReadUInt32();
            }),
            "Cannot read file \"" + Root + "/short\". It ends early");
}
