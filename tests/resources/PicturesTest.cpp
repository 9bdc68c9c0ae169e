// The generated pictures: the keyboard pictures must satisfy the colour rule by
// which the main window finds keys, and every control picture must be in the
// resource under its name with the size its control expects.

#include "resources/Pictures.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tonaria {
namespace {

class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int Argc = 1;
    static char Name[] = "resources_tests";
    static char* Argv[] = {Name, nullptr};
    App = new QGuiApplication(Argc, Argv);
  }
  void TearDown() override { delete App; }
  QGuiApplication* App = nullptr;
};
const auto* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

QString ProgramFile(const char* Name) {
  return QString::fromUtf8(TONARIA_PROGRAM_DIR) + "/" + Name;
}

int Sum(QRgb C) {
  return qRed(C) + qGreen(C) + qBlue(C);
}

// The key numbering of the main window: white key Index (0 = C), or the black key
// just above it (E and B have none and give their own number).
int WhiteKeyToNote(int Index, bool Black) {
  static const int Semis[7] = {0, 2, 4, 5, 7, 9, 11};
  int M = Index % 7;
  return 12 * (Index / 7) + Semis[M] + (Black && M != 2 && M != 6 ? 1 : 0);
}

bool IsBlackNote(int Note) {
  int M = Note % 12;
  return M == 1 || M == 3 || M == 6 || M == 8 || M == 10;
}

// Row by row, as the window reads the picture shown: every dark pixel lies in
// the left two thirds and names a black key; the right third is light
// throughout; each of the eight black keys (A# up to D# two octaves higher) is
// dark across the left half of its middle row, so the pen finds it wherever
// it lands; and the light pixels read as the twelve white keys.
void CheckColourRule(const QImage& Img) {
  const int W = Img.width(), H = Img.height();
  std::set<int> Found;
  for (int Y = 0; Y < H; ++Y) {
    const QRgb* Line = reinterpret_cast<const QRgb*>(Img.constScanLine(Y));
    for (int X = 0; X < W; ++X) {
      bool Dark = Sum(Line[X]) < 500;
      if (X >= W * 2 / 3) {
        ASSERT_FALSE(Dark) << "dark pixel in the white keys' part at " << X << "," << Y;
        continue;
      }
      if (!Dark) continue;
      int N = ((H - Y) - H / 24) * 12 / H;
      int Note = WhiteKeyToNote(N + 5, true);
      ASSERT_TRUE(IsBlackNote(Note)) << "dark pixel at " << X << "," << Y << " reads as " << Note;
      Found.insert(Note);
    }
  }
  const std::set<int> Expected = {10, 13, 15, 18, 20, 22, 25, 27};
  EXPECT_EQ(Found, Expected);
  for (int N = 0; N < 11; ++N) {
    if (!IsBlackNote(WhiteKeyToNote(N + 5, true))) continue;
    int Y = H - (N + 1) * H / 12;
    for (int X = 0; X < W / 2; ++X)
      ASSERT_LT(Sum(Img.pixel(X, Y)), 500) << "black key above row " << N << " at x " << X;
  }
  std::set<int> Whites;
  for (int Y = 0; Y < H; ++Y)
    if (Sum(Img.pixel(W - 1, Y)) >= 500) Whites.insert(WhiteKeyToNote((H - Y) * 12 / H + 5, false));
  EXPECT_EQ(Whites.size(), 13u); // rows 0..11, and row 12 at the top pixel (Y = 0)
}

class KeyboardPicture : public ::testing::TestWithParam<const char*> {};

