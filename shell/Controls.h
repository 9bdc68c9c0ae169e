#pragma once
// Controls of the program's windows, in the manner the windows were designed
// for: panels and pictures that keep their place by an alignment (top, bottom,
// left, right or the rest of the client area, in the order they were made),
// pen events with the held buttons and the pen position in the control's own
// pixels, pictures that are either stretched over the control or a canvas of
// its size, and flat speed buttons that show a glyph and follow an action.
// The window definitions give every control its alignment ("Align"), colour
// ("Color", a 0x00BBGGRR value) and action ("Action") as properties.
// User-interface thread only.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QAction;
class QTextLayout;

namespace tonaria {

// Keys and buttons held during a pen event.
using TShiftState = std::uint32_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TMouseEvent =
    std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;

// A platform colour value 0x00BBGGRR as a colour.
QColor ColorOf(std::uint32_t Value);

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The alignment a control carries in its "Align" property ("alTop" ...).
TAlign AlignOf(const QWidget* Control);
// Places the visible children of Parent that carry an alignment, in the
// order they were made, each taking its side of what is left, and then the
// children of those children. A control keeps its height at the top and
// bottom and its width at the sides; "SpacingLeft" / "SpacingRight" leave
// room beside a control.
void AlignControls(QWidget* Parent);
// Size and visibility changes that realign the control's parent at once, so
// that every control has its new place before the next line reads it.
void SetControlWidth(QWidget* Control, int Width);
void SetControlHeight(QWidget* Control, int Height);
void SetControlVisible(QWidget* Control, bool Visible);
// Visible as the window definition and the code set it, whether or not the
// window is shown.
bool ControlVisible(const QWidget* Control);

// What a finger on a touch screen does: comes down, moves, or lets go (also
// when the platform takes the touch away).
enum TTouchPhase { tpDown, tpMove, tpUp };
// Point tells the fingers apart while they touch; X and Y as for the pen.
using TTouchEvent =
    std::function<void(QObject* Sender, int Point, TTouchPhase Phase, int X, int Y)>;

// The pen events of a control. Moves arrive only while a button is held, and
// keep arriving at the control that took the pen-down wherever the pen goes.
// A control whose OnTouch is set and that accepts touch events
// (Qt::WA_AcceptTouchEvents) hears every finger through it; otherwise a touch
// screen's first finger comes as the pen.
class TPenEvents {
public:
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TTouchEvent OnTouch;

protected:
  void PenDown(QObject* Sender, QMouseEvent* Event);
  void PenMove(QObject* Sender, QMouseEvent* Event);
  void PenUp(QObject* Sender, QMouseEvent* Event);
  // True when Event was a touch event and went to OnTouch.
  bool Touch(QObject* Sender, QEvent* Event);

private:
  std::map<int, QPoint> FTouching; // the fingers down, where each was last
};

// A panel: a plain area of its colour that aligns its children.
class TPanel : public QWidget, public TPenEvents {
public:
  explicit TPanel(QWidget* Parent = nullptr);
  QColor Color() const;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

// The bytes of a file (device path) through the platform's checked read: a
// FIFO, a device node or a folder reads as no file, at once, instead of
// waiting for a writer that never comes. False when there is no file to read.
bool ReadFileBytes(const std::string& FileName, QByteArray& Bytes);

// A picture. With "Stretch" set it shows its picture over the whole control;
// otherwise the picture is a canvas drawn at the control's top left.
class TImage : public QWidget, public TPenEvents {
public:
  explicit TImage(QWidget* Parent = nullptr);

  bool Stretch() const;
  // Loads a picture file (device path) read by ReadFileBytes; false, and no
  // picture, when it cannot be read or decoded.
  bool LoadFromFile(const std::string& FileName);
  void SetPicture(const QImage& Picture);
  bool HasPicture() const { return !FPicture.isNull(); }
  // A new canvas of the control's size, filled with nothing yet.
  void ClearPicture();
  // The canvas to draw on; call Changed() after drawing.
  QImage& Canvas() { return FPicture; }
  void Changed() {
    FShown = QImage();
    update();
  }
  // The colour shown at a point of the control: the stretched picture as it
  // is displayed. Points outside the picture show nothing: an invalid colour.
  QColor ShownColor(int X, int Y);

  QColor BrushColor = Qt::white;

protected:
  bool event(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

private:
  const QImage& Shown();
  QImage FPicture;
  QImage FShown; // FPicture at the control's size, made when first needed
};

// A flat button without caption that shows the first image of its glyph
// strip (the second while disabled) and runs its action when clicked.
class TSpeedButton : public QToolButton {
public:
  explicit TSpeedButton(QWidget* Parent = nullptr);
  // Follows the action's enabling and hint; a click triggers it.
  void SetAction(QAction* Action);
  QAction* Action() const { return FAction; }
  // The name of the action in the window definition's "Action" property.
  QString ActionName() const;
  // A strip of GlyphCount square images; a missing picture leaves it blank.
  void LoadGlyph(const QString& FileName);
  const QPixmap& Glyph() const { return FGlyph; }

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void FitGlyph();
  QAction* FAction = nullptr;
  QPixmap FGlyph;
};

// A window's caption line: the whole caption where it fits, else cut at the
// label's width with an ellipsis, so that a long song name never widens the
// window. Until SetCaption it shows the text of the window definition.
class TCaptionLabel : public QLabel {
public:
  explicit TCaptionLabel(QWidget* Parent = nullptr);
  void SetCaption(const QString& Caption);
  const QString& Caption() const { return FCaption; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void Elide();
  QString FCaption;
};

// A label of a message: it breaks between words, and inside a word longer
// than the line (a file's path or name), so that all of it shows within the
// width it is given; its text stays as it was given.
class TWrapLabel : public QLabel {
public:
  TWrapLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {}
  // Gives the label Width and the height that its wrapped text takes;
  // returns how much higher that is than its first line.
  int FitWidth(int Width);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  // Lays the text out in lines of Width pixels; returns their height.
  int WrapText(QTextLayout& Layout, int Width) const;
};

} // namespace tonaria
