/*
 * Supplies the shell's widgets and the helpers they share. A docking layout reads each child's
 * Align and spacing properties and carves up its parent's rectangle. Mouse and touch input becomes
 * handler calls with whole-pixel positions. Panels and images both lay out their children and pass
 * presses, moves and releases to the shared pen handlers, and images try touch first. Images keep
 * a shown copy of their picture, which a resize drops under Stretch. Speed buttons follow an
 * action, caption labels elide their text, and wrap labels lay out text both to size themselves
 * and to paint.
 */
#include "shell/Controls.h"

#include "platform/Streams.h"
#include "resources/Pictures.h"
#include "shell/Forms.h"

#include <QAction>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTouchEvent>

#include <cmath>

namespace tonaria {

// The low byte is red, the next green, the third blue, and the top byte is ignored: 0x0000FF gives
// red and 0xFF0000 gives blue.
QColor ColorOf(std::uint32_t Value) {
  return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// ---------------------------------------------------------------- alignment

TAlign AlignOf(const QWidget* Control) {
  // A missing or unknown Align property counts as alNone, so that control keeps the geometry it
  // was given.
  const QString A = Control->property("Align").toString();
  if (A == QLatin1String("alTop")) return alTop;
  if (A == QLatin1String("alBottom")) return alBottom;
  if (A == QLatin1String("alLeft")) return alLeft;
  if (A == QLatin1String("alRight")) return alRight;
  if (A == QLatin1String("alClient")) return alClient;
  return alNone;
}

bool ControlVisible(const QWidget* Control) {
  return !Control->isHidden();
}

// Children are placed in child order, each edge-docked one shrinking Free. In a 240x320 parent, a
// top child 30 high sits at y 0 and Free's top becomes 30. A bottom child 40 high sits at 319 + 1
// - 40 = 280 and Free's bottom becomes 279. A client child then gets 240x250 from y 30.
void AlignControls(QWidget* Parent) {
  if (!Parent) return;
  QRect Free = Parent->rect();
  QWidget* Client = nullptr;
  for (QObject* O : Parent->children()) {
    auto* C = qobject_cast<QWidget*>(O);
    if (!C || C->isWindow() || !ControlVisible(C)) continue;
    const TAlign A = AlignOf(C);
    const int SL = C->property("SpacingLeft").toInt();
    const int SR = C->property("SpacingRight").toInt();
    // Clamped so that spacing wider than the free width gives a zero width rather than a negative
    // one.
    const int Inner = std::max(0, Free.width() - SL - SR);
    switch (A) {
    case alTop:
      C->setGeometry(Free.left() + SL, Free.top(), Inner, C->height());
      Free.setTop(Free.top() + C->height());
      break;
    case alBottom:
      C->setGeometry(Free.left() + SL, Free.bottom() + 1 - C->height(), Inner, C->height());
      Free.setBottom(Free.bottom() - C->height());
      break;
    case alLeft:
      C->setGeometry(Free.left() + SL, Free.top(), C->width(), std::max(0, Free.height()));
      // The left edge moves past both spacings and the control's own width. A left-docked control
      // keeps its width and takes the full free height.
      Free.setLeft(Free.left() + SL + C->width() + SR);
      break;
    case alRight:
      C->setGeometry(Free.right() + 1 - SR - C->width(), Free.top(), C->width(),
                     std::max(0, Free.height()));
      Free.setRight(Free.right() - SL - C->width() - SR);
      break;
    case alClient:
      // Only the first client child is placed. It is placed after every edge child, so its place
      // in the child order does not matter.
      if (!Client) Client = C;
      break;
    case alNone:
      break;
    }
  }
  if (Client)
    Client->setGeometry(Free.left(), Free.top(), std::max(0, Free.width()),
                        std::max(0, Free.height()));
  // Aligned children, hidden ones included, lay out their own children in turn, so nested docking
  // follows a change at the top.
  for (QObject* O : Parent->children()) {
    auto* C = qobject_cast<QWidget*>(O);
    if (C && !C->isWindow() && AlignOf(C) != alNone) AlignControls(C);
  }
}

namespace {
// A docked control's size changes its parent's layout, so the parent is redone, and that pass
// recurses back into the control. An undocked control only lays out its own children.
void Realign(QWidget* Control) {
  if (QWidget* P = Control->parentWidget(); P && AlignOf(Control) != alNone)
    AlignControls(P);
  else
    AlignControls(Control);
}
} // namespace

void SetControlWidth(QWidget* Control, int Width) {
  Control->resize(std::max(0, Width), Control->height());
  Realign(Control);
}

void SetControlHeight(QWidget* Control, int Height) {
  Control->resize(Control->width(), std::max(0, Height));
  Realign(Control);
}

void SetControlVisible(QWidget* Control, bool Visible) {
  // An unchanged visibility costs no relayout.
  if (ControlVisible(Control) == Visible) return;
  Control->setVisible(Visible);
  Realign(Control);
}

// ---------------------------------------------------------------- pen events

namespace {

TShiftState ShiftOf(const QMouseEvent* Event) {
  TShiftState S = 0;
  // These are the buttons held during the event, not the one that caused it.
  const Qt::MouseButtons B = Event->buttons();
  if (B & Qt::LeftButton) S |= ssLeft;
  if (B & Qt::RightButton) S |= ssRight;
  if (B & Qt::MiddleButton) S |= ssMiddle;
  const Qt::KeyboardModifiers M = Event->modifiers();
  if (M & Qt::ShiftModifier) S |= ssShift;
  if (M & Qt::AltModifier) S |= ssAlt;
  if (M & Qt::ControlModifier) S |= ssCtrl;
  return S;
}

TMouseButton ButtonOf(const QMouseEvent* Event) {
  // A move, which has no button of its own, reports mbLeft, as any other button does.
  switch (Event->button()) {
  case Qt::RightButton:
    return mbRight;
  case Qt::MiddleButton:
    return mbMiddle;
  default:
    return mbLeft;
  }
}

// Pen positions are whole pixels of the control, also outside it.
int PosX(const QMouseEvent* Event) {
  // Floors rather than truncates, so a pen at x -0.5 just left of the control reads -1, not 0.
  return qFloor(Event->position().x());
}
int PosY(const QMouseEvent* Event) {
  return qFloor(Event->position().y());
}

} // namespace

void TPenEvents::PenDown(QObject* Sender, QMouseEvent* Event) {
  if (OnMouseDown) OnMouseDown(Sender, ButtonOf(Event), ShiftOf(Event), PosX(Event), PosY(Event));
}

void TPenEvents::PenMove(QObject* Sender, QMouseEvent* Event) {
  if (OnMouseMove) OnMouseMove(Sender, ShiftOf(Event), PosX(Event), PosY(Event));
}

void TPenEvents::PenUp(QObject* Sender, QMouseEvent* Event) {
  if (OnMouseUp) OnMouseUp(Sender, ButtonOf(Event), ShiftOf(Event), PosX(Event), PosY(Event));
}

bool TPenEvents::Touch(QObject* Sender, QEvent* Event) {
  const QEvent::Type Type = Event->type();
  if (Type != QEvent::TouchBegin && Type != QEvent::TouchUpdate && Type != QEvent::TouchEnd &&
      Type != QEvent::TouchCancel)
    return false;
  if (!OnTouch) return false; // the platform makes the first finger the pen
  Event->accept();
  // A copy: the handler may replace itself.
  const TTouchEvent Handler = OnTouch;
  // Every finger still down lets go where it was last.
  auto LiftAll = [this, Sender, &Handler] {
    // The map is moved out and then cleared, because a moved-from map is left unspecified. Fingers
    // pressed by the handler during the loop go into the fresh map.
    const std::map<int, QPoint> Lifted = std::move(FTouching);
    FTouching.clear();
    for (const auto& [Point, At] : Lifted)
      Handler(Sender, Point, tpUp, At.x(), At.y());
  };
  if (Type == QEvent::TouchCancel) {
    LiftAll(); // taken away, by a gesture of the desktop or the window's closing
    return true;
  }
  for (const QEventPoint& P : static_cast<QTouchEvent*>(Event)->points()) {
    const QPoint At(qFloor(P.position().x()), qFloor(P.position().y()));
    switch (P.state()) {
    case QEventPoint::Pressed:
      FTouching[P.id()] = At;
      Handler(Sender, P.id(), tpDown, At.x(), At.y());
      break;
    case QEventPoint::Updated:
      // A move of a finger whose press was never seen is dropped, so the handler never sees a move
      // without a down.
      if (!FTouching.count(P.id())) break;
      FTouching[P.id()] = At;
      Handler(Sender, P.id(), tpMove, At.x(), At.y());
      break;
    case QEventPoint::Released:
      // Only a tracked finger is reported lifted, so each tpUp matches one tpDown.
      if (FTouching.erase(P.id()) == 0) break;
      Handler(Sender, P.id(), tpUp, At.x(), At.y());
      break;
    default:
      break; // a finger that holds still
    }
  }
  // No finger is left on the control: one whose lifting was not heard (the
  // event that told it went elsewhere) lets go now.
  if (Type == QEvent::TouchEnd) LiftAll();
  return true;
}

// ---------------------------------------------------------------- panel

TPanel::TPanel(QWidget* Parent) : QWidget(Parent) {}

QColor TPanel::Color() const {
  const QVariant V = property("Color");
  // The Color property holds a number in ColorOf's byte order. Without it the palette's window
  // colour is used.
  return V.isValid() ? ColorOf(V.toUInt()) : palette().color(QPalette::Window);
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.fillRect(rect(), Color());
}

void TPanel::resizeEvent(QResizeEvent*) {
  AlignControls(this);
}
void TPanel::mousePressEvent(QMouseEvent* Event) {
  PenDown(this, Event);
}
void TPanel::mouseMoveEvent(QMouseEvent* Event) {
  PenMove(this, Event);
}
void TPanel::mouseReleaseEvent(QMouseEvent* Event) {
  PenUp(this, Event);
}

// ---------------------------------------------------------------- image

TImage::TImage(QWidget* Parent) : QWidget(Parent) {}

bool TImage::Stretch() const {
  return property("Stretch").toBool();
}

bool ReadFileBytes(const std::string& FileName, QByteArray& Bytes) {
  try {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    QByteArray Read(static_cast<qsizetype>(F.Size()), Qt::Uninitialized);
    F.ReadBuffer(Read.data(), Read.size());
    // Bytes is replaced only after the whole file has been read, so a failure leaves the caller's
    // buffer as it was.
    Bytes = std::move(Read);
    return true;
  } catch (const std::exception&) {
    return false; // not there, not a regular file, unreadable or too large
  }
}

bool TImage::LoadFromFile(const std::string& FileName) {
  QImage Img;
  QByteArray Bytes;
  const bool Ok = ReadFileBytes(FileName, Bytes) && Img.loadFromData(Bytes);
  // A failed read or decode still replaces the picture, with a null one, so the old picture does
  // not stay on screen.
  SetPicture(Ok ? Img.convertToFormat(QImage::Format_RGB32) : QImage());
  return Ok;
}

void TImage::SetPicture(const QImage& Picture) {
  FPicture = Picture;
  Changed();
}

void TImage::ClearPicture() {
  // At least 1x1, so a control of zero size still gets a non-null picture filled with BrushColor.
  FPicture = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  FPicture.fill(BrushColor);
  Changed();
}

const QImage& TImage::Shown() {
  if (FShown.isNull() && !FPicture.isNull()) {
    // Without Stretch, or at zero size, the picture is shown unscaled from the top-left corner and
    // clipped by the control.
    if (Stretch() && width() > 0 && height() > 0)
      FShown = FPicture.scaled(width(), height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
      FShown = FPicture;
  }
  return FShown;
}

QColor TImage::ShownColor(int X, int Y) {
  const QImage& S = Shown();
  // Points outside the shown picture, or a null picture, give an invalid QColor.
  if (S.isNull() || X < 0 || Y < 0 || X >= S.width() || Y >= S.height()) return QColor();
  return S.pixelColor(X, Y);
}

void TImage::paintEvent(QPaintEvent*) {
  const QImage& S = Shown();
  if (S.isNull()) return;
  QPainter P(this);
  P.drawImage(0, 0, S);
}

void TImage::resizeEvent(QResizeEvent*) {
  // An unstretched picture does not depend on the size, so its cached copy survives a resize.
  if (Stretch()) FShown = QImage();
}

bool TImage::event(QEvent* Event) {
  // Touch events that the pen handler takes never reach QWidget::event.
  if (Touch(this, Event)) return true;
  return QWidget::event(Event);
}

void TImage::mousePressEvent(QMouseEvent* Event) {
  PenDown(this, Event);
}
void TImage::mouseMoveEvent(QMouseEvent* Event) {
  PenMove(this, Event);
}
void TImage::mouseReleaseEvent(QMouseEvent* Event) {
  PenUp(this, Event);
}

// ---------------------------------------------------------------- speed button

TSpeedButton::TSpeedButton(QWidget* Parent) : QToolButton(Parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setMinimumSize(0, 0);
}

QString TSpeedButton::ActionName() const {
  return property("Action").toString();
}

void TSpeedButton::SetAction(QAction* Action) {
  if (FAction) disconnect(FAction, nullptr, this, nullptr);
  FAction = Action;
  if (!Action) return;
  auto Follow = [this, Action] {
    setEnabled(Action->isEnabled());
    setToolTip(Action->toolTip());
  };
  // Runs once now, so the button matches the action before the action first changes.
  Follow();
  connect(Action, &QAction::changed, this, Follow);
  connect(this, &QToolButton::clicked, Action, [Action] { Action->trigger(); });
}

void TSpeedButton::resizeEvent(QResizeEvent* Event) {
  QToolButton::resizeEvent(Event);
  FitGlyph();
}

void TSpeedButton::FitGlyph() {
  // The glyph keeps its share of the 28-pixel design button at every size;
  // an icon only ever shrinks its pictures, so larger ones are drawn here.
  const int Side = std::min(width(), height()) * GlyphSize / 28;
  if (Side <= 0) return;
  // FGlyph holds two square frames of its own height side by side, the normal one on the left and
  // the disabled one on the right. Only sides above GlyphSize are rebuilt here; smaller ones keep
  // the icon that LoadGlyph set.
  if (Side > GlyphSize && FGlyph.height() > 0) {
    const int H = FGlyph.height();
    QIcon Icon;
    Icon.addPixmap(
        FGlyph.copy(0, 0, H, H).scaled(Side, Side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        QIcon::Normal);
    Icon.addPixmap(
        FGlyph.copy(H, 0, H, H).scaled(Side, Side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        QIcon::Disabled);
    setIcon(Icon);
  }
  setIconSize(QSize(Side, Side));
}

void TSpeedButton::LoadGlyph(const QString& FileName) {
  FGlyph.load(FileName); // a picture that cannot be read leaves it null
  tonaria::LoadGlyph(this, FileName);
  FitGlyph();
}

// ---------------------------------------------------------------- caption label

TCaptionLabel::TCaptionLabel(QWidget* Parent) : QLabel(Parent) {}

void TCaptionLabel::SetCaption(const QString& Caption) {
  FCaption = Caption;
  Elide();
}

QSize TCaptionLabel::minimumSizeHint() const {
  // A zero width hint lets a layout make the label as narrow as it likes; the caption is elided to
  // fit instead.
  return {0, QLabel::minimumSizeHint().height()};
}

QSize TCaptionLabel::sizeHint() const {
  return {0, QLabel::sizeHint().height()};
}

void TCaptionLabel::resizeEvent(QResizeEvent* Event) {
  QLabel::resizeEvent(Event);
  // Before SetCaption, FCaption is null, so text set directly on the label is not overwritten.
  if (!FCaption.isNull()) Elide();
}

void TCaptionLabel::Elide() {
  setText(fontMetrics().elidedText(FCaption, Qt::ElideRight, contentsRect().width()));
}

// ---------------------------------------------------------------- wrapping label

int TWrapLabel::WrapText(QTextLayout& Layout, int Width) const {
  QString Shown = text();
  // QTextLayout does not break lines at '\n', so each newline becomes a line separator, which it
  // does break at.
  Shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  Layout.setText(Shown);
  Layout.setFont(font());
  QTextOption Option;
  Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Layout.setTextOption(Option);
  Layout.beginLayout();
  qreal Y = 0;
  // createLine returns an invalid line once the text is used up. Each line is placed below the one
  // before, and Y ends at the total height.
  for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
    Line.setLineWidth(Width);
    Line.setPosition(QPointF(0, Y));
    Y += Line.height();
  }
  Layout.endLayout();
  return static_cast<int>(std::ceil(Y));
}

// Returns the height beyond the first line. Three lines of 15 pixels give 45 - 15 = 30, which
// ShowMessageDlg adds below the text to move its buttons down. The label is never shorter than one
// font line.
int TWrapLabel::FitWidth(int Width) {
  QTextLayout Layout;
  const int Height = WrapText(Layout, Width);
  const int First =
      Layout.lineCount() > 0 ? static_cast<int>(std::ceil(Layout.lineAt(0).height())) : 0;
  resize(Width, std::max(Height, fontMetrics().height()));
  return std::max(Height - First, 0);
}

void TWrapLabel::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setPen(palette().color(foregroundRole()));
  QTextLayout Layout;
  // The text is wrapped again at the current width on every paint; no layout is kept between
  // paints.
  WrapText(Layout, width());
  Layout.draw(&P, QPointF(0, 0));
}

} // namespace tonaria