// The picture as drawn, and stretched (smoothly) to the design's keyboard,
// to a small window's and to a large one's.
TEST_P(KeyboardPicture, FollowsTheColourRule) {
  QImage Img(ProgramFile(GetParam()));
  ASSERT_FALSE(Img.isNull()) << GetParam();
  Img = Img.convertToFormat(QImage::Format_RGB32);
  ASSERT_GE(Img.height(), 240);
  {
    SCOPED_TRACE("as drawn");
    CheckColourRule(Img);
  }
  for (QSize Shown : {QSize(140, 350), QSize(70, 180), QSize(560, 1400)}) {
    SCOPED_TRACE(std::to_string(Shown.width()) + " x " + std::to_string(Shown.height()));
    CheckColourRule(Img.scaled(Shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, KeyboardPicture, ::testing::Values("piano.jpg", "blow.jpg"));

TEST(Pictures, PianoAndBlowLookClearlyDifferent) {
  QImage Piano(ProgramFile("piano.jpg")), Blow(ProgramFile("blow.jpg"));
  ASSERT_FALSE(Piano.isNull());
  ASSERT_FALSE(Blow.isNull());
  ASSERT_EQ(Piano.size(), Blow.size());
  long Diff = 0, Count = 0;
  for (int Y = 0; Y < Piano.height(); Y += 4)
    for (int X = Piano.width() * 2 / 3; X < Piano.width(); X += 4, ++Count) {
      QRgb A = Piano.pixel(X, Y), B = Blow.pixel(X, Y);
      Diff += std::abs(qRed(A) - qRed(B)) + std::abs(qGreen(A) - qGreen(B)) +
              std::abs(qBlue(A) - qBlue(B));
    }
  EXPECT_GT(Diff / Count, 40);
}

TEST(Pictures, AboutPictureIsBesideTheProgram) {
  QImage About(ProgramFile("About.jpg"));
  ASSERT_FALSE(About.isNull());
  // The about window is portrait; a landscape picture would be squashed.
  EXPECT_GT(About.height(), About.width());
}

struct TPictureCase {
  const char* Form;
  const char* Control;
  int Width, Height;
};

// Every control picture the windows load, with the size its control expects.
const TPictureCase PictureCases[] = {
    {"frmMain", "imgOctave", 69, 636},
    {"frmMain", "btnRecord", 120, 24},
    {"frmMain", "btnPlay", 120, 24},
    {"frmMain", "btnPause", 120, 24},
    {"frmMain", "btnStop", 120, 24},
    {"frmMain", "btnEnd", 120, 24},
    {"frmMain", "btnFirst", 120, 24},
    {"frmMain", "btnTempoUp", 120, 24},
    {"frmMain", "btnTempoDown", 120, 24},
    {"frmMain", "btnTracks", 120, 24},
    {"frmMain", "btnInstMode", 120, 24},
    {"frmMain", "btnPedal", 120, 24},
    {"frmMain", "btnF1", 120, 24},
    {"frmMain", "btnF2", 120, 24},
    {"frmMain", "btnF3", 120, 24},
    {"frmMain", "btnF4", 120, 24},
    {"frmMain", "btnF5", 120, 24},
    {"frmMain", "btnF6", 120, 24},
    {"frmMain", "btnF7", 120, 24},
    {"frmMain", "btnF8", 120, 24},
    {"frmTracks", "btnTrackMusic", 120, 24},
    {"frmTracks", "btnTrackWave", 120, 24},
    {"frmTracks", "btnTrackRhythm", 120, 24},
    {"frmTracks", "btnTrackDuplicate", 120, 24},
    {"frmTracks", "btnTrackRemove", 120, 24},
    {"frmTracks", "btnSystem", 120, 24},
    {"frmTracks", "btnProperties", 120, 24},
    {"frmTracks", "btnRecord", 120, 24},
    {"frmTracks", "btnPlay", 120, 24},
    {"frmTracks", "btnPause", 120, 24},
    {"frmTracks", "btnStop", 120, 24},
    {"frmTracks", "btnEnd", 120, 24},
    {"frmTracks", "btnFirst", 120, 24},
    {"frmTracks", "ImageListType", 3 * 24, 24},
    {"frmTracks", "ImageList", 7 * 24, 24},
    {"frmFileDialog", "btnUp", 120, 24},
    {"frmFileDialog", "ImageList1", 2 * 32, 32},
};

// Number of pixels that are not fully transparent in one cell of a strip.
int Opaque(const QImage& Img, int Cell, int Size) {
  int N = 0;
  for (int Y = 0; Y < Size; ++Y)
    for (int X = Cell * Size; X < (Cell + 1) * Size; ++X)
      N += qAlpha(Img.pixel(X, Y)) > 0;
  return N;
}

TEST(Pictures, EveryControlPictureIsInTheResource) {
  for (const auto& C : PictureCases) {
    SCOPED_TRACE(std::string(C.Form) + "." + C.Control);
    QImage Img(QString::fromStdString(PictureResource(C.Form, C.Control)));
    ASSERT_FALSE(Img.isNull());
    EXPECT_EQ(Img.width(), C.Width);
    EXPECT_EQ(Img.height(), C.Height);
    if (C.Width == GlyphCount * GlyphSize && C.Height == GlyphSize) {
      // Each state is drawn, and the disabled one looks different from normal.
      for (int S = gsNormal; S <= gsHot; ++S)
        EXPECT_GT(Opaque(Img, S, GlyphSize), 20) << "state " << S;
      EXPECT_NE(Img.copy(0, 0, GlyphSize, GlyphSize),
                Img.copy(gsDisabled * GlyphSize, 0, GlyphSize, GlyphSize));
    } else if (C.Height == 24 || C.Height == 32) {
      for (int I = 0; I < C.Width / C.Height; ++I)
        EXPECT_GT(Opaque(Img, I, C.Height), 20) << "image " << I;
    }
  }
}

// The octave strip lines up with the playing keyboard: 68 white keys from an A
// at the bottom, black keys at the left, none at an E or a B.
TEST(Pictures, OctaveStripStartsOnTheKeyboardsLowestKey) {
  QImage Img(QString::fromStdString(PictureResource("frmMain", "imgOctave")));
  ASSERT_FALSE(Img.isNull());
  const double Step = Img.height() / 68.0;
  for (int S = 0; S < 67; ++S) {
    int Y = int(Img.height() - (S + 1) * Step) + 2; // just below the key line
    bool Black = IsBlackNote(WhiteKeyToNote(S + 5, true));
    EXPECT_EQ(Sum(Img.pixel(10, Y)) < 500, Black) << "step " << S;
    EXPECT_GE(Sum(Img.pixel(Img.width() - 3, int(Img.height() - (S + 0.5) * Step))), 500);
  }
}

} // namespace
} // namespace tonaria
