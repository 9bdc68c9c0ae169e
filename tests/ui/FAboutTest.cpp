// The about window on the offscreen platform: its picture, its texts beside
// the program and its menu, and what stands in for a text or picture that
// is a FIFO.
#include "ui/FAbout.h"
#include "shell/App.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/ui/WindowsFixture.h"

#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace tonaria;
using namespace tonaria::test;

namespace {

TEST_F(Windows, AboutMenuFollowsTheTextsBesideTheProgram) {
  struct TCase {
    bool Readme, Guide;
  };
  for (const TCase C :
       {TCase{false, false}, TCase{true, false}, TCase{false, true}, TCase{true, true}}) {
    Make();
    if (C.Readme) QFile(Folder->Path("Readme.txt")).open(QIODevice::WriteOnly);
    if (C.Guide) QFile(Folder->Path("UserGuide.txt")).open(QIODevice::WriteOnly);
    bool Shown = false;
    WhenModal([&](QWidget* W) {
      Shown = W == frmAbout.data();
      frmAbout->MenuItem1->trigger();
    });
    Form->actAbout->trigger();
    ASSERT_TRUE(Shown);
    SCOPED_TRACE(testing::Message() << "readme " << C.Readme << " guide " << C.Guide);
    EXPECT_EQ(frmAbout->mniMore->menuAction()->isVisible(), C.Readme || C.Guide);
    EXPECT_EQ(frmAbout->mniReadme->isVisible(), C.Readme);
    EXPECT_EQ(frmAbout->mniUserGuide->isVisible(), C.Guide);
    EXPECT_TRUE(frmAbout->MenuItem6->isVisible());
    EXPECT_FALSE(frmAbout->imgAbout->pixmap().isNull());
    TearDown();
  }
}

// Whatever the window's shape, the picture fills it within a margin of 3
// pixels above the menu, which lies at the bottom as in the other windows,
// and the texts take the picture's place. From the default size up, every
// line of the shipped texts fits the width, so that their tables keep their
// columns.
TEST_F(Windows, AboutPictureFillsItsWindowAtAnySize) {
  Make();
  Folder->CopyFromProgram("Readme.txt");
  Folder->CopyFromProgram("UserGuide.txt");
  // Lines that the text area had to break, with the text they came from.
  auto Broken = [](QPlainTextEdit* M) {
    QStringList Lines;
    for (QTextBlock B = M->document()->begin(); B.isValid(); B = B.next())
      if (B.layout()->lineCount() > 1) Lines << B.text();
    return Lines;
  };
  Application()->MainForm = Form.get();
  App->AppActivateOnce(Form.get());
  for (const QSize Size : {QSize(480, 740), QSize(800, 400), QSize(1000, 300)}) {
    SCOPED_TRACE(Size.width());
    Form->resize(Size);
    QCoreApplication::processEvents();
    QRect Picture, Menu, Text;
    QStringList BrokenLines;
    WhenModal([&](QWidget* W) {
      Picture = frmAbout->imgAbout->geometry();
      Menu = frmAbout->MainMenu->geometry();
      for (QAction* Show : {frmAbout->mniReadme, frmAbout->mniUserGuide}) {
        Show->trigger();
        QCoreApplication::processEvents();
        BrokenLines << Broken(frmAbout->mmoMore);
      }
      Text = frmAbout->mmoMore->geometry();
      frmAbout->MenuItem6->trigger();
      EXPECT_EQ(W->size(), Size);
      frmAbout->MenuItem1->trigger();
    });
    Form->actAbout->trigger();
    EXPECT_EQ(Menu.bottom(), Size.height() - 1);
    EXPECT_EQ(Menu.width(), Size.width());
    EXPECT_EQ(Picture, QRect(3, 3, Size.width() - 6, Menu.top() - 6));
    EXPECT_EQ(Text, Picture);
    EXPECT_TRUE(BrokenLines.isEmpty()) << BrokenLines.join('\n').toStdString();
  }
  Application()->MainForm = nullptr;
}

TEST_F(Windows, AboutKeepsTheTextShownUntilAboutIsChosen) {
  Make();
  QFile F(Folder->Path("Readme.txt"));
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write("Caf\xc3\xa9 notes");
  F.close();
  WhenModal([](QWidget*) {
    frmAbout->mniReadme->trigger();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_EQ(frmAbout->mmoMore->toPlainText(), QString::fromUtf8("Caf\xc3\xa9 notes"));
  bool TextShown = false;
  WhenModal([&](QWidget*) {
    TextShown = frmAbout->mmoMore->isVisible();
    frmAbout->MenuItem6->trigger();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_TRUE(TextShown);
  EXPECT_TRUE(frmAbout->mmoMore->isHidden());
}

// The guide is laid out in columns with blanks: it shows in letters of one
// width, the system's fixed-pitch font.
TEST_F(Windows, AboutShowsTheGuideInTheFixedPitchFont) {
  Make();
  Folder->CopyFromProgram("UserGuide.txt");
  QFont Shown;
  bool Visible = false;
  WhenModal([&](QWidget*) {
    frmAbout->mniUserGuide->trigger();
    Shown = frmAbout->mmoMore->font();
    Visible = frmAbout->mmoMore->isVisible();
    frmAbout->MenuItem1->trigger();
  });
  ShowAbout();
  EXPECT_TRUE(Visible);
  EXPECT_TRUE(frmAbout->mmoMore->toPlainText().contains("  Record (Ctrl+R)    records"));
  EXPECT_EQ(Shown.family().toStdString(),
            QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toStdString());
  const QFontMetrics M(Shown);
  EXPECT_EQ(M.horizontalAdvance("iiiiiiii"), M.horizontalAdvance("MMMMMMMM"));
}

// A FIFO beside the program in place of a picture or a text counts as no
// file: the window shows at once, without it. A hang ends the test program.
TEST_F(Windows, AFifoBesideTheProgramCountsAsNoFile) {
  const struct {
    QString Name;
    int Mode; // the play mode, which chooses the keyboard picture
  } Cases[] = {
      {"piano.jpg", 1}, {"blow.jpg", 2}, {"About.jpg", 1}, {"Readme.txt", 1}, {"UserGuide.txt", 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name.toStdString());
    Folder = std::make_unique<TProgramFolder>(false);
    Folder->CopyFromProgram("Readme.txt");
    Folder->CopyFromProgram("UserGuide.txt");
    Folder->WriteSettings("[Options]\nMode=" + QString::number(C.Mode) + "\n");
    QFile::remove(Folder->Path(C.Name));
    ASSERT_EQ(::mkfifo(Folder->Path(C.Name).toUtf8().constData(), 0644), 0);
    bool Picture = false, Readme = false, Guide = false;
    test::WithinSeconds(
        20,
        [&] {
          Form = ShowMainWindow();
          QCoreApplication::processEvents();
          WhenModal([&](QWidget*) {
            Picture = !frmAbout->imgAbout->pixmap().isNull();
            Readme = frmAbout->mniReadme->isVisible();
            Guide = frmAbout->mniUserGuide->isVisible();
            // Also when the text became a FIFO after the window was made.
            frmAbout->mniReadmeClick(nullptr);
            frmAbout->mniUserGuideClick(nullptr);
            frmAbout->MenuItem1->trigger();
          });
          ShowAbout();
        },
        C.Name.toStdString());
    EXPECT_EQ(Form->imgKeyboard->HasPicture(), C.Name.endsWith(".txt") || C.Name == "About.jpg");
    EXPECT_EQ(Picture, C.Name != "About.jpg");
    EXPECT_EQ(Readme, C.Name != "Readme.txt");
    EXPECT_EQ(Guide, C.Name != "UserGuide.txt");
    TearDown();
  }
}

} // namespace
