// Draws every picture the windows show: the two keyboard pictures and the about
// picture as JPEG files beside the program, and the octave strip, the button glyph
// strips and the image lists as PNG files that the build compiles into a resource.
//
//   MakePictures <program folder> <picture folder>
//
// Everything is drawn here from geometry; no artwork is read from anywhere.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tonaria {
namespace {

// ---------------------------------------------------------------------------
// A 5 x 7 pixel font of our own, so the glyphs come out identical on every
// machine, whatever fonts are installed.

const std::map<char, std::vector<const char*>>& Font() {
  static const std::map<char, std::vector<const char*>> F = {
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
      {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
      {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
      {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
      {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
      {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
      {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
      {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
      {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  };
  return F;
}

// Width in pixels of a text at the given cell size (each font pixel is
// Scale x Scale, one blank column between characters).
int TextWidth(const std::string& Text, int Scale) {
  return Text.empty() ? 0 : int(Text.size()) * 6 * Scale - Scale;
}

void DrawText(QPainter& P, int X, int Y, const std::string& Text, int Scale, const QColor& Colour) {
  const auto& F = Font();
  for (char C : Text) {
    auto It = F.find(C);
    if (It != F.end())
      for (int Row = 0; Row < 7; ++Row)
        for (int Col = 0; Col < 5; ++Col)
          if (It->second[Row][Col] == '#')
            P.fillRect(X + Col * Scale, Y + Row * Scale, Scale, Scale, Colour);
    X += 6 * Scale;
  }
}

void DrawTextCentred(QPainter& P, const QRect& Box, const std::string& Text, int Scale,
                     const QColor& Colour) {
  DrawText(P, Box.x() + (Box.width() - TextWidth(Text, Scale)) / 2,
           Box.y() + (Box.height() - 7 * Scale) / 2, Text, Scale, Colour);
}

// ---------------------------------------------------------------------------
// Keyboard pictures. The windows find keys by colour: a pixel darker than a red
// + green + blue sum of 500 in the left two thirds is a black key, everything
// else a white key. So every black-key pixel stays well below 500, every other
// pixel well above it (JPEG ringing must not cross the line), and the black keys
// end at 60 % of the width.

struct TKeyboardColours {
  QColor WhiteTop, WhiteBottom; // shading across a white key, bottom edge to top edge
  QColor Separator;             // line between white keys
  QColor Black, BlackLight;     // body and top-face highlight of a black key
  QColor Motif;                 // decoration drawn in the white keys' right part
};

// True when white key Index (0 = C) has a black key just above it.
bool HasBlackAbove(int Index) {
  int M = Index % 7;
  return M != 2 && M != 6;
}

void DrawKeyboard(QImage& Img, const TKeyboardColours& C, bool Breath) {
  const int W = Img.width(), H = Img.height();
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing, true);
  const double Key = H / 12.0;
  // White keys: row n from the bottom is white key index n + 5 (the lowest is A).
  for (int N = 0; N < 12; ++N) {
    double Bottom = H - N * Key, Top = Bottom - Key;
    QLinearGradient G(0, 0, W, 0);
    G.setColorAt(0, C.WhiteBottom);
    G.setColorAt(1, C.WhiteTop);
    P.fillRect(QRectF(0, Top, W, Key), G);
    P.fillRect(QRectF(0, Top, W, std::max(2.0, Key / 30)), C.Separator);
  }
  if (Breath) {
    // Blow mode: soft airflow curves across the keys' right part.
    QPen Pen(C.Motif, std::max(2.0, W / 90.0));
    Pen.setCapStyle(Qt::RoundCap);
    P.setPen(Pen);
    for (int N = 0; N < 12; ++N) {
      double Mid = H - (N + 0.5) * Key;
      QPainterPath Path;
      double X0 = W * 0.70, X1 = W * 0.94;
      Path.moveTo(X0, Mid);
      for (int I = 1; I <= 24; ++I) {
        double X = X0 + (X1 - X0) * I / 24.0;
        Path.lineTo(X, Mid + Key * 0.12 * std::sin(I * M_PI / 6.0 + N));
      }
      P.drawPath(Path);
    }
  } else {
    // Piano mode: a small round mark on every C, as on a real keyboard's labels.
    P.setPen(Qt::NoPen);
    P.setBrush(C.Motif);
    for (int N = 0; N < 12; ++N)
      if ((N + 5) % 7 == 0)
        P.drawEllipse(QPointF(W * 0.86, H - (N + 0.5) * Key), Key * 0.09, Key * 0.09);
  }
  // Black keys, centred on the line between white rows n and n + 1; none half cut
  // off at the bottom or top edge (its lower half would read as the next key).
  const double BlackW = W * 0.60, BlackH = Key * 0.60;
  for (int N = 0; N < 11; ++N) {
    if (!HasBlackAbove(N + 5)) continue;
    double Centre = H - (N + 1) * Key;
    QRectF Body(0, Centre - BlackH / 2, BlackW, BlackH);
    P.setPen(Qt::NoPen);
    P.setBrush(C.Black);
    P.drawRoundedRect(Body, BlackH * 0.12, BlackH * 0.12);
    QLinearGradient G(0, Body.top(), 0, Body.bottom());
    G.setColorAt(0, C.BlackLight);
    G.setColorAt(0.5, C.Black);
    G.setColorAt(1, C.Black);
    P.setBrush(G);
    P.drawRoundedRect(Body.adjusted(BlackW * 0.04, BlackH * 0.12, -BlackW * 0.12, -BlackH * 0.12),
                      BlackH * 0.08, BlackH * 0.08);
  }
}

QImage PianoPicture() {
  QImage Img(384, 960, QImage::Format_RGB32);
  DrawKeyboard(Img,
               {QColor(255, 253, 246), QColor(236, 232, 220), QColor(178, 172, 160),
                QColor(22, 20, 24), QColor(78, 74, 82), QColor(214, 190, 150)},
               false);
  return Img;
}

QImage BlowPicture() {
  QImage Img(384, 960, QImage::Format_RGB32);
  DrawKeyboard(Img,
               {QColor(222, 242, 255), QColor(188, 220, 246), QColor(120, 170, 222),
                QColor(12, 34, 86), QColor(52, 86, 150), QColor(150, 200, 240)},
               true);
  return Img;
}

// The octave strip: 68 white keys, seven to an octave, aligned with the playing
// keyboard (its lowest key is an A, like the playing keyboard's bottom row), so the
// octave marker covers exactly the keys the big keyboard shows.
QImage OctaveStrip() {
  const int W = 69, H = 636;
  QImage Img(W, H, QImage::Format_RGB32);
  Img.fill(QColor(244, 242, 236));
  QPainter P(&Img);
  const double Step = H / 68.0;
  for (int S = 0; S < 68; ++S) {
    int Y = int(std::lround(H - (S + 1) * Step));
    P.fillRect(0, Y, W, 1, QColor(150, 146, 140));
    if ((S + 5) % 7 == 0) // each C gets a dot so the octaves can be counted
      P.fillRect(W - 9, int(std::lround(H - (S + 0.5) * Step)) - 1, 3, 3, QColor(200, 60, 50));
  }
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(24, 22, 26));
  for (int S = 0; S < 67; ++S)
    if (HasBlackAbove(S + 5)) {
      double Centre = H - (S + 1) * Step;
      P.drawRect(QRectF(0, Centre - Step * 0.32, W * 0.58, Step * 0.64));
    }
  return Img;
}

// ---------------------------------------------------------------------------
// Symbols for the buttons and lists. Each is drawn into a square box with its own
// colours and a dark outline, so it reads on the dark tool bars of the main and
// tracks windows as well as on the light rows of the lists.

using TSymbol = std::function<void(QPainter&, const QRectF&)>;

const QColor Outline(10, 10, 14, 220);

QPen OutlinePen(double Width = 1.2) {
  QPen Pen(Outline, Width);
  Pen.setJoinStyle(Qt::RoundJoin);
  return Pen;
}

void Fill(QPainter& P, const QPainterPath& Path, const QColor& Colour) {
  P.setPen(OutlinePen());
  P.setBrush(Colour);
  P.drawPath(Path);
}

QPainterPath Poly(std::initializer_list<QPointF> Points) {
  QPainterPath Path;
  Path.addPolygon(QPolygonF(QList<QPointF>(Points)));
  Path.closeSubpath();
  return Path;
}

QPainterPath RectPath(const QRectF& R, double Radius = 1.5) {
  QPainterPath Path;
  Path.addRoundedRect(R, Radius, Radius);
  return Path;
}

// Coordinates below are in a 24-unit box; B maps them to the real box.
struct TBox {
  QRectF R;
  QPointF operator()(double X, double Y) const {
    return {R.x() + X * R.width() / 24.0, R.y() + Y * R.height() / 24.0};
  }
  QRectF Rect(double X, double Y, double W, double H) const {
    return {(*this)(X, Y), (*this)(X + W, Y + H)};
  }
};

const QColor Green(60, 210, 90), Red(232, 48, 40), Blue(70, 150, 240), Yellow(246, 204, 52),
    Silver(214, 218, 226), Orange(246, 146, 40);

void Note(QPainter& P, const TBox& B, const QColor& C, double Dx = 0) {
  QPainterPath Path;
  Path.addEllipse(QRectF(B(4 + Dx, 15), B(11 + Dx, 21)));
  Path.addRect(B.Rect(9.4 + Dx, 3, 1.8, 15));
  Path.addPolygon(
      QPolygonF(QList<QPointF>{B(11 + Dx, 3), B(17 + Dx, 6.5), B(17 + Dx, 9.5), B(11 + Dx, 6.5)}));
  Path.setFillRule(Qt::WindingFill);
  Fill(P, Path.simplified(), C);
}

void WaveLine(QPainter& P, const TBox& B, const QColor& C, double X0, double X1) {
  QPainterPath Path;
  for (int I = 0; I <= 32; ++I) {
    double X = X0 + (X1 - X0) * I / 32.0;
    double Y = 12 - 7 * std::sin(I * M_PI / 5.0) * (1.0 - std::abs(I - 16) / 20.0);
    if (I == 0)
      Path.moveTo(B(X, Y));
    else
      Path.lineTo(B(X, Y));
  }
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(Outline, B.R.width() / 24.0 * 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.drawPath(Path);
  P.setPen(QPen(C, B.R.width() / 24.0 * 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.drawPath(Path);
}

void Drum(QPainter& P, const TBox& B, const QColor& C) {
  QPainterPath Shell;
  Shell.addRect(B.Rect(4, 9, 16, 8));
  Fill(P, Shell, C.darker(130));
  QPainterPath Top;
  Top.addEllipse(B.Rect(4, 6, 16, 6));
  Fill(P, Top, Silver);
  QPainterPath Bottom;
  Bottom.addEllipse(B.Rect(4, 14, 16, 6));
  Fill(P, Bottom.subtracted(Top), C.darker(130));
  P.setPen(QPen(Outline, 1.4, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(B(8, 1.5), B(11, 8));
  P.drawLine(B(17, 1.5), B(13, 8));
}

void Plus(QPainter& P, const TBox& B) {
  QPainterPath Path;
  Path.addRect(B.Rect(18, 14.5, 6, 2.4));
  Path.addRect(B.Rect(19.8, 12.7, 2.4, 6));
  Path.setFillRule(Qt::WindingFill);
  Fill(P, Path.simplified(), Green);
}

void Letter(QPainter& P, const TBox& B, char Ch, const QColor& Back, const QColor& Ink) {
  QPainterPath Disc;
  Disc.addRoundedRect(B.Rect(3, 3, 18, 18), 4, 4);
  Fill(P, Disc, Back);
  int Scale = std::max(1, int(B.R.width() / 12));
  DrawTextCentred(P, B.R.toRect().adjusted(1, 1, 0, 0), std::string(1, Ch), Scale, Ink);
}

// One table of every symbol the pictures draw, a few lines a symbol: long,
// but split it and each part would be a list of unrelated drawings.
std::map<std::string, TSymbol> Symbols() {
  std::map<std::string, TSymbol> S;
  S["record"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    QPainterPath Path;
    Path.addEllipse(B.Rect(4.5, 4.5, 15, 15));
    Fill(P, Path, Red);
  };
  S["play"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(7, 4), B(20, 12), B(7, 20)}), Green);
  };
  S["pause"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, RectPath(B.Rect(6, 5, 4.5, 14)), Yellow);
    Fill(P, RectPath(B.Rect(13.5, 5, 4.5, 14)), Yellow);
  };
  S["stop"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, RectPath(B.Rect(6, 6, 12, 12)), Silver);
  };
  S["end"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(5, 5), B(15, 12), B(5, 19)}), Blue);
    Fill(P, RectPath(B.Rect(15.5, 5, 3.5, 14), 1), Blue);
  };
  S["first"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, RectPath(B.Rect(5, 5, 3.5, 14), 1), Blue);
    Fill(P, Poly({B(19, 5), B(9, 12), B(19, 19)}), Blue);
  };
  S["tempoup"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(12, 3), B(20, 11), B(4, 11)}), Orange);
    Fill(P, Poly({B(12, 11), B(20, 19), B(4, 19)}), Orange);
  };
  S["tempodown"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(4, 5), B(20, 5), B(12, 13)}), Orange);
    Fill(P, Poly({B(4, 13), B(20, 13), B(12, 21)}), Orange);
  };
  S["tracks"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    const QColor Cs[] = {Green, Blue, Yellow};
    for (int I = 0; I < 3; ++I) {
      Fill(P, RectPath(B.Rect(3, 4 + I * 6, 4, 4), 1), Cs[I]);
      Fill(P, RectPath(B.Rect(9, 4.5 + I * 6, 12, 3), 1), Silver);
    }
  };
  S["instmode"] = [](QPainter& P, const QRectF& R) {
    // A short vertical keyboard with a breath wave beside it: piano or blow.
    TBox B{R};
    Fill(P, RectPath(B.Rect(3, 3, 10, 18), 1), QColor(250, 248, 240));
    P.setPen(QPen(Outline, 1));
    for (int I = 1; I < 4; ++I)
      P.drawLine(B(3, 3 + I * 4.5), B(13, 3 + I * 4.5));
    for (int I : {1, 2})
      Fill(P, RectPath(B.Rect(3, 3 + I * 4.5 - 1.4, 6, 2.8), 0.5), QColor(30, 30, 34));
    WaveLine(P, B, QColor(120, 200, 250), 15, 21.5);
  };
  S["pedal"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(7, 4), B(17, 4), B(19, 16), B(5, 16)}), Silver);
    Fill(P, RectPath(B.Rect(3, 16, 18, 4), 1), QColor(120, 124, 132));
  };
  S["trackmusic"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Note(P, B, Green, -1);
    Plus(P, B);
  };
  S["trackwave"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    WaveLine(P, B, QColor(90, 220, 120), 1.5, 17);
    Plus(P, B);
  };
  S["trackrhythm"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    TBox Small{QRectF(B(0, 2), B(19, 21))};
    Drum(P, Small, QColor(210, 200, 60));
    Plus(P, B);
  };
  S["trackduplicate"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, RectPath(B.Rect(3, 3, 12, 13)), Silver.darker(115));
    Fill(P, RectPath(B.Rect(9, 8, 12, 13)), Silver);
  };
  S["trackremove"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    QPainterPath Path;
    QTransform T;
    T.translate(B(12, 12).x(), B(12, 12).y());
    T.rotate(45);
    double U = R.width() / 24.0;
    Path.addRect(QRectF(-8 * U, -1.7 * U, 16 * U, 3.4 * U));
    Path.addRect(QRectF(-1.7 * U, -8 * U, 3.4 * U, 16 * U));
    Path.setFillRule(Qt::WindingFill);
    Fill(P, T.map(Path.simplified()), Red);
  };
  S["system"] = [](QPainter& P, const QRectF& R) {
    // A tuning fork.
    TBox B{R};
    QPainterPath Path;
    Path.addRect(B.Rect(7, 3, 2.6, 11));
    Path.addRect(B.Rect(14.4, 3, 2.6, 11));
    Path.addRect(B.Rect(7, 12, 10, 2.6));
    Path.addRect(B.Rect(10.7, 13, 2.6, 8));
    Path.setFillRule(Qt::WindingFill);
    Fill(P, Path.simplified(), Silver);
  };
  S["properties"] = [](QPainter& P, const QRectF& R) {
    // Three sliders.
    TBox B{R};
    const double Knobs[] = {8, 15, 11};
    for (int I = 0; I < 3; ++I) {
      double X = 5 + I * 7;
      Fill(P, RectPath(B.Rect(X - 0.8, 3, 1.6, 18), 0.5), QColor(140, 144, 152));
      Fill(P, RectPath(B.Rect(X - 2.5, Knobs[I] - 1.8, 5, 3.6), 1), Orange);
    }
  };
  S["up"] = [](QPainter& P, const QRectF& R) {
    // A folder with an arrow up out of it: to the parent folder.
    TBox B{R};
    Fill(P, Poly({B(2, 9), B(8, 9), B(10, 11), B(22, 11), B(22, 21), B(2, 21)}), Yellow);
    Fill(P, Poly({B(12, 2), B(18, 9), B(14.4, 9), B(14.4, 17), B(9.6, 17), B(9.6, 9), B(6, 9)}),
         Blue);
  };
  S["music"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Note(P, B, Green, 1.5);
  };
  S["wave"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    WaveLine(P, B, QColor(60, 190, 100), 2, 22);
  };
  S["rhythm"] = [](QPainter& P, const QRectF& R) { Drum(P, TBox{R}, QColor(200, 170, 40)); };
  S["soloset"] = [](QPainter& P, const QRectF& R) {
    Letter(P, TBox{R}, 'S', Yellow, QColor(40, 30, 0));
  };
  S["muteset"] = [](QPainter& P, const QRectF& R) {
    Letter(P, TBox{R}, 'M', Orange, QColor(50, 16, 0));
  };
  S["recordset"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    QPainterPath Path;
    Path.addEllipse(B.Rect(4, 4, 16, 16));
    Fill(P, Path, Red);
  };
  S["menu"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    for (int I = 0; I < 3; ++I) {
      QPainterPath Dot;
      Dot.addEllipse(B.Rect(10, 4 + I * 6, 4, 4));
      Fill(P, Dot, QColor(110, 114, 122));
    }
  };
  S["soloclear"] = [](QPainter& P, const QRectF& R) {
    Letter(P, TBox{R}, 'S', QColor(226, 226, 226), QColor(150, 150, 150));
  };
  S["muteclear"] = [](QPainter& P, const QRectF& R) {
    Letter(P, TBox{R}, 'M', QColor(226, 226, 226), QColor(150, 150, 150));
  };
  S["recordclear"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    QPainterPath Path;
    Path.addEllipse(B.Rect(4, 4, 16, 16));
    QPainterPath Hole;
    Hole.addEllipse(B.Rect(8, 8, 8, 8));
    Fill(P, Path.subtracted(Hole), QColor(190, 190, 190));
  };
  S["folder"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(1.5, 5), B(9, 5), B(11, 7.5), B(22.5, 7.5), B(22.5, 20), B(1.5, 20)}),
         QColor(236, 190, 60));
    Fill(P, Poly({B(1.5, 10), B(22.5, 10), B(22.5, 20), B(1.5, 20)}), Yellow);
  };
  S["file"] = [](QPainter& P, const QRectF& R) {
    TBox B{R};
    Fill(P, Poly({B(5, 2), B(14, 2), B(19, 7), B(19, 22), B(5, 22)}), QColor(246, 246, 250));
    Fill(P, Poly({B(14, 2), B(19, 7), B(14, 7)}), QColor(200, 204, 214));
    P.setPen(QPen(QColor(150, 156, 170), 1));
    for (int I = 0; I < 4; ++I)
      P.drawLine(B(7.5, 11 + I * 2.8), B(16.5, 11 + I * 2.8));
  };
  return S;
}

