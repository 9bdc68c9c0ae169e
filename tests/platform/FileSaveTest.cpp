// Saving over a user's file: what is left on disk and what the user is told.
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Streams.h"
#include "tests/platform/AsUser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tonaria;
using tonaria::test::TAsUser;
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

// What a folder holds, one line a name: its kind and what makes it that one
// (a link's text, a node's numbers, a file's bytes), without following links.
std::map<std::string, std::string> Snapshot(const std::string& Folder) {
  std::map<std::string, std::string> R;
  for (const std::string& Name : Entries(Folder)) {
    const std::string P = Folder + "/" + Name;
    struct stat St {};
    ::lstat(P.c_str(), &St);
    if (S_ISLNK(St.st_mode))
      R[Name] = "link to " + fs::read_symlink(P).string();
    else if (S_ISFIFO(St.st_mode))
      R[Name] = "fifo";
    else if (S_ISCHR(St.st_mode))
      R[Name] = "character node " + std::to_string(major(St.st_rdev)) + "," +
                std::to_string(minor(St.st_rdev));
    else if (S_ISDIR(St.st_mode))
      R[Name] = "folder";
    else
      R[Name] = "file " + ReadAll(P);
  }
  return R;
}

struct timespec MTimeOf(const std::string& Native) {
  struct stat St {};
  ::stat(Native.c_str(), &St);
  return St.st_mtim;
}

bool operator==(const struct timespec& A, const struct timespec& B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Runs Fn in a child process and returns what it returned. A child that
// has not finished within ten seconds (a save that blocks on a FIFO) is
// killed, and the result says so instead of hanging the test.
std::string InChild(const std::function<std::string()>& Fn) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return "(no pipe)";
  const pid_t Pid = ::fork();
  if (Pid < 0) return "(no child)";
  if (Pid == 0) {
    ::close(Pipe[0]);
    std::string R;
    try {
      R = Fn();
    } catch (const std::exception& E) {
      R = std::string("(thrown) ") + E.what();
    }
    for (size_t Done = 0; Done < R.size();) {
      const ssize_t N = ::write(Pipe[1], R.data() + Done, R.size() - Done);
      if (N <= 0) break;
      Done += static_cast<size_t>(N);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string R;
  bool TimedOut = false;
  for (;;) {
    pollfd P{Pipe[0], POLLIN, 0};
    const int Ready = ::poll(&P, 1, 10000);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready == 0) TimedOut = true;
    char Buf[4096];
    const ssize_t N = Ready > 0 ? ::read(Pipe[0], Buf, sizeof Buf) : 0;
    if (N <= 0) break;
    R.append(Buf, static_cast<size_t>(N));
  }
  ::close(Pipe[0]);
  if (TimedOut) ::kill(Pid, SIGKILL);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  if (TimedOut) return "(timed out)";
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return "(child failed)";
  return R;
}

// In a child: gives up root for nobody, so that folder modes count.
void BecomeNobody() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
}

// Whether the calling thread may use capability Cap (CAP_CHOWN, ...).
bool MayUse(int Cap) {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[2]{};
  if (::syscall(SYS_capget, &Header, Data) != 0) return false;
  return (Data[Cap / 32].effective >> (Cap % 32)) & 1u;
}

// Why a test that needs capability Cap to do What cannot run here.
std::string Lacks(const char* Cap, const char* What) {
  return std::string(What) + " needs " + Cap + ", which this process (uid " +
         std::to_string(::geteuid()) + ") lacks";
}

