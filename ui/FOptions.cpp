#include "ui/FOptions.h"

#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/WaveDevice.h"
#include "platform/WaveAudio.h"
#include "routines/StringList.h"
#include "shell/App.h"
#include "ui/FMain.h"

#include <QShowEvent>

#include <array>

namespace tonaria {

QPointer<TfrmOptions> frmOptions;

namespace {

struct TWaveFormatItem {
  const char* Text;
  int Rate;
};

// Always 16-bit stereo: the engine mixes nothing else.
const std::array<TWaveFormatItem, 16> WaveFormats{{
    {"48000 Hz, 16bit, stereo", 48000},
    {"44000 Hz, 16bit, stereo", 44000},
    {"40000 Hz, 16bit, stereo", 40000},
    {"36000 Hz, 16bit, stereo", 36000},
    {"32000 Hz, 16bit, stereo", 32000},
    {"28000 Hz, 16bit, stereo", 28000},
    {"24000 Hz, 16bit, stereo", 24000},
    {"20000 Hz, 16bit, stereo", 20000},
    {"16000 Hz, 16bit, stereo", 16000},
    {"12000 Hz, 16bit, stereo", 12000},
    {"10000 Hz, 16bit, stereo", 10000},
    {" 8000 Hz, 16bit, stereo", 8000},
    {" 6000 Hz, 16bit, stereo", 6000},
    {" 5000 Hz, 16bit, stereo", 5000},
    {" 4000 Hz, 16bit, stereo", 4000},
    {" 3000 Hz, 16bit, stereo", 3000},
}};

const std::array<int, 3> VibrateTimes{0, 35, 250};

// The system's default device (-1) comes first, by the name the system
// gives it, so that it can be chosen again; device n follows as item n + 1.
void FillList(QComboBox* List, const std::string& Default, const TStringList& Names) {
  List->clear();
  List->addItem(QString::fromUtf8(Default));
  for (int32_t I = 0; I < Names.Count(); ++I)
    List->addItem(QString::fromUtf8(Names[I]));
}

template <class TCaps> std::string DefaultDeviceName(uint32_t (*GetCaps)(int32_t, TCaps&)) {
  TCaps Caps;
  if (GetCaps(WaveMapper, Caps) != 0 || Caps.Pname[0] == 0) return "Default device";
  return QString::fromUtf16(Caps.Pname).toUtf8().toStdString();
}

// A drop-down list given a text selects the item with exactly that text, or none.
void SetListText(QComboBox* List, const QString& Text) {
  List->setCurrentIndex(List->findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The list holds the system's default device first, then devices 0 to n-1.
// A device number past the end of the list (a device that has gone) shows no
// selection; the test against the end cannot overflow, whatever the settings
// file stored.
void SelectDevice(QComboBox* List, int32_t Device) {
  List->setCurrentIndex(
      Device >= WaveMapper && Device < List->count() + WaveMapper ? Device - WaveMapper : -1);
}

// The device chosen, or the stored number when none is: a device that is gone
// for now keeps its number until the user chooses another.
int32_t ChosenDevice(const QComboBox* List, int32_t Stored) {
  return List->currentIndex() >= 0 ? List->currentIndex() + WaveMapper : Stored;
}

int IntOfText(const QString& Text, int Default) {
  bool Ok = false;
  const int V = Text.toInt(&Ok);
  return Ok ? V : Default;
}

} // namespace

TfrmOptions::TfrmOptions(TMusic* Music, QWidget* Owner) : TForm(Owner), FMusic(Music) {
  setupUi(this);
  BindAction(MenuItem1, actOk);
  BindAction(MenuItem2, actCancel);
  connect(actOk, &QAction::triggered, this, [this] { actOkExecute(actOk); });
  connect(actCancel, &QAction::triggered, this, [this] { actCancelExecute(actCancel); });
  FormCreate(this);
}

int TfrmOptions::VibrateClass(int Ms) {
  if (Ms >= 0 && Ms <= 10) return 0;
  if (Ms >= 11 && Ms <= 100) return 1;
  return 2;
}

void TfrmOptions::FormCreate(QObject*) {
  TStringList Names;
  if (FMusic) {
    ListWaveOutDevices(FMusic->WaveOut, Names);
    FillList(cmbWaveOut, DefaultDeviceName<TWaveOutCaps>(GetWaveOutCaps), Names);
    ListWaveInDevices(FMusic->WaveIn, Names);
    FillList(cmbWaveIn, DefaultDeviceName<TWaveInCaps>(GetWaveInCaps), Names);
  }
  for (const TWaveFormatItem& F : WaveFormats)
    cmbWaveFormat->addItem(F.Text, F.Rate);
}

void TfrmOptions::FormShow(QObject*) {
  SelectDevice(cmbWaveOut, woDevice);
  SelectDevice(cmbWaveIn, wiDevice);
  cmbWaveFormat->setCurrentIndex(cmbWaveFormat->findData(static_cast<int>(SampleRate)));
  SetListText(cmbBufferCount, QString::number(BufferCount));
  SetListText(cmbTouch, QString::number(frmMain ? frmMain->Touch : 250));
  cmbVibrate->setCurrentIndex(VibrateClass(frmMain ? frmMain->VibrateMs : 35));
}

void TfrmOptions::showEvent(QShowEvent* Event) {
  TForm::showEvent(Event);
  if (!Event->spontaneous()) FormShow(this);
}

void TfrmOptions::actOkExecute(QObject*) {
  ModalResult = mrOk;
}
void TfrmOptions::actCancelExecute(QObject*) {
  ModalResult = mrCancel;
}

void ShowOptions() {
  if (!App || !frmMain) return;
  TMusic& Music = *frmMain->Music;
  if (!frmOptions) frmOptions = new TfrmOptions(&Music, frmMain);
  TfrmOptions& F = *frmOptions;
  if (App->ShowModalForm(&F) != mrOk) return;

  // The devices are closed while the settings change: the audio callback
  // reads them.
  Music.CloseAudio();
  woDevice = ChosenDevice(F.cmbWaveOut, woDevice);
  wiDevice = ChosenDevice(F.cmbWaveIn, wiDevice);
  // With no format chosen (a stored rate that none of them has) the rate stays.
  if (F.cmbWaveFormat->currentIndex() >= 0)
    SampleRate = static_cast<uint16_t>(F.cmbWaveFormat->currentData().toInt());
  BufferCount = IntOfText(F.cmbBufferCount->currentText(), 6);
  FramesPerBlock = SampleRate / 100;
  frmMain->Touch = IntOfText(F.cmbTouch->currentText(), 250);
  if (const int V = F.cmbVibrate->currentIndex(); V >= 0 && V < 3)
    frmMain->VibrateMs = VibrateTimes[static_cast<size_t>(V)];
  Music.OpenAudio();
  ReportAudioOpenFailure(QStringLiteral("Options"), true);
}

void ReportAudioOpenFailure(const QString& Caption, bool WithInput) {
  if (!App) return;
  QString Reasons;
  if (const std::string Out = WaveOutOpenError(); !Out.empty())
    Reasons += "The wave out device could not be opened: " + QString::fromUtf8(Out) + "\n";
  if (const std::string In = WithInput ? WaveInOpenError() : std::string(); !In.empty())
    Reasons += "The wave in device could not be opened: " + QString::fromUtf8(In) + "\n";
  if (!Reasons.isEmpty()) App->ShowMessageDlg(Caption, Reasons.trimmed(), mtError, mbOK);
}

} // namespace tonaria
