/*
 * Implements the application object, windows with a modal loop, the owner-drawn list box, key
 * translation, picture strips, action binding and design layout on Qt Widgets. TListBox keeps its
 * strings in FItems: TModel shows them to the view, reporting no rows while an update is open, and
 * TDelegate hands each row to OnDrawItem with a prepared painter. TForm::ShowModal runs its own
 * loop that polls ModalResult: closing the window or pressing Escape while modal only sets that
 * result, and the loop runs the close checks. TApplication::notify sends exceptions to
 * ShowException when CaptureExceptions is set. GScreenCursor records the one override cursor these
 * functions keep on Qt's stack.
 */
#include "shell/Forms.h"

#include "platform/Utf8.h"
#include "shell/Controls.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>

namespace tonaria {

// ---------------------------------------------------------------- application

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  // Fires on every switch to the active state, not only the first.
  connect(this, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState S) {
    // A copy: the handler may take itself off.
    if (TNotifyEvent E = OnActivate; E && S == Qt::ApplicationActive) E(this);
  });
}

TApplication::~TApplication() = default;

void TApplication::Terminate() {
  // The flag comes first: ShowModal loops call processEvents rather than exec, so quit() alone
  // would not end them; they see Terminated and cancel.
  Terminated = true;
  quit();
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  // Without capture, exceptions pass through Qt's notify unchanged.
  if (!CaptureExceptions) return QApplication::notify(Receiver, Event);
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& E) {
    ShowException(E);
  }
  // After a reported exception the event counts as not handled.
  return false;
}

void TApplication::ShowException(const std::exception& E) {
  // An assigned OnException replaces the report box entirely.
  if (OnException) {
    OnException(E);
    return;
  }
  ShowErrorReport(nullptr, Title, DisplayText(E.what()));
}

void ShowErrorReport(QWidget* Parent, const QString& Caption, const QString& Text) {
  QDialog Box(Parent);
  Box.setWindowTitle(Caption);
  QStyle* Style = Box.style();
  const int Margin = Style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &Box);
  const int Side = Style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &Box);
  auto* Icon = new QLabel(&Box);
  Icon->setPixmap(Style->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &Box).pixmap(Side));
  Icon->setGeometry(Margin, Margin, Side, Side);
  auto* Label = new TWrapLabel(Text, &Box);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &Box);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, &Box, &QDialog::accept);
  // As wide as the text's longest line needs, never wider than the screen of
  // the design: a long name wraps instead.
  int Needed = 0;
  for (const QString& Line : Text.split(QLatin1Char('\n')))
    Needed = std::max(Needed, Label->fontMetrics().horizontalAdvance(Line) + 1);
  // Chrome is the left margin, the icon, the gap after it and the right margin. With Margin 9 and
  // Side 32 it is 59; a 300-pixel line on a 240-wide screen gives min(240, 359) = 240, unless the
  // buttons need more, and the label gets 181.
  const int Chrome = 3 * Margin + Side;
  const int Width =
      std::max(std::min(ScreenWidth(), Chrome + Needed), Buttons->sizeHint().width() + 2 * Margin);
  Label->move(2 * Margin + Side, Margin);
  Label->FitWidth(std::max(Width - Chrome, 1));
  // The buttons sit one margin below whichever is taller, the icon or the wrapped label.
  const int Top = Margin + std::max(Side, Label->height()) + Margin;
  Buttons->setGeometry(Margin, Top, Width - 2 * Margin, Buttons->sizeHint().height());
  Box.setFixedSize(Width, Buttons->geometry().bottom() + 1 + Margin);
  Box.exec();
}

// File names are byte strings; this is only what the eye sees of one: UTF-8
// where the bytes are UTF-8, and any other byte as the Latin-1 character of
// its value, so a name written under an older code page stays readable.
QString DisplayText(const std::string& Bytes) {
  QString R;
  R.reserve(static_cast<qsizetype>(Bytes.size()));
  std::size_t I = 0;
  while (I < Bytes.size()) {
    const TUtf8Char Ch = DecodeUtf8(Bytes, I);
    // Where DecodeUtf8 reports no sequence (Length 0), the single byte is taken as Latin-1 and the
    // loop moves on by one, so it always advances.
    if (!Ch.Length) {
      R += QChar(static_cast<unsigned char>(Bytes[I]));
      ++I;
      continue;
    }
    // A code point above U+FFFF becomes two UTF-16 units.
    R += QString::fromUcs4(&Ch.Code, 1);
    I += Ch.Length;
  }
  return R;
}

TApplication* Application() {
  // nullptr both for a plain QApplication and when no application object exists.
  return dynamic_cast<TApplication*>(QCoreApplication::instance());
}

