#include "ui/FAbout.h"

#include "platform/Files.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/Controls.h"
#include "ui/FMain.h"

#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QStringDecoder>

namespace tonaria {

QPointer<TfrmAbout> frmAbout;

namespace {

// The texts are written in UTF-8; a file that is not valid UTF-8 is taken as
// Latin-1, so that an older text still reads instead of showing marks.
bool ReadText(const std::string& DevicePath, QString& Text) {
  QByteArray Bytes;
  if (!ReadFileBytes(DevicePath, Bytes)) return false;
  QStringDecoder Utf8(QStringDecoder::Utf8);
  QString S = Utf8.decode(Bytes);
  Text = Utf8.hasError() ? QString::fromLatin1(Bytes) : S;
  return true;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* Owner) : TForm(Owner) {
  setupUi(this);
  mmoMore->hide();
  // The texts are laid out in columns with blanks: they read only in letters
  // of one width.
  mmoMore->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(MenuItem1); });
  connect(mniReadme, &QAction::triggered, this, [this] { mniReadmeClick(mniReadme); });
  connect(mniUserGuide, &QAction::triggered, this, [this] { mniUserGuideClick(mniUserGuide); });
  connect(MenuItem6, &QAction::triggered, this, [this] { MenuItem6Click(MenuItem6); });
}

void TfrmAbout::ShowText(const char* Name) {
  // A text that has gone since the window was made leaves the window as it is.
  QString Text;
  if (!ReadText(AppPath(Name), Text)) return;
  mmoMore->setPlainText(Text);
  mmoMore->show();
  mmoMore->raise();
}

void TfrmAbout::mniReadmeClick(QObject*) {
  ShowText("Readme.txt");
}
void TfrmAbout::mniUserGuideClick(QObject*) {
  ShowText("UserGuide.txt");
}
void TfrmAbout::MenuItem6Click(QObject*) {
  mmoMore->hide();
}
void TfrmAbout::MenuItem1Click(QObject*) {
  ModalResult = mrOk;
}

void ShowAbout() {
  if (!frmAbout) {
    frmAbout = new TfrmAbout(frmMain);
    // A picture that cannot be decoded leaves the window white.
    QByteArray Bytes;
    QImage Picture;
    if (ReadFileBytes(AppPath("About.jpg"), Bytes) && Picture.loadFromData(Bytes))
      frmAbout->imgAbout->setPixmap(QPixmap::fromImage(Picture));
    // A FIFO or a device node of that name is no text to show.
    frmAbout->mniReadme->setVisible(RegularFileExists(AppPath("Readme.txt")));
    frmAbout->mniUserGuide->setVisible(RegularFileExists(AppPath("UserGuide.txt")));
    frmAbout->mniMore->menuAction()->setVisible(frmAbout->mniReadme->isVisible() ||
                                                frmAbout->mniUserGuide->isVisible());
  }
  if (App) App->ShowModalForm(frmAbout);
}

} // namespace tonaria
