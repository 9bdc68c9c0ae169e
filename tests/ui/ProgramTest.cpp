// The program as a user starts it, in a process of its own, with SDL's disk
// driver in place of a sound card: a key pressed with the pen must come out
// of the output device as a note.
#include "engine/Music.h"
#include "engine/Track.h"
#include "platform/IniFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QString ProgramDir = QStringLiteral(TONARIA_PROGRAM_DIR);

struct TRun {
  int ExitCode = -1;
  QByteArray Output;
  std::vector<std::int16_t> Samples; // interleaved stereo
};

// InChild runs in the program's process before it starts.
TRun RunProgram(const QTemporaryDir& Dir, const std::function<void()>& InChild = {}) {
  TRun R;
  QProcess P;
  if (InChild) P.setChildProcessModifier(InChild);
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert("QT_QPA_PLATFORM", "offscreen");
  Env.insert("SDL_AUDIODRIVER", "disk");
  Env.insert("SDL_DISKAUDIOFILE", Dir.filePath("out.raw"));
  Env.insert("SDL_DISKAUDIOFILEIN", Dir.filePath("in.raw"));
  // The single-instance channel lives in the temporary folder: a copy of the
  // program that the user runs meanwhile is left alone.
  Env.insert("TMPDIR", Dir.path());
  P.setProcessEnvironment(Env);
  P.setProcessChannelMode(QProcess::MergedChannels);
  // The program's path in device form.
  P.start(QStringLiteral(TONARIA_PROGRAM_CHILD), {Dir.filePath("tonaria").replace('/', '\\')});
  if (!P.waitForFinished(60000)) {
    P.kill();
    P.waitForFinished();
  }
  R.ExitCode = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
  R.Output = P.readAll();
  QFile Out(Dir.filePath("out.raw"));
  if (Out.open(QIODevice::ReadOnly)) {
    const QByteArray B = Out.readAll();
    R.Samples.resize(static_cast<size_t>(B.size()) / 2);
    std::memcpy(R.Samples.data(), B.constData(), R.Samples.size() * 2);
  }
  return R;
}

// What lies beside the program at a start.
const QByteArray StartSettings = "[Kernel]\nSampleRate=44100\nBufferCount=4\n";
void LayOut(const QTemporaryDir& Dir) {
  for (const char* Name : {"piano.jpg", "blow.jpg"})
    QFile::copy(ProgramDir + "/" + Name, Dir.filePath(Name));
  {
    // The music a new start plays: one armed track on the built-in sine.
    tonaria::TMusic M;
    tonaria::TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
    T->Kind = tonaria::tkMusic;
    T->Armed = 1;
    M.Save(Dir.filePath("Default.Template").toStdString());
  }
  // A small ring keeps the time from the pen to the device short.
  QFile Ini(Dir.filePath("tonaria.Ini"));
  if (Ini.open(QIODevice::WriteOnly)) Ini.write(StartSettings);
}

// Loudness of each 10 ms of 44100 or 48000 Hz stereo (480 frames is close enough).
std::vector<double> Loudness(const std::vector<std::int16_t>& S) {
  std::vector<double> R;
  constexpr size_t Block = 480 * 2;
  for (size_t I = 0; I + Block <= S.size(); I += Block) {
    double Sum = 0;
    for (size_t J = I; J < I + Block; ++J)
      Sum += double(S[J]) * S[J];
    R.push_back(std::sqrt(Sum / Block));
  }
  return R;
}

TEST(Program, PlaysAKeyPressedWithThePen) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  LayOut(Dir);

  const TRun R = RunProgram(Dir);
  ASSERT_EQ(R.ExitCode, 0) << R.Output.toStdString();
  // The window became active and carries the title a second start looks for.
  EXPECT_TRUE(R.Output.contains("active 1 title bellwyn")) << R.Output.toStdString();
  const std::vector<double> L = Loudness(R.Samples);
  ASSERT_GT(L.size(), 100u) << "the device played " << L.size() << " blocks";
  // Silence before the pen came down, then the note.
  size_t First = 0;
  while (First < L.size() && L[First] < 100)
    ++First;
  ASSERT_LT(First, L.size()) << "no note in the output";
  EXPECT_GT(First, 10u) << "sound before the key was pressed";
  double Peak = 0;
  for (double V : L)
    Peak = std::max(Peak, V);
  EXPECT_GT(Peak, 500);

  // The program wrote its settings back as it ended.
  const tonaria::TIniFile Settings(Dir.filePath("tonaria.Ini").toStdString());
  EXPECT_EQ(Settings.ReadInteger("Options", "Touch", 0), 250);
  EXPECT_EQ(Settings.ReadInteger("Kernel", "SampleRate", 0), 44100);
}

TEST(Program, AFileSizeLimitEndsNoRunAndKeepsTheSettings) {
  // Under a limit below what the program writes at its end, its own
  // start-up lets the writes fail instead of the system ending it: it ends
  // as always, says why the settings stayed, and they are as they were.
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  LayOut(Dir);
  const rlim_t Limit = static_cast<rlim_t>(StartSettings.size());
  const TRun R = RunProgram(Dir, [Limit] {
    const rlimit L{Limit, Limit};
    ::setrlimit(RLIMIT_FSIZE, &L);
  });
  EXPECT_EQ(R.ExitCode, 0) << R.Output.toStdString();
  EXPECT_TRUE(R.Output.contains("Cannot write file \"" + Dir.filePath("tonaria.Ini").toUtf8() +
                                "\". File too large"))
      << R.Output.toStdString();
  QFile Ini(Dir.filePath("tonaria.Ini"));
  ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(Ini.readAll(), StartSettings);
  // No temporary file stays behind.
  EXPECT_EQ(
      QDir(Dir.path()).entryList({"tonaria.*"}, QDir::Files | QDir::Hidden).join(' ').toStdString(),
      "tonaria.Ini");
}

} // namespace
