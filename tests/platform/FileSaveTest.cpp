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
    for (auto& E : fs::recursive_directory_iterator(Root))
      if (!E.is_symlink()) fs::permissions(E.path(), fs::perms::owner_all, fs::perm_options::add);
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
  const std::string Long(250 - 6, 'n');
  struct TCase {
    const char* What;
    std::string Saved;  // the name saved under, below Root
    std::string Target; // the file that gets the content
    std::function<void(const std::string&)> Prepare;
    mode_t Mode;      // of Target afterwards
    bool AsUser;      // permissions count
    std::string Link; // a link that must still be there, with this text
    bool Saves;
    std::string Message;        // after the native name
    std::set<std::string> Left; // entries of Target's folder afterwards
  } Cases[] = {
      {"plain",
       "a.Music",
       "a.Music",
       [](const std::string& R) {
         WriteAll(R + "/a.Music", "old");
         ::chmod((R + "/a.Music").c_str(), 0644);
       },
       0644,
       false,
       "",
       true,
       "",
       {"a.Music"}},
      {"new file",
       "a.Music",
       "a.Music",
       [](const std::string&) {},
       0644,
       false,
       "",
       true,
       "",
       {"a.Music"}},
      {"absolute link",
       "link.Music",
       "shared/doc.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/shared");
         WriteAll(R + "/shared/doc.Music", "old");
         ::chmod((R + "/shared/doc.Music").c_str(), 0640);
         fs::create_symlink(R + "/shared/doc.Music", R + "/link.Music");
       },
       0640,
       false,
       "@/shared/doc.Music",
       true,
       "",
       {"doc.Music"}},
      {"relative link",
       "link.Music",
       "shared/doc.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/shared");
         WriteAll(R + "/shared/doc.Music", "old");
         ::chmod((R + "/shared/doc.Music").c_str(), 0644);
         fs::create_symlink("shared/doc.Music", R + "/link.Music");
       },
       0644,
       false,
       "shared/doc.Music",
       true,
       "",
       {"doc.Music"}},
      {"link to a file not there yet",
       "link.Music",
       "shared/new.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/shared");
         fs::create_symlink("shared/new.Music", R + "/link.Music");
       },
       0644,
       false,
       "shared/new.Music",
       true,
       "",
       {"new.Music"}},
      {"private file",
       "a.Music",
       "a.Music",
       [](const std::string& R) {
         WriteAll(R + "/a.Music", "old");
         ::chmod((R + "/a.Music").c_str(), 0600);
       },
       0600,
       false,
       "",
       true,
       "",
       {"a.Music"}},
      {"read-only folder, writable file",
       "ro/a.Music",
       "ro/a.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/ro");
         WriteAll(R + "/ro/a.Music", "a longer old content than the new one");
         ::chmod((R + "/ro/a.Music").c_str(), 0620);
         ::chmod((R + "/ro").c_str(), 0555);
       },
       0620,
       true,
       "",
       true,
       "",
       {"a.Music"}},
      {"250-byte name",
       Long + ".Music",
       Long + ".Music",
       [&](const std::string& R) { WriteAll(R + "/" + Long + ".Music", "old"); },
       0644,
       false,
       "",
       true,
       "",
       {Long + ".Music"}},
      {"read-only file",
       "a.Music",
       "a.Music",
       [](const std::string& R) {
         WriteAll(R + "/a.Music", "old");
         ::chmod((R + "/a.Music").c_str(), 0444);
       },
       0444,
       true,
       "",
       false,
       "Cannot create file \"@/a.Music\". Permission denied",
       {"a.Music"}},
      {"read-only folder and file",
       "ro/a.Music",
       "ro/a.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/ro");
         WriteAll(R + "/ro/a.Music", "old");
         ::chmod((R + "/ro/a.Music").c_str(), 0444);
         ::chmod((R + "/ro").c_str(), 0555);
       },
       0444,
       true,
       "",
       false,
       "Cannot create file \"@/ro/a.Music\". Permission denied",
       {"a.Music"}},
      {"new file in a read-only folder",
       "ro/a.Music",
       "ro/a.Music",
       [](const std::string& R) {
         fs::create_directory(R + "/ro");
         ::chmod((R + "/ro").c_str(), 0555);
       },
       0,
       true,
       "",
       false,
       "Cannot create file \"@/ro/a.Music\". Permission denied",
       {}},
  };
  ::umask(022); // new files 0644
  for (TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    fs::remove_all(Root + "/x");
    fs::create_directory(Root + "/x");
    const std::string R = Root + "/x";
    C.Prepare(R);
    if (C.Saves && !C.Link.empty() && C.Link[0] == '@') C.Link = R + C.Link.substr(1);
    const std::string Before = fs::exists(R + "/" + C.Target) ? ReadAll(R + "/" + C.Target) : "";
    std::string Message;
    {
      std::optional<TAsUser> User;
      if (C.AsUser) User.emplace();
      Message = Save(R + "/" + C.Saved, "the new content");
    }
    std::string Want = C.Message;
    if (const size_t At = Want.find('@'); At != std::string::npos) Want.replace(At, 1, R);
    EXPECT_EQ(Message, Want);
    const std::string Target = R + "/" + C.Target;
    if (C.Saves) {
      EXPECT_EQ(ReadAll(Target), "the new content");
      EXPECT_EQ(ModeOf(Target), C.Mode);
    } else if (!Before.empty()) {
      EXPECT_EQ(ReadAll(Target), Before);
      EXPECT_EQ(ModeOf(Target), C.Mode);
    }
    if (!C.Link.empty()) {
      ASSERT_TRUE(fs::is_symlink(R + "/" + C.Saved));
      EXPECT_EQ(fs::read_symlink(R + "/" + C.Saved).string(), C.Link);
    }
    const std::string Folder = fs::path(Target).parent_path().string();
    EXPECT_EQ(Entries(Folder), C.Left); // no temporary file stays behind
    fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add);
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
  EXPECT_EQ(Message([] {
              TFileStream F("\\dev\\full", TFileMode::fmOpenReadWrite);
              F.WriteBytes("x");
            }),
            "Cannot write file \"/dev/full\". No space left on device");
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
