// Filling the file browser's list from a large folder: items per second.
#include "platform/DevicePath.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/FFileDialog.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace tonaria;

namespace {

// A temporary native folder of Files wave files and Files / 10 subfolders, removed with everything
// in it when the object goes; Device is the same folder in the program's device form.
struct TFolder {
  std::string Native, Device;
  explicit TFolder(int Files) {
    // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array.
    char Templ[] = "/tmp/tonaria-fdbench-XXXXXX";
    Native = ::mkdtemp(Templ);
    Device = NativeToDevice(Native);
    for (int I = 0; I < Files / 10; ++I)
      std::filesystem::create_directory(Native + "/folder" + std::to_string(I));
    for (int I = 0; I < Files; ++I)
      std::ofstream(Native + "/take" + std::to_string(I) + ".wav") << "x";
  }
  ~TFolder() { std::filesystem::remove_all(Native); }
};

void BM_LoadFolder(benchmark::State& State) {
  const int Files = static_cast<int>(State.range(0));
  TFolder F(Files);
  ProgramFileName = F.Device + "\\tonaria";
  TForm Main;
  Main.resize(240, 375);
  TfrmFileDialog D(&Main, fdOpen, "Wave file (*.wav)|*.wav", "Open", false);
  D.resize(240, 375);
  D.show();
  for (auto _ : State) {
    D.LoadFolder(F.Device, "*.wav");
    QCoreApplication::processEvents(); // the repaint that follows the fill
    benchmark::DoNotOptimize(D.lsbFile->Count());
  }
  // Both the files and the folders count as items: Arg(2000) makes 2000 + 200 = 2200 entries per
  // fill.
  State.SetItemsProcessed(State.iterations() * (Files + Files / 10));
}
BENCHMARK(BM_LoadFolder)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int Argc, char** Argv) {
  // Qt's offscreen platform lets the dialog be made and shown without a display, unless the
  // environment already names a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application object exists before any benchmark makes a form.
  TApplication A(Argc, Argv);
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