namespace {

QSize ScreenSize() {
  // Falls back to the primary screen, then to 240 by 320 when there is no screen at all.
  if (TApplication* A = Application(); A && A->MainForm) return A->MainForm->size();
  if (QScreen* S = QGuiApplication::primaryScreen()) return S->size();
  return QSize(240, 320);
}

int GScreenCursor = crDefault;

} // namespace

int ScreenWidth() {
  return ScreenSize().width();
}
int ScreenHeight() {
  return ScreenSize().height();
}

void SetScreenCursor(int Cursor) {
  if (Cursor == GScreenCursor) return;
  // The previous override is popped before a new one is pushed, so these calls never leave more
  // than one entry on Qt's stack. Any cursor other than the hourglass and the default shows the
  // arrow.
  if (GScreenCursor != crDefault) QGuiApplication::restoreOverrideCursor();
  GScreenCursor = Cursor;
  if (Cursor == crHourGlass)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else if (Cursor != crDefault)
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
}

int ScreenCursor() {
  return GScreenCursor;
}

// ---------------------------------------------------------------- forms

TForm::TForm(QWidget* Parent) : QWidget(Parent, Qt::Window) {}

TForm::~TForm() = default;

bool TForm::event(QEvent* Event) {
  // Copies: a handler may replace the event it runs from.
  if (Event->type() == QEvent::WindowActivate) {
    if (TNotifyEvent E = OnActivate) E(this);
  } else if (Event->type() == QEvent::WindowDeactivate) {
    if (TNotifyEvent E = OnDeactivate) E(this);
  }
  return QWidget::event(Event);
}

bool TForm::CloseQuery() {
  bool CanClose = true;
  // Without a handler the window may close.
  if (auto Q = OnCloseQuery) Q(this, CanClose);
  return CanClose;
}

void TForm::closeEvent(QCloseEvent* Event) {
  if (FModal) {
    // The modal loop closes the window once the close checks agree.
    if (ModalResult == mrNone) ModalResult = mrCancel;
    Event->ignore();
    return;
  }
  // Outside the modal loop the close checks decide at once.
  if (CloseQuery())
    Event->accept();
  else
    Event->ignore();
}

void TForm::keyPressEvent(QKeyEvent* Event) {
  // The controls pass Escape on to their window; a desktop user takes it for
  // the title bar's close, which changes nothing.
  if (FModal && Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    if (ModalResult == mrNone) ModalResult = mrCancel;
    Event->accept();
    return;
  }
  QWidget::keyPressEvent(Event);
}

int TForm::ShowModal() {
  ModalResult = mrNone;
  FModal = true;
  // Other windows get no input while this loop runs.
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  TApplication* A = Application();
  // The library's own loop: it looks at the modal result after every batch of
  // events, so a handler only sets the result and the checks run here.
  for (;;) {
    // Terminate cancels only a wait; a result already set still goes through the close checks.
    if (A && A->Terminated && ModalResult == mrNone) ModalResult = mrCancel;
    if (ModalResult != mrNone) {
      if (CloseQuery()) break;
      // A refused close goes back to waiting, so the user can try again.
      ModalResult = mrNone;
    }
    // A window hidden by other means without a result counts as cancelled; otherwise the loop
    // would wait with no window to answer.
    if (!isVisible() && ModalResult == mrNone) ModalResult = mrCancel;
    // Blocks until events arrive, so the loop does not spin.
    if (ModalResult == mrNone) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  FModal = false;
  hide();
  setWindowModality(Qt::NonModal);
  return ModalResult;
}

// ---------------------------------------------------------------- list box

class TListBox::TModel : public QAbstractListModel {
public:
  explicit TModel(TListBox* Owner) : QAbstractListModel(Owner), FOwner(Owner) {}
  int rowCount(const QModelIndex& Parent) const override {
    // While an update is open the view sees no rows and never reads FItems mid-change; the
    // outermost EndUpdate's reset shows them.
    return Parent.isValid() || FOwner->FUpdating > 0 ? 0 : FOwner->FItems.Count();
  }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (Role == Qt::DisplayRole && Index.row() < FOwner->FItems.Count())
      return QString::fromUtf8(FOwner->FItems[Index.row()]);
    return {};
  }
  void Reset() {
    // An empty reset makes every view ask for rows and sizes again.
    beginResetModel();
    endResetModel();
  }

private:
  TListBox* FOwner;
};