QImage Blank(int W, int H) {
  QImage Img(W, H, QImage::Format_ARGB32);
  Img.fill(Qt::transparent);
  return Img;
}

QImage Icon(const TSymbol& Draw, int Size) {
  QImage Img = Blank(Size, Size);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing, true);
  Draw(P, QRectF(0, 0, Size, Size));
  return Img;
}

// Per-pixel recolouring of an icon, keeping its alpha.
QImage Map(const QImage& Src, const std::function<QColor(const QColor&)>& F) {
  QImage Img = Src.copy();
  for (int Y = 0; Y < Img.height(); ++Y)
    for (int X = 0; X < Img.width(); ++X) {
      QColor C = Img.pixelColor(X, Y);
      if (C.alpha() == 0) continue;
      QColor D = F(C);
      D.setAlpha(D.alpha() * C.alpha() / 255);
      Img.setPixelColor(X, Y, D);
    }
  return Img;
}

// The five images of a button, left to right: normal, disabled, pressed,
// latched (held down), and under the pointer.
QImage GlyphStrip(const TSymbol& Draw) {
  const int S = 24;
  QImage Normal = Icon(Draw, S);
  QImage Strip = Blank(5 * S, S);
  QPainter P(&Strip);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.drawImage(0, 0, Normal);
  P.drawImage(S, 0, Map(Normal, [](const QColor& C) {
                int G = (C.red() * 30 + C.green() * 59 + C.blue() * 11) / 100;
                G = 96 + G / 3;
                return QColor(G, G, G, 150);
              }));
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 255, 255, 56));
  P.drawRoundedRect(QRectF(2 * S + 0.5, 0.5, S - 1, S - 1), 4, 4);
  P.drawImage(2 * S + 1, 1, Map(Normal, [](const QColor& C) { return C.darker(125); }));
  P.setBrush(QColor(255, 255, 255, 40));
  P.setPen(QPen(QColor(250, 210, 70), 1.5));
  P.drawRoundedRect(QRectF(3 * S + 1, 1, S - 2, S - 2), 4, 4);
  P.drawImage(3 * S, 0, Normal);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 255, 255, 28));
  P.drawRoundedRect(QRectF(4 * S + 0.5, 0.5, S - 1, S - 1), 4, 4);
  P.drawImage(4 * S, 0, Map(Normal, [](const QColor& C) { return C.lighter(135); }));
  return Strip;
}

