#pragma once
// Our stand-in for the handheld's component library on Qt Widgets: the
// application object, forms with activation events and a modal result, an
// owner-drawn list box, image lists and glyph strips, and the 240-pixel layout
// rule. The windows of the program are built on these. User-interface thread
// only.
#include "routines/StringList.h"

#include <QApplication>
#include <QIcon>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QPainter;

namespace tonaria {

class TForm;

// Callback with its object, as the design's events are.
using TNotifyEvent = std::function<void(QObject* Sender)>;

// Modal results the program uses.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
              mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 10, mrYesToAll = 11, mrNoToAll = 12;

// Screen cursors the program sets.
constexpr int crDefault = 0, crHourGlass = -11;

// The program's application object: its title, its main window, the
// first-activation event and the report of exceptions that escape an event
// handler.
class TApplication : public QApplication {
public:
  TApplication(int& Argc, char** Argv);
  ~TApplication() override;

  QString Title;
  QPointer<TForm> MainForm;
  // Fired every time the application becomes active.
  TNotifyEvent OnActivate;
  // When set, an exception escaping an event handler is reported through
  // OnException (or the error report when none is assigned) and the program goes on.
  bool CaptureExceptions = false;
  std::function<void(const std::exception& E)> OnException;
  bool Terminated = false;

  void Terminate(); // ends the message loop and every modal loop
  bool notify(QObject* Receiver, QEvent* Event) override;
  void ShowException(const std::exception& E);
};

// The platform's error report: a modal box with the text and OK. It is never
// wider than the screen of the design: a long word (a file's name) wraps.
void ShowErrorReport(QWidget* Parent, const QString& Caption, const QString& Text);

// The application object, or nullptr when the program runs on a plain QApplication.
TApplication* Application();

// The screen of the design is the main window: its client size once it
// exists, the primary screen's before.
int ScreenWidth();
int ScreenHeight();
void SetScreenCursor(int Cursor);
int ScreenCursor();

// A window of the program. Setting ModalResult to a value other than 0 while
// the form runs ShowModal asks it to close: OnCloseQuery may refuse (then the
// result goes back to 0). The window's own close command is Cancel (2), and
// Escape gives that command while the window is modal.
class TForm : public QWidget {
public:
  explicit TForm(QWidget* Parent = nullptr);
  ~TForm() override;

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  std::function<void(QObject* Sender, bool& CanClose)> OnCloseQuery;
  int ModalResult = mrNone;

  int ShowModal();
  bool Modal() const { return FModal; }
  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& S) { setWindowTitle(S); }

protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  bool CloseQuery();
  bool FModal = false;
};

// An owner-drawn list of strings with records (the design's list box). The
// list draws nothing of its own: OnDrawItem gets a painter whose brush is the
// item's background (the selection colour when selected) and whose pen is its
// text colour. While OnDrawItem is empty, rows stay blank.
class TListBox : public QListView {
public:
  explicit TListBox(QWidget* Parent = nullptr);
  ~TListBox() override;

  TStringList& Items() { return FItems; }
  int Count() const { return FItems.Count(); }
  // Call after changing Items outside BeginUpdate/EndUpdate.
  void ItemsChanged();
  void BeginUpdate();
  void EndUpdate();
  // Sorts the items once, ascending by text without regard to case.
  void SortOnce();

  int ItemIndex() const;
  void SetItemIndex(int Index); // -1 clears the selection; fires no OnClick
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int Height);
  int ItemAtPos(const QPoint& Pos) const; // -1 when no item is there
  QRect ItemRect(int Index) const;
  bool CanFocus() const { return isVisible() && isEnabled(); }

  std::function<void(TListBox* Sender, int Index, const QRect& Rect, QPainter& Canvas,
                     bool Selected)>
      OnDrawItem;
  TNotifyEvent OnClick; // the user changed the selection (pen or keys)
  // Key codes are the handheld's (see VirtualKeyOf); setting Key to 0 consumes it.
  std::function<void(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift)> OnKeyDown;
  std::function<void(QObject*Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                     int Y)>
      OnMouseDown, OnMouseUp;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

private:
  class TModel;
  class TDelegate;
  TStringList FItems;
  TModel* FModel;
  int FItemHeight = 16;
  int FUpdating = 0;
  bool FSettingIndex = false;
};

// The handheld's key codes that have no character of their own; letters and
// digits are their upper-case character.
enum TVirtualKey : int {
  vkBack = 8,
  vkTab = 9,
  vkReturn = 13,
  vkEscape = 27,
  vkSpace = 32,
  vkPrior = 33,
  vkNext = 34,
  vkEnd = 35,
  vkHome = 36,
  vkLeft = 37,
  vkUp = 38,
  vkRight = 39,
  vkDown = 40,
  vkInsert = 45,
  vkDelete = 46,
  vkF1 = 112, // F2 to F24 follow
  vkF2 = 113,
  vkF12 = 123,
};

// The handheld's key code for a Qt key, or 0.
int VirtualKeyOf(int QtKey);

// A row of equal square-or-not images cut from one picture strip.
class TImageList {
public:
  TImageList(int Width, int Height) : FWidth(Width), FHeight(Height) {}
  // Cuts ":/pictures/<form>.<control>.png" (or any file) into images of the
  // list's size, left to right. A missing picture leaves the list empty.
  void LoadStrip(const QString& FileName);
  int Count() const { return static_cast<int>(FImages.size()); }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Does nothing for an index outside the list.
  void Draw(QPainter& Canvas, int X, int Y, int Index) const;
  QPixmap Image(int Index) const;

private:
  int FWidth, FHeight;
  std::vector<QPixmap> FImages;
};

// What the eye sees of a byte string (a file name, or a message naming one):
// UTF-8 where the bytes are UTF-8, any other byte as its Latin-1 character.
// Only for showing: the bytes themselves stay what goes back to the system.
QString DisplayText(const std::string& Bytes);

// The picture name that resources use for a control.
QString PictureName(const QString& FormName, const QString& ControlName);

// A speed button's glyph: a strip of NumGlyphs square images (normal,
// disabled, pressed, down, hot). The button shows the first one, and the
// second while disabled. A missing picture leaves the button blank.
void LoadGlyph(QAbstractButton* Button, const QString& FileName, int NumGlyphs = 5);
// The same glyph as an icon, for a button that shows its action's icon; an
// empty icon when the picture is missing.
QIcon GlyphIcon(const QString& FileName, int NumGlyphs = 5);

// A menu item bound to an action: takes its caption, hint and enabling and
// runs the action when chosen.
void BindAction(QAction* Item, QAction* Action);

// The 240-pixel design: a design length L becomes L * S div 240, S the smaller
// of the window's width and height.
inline int DesignScale(int L, int S) {
  return L * S / 240;
}

// Remembers the design geometry of controls and lays them out again for S.
class TDesignLayout {
public:
  void Add(QWidget* Control); // takes its current geometry as the design
  void Add(QWidget* Control, const QRect& Design);
  void Apply(int S) const;

private:
  struct TEntry {
    QPointer<QWidget> Control;
    QRect Design;
  };
  std::vector<TEntry> FEntries;
};

// Every secondary window is made on first use and kept: returns the window,
// making it with Make when Slot is still empty.
template <class TF, class TMake> TF& FormOnce(std::unique_ptr<TF>& Slot, TMake Make) {
  if (!Slot) Slot = Make();
  return *Slot;
}

} // namespace tonaria