class FileSave : public ::testing::Test {
protected:
  void TearDown() override {
    if (Mounted) ::umount2(Mounted->c_str(), MNT_DETACH);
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
  test::TTempFolder Folder{"save"};
  std::string Root = Folder.Native;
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
    std::string Link;    // the link's text at Saved, which must stay as it is
    mode_t FolderMode;   // of Target's folder while it saves; 0: as made (0755)
    mode_t Mode;         // of Target afterwards
    std::string Message; // "" when the save goes through
  } Cases[] = {
      {"plain", "a.Music", "a.Music", "old", 0644, "", 0, 0644, ""},
      {"new file", "a.Music", "a.Music", "", 0, "", 0, 0644, ""},
      {"absolute link", "link.Music", "shared/doc.Music", "old", 0640, "@/shared/doc.Music", 0,
       0640, ""},
      {"relative link", "link.Music", "shared/doc.Music", "old", 0644, "shared/doc.Music", 0, 0644,
       ""},
      {"link to a file not there yet", "link.Music", "shared/new.Music", "", 0, "shared/new.Music",
       0, 0644, ""},
      {"private file", "a.Music", "a.Music", "old", 0600, "", 0, 0600, ""},
      {"read-only folder, writable file", "a.Music", "a.Music",
       "a longer old content than the new one", 0620, "", 0555, 0620, ""},
      {"250-byte name", Long, Long, "old", 0644, "", 0, 0644, ""},
      // A folder that may be written but not listed needs no listing to save.
      {"folder not listed", "a.Music", "a.Music", "old", 0644, "", 0333, 0644, ""},
      {"new file in a folder not listed", "a.Music", "a.Music", "", 0, "", 0333, 0644, ""},
      {"link into a folder not listed", "link.Music", "shared/doc.Music", "old", 0640,
       "shared/doc.Music", 0333, 0640, ""},
      {"folder that may only be searched, writable file", "a.Music", "a.Music", "old", 0600, "",
       0111, 0600, ""},
      {"read-only file", "a.Music", "a.Music", "old", 0444, "", 0, 0444,
       "Cannot create file \"@/a.Music\". Permission denied"},
      {"read-only folder and file", "a.Music", "a.Music", "old", 0444, "", 0555, 0444,
       "Cannot create file \"@/a.Music\". Permission denied"},
      {"read-only folder, write-only file: could not be put back", "a.Music", "a.Music", "old",
       0200, "", 0555, 0200, "Cannot create file \"@/a.Music\". Permission denied"},
      {"new file in a read-only folder", "a.Music", "a.Music", "", 0, "", 0555, 0,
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
    if (C.FolderMode) ::chmod(Folder.c_str(), C.FolderMode);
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
  if (!MayUse(CAP_CHOWN)) GTEST_SKIP() << Lacks("CAP_CHOWN", "giving a file to another owner");
  ASSERT_EQ(::chown(F.c_str(), 1234, 4321), 0) << std::strerror(errno);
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
  if (!MayUse(CAP_SYS_ADMIN))
    GTEST_SKIP() << Lacks("CAP_SYS_ADMIN", "mounting a small file system");
  ASSERT_EQ(::mount("tonaria-test", Disk.c_str(), "tmpfs", 0, "size=64k"), 0)
      << "mounting a small file system: " << std::strerror(errno);
  Mounted = Disk;
  const std::string F = Disk + "/a.Music";
  WriteAll(F, "old");
  const struct timespec Written = MTimeOf(F);
  const std::string Big(256 * 1024, 'x');
  // Beside the file, and in place where the folder takes no new file: there
  // the space is reserved before the file is touched, so that it is not even
  // written and put back.
  for (const bool InPlace : {false, true}) {
    SCOPED_TRACE(InPlace ? "in place" : "beside");
    if (InPlace) ::chmod(Disk.c_str(), 0555);
    std::string Message;
    {
      TAsUser User;
      Message = Save(F, Big);
    }
    ::chmod(Disk.c_str(), 0777);
    EXPECT_EQ(Message, "Cannot write file \"" + F + "\". No space left on device");
    EXPECT_EQ(ReadAll(F), "old");
    EXPECT_TRUE(MTimeOf(F) == Written);
    EXPECT_EQ(Entries(Disk), std::set<std::string>{"a.Music"});
  }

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

TEST_F(FileSave, OnlyARegularFileIsReplaced) {
  // Each case lays out the folder "@" and saves, then writes the settings,
  // under "@/a.Music"; nothing there may change, and nothing may wait.
  struct TCase {
    const char* What;
    std::function<bool(const std::string&)> Make; // false: cannot be made here
    std::string Reason;
  } Cases[] = {
      {"link to a FIFO",
       [](const std::string& R) {
         fs::create_symlink("pipe", R + "/a.Music");
         return ::mkfifo((R + "/pipe").c_str(), 0666) == 0;
       },
       "Not a regular file"},
      {"FIFO", [](const std::string& R) { return ::mkfifo((R + "/a.Music").c_str(), 0666) == 0; },
       "Not a regular file"},
      {"link to a character node",
       [](const std::string& R) {
         fs::create_symlink(R + "/null", R + "/a.Music");
         return ::mknod((R + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "Not a regular file"},
      {"link loop",
       [](const std::string& R) {
         fs::create_symlink("b.Music", R + "/a.Music");
         fs::create_symlink("a.Music", R + "/b.Music");
         return true;
       },
       "Too many levels of symbolic links"},
      {"folder",
       [](const std::string& R) {
         fs::create_directory(R + "/a.Music");
         WriteAll(R + "/a.Music/inside", "x");
         return true;
       },
       "Is a directory"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string R = Root + "/x";
    fs::remove_all(R);
    fs::create_directory(R);
    if (!C.Make(R)) {
      EXPECT_NE(::geteuid(), 0u) << "root makes every node";
      continue;
    }
    const auto Before = Snapshot(R);
    const std::string Name = NativeToDevice(R + "/a.Music");
    const std::string Told = InChild([&] {
      std::string T = Save(R + "/a.Music", "new") + "\n";
      // The settings read as absent, and a write stays in memory.
      TIniFile Ini(Name);
      T += std::to_string(Ini.ReadInteger("Kernel", "SampleRate", 5)) + "\n";
      Ini.WriteInteger("Kernel", "SampleRate", 44100);
      return T + std::to_string(Ini.ReadInteger("Kernel", "SampleRate", 5));
    });
    const std::string Message = "Cannot create file \"" + R + "/a.Music\". " + C.Reason;
    EXPECT_EQ(Told, Message + "\n5\n44100");
    EXPECT_EQ(Snapshot(R), Before);
  }
}

TEST_F(FileSave, AFileSizeLimitKeepsTheFormerFileByteForByte) {
  // In a child, by nobody, under a file-size limit that the new content
  // passes, with the program's own start-up call in place of the system's
  // signal: the write fails and says so, and the former file is as it was,
  // also when it is rewritten in place (the folder takes no new file) and
  // itself lies beyond the limit, where only the bytes overwritten can be
  // put back.
  constexpr rlim_t Limit = 4096;
  const std::string Within = "[Kernel]\nSampleRate=44100\n";
  const std::string Beyond = Within + ";" + std::string(2 * Limit, 'o') + "\n";
  struct TCase {
    const char* What;
    const std::string& Old;
    bool InPlace, Settings;
  } Cases[] = {
      {"save beside", Within, false, false},
      {"save in place", Within, true, false},
      {"save in place over a file beyond the limit", Beyond, true, false},
      {"settings beside", Within, false, true},
      {"settings in place over a file beyond the limit", Beyond, true, true},
  };
  ::chmod(Root.c_str(), 0755);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string R = Root + "/x", F = R + "/a.Music";
    fs::remove_all(R);
    fs::create_directory(R);
    WriteAll(F, C.Old);
    if (::geteuid() == 0) {
      ::chown(F.c_str(), 65534, 65534);
      ::chown(R.c_str(), 65534, 65534);
    }
    if (C.InPlace) ::chmod(R.c_str(), 0555);
    const std::string Told = InChild([&] {
      BecomeNobody();
      IgnoreFileSizeSignal();
      const struct rlimit L { Limit, Limit };
      if (::setrlimit(RLIMIT_FSIZE, &L) != 0) return std::string("(no limit)");
      if (!C.Settings) return Save(F, std::string(64 * 1024, 'n'));
      try {
        TIniFile(NativeToDevice(F)).WriteString("Kernel", "Big", std::string(64 * 1024, '1'));
        return std::string();
      } catch (const EStreamError& E) {
        return std::string(E.what());
      }
    });
    ::chmod(R.c_str(), 0755);
    EXPECT_EQ(Told, "Cannot write file \"" + F + "\". File too large");
    EXPECT_TRUE(ReadAll(F) == C.Old) << "the file changed";
    EXPECT_EQ(Entries(R), std::set<std::string>{"a.Music"});
  }
}

TEST_F(FileSave, AFileTheFolderWillNotLetGoIsRewrittenInPlace) {
  // In a sticky folder (the system's temporary folder is one) only a file's
  // owner may replace it; a user who may write it saves it in place.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  const std::string R = Root + "/sticky", F = R + "/a.Music";
  fs::create_directory(R);
  ::chmod(Root.c_str(), 0755);
  ::chmod(R.c_str(), 01777);
  WriteAll(F, "a longer old content than the new one");
  ASSERT_EQ(::chown(F.c_str(), 1234, 1234), 0) << std::strerror(errno);
  ::chmod(F.c_str(), 0666);
  EXPECT_EQ(InChild([&] {
              BecomeNobody();
              return Save(F, "the new content");
            }),
            "");
  EXPECT_EQ(ReadAll(F), "the new content");
  struct stat St {};
  ASSERT_EQ(::stat(F.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, 1234u);
  EXPECT_EQ(St.st_mode & 07777, 0666u);
  EXPECT_EQ(Entries(R), std::set<std::string>{"a.Music"});
}

TEST_F(FileSave, ARewriteInPlaceWritesIntoNoFileButTheOneItExamined) {
  // Whoever may write the folder puts something else at the file's name
  // after the save examined the file: when the save opens it again to take
  // its attributes (the first reopen), or to rewrite it in place (the
  // second; the folder is read-only, or sticky and the file another's). The
  // save is refused, names the file and writes nothing anywhere: the user's
  // other file that a link leads to is untouched.
  struct TSwap {
    const char* What;
    std::function<void(const std::string& Folder)> Swap;
  } Swaps[] = {
      {"absolute link to another file of the user's",
       [this](const std::string& F) {
         fs::remove(F + "/a.Music");
         fs::create_symlink(Root + "/mine/work.Music", F + "/a.Music");
       }},
      {"relative link",
       [](const std::string& F) {
         fs::remove(F + "/a.Music");
         fs::create_symlink("../mine/work.Music", F + "/a.Music");
       }},
      {"another file",
       [](const std::string& F) {
         WriteAll(F + "/other", "someone else's");
         fs::rename(F + "/other", F + "/a.Music");
       }},
      {"moved away", [](const std::string& F) { fs::rename(F + "/a.Music", F + "/moved"); }},
  };
  fs::create_directory(Root + "/mine");
  const std::string Work = Root + "/mine/work.Music";
  WriteAll(Work, "the user's other work");
  ::chmod(Work.c_str(), 0644);
  ::chmod(Root.c_str(), 0755);
  for (const bool Sticky : {false, true})
    for (const int At : {1, 2})
      for (const TSwap& W : Swaps) {
        SCOPED_TRACE(std::string(Sticky ? "sticky folder, " : "read-only folder, ") + W.What +
                     " at reopen " + std::to_string(At));
        if (Sticky && ::geteuid() != 0) {
          GTEST_SKIP() << "giving the file and the folder to other users needs root";
        }
        const std::string F = Root + "/x", Name = F + "/a.Music";
        fs::remove_all(F);
        fs::create_directory(F);
        WriteAll(Name, "the old content");
        ::chmod(Name.c_str(), 0666);
        if (Sticky) {
          // Neither the file nor the folder is the saver's: it may not
          // replace the file, only write it.
          ::chown(Name.c_str(), 1234, 1234);
          ::chown(F.c_str(), 4321, 4321);
        }
        ::chmod(F.c_str(), Sticky ? 01777 : 0555);
        std::map<std::string, std::string> Swapped;
        int Reopens = 0;
        std::string Message;
        {
          TAsUser User;
          TFileStream::BeforeReopen = [&](const std::string& Native) {
            EXPECT_EQ(Native, Name);
            if (++Reopens != At) return;
            User.Privileged([&] {
              ::chmod(F.c_str(), 0777);
              W.Swap(F);
              ::chmod(F.c_str(), Sticky ? 01777 : 0555);
              Swapped = Snapshot(F);
            });
          };
          Message = Save(Name, "the new content");
          TFileStream::BeforeReopen = nullptr;
        }
        ::chmod(F.c_str(), 0755);
        const bool InConstructor = !Sticky || At == 1;
        EXPECT_EQ(Message, std::string("Cannot ") + (InConstructor ? "create" : "write") +
                               " file \"" + Name + "\". It was moved or replaced during the save");
        EXPECT_EQ(Reopens, At);
        EXPECT_EQ(ReadAll(Work), "the user's other work");
        EXPECT_EQ(ModeOf(Work), 0644u);
        EXPECT_EQ(Snapshot(F), Swapped) << "something was written, or a temporary file was left";
      }
}

TEST_F(FileSave, APathAsLongAsTheSystemTakesSaves) {
  // The longest path is PATH_MAX less its closing zero: the temporary file
  // beside it must not need a longer one.
  for (const size_t Length : {size_t{4085}, size_t{PATH_MAX - 1}}) {
    SCOPED_TRACE(Length);
    std::string Folder = Root + "/x";
    fs::remove_all(Folder);
    while (Folder.size() + 1 + 250 + 1 + 10 <= Length)
      Folder += "/" + std::string(250, 'd');
    fs::create_directories(Folder);
    const std::string F = Folder + "/" + std::string(Length - Folder.size() - 1, 'n');
    ASSERT_EQ(F.size(), Length);
    WriteAll(F, "old");
    EXPECT_EQ(Save(F, "new"), "");
    EXPECT_EQ(ReadAll(F), "new");
    EXPECT_EQ(Entries(Folder).size(), 1u);
  }
}

TEST_F(FileSave, KeepsTheUsersExtendedAttributes) {
  const std::string F = Root + "/a.Music";
  WriteAll(F, "old");
  ::chmod(F.c_str(), 0640);
  if (::setxattr(F.c_str(), "user.comment", "mine", 4, 0) != 0)
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  // An access list that lets user 1234 read: the version, then the entries
  // (tag, permissions, id) in the order the system keeps them.
  std::string Acl;
  auto Put = [&Acl](uint32_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I)
      Acl += static_cast<char>(V >> (8 * I));
  };
  Put(2, 4);
  for (const auto& [Tag, Perm, Id] :
       {std::tuple{0x01u, 6u, ~0u}, std::tuple{0x02u, 4u, 1234u}, std::tuple{0x04u, 4u, ~0u},
        std::tuple{0x10u, 4u, ~0u}, std::tuple{0x20u, 0u, ~0u}}) {
    Put(Tag, 2);
    Put(Perm, 2);
    Put(Id, 4);
  }
  const bool WithAcl =
      ::setxattr(F.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0) == 0;
  auto Attribute = [&F](const char* Name) {
    std::string V(256, '\0');
    const ssize_t N = ::getxattr(F.c_str(), Name, V.data(), V.size());
    V.resize(N < 0 ? 0 : static_cast<size_t>(N));
    return V;
  };
  EXPECT_EQ(Save(F, "new"), "");
  EXPECT_EQ(ReadAll(F), "new");
  EXPECT_EQ(Attribute("user.comment"), "mine");
  EXPECT_EQ(ModeOf(F), 0640u);
  if (!WithAcl) GTEST_SKIP() << "this file system takes no access list: " << std::strerror(errno);
  EXPECT_EQ(Attribute("system.posix_acl_access"), Acl);
}

TEST_F(FileSave, ASettingsFileThatCannotBeReadIsLeftByteForByte) {
  struct TCase {
    const char* What;
    std::string Bytes;
    mode_t Mode;
    std::string Verb, Reason;
  } Cases[] = {
      {"1.2 MB", "[Options]\nTouch=600\n;" + std::string(1200 * 1000, 'c') + "\n", 0644, "read",
       "It is larger than 1 MiB"},
      {"not readable", "[Options]\nTouch=600\n", 0200, "open", "Permission denied"},
      // Read only in part: a write would drop what could not be read.
      {"a NUL byte", std::string("[Options]\nTouch=600\n") + '\0' + "\n[Mine]\nKept=1\n", 0644,
       "read", "It holds a NUL byte"},
      {"UTF-16",
       std::string("\xFF\xFE[\0O\0]\0\n\0T\0=\0"
                   "6\0\n\0",
                   18),
       0644, "read", "It holds a NUL byte"},
      {"not UTF-8", "[Options]\nTouch=600\nName=Caf\xE9\n", 0644, "read", "It is not UTF-8 text"},
      {"a line of no kind", "[Options]\nTouch=600\n; my notes\nremember this\n", 0644, "read",
       "Its line 4 is neither a section, a key, a comment nor blank"},
      {"a heading not closed", "[Options\nTouch=600\n", 0644, "read",
       "Its line 1 is neither a section, a key, a comment nor blank"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string F = Root + "/" + C.What + ".Ini";
    WriteAll(F, C.Bytes);
    ::chmod(F.c_str(), C.Mode);
    std::vector<int32_t> Read;
    testing::internal::CaptureStderr();
    {
      TAsUser User;
      // Two runs: each reads the defaults, keeps what it writes in memory,
      // and only the first says so.
      for (int Run = 0; Run < 2; ++Run) {
        TIniFile Ini(NativeToDevice(F));
        Read.push_back(Ini.ReadInteger("Options", "Touch", 250));
        Ini.WriteInteger("Options", "Touch", 700);
        Read.push_back(Ini.ReadInteger("Options", "Touch", 250));
      }
    }
    const std::string Told = testing::internal::GetCapturedStderr();
    ::chmod(F.c_str(), 0644);
    EXPECT_EQ(Read, (std::vector<int32_t>{250, 700, 250, 700}));
    EXPECT_EQ(Told, "Cannot " + C.Verb + " file \"" + F + "\". " + C.Reason +
                        ". The settings file is left as it is: this run uses the defaults and "
                        "keeps its changes in memory\n");
    EXPECT_TRUE(ReadAll(F) == C.Bytes) << "the file changed";
    EXPECT_EQ(ModeOf(F), 0644u);
  }
}

TEST_F(FileSave, AWriteOfTheSettingsChangesOnlyTheProgramsKeys) {
  // A file edited by hand: each write changes the value of the program's
  // key, or adds its key to its section or its section at the end, and
  // leaves every other byte as it stood.
  struct TCase {
    const char* What;
    std::string Before, After; // after Options.Touch := 700, Kernel.SampleRate := 44100
  } Cases[] = {
      {"no file", "", "[Options]\nTouch=700\n\n[Kernel]\nSampleRate=44100\n"},
      {"comments, spacing, other keys and sections",
       "; my settings\n\n[Options]\n# pen\n  touch =  600  \nMine=x y\n\n; later\n[Other]\nA=1\n"
       "[kernel]\nSampleRate=$2B11\n",
       "; my settings\n\n[Options]\n# pen\n  touch =  700  \nMine=x y\n\n; later\n[Other]\nA=1\n"
       "[kernel]\nSampleRate=44100\n"},
      {"keys added behind the section's last key",
       "[Options]\nMode=1\n\n; about Kernel\n[Kernel]\nChannels=2\n; end",
       "[Options]\nMode=1\nTouch=700\n\n; about Kernel\n[Kernel]\nChannels=2\nSampleRate=44100\n; "
       "end"},
      {"CR LF, a byte order mark and no last line end",
       "\xEF\xBB\xBF[Options]\r\nTouch=1\r\n[Mine]\r\nB=\xC3\xA9",
       "\xEF\xBB\xBF[Options]\r\nTouch=700\r\n[Mine]\r\nB=\xC3\xA9\r\n\r\n[Kernel]\r\n"
       "SampleRate=44100\r\n"},
      {"a key twice: the one read is the one written", "[Options]\nTouch=1\nTouch=2\n",
       "[Options]\nTouch=1\nTouch=700\n\n[Kernel]\nSampleRate=44100\n"},
      {"a heading twice", "[Kernel]\nA=1\n[Options]\nB=2\n[Kernel]\nC=3\n",
       "[Kernel]\nA=1\n[Options]\nB=2\nTouch=700\n[Kernel]\nC=3\nSampleRate=44100\n"},
      {"keys before any heading", "Loose=1\n[Options]\n",
       "Loose=1\n[Options]\nTouch=700\n\n[Kernel]\nSampleRate=44100\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string F = Root + "/a.Ini";
    fs::remove(F);
    if (!C.Before.empty()) WriteAll(F, C.Before);
    testing::internal::CaptureStderr();
    {
      TIniFile Ini(NativeToDevice(F));
      Ini.WriteInteger("Options", "Touch", 700);
      Ini.WriteInteger("Kernel", "SampleRate", 44100);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(F), C.After);
    // Written again with the same values, the file stays as it is.
    {
      TIniFile Ini(NativeToDevice(F));
      EXPECT_EQ(Ini.ReadInteger("Options", "Touch", 0), 700);
      EXPECT_EQ(Ini.ReadInteger("Kernel", "SampleRate", 0), 44100);
      Ini.WriteInteger("Options", "Touch", 700);
      Ini.WriteInteger("Kernel", "SampleRate", 44100);
    }
    EXPECT_EQ(ReadAll(F), C.After);
  }
}

TEST_F(FileSave, AStreamNotCommittedLeavesTheFileAsItWas) {
  const std::string F = Root + "/a.Music";
  const std::string Device = NativeToDevice(F);
  const std::function<void()> Ends[] = {
      [&] {
        TFileStream S(Device, TFileMode::fmCreate);
        S.WriteBytes("new");
      },
      [&] {
        TFileStream S(Device, TFileMode::fmCreate);
        S.WriteBytes("new");
        S.Discard();
      },
      [&] {
        try {
          TFileStream S(Device, TFileMode::fmCreate);
          S.WriteBytes("new");
          throw std::runtime_error("the save failed midway");
        } catch (const std::runtime_error&) {
        }
      },
  };
  for (const bool InPlace : {false, true})
    for (const auto& End : Ends) {
      SCOPED_TRACE(InPlace ? "in place" : "beside");
      WriteAll(F, "old contents");
      if (InPlace) ::chmod(Root.c_str(), 0555);
      {
        TAsUser User;
        End();
      }
      ::chmod(Root.c_str(), 0700);
      EXPECT_EQ(ReadAll(F), "old contents");
      EXPECT_EQ(Entries(Root), std::set<std::string>{"a.Music"});
    }
}

// The new name itself survives a crash: once the new file lies under the
// name, its folder is synced, or the folder's file system where the user may
// write the folder but not list it.
TEST_F(FileSave, AReplaceSyncsTheFolderOnceTheNewFileHasItsName) {
  const std::string Sub = Root + "/songs", F = Sub + "/a.Music";
  struct TCase {
    const char* What;
    mode_t Mode;
    std::string Synced;
  } Cases[] = {
      {"a folder the user may list", 0700, "folder " + Sub + " holding new"},
      {"a folder the user may not list", 0300, "file system of " + F + " holding new"},
  };
  fs::create_directory(Sub);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteAll(F, "old");
    ::chmod(Sub.c_str(), C.Mode);
    std::vector<std::string> Synced;
    TFileStream::SyncName = [&](int Fd, bool Whole) {
      Synced.push_back((Whole ? "file system of " : "folder ") +
                       fs::read_symlink("/proc/self/fd/" + std::to_string(Fd)).string() +
                       " holding " + ReadAll(F));
    };
    {
      TAsUser User;
      EXPECT_EQ(Save(F, "new"), "");
    }
    TFileStream::SyncName = nullptr;
    ::chmod(Sub.c_str(), 0700);
    EXPECT_EQ(Synced, std::vector<std::string>{C.Synced});
    EXPECT_EQ(ReadAll(F), "new");
  }
}

TEST_F(FileSave, AFailedRenameSaysSoAndLeavesNoTemporaryFile) {
  const std::string F = Root + "/a.Music";
  WriteAll(F, "old");
  TFileStream S(NativeToDevice(F), TFileMode::fmCreate);
  S.WriteBytes("new");
  // Meanwhile a folder with something in it took the file's place.
  fs::remove(F);
  fs::create_directory(F);
  WriteAll(F + "/inside", "x");
  try {
    S.Commit();
    ADD_FAILURE() << "the commit went through";
  } catch (const EWriteError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot write file \"" + F + "\". Is a directory");
  }
  EXPECT_EQ(Snapshot(Root), (std::map<std::string, std::string>{{"a.Music", "folder"}}));
  EXPECT_EQ(Entries(F), std::set<std::string>{"inside"});
}