// A function key: its name in the pixel font, F1 (stop the rhythm) in red.
TSymbol FunctionKey(int N) {
  return [N](QPainter& P, const QRectF& R) {
    TBox B{R};
    QColor Face = N == 1 ? QColor(200, 50, 44) : QColor(64, 74, 96);
    Fill(P, RectPath(B.Rect(1.5, 4, 21, 16), 3), Face);
    DrawTextCentred(P, R.toRect().adjusted(1, 1, 0, 0), "F" + std::to_string(N), 1,
                    QColor(250, 250, 250));
  };
}

QImage ImageList(const std::vector<TSymbol>& Items, int Size) {
  QImage Strip = Blank(Size * int(Items.size()), Size);
  QPainter P(&Strip);
  for (size_t I = 0; I < Items.size(); ++I)
    P.drawImage(int(I) * Size, 0, Icon(Items[I], Size));
  return Strip;
}

// ---------------------------------------------------------------------------
// The about picture: the name over a stylised vertical keyboard and a staff.

QImage AboutPicture() {
  const int W = 468, H = 688;
  QImage Img(W, H, QImage::Format_RGB32);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient Back(0, 0, 0, H);
  Back.setColorAt(0, QColor(52, 8, 12));
  Back.setColorAt(1, QColor(8, 4, 10));
  P.fillRect(0, 0, W, H, Back);
  // A glow behind the keyboard.
  QRadialGradient Glow(W / 2.0, H * 0.56, W * 0.6);
  Glow.setColorAt(0, QColor(200, 60, 40, 90));
  Glow.setColorAt(1, QColor(200, 60, 40, 0));
  P.fillRect(0, 0, W, H, Glow);
  // Keyboard, lying across the picture: 14 white keys.
  QRectF Kb(34, H * 0.42, W - 68, H * 0.26);
  double KeyW = Kb.width() / 14;
  P.setPen(QPen(QColor(60, 50, 50), 2));
  for (int I = 0; I < 14; ++I) {
    QLinearGradient G(0, Kb.top(), 0, Kb.bottom());
    G.setColorAt(0, QColor(230, 226, 216));
    G.setColorAt(1, QColor(255, 253, 246));
    P.setBrush(G);
    P.drawRoundedRect(QRectF(Kb.left() + I * KeyW, Kb.top(), KeyW, Kb.height()), 4, 4);
  }
  P.setPen(Qt::NoPen);
  for (int I = 0; I < 13; ++I)
    if (HasBlackAbove(I)) {
      QLinearGradient G(0, Kb.top(), 0, Kb.top() + Kb.height() * 0.6);
      G.setColorAt(0, QColor(20, 18, 22));
      G.setColorAt(1, QColor(70, 66, 74));
      P.setBrush(G);
      P.drawRoundedRect(
          QRectF(Kb.left() + (I + 1) * KeyW - KeyW * 0.3, Kb.top(), KeyW * 0.6, Kb.height() * 0.6),
          3, 3);
    }
  // Staff lines with a few notes above the keyboard.
  P.setPen(QPen(QColor(230, 200, 150, 150), 1.5));
  for (int I = 0; I < 5; ++I)
    P.drawLine(QPointF(40, H * 0.25 + I * 12), QPointF(W - 40, H * 0.25 + I * 12));
  P.setBrush(QColor(240, 210, 160));
  P.setPen(Qt::NoPen);
  const double Notes[][2] = {{0.22, 4}, {0.36, 2}, {0.50, 3}, {0.64, 1}, {0.78, 0}};
  for (auto& N : Notes) {
    QPointF C(W * N[0], H * 0.25 + N[1] * 12 + 6);
    P.save();
    P.translate(C);
    P.rotate(-20);
    P.drawEllipse(QPointF(0, 0), 8, 5.5);
    P.restore();
    P.fillRect(QRectF(C.x() + 6.2, C.y() - 38, 2, 37), QColor(240, 210, 160));
  }
  P.setRenderHint(QPainter::Antialiasing, false);
  DrawTextCentred(P, QRect(0, 40, W, 80), "TONARIA", 9, QColor(250, 236, 210));
  DrawTextCentred(P, QRect(0, int(H * 0.74), W, 30), "MUSIC KEYBOARD", 3, QColor(236, 200, 160));
  DrawTextCentred(P, QRect(0, int(H * 0.74) + 34, W, 30), "AND ARRANGER", 3, QColor(236, 200, 160));
  DrawTextCentred(P, QRect(0, H - 70, W, 30), "VERSION 1.0", 2, QColor(190, 160, 140));
  return Img;
}