class TListBox::TDelegate : public QStyledItemDelegate {
public:
  explicit TDelegate(TListBox* Owner) : QStyledItemDelegate(Owner), FOwner(Owner) {}
  void paint(QPainter* P, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    // With no handler nothing is painted, not even the background.
    if (!FOwner->OnDrawItem) return;
    bool Selected = Option.state & QStyle::State_Selected;
    const QPalette& Pal = FOwner->palette();
    // save and restore keep whatever OnDrawItem changes inside its own row.
    P->save();
    P->setBrush(Selected ? Pal.highlight() : Pal.base());
    P->setPen(Selected ? Pal.highlightedText().color() : Pal.text().color());
    P->setFont(FOwner->font());
    FOwner->OnDrawItem(FOwner, Index.row(), Option.rect, *P, Selected);
    P->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Rows are as wide as the viewport, so no horizontal scrolling is needed; with uniform sizes
    // the view caches this height.
    return QSize(FOwner->viewport()->width(), FOwner->FItemHeight);
  }

private:
  TListBox* FOwner;
};

TListBox::TListBox(QWidget* Parent) : QListView(Parent), FModel(new TModel(this)) {
  setModel(FModel);
  setItemDelegate(new TDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A click moves the current row and then the selection, a key the other
  // way round: the user's change is whole once the two agree.
  auto Moved = [this] {
    // Skips changes made by SetItemIndex, changes during an update, and lists without a handler.
    if (FSettingIndex || FUpdating > 0 || !OnClick) return;
    const QModelIndex Current = currentIndex();
    // A half-done change, with the current row moved while another row is still selected, fires
    // nothing; it fires once the two agree or the selection is empty.
    if (!Current.isValid() || selectionModel()->isSelected(Current) ||
        !selectionModel()->hasSelection())
      OnClick(this);
  };
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, Moved);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, Moved);
}

TListBox::~TListBox() {
  // Handlers are dropped so that paints or selection signals during the base class's teardown
  // reach no handler.
  OnDrawItem = nullptr;
  OnClick = nullptr;
}

void TListBox::ItemsChanged() {
  // Inside an update the reset is left to EndUpdate.
  if (FUpdating == 0) FModel->Reset();
}

void TListBox::BeginUpdate() {
  // Only the first BeginUpdate resets; nested ones just count.
  if (FUpdating++ == 0) FModel->Reset();
}

void TListBox::EndUpdate() {
  // An unmatched EndUpdate is ignored; only the outermost one resets.
  if (FUpdating > 0 && --FUpdating == 0) FModel->Reset();
}

void TListBox::SortOnce() {
  FItems.Sort();
  ItemsChanged();
}

int TListBox::ItemIndex() const {
  QModelIndex I = currentIndex();
  // A current row that is not selected gives -1.
  return I.isValid() && selectionModel()->isSelected(I) ? I.row() : -1;
}

void TListBox::SetItemIndex(int Index) {
  FSettingIndex = true;
  if (Index < 0 || Index >= Count()) {
    selectionModel()->clear();
  } else {
    QModelIndex I = FModel->index(Index);
    selectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect);
    scrollTo(I);
  }
  FSettingIndex = false;
}

void TListBox::SetItemHeight(int Height) {
  if (Height < 1) Height = 1;
  if (Height == FItemHeight) return;
  FItemHeight = Height;
  // Uniform sizes are cached: a reset makes the view ask again.
  int Index = ItemIndex();
  FModel->Reset();
  SetItemIndex(Index);
}

int TListBox::ItemAtPos(const QPoint& Pos) const {
  QModelIndex I = indexAt(Pos);
  return I.isValid() ? I.row() : -1;
}

QRect TListBox::ItemRect(int Index) const {
  return visualRect(FModel->index(Index));
}

void TListBox::keyPressEvent(QKeyEvent* Event) {
  if (OnKeyDown) {
    // Keys that VirtualKeyOf does not know skip OnKeyDown and go straight to the view.
    int Key = VirtualKeyOf(Event->key());
    if (Key != 0) {
      OnKeyDown(this, Key, Event->modifiers());
      // A handler that zeroes Key consumes it; otherwise the view handles the original event.
      if (Key == 0) {
        Event->accept();
        return;
      }
    }
  }
  QListView::keyPressEvent(Event);
}

void TListBox::mousePressEvent(QMouseEvent* Event) {
  // The base handler runs first, so the selection has already moved when OnMouseDown runs.
  QListView::mousePressEvent(Event);
  if (OnMouseDown) {
    QPoint P = Event->position().toPoint();
    OnMouseDown(this, Event->button(), Event->modifiers(), P.x(), P.y());
  }
}

void TListBox::mouseReleaseEvent(QMouseEvent* Event) {
  QListView::mouseReleaseEvent(Event);
  if (OnMouseUp) {
    QPoint P = Event->position().toPoint();
    OnMouseUp(this, Event->button(), Event->modifiers(), P.x(), P.y());
  }
}