// ---------------------------------------------------------------------------

bool Save(const QImage& Img, const QString& Path, const char* Format, int Quality = -1) {
  if (!Img.save(Path, Format, Quality)) {
    std::fprintf(stderr, "MakePictures: cannot write %s\n", Path.toUtf8().constData());
    return false;
  }
  return true;
}

int Run(const QString& ProgramDir, const QString& PictureDir) {
  QDir().mkpath(ProgramDir);
  QDir().mkpath(PictureDir);
  auto Sym = Symbols();
  bool Ok = true;
  auto Png = [&](const std::string& Name, const QImage& Img) {
    Ok = Save(Img, PictureDir + "/" + QString::fromStdString(Name) + ".png", "PNG") && Ok;
  };
  // JPEG at high quality: its ringing must never carry a pixel across the
  // dark/light line that finds the keys.
  Ok = Save(PianoPicture(), ProgramDir + "/piano.jpg", "JPG", 95) && Ok;
  Ok = Save(BlowPicture(), ProgramDir + "/blow.jpg", "JPG", 95) && Ok;
  Ok = Save(AboutPicture(), ProgramDir + "/About.jpg", "JPG", 92) && Ok;

  Png("frmMain.imgOctave", OctaveStrip());
  const std::pair<const char*, const char*> Transport[] = {
      {"btnRecord", "record"}, {"btnPlay", "play"}, {"btnPause", "pause"},
      {"btnStop", "stop"},     {"btnEnd", "end"},   {"btnFirst", "first"}};
  for (auto& [Control, Symbol] : Transport) {
    Png(std::string("frmMain.") + Control, GlyphStrip(Sym[Symbol]));
    Png(std::string("frmTracks.") + Control, GlyphStrip(Sym[Symbol]));
  }
  const std::pair<const char*, const char*> Main[] = {{"btnTempoUp", "tempoup"},
                                                      {"btnTempoDown", "tempodown"},
                                                      {"btnTracks", "tracks"},
                                                      {"btnInstMode", "instmode"},
                                                      {"btnPedal", "pedal"}};
  for (auto& [Control, Symbol] : Main)
    Png(std::string("frmMain.") + Control, GlyphStrip(Sym[Symbol]));
  for (int N = 1; N <= 8; ++N)
    Png("frmMain.btnF" + std::to_string(N), GlyphStrip(FunctionKey(N)));

  const std::pair<const char*, const char*> Tracks[] = {
      {"btnTrackMusic", "trackmusic"},   {"btnTrackWave", "trackwave"},
      {"btnTrackRhythm", "trackrhythm"}, {"btnTrackDuplicate", "trackduplicate"},
      {"btnTrackRemove", "trackremove"}, {"btnSystem", "system"},
      {"btnProperties", "properties"}};
  for (auto& [Control, Symbol] : Tracks)
    Png(std::string("frmTracks.") + Control, GlyphStrip(Sym[Symbol]));
  Png("frmTracks.ImageListType", ImageList({Sym["music"], Sym["wave"], Sym["rhythm"]}, 24));
  Png("frmTracks.ImageList",
      ImageList({Sym["soloset"], Sym["muteset"], Sym["recordset"], Sym["menu"], Sym["soloclear"],
                 Sym["muteclear"], Sym["recordclear"]},
                24));

  Png("frmFileDialog.btnUp", GlyphStrip(Sym["up"]));
  Png("frmFileDialog.ImageList1", ImageList({Sym["folder"], Sym["file"]}, 32));
  return Ok ? 0 : 1;
}

} // namespace
} // namespace tonaria

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakePictures <program folder> <picture folder>\n");
    return 2;
  }
  // No window is ever shown; the offscreen platform lets this run on build
  // machines without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  return tonaria::Run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
}