int VirtualKeyOf(int QtKey) {
  switch (QtKey) {
  case Qt::Key_Backspace:
    return vkBack;
  case Qt::Key_Tab:
    return vkTab;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return vkReturn;
  case Qt::Key_Escape:
    return vkEscape;
  case Qt::Key_Space:
    return vkSpace;
  case Qt::Key_PageUp:
    return vkPrior;
  case Qt::Key_PageDown:
    return vkNext;
  case Qt::Key_End:
    return vkEnd;
  case Qt::Key_Home:
    return vkHome;
  case Qt::Key_Left:
    return vkLeft;
  case Qt::Key_Up:
    return vkUp;
  case Qt::Key_Right:
    return vkRight;
  case Qt::Key_Down:
    return vkDown;
  case Qt::Key_Insert:
    return vkInsert;
  case Qt::Key_Delete:
    return vkDelete;
  default:
    break;
  }
  // Both ranges are contiguous: Qt's F5 gives vkF1 + 4 = 116.
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return vkF1 + (QtKey - Qt::Key_F1);
  // Qt's codes for digits and letters are their ASCII upper-case values, the same as the
  // handheld's: A is 65 for either case.
  if ((QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) || (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z))
    return QtKey;
  return 0;
}

// ---------------------------------------------------------------- pictures

void TImageList::LoadStrip(const QString& FileName) {
  // Cleared first, so a failed load leaves the list empty.
  FImages.clear();
  QPixmap Strip;
  if (FWidth <= 0 || FHeight <= 0 || !Strip.load(FileName)) return;
  // Only whole tiles are cut: a 100-pixel strip of 32-pixel images gives three, and the last 4
  // pixels are dropped.
  for (int X = 0; X + FWidth <= Strip.width(); X += FWidth)
    FImages.push_back(Strip.copy(X, 0, FWidth, FHeight));
}

void TImageList::Draw(QPainter& Canvas, int X, int Y, int Index) const {
  if (Index >= 0 && Index < Count()) Canvas.drawPixmap(X, Y, FImages[Index]);
}

QPixmap TImageList::Image(int Index) const {
  return Index >= 0 && Index < Count() ? FImages[Index] : QPixmap();
}

QString PictureName(const QString& FormName, const QString& ControlName) {
  // ("frmFileDialog", "ImageList1") gives ":/pictures/frmFileDialog.ImageList1.png".
  return QStringLiteral(":/pictures/") + FormName + '.' + ControlName + QStringLiteral(".png");
}

QIcon GlyphIcon(const QString& FileName, int NumGlyphs) {
  QPixmap Strip;
  QIcon Icon;
  if (NumGlyphs < 1 || !Strip.load(FileName)) return Icon;
  // A 160-pixel strip of 5 glyphs gives 32-pixel glyphs; integer division drops any leftover.
  int W = Strip.width() / NumGlyphs;
  if (W <= 0) return Icon;
  Icon.addPixmap(Strip.copy(0, 0, W, Strip.height()), QIcon::Normal);
  // Only the first two glyphs are used.
  if (NumGlyphs > 1) Icon.addPixmap(Strip.copy(W, 0, W, Strip.height()), QIcon::Disabled);
  return Icon;
}

void LoadGlyph(QAbstractButton* Button, const QString& FileName, int NumGlyphs) {
  if (!Button) return;
  QIcon Icon = GlyphIcon(FileName, NumGlyphs);
  if (Icon.isNull()) return;
  Button->setIcon(Icon);
  // The button shows the glyph at its own size, not the style's default icon size.
  QSize Size = Icon.availableSizes().value(0);
  if (Size.isValid()) Button->setIconSize(Size);
}

void BindAction(QAction* Item, QAction* Action) {
  if (!Item || !Action) return;
  auto Follow = [Item, Action] {
    Item->setText(Action->text());
    Item->setToolTip(Action->toolTip());
    Item->setEnabled(Action->isEnabled());
    Item->setVisible(Action->isVisible());
  };
  // Copies the action's state now, then again on every change.
  Follow();
  QObject::connect(Action, &QAction::changed, Item, Follow);
  // Bound to the action's lifetime: once it is destroyed, choosing the item does nothing.
  QObject::connect(Item, &QAction::triggered, Action, [Action] { Action->trigger(); });
}

// ---------------------------------------------------------------- layout

void TDesignLayout::Add(QWidget* Control) {
  // Takes the geometry as it is now, so add controls before any Apply.
  if (Control) FEntries.push_back({Control, Control->geometry()});
}

void TDesignLayout::Add(QWidget* Control, const QRect& Design) {
  if (Control) FEntries.push_back({Control, Design});
}

void TDesignLayout::Apply(int S) const {
  for (const TEntry& E : FEntries)
    if (E.Control)
      E.Control->setGeometry(DesignScale(E.Design.x(), S), DesignScale(E.Design.y(), S),
                             DesignScale(E.Design.width(), S), DesignScale(E.Design.height(), S));
}

} // namespace tonaria
