#include "shell/FFileDialog.h"

#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/FindFiles.h"
#include "routines/ListFiles.h"
#include "routines/NumberRoutines.h"
#include "routines/PathRoutines.h"
#include "routines/StringRoutines.h"
#include "shell/App.h"

#include <QDate>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QStyleOptionComboBox>

#include <climits>
#include <cmath>

namespace tonaria {

std::function<int()> FileDialogVibrateMs = [] { return 35; };

namespace {

const char FormName[] = "frmFileDialog";
const char DesignFilter[] = "All Files|*.*;*";
const TCharSet Wildcards{'*', '?'};
const QColor InfoGrey(0xA0, 0xA0, 0xA0);

QString Q(const std::string& S) {
  return QString::fromUtf8(S);
}
std::string S(const QString& Q) {
  return Q.toUtf8().toStdString();
}

// The platform's short date of a date-time counted in days since 30 December 1899.
QString ShortDate(double DateTime) {
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 3.0e6) return QString();
  QDate D = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(DateTime)));
  return QLocale().toString(D, QLocale::ShortFormat);
}

// Whether the system accepts Path (device form) as a file name: the name field
// holds any length, and a path the system would refuse is refused here, not
// cut to one that names another file.
bool SystemAccepts(const std::string& Path) {
  const std::string Native = DeviceToNative(Path);
  if (Native.size() >= PATH_MAX) return false;
  std::size_t Start = 0;
  for (std::size_t Slash; (Slash = Native.find('/', Start)) != std::string::npos; Start = Slash + 1)
    if (Slash - Start > NAME_MAX) return false;
  return Native.size() - Start <= NAME_MAX;
}

} // namespace

std::string ProposedFileName(const std::string& Name) {
  return ReplaceChars(Trim(Name), DevicePathDelimiters, "_");
}

TfrmFileDialog::TfrmFileDialog(QWidget* Owner, TFileDialogMode Mode, const std::string& Filter,
                               const std::string& Title, bool MultiSelect, TFileDialogStart Start)
    : TForm(Owner) {
  BindControls();
  SetFilter(DesignFilter);

  FMode = Mode;
  if (!Filter.empty()) SetFilter(Filter + "|");
  cmbMask->setEditable(false);
  FitFileTypes();
  lsbFile->setSelectionMode(MultiSelect ? QAbstractItemView::ExtendedSelection
                                        : QAbstractItemView::SingleSelection);
  if (Start == dsHomeFolder) FFolder = HomeFolder();
  if (FFolder.empty()) {
    const std::string Program = ExcludeTrailingBackslash(AppPath(""));
    FFolder = Program.empty() ? std::string(1, '\\') : Program; // a program at the root keeps "\"
  }
  FMask = FilterMask();
  if (!Title.empty()) lblCaption->setText(Q(" " + Title));
}

void TfrmFileDialog::BindControls() {
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  actUp->setIcon(GlyphIcon(PictureName(FormName, "btnUp")));
  btnUp->setDefaultAction(actUp);
  btnUp->setIconSize(QSize(24, 24));
  ImageList1.LoadStrip(PictureName(FormName, "ImageList1"));
  BindAction(MenuItem1, actOk);
  BindAction(MenuItem2, actCancel);
  QObject::connect(actUp, &QAction::triggered, this, [this] { actUpExecute(); });
  QObject::connect(actOk, &QAction::triggered, this, [this] { actOkExecute(); });
  QObject::connect(actCancel, &QAction::triggered, this, [this] { actCancelExecute(); });
  QObject::connect(cmbMask, &QComboBox::activated, this, [this] { cmbMaskSelect(); });
  // A name typed and confirmed with Return goes through the same checks as Ok.
  QObject::connect(edtFileName, &QLineEdit::returnPressed, this, [this] { actOkExecute(); });
  lsbFile->OnClick = [this](QObject* S) { lsbFileClick(S); };
  lsbFile->OnDrawItem = [this](TListBox* L, int I, const QRect& R, QPainter& C, bool Sel) {
    lsbFileDrawItem(L, I, R, C, Sel);
  };
  lsbFile->OnKeyDown = [this](QObject* S, int& K, Qt::KeyboardModifiers M) {
    lsbFileKeyDown(S, K, M);
  };
  lsbFile->OnMouseDown = [this](QObject* S, Qt::MouseButton B, Qt::KeyboardModifiers M, int X,
                                int Y) { lsbFileMouseDown(S, B, M, X, Y); };
  lsbFile->OnMouseUp = [this](QObject* S, Qt::MouseButton B, Qt::KeyboardModifiers M, int X,
                              int Y) { lsbFileMouseUp(S, B, M, X, Y); };
  lsbFile->SetItemHeight(34);
  lsbFile->viewport()->installEventFilter(this);
  lsbFile->installEventFilter(this);
  // The folder line takes the window's width, whatever the folder's length.
  lblRoot->setSizePolicy(QSizePolicy::Ignored, lblRoot->sizePolicy().verticalPolicy());
  lblRoot->installEventFilter(this);
  OnActivate = [this](QObject* S) { FormActivate(S); };
  OnCloseQuery = [this](QObject* S, bool& CanClose) { FormCloseQuery(S, CanClose); };
}

void TfrmFileDialog::FitFileTypes() {
  // Never so narrow that a file type is cut off: the type box reaches the
  // window's right edge (FormResize).
  int Longest = 0;
  for (int I = 0; I < cmbMask->count(); ++I)
    Longest = VarMaxOf(Longest, cmbMask->fontMetrics().horizontalAdvance(cmbMask->itemText(I)));
  QStyleOptionComboBox Box;
  Box.initFrom(cmbMask);
  const QSize Text(Longest, cmbMask->fontMetrics().height());
  setMinimumWidth(
      cmbMask->x() + 1 +
      cmbMask->style()->sizeFromContents(QStyle::CT_ComboBox, &Box, Text, cmbMask).width());
}

TfrmFileDialog::~TfrmFileDialog() {
  lsbFile->OnDrawItem = nullptr;
  lsbFile->OnClick = nullptr;
}

void TfrmFileDialog::SetFilter(const std::string& Filter) {
  cmbMask->clear();
  std::vector<std::string> Parts;
  std::size_t Start = 0;
  for (;;) {
    std::size_t Bar = Filter.find('|', Start);
    Parts.push_back(
        Filter.substr(Start, Bar == std::string::npos ? std::string::npos : Bar - Start));
    if (Bar == std::string::npos) break;
    Start = Bar + 1;
  }
  for (std::size_t I = 0; I < Parts.size(); I += 2) {
    const std::string& Mask = I + 1 < Parts.size() ? Parts[I + 1] : std::string();
    if (Parts[I].empty() && Mask.empty()) continue;
    cmbMask->addItem(Q(Parts[I]), Q(Mask));
  }
  cmbMask->setCurrentIndex(cmbMask->count() > 0 ? 0 : -1);
}

std::string TfrmFileDialog::FilterMask() const {
  int I = cmbMask->currentIndex();
  return I < 0 ? std::string() : S(cmbMask->itemData(I).toString());
}

bool TfrmFileDialog::Execute(const std::string& Name) {
  FOverwrites = false;
  LoadFolder(FFolder, FMask);
  if (FMode == fdSave) {
    // What is saved is named by its own name, never by a file that happens
    // to lie first in the folder (Ok would go straight to replacing it).
    SetNameField(Name);
    edtFileName->setFocus();
  }
  int R = App ? App->ShowModalForm(this) : ShowModal();
  if (R == mrOk && App) App->Vibrate(FileDialogVibrateMs ? FileDialogVibrateMs() : 0);
  return R == mrOk;
}

std::string TfrmFileDialog::FileName() {
  std::string M = PathExt(FilterMask(), psDevice);
  std::string Text = NameField();
  std::string E = PathExt(Text, psDevice);
  if (E.empty() && !M.empty() && !HasChars(M, Wildcards)) {
    Text = PathChangeExt(Text, M, psDevice);
    SetNameField(Text);
  }
  // A name with a leading separator is a full path, as a typed folder is.
  if (!Text.empty() && Text[0] == '\\') return Text;
  return JoinWith(FFolder, Text, '\\');
}

void TfrmFileDialog::SetNameField(const std::string& Name) {
  edtFileName->setText(DisplayText(DeviceToNative(Name)));
  FNameBytes = Name;
  FNameShown = edtFileName->text(); // as the field holds it
}

std::string TfrmFileDialog::NameField() const {
  const QString Text = edtFileName->text();
  return Text == FNameShown ? FNameBytes : NativeToDevice(S(Text));
}

std::string TfrmFileDialog::TypedFolder(const std::string& Text) const {
  const std::string Full =
      ExpandFileName(!Text.empty() && Text[0] == '\\' ? Text : JoinWith(FFolder, Text, '\\'));
  return Full.size() > 1 ? ExcludeTrailingBackslash(Full) : Full;
}

void TfrmFileDialog::LoadFolder(const std::string& AFolder, const std::string& AMask) {
  // No drawing while the list fills: a large folder would redraw per item.
  lsbFile->hide();
  lsbFile->OnDrawItem = nullptr;
  lsbFile->BeginUpdate();
  FFolder = AFolder;
  FMask = AMask;
  ListFiles(FFolder, MakeFilter("*.*;*", -1, "", -1), lsbFile->Items(),
            lfObjects | lfFolders | lfClear, 0);
  // Folders once in name order; the files follow in the order the folder gives them.
  lsbFile->SortOnce();
  ListFiles(FFolder, MakeFilter(FMask, -1, "", -1), lsbFile->Items(), lfObjects | lfFiles, 0);
  lsbFile->EndUpdate();
  // A save browser keeps the name being saved until the user picks a file.
  if (lsbFile->Count() > 0 && FMode != fdSave) {
    lsbFile->SetItemIndex(0);
    lsbFileClick(lsbFile);
  }
  ++FLoads;
  FRoot = DisplayText(DeviceToNative(FFolder));
  if (layout()) layout()->activate(); // the label's width, also before the window shows
  ShowRoot();
  lsbFile->OnDrawItem = [this](TListBox* L, int I, const QRect& R, QPainter& C, bool Sel) {
    lsbFileDrawItem(L, I, R, C, Sel);
  };
  lsbFile->show();
  if (isActiveWindow()) FormActivate(this);
}

void TfrmFileDialog::ShowRoot() {
  lblRoot->setText(
      lblRoot->fontMetrics().elidedText(FRoot, Qt::ElideMiddle, lblRoot->contentsRect().width()));
}

bool TfrmFileDialog::SwallowsClick(QMouseEvent* Event) {
  if (Event->type() == QEvent::MouseButtonRelease) {
    const bool Swallowed = FSwallowing;
    FSwallowing = false;
    return Swallowed;
  }
  // A press, or the double click that the desktop makes of a second press
  // (it may come in place of that press or after it).
  const QPoint At = Event->position().toPoint();
  const qint64 Since = static_cast<qint64>(Event->timestamp() - FPressTime);
  const bool Second =
      Event->type() == QEvent::MouseButtonDblClick ||
      (Since >= 0 && Since < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
       (At - FPressPos).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance());
  if (Event->type() == QEvent::MouseButtonPress) {
    FPressTime = Event->timestamp();
    FPressPos = At;
  }
  if (FTapLoaded && Second) FSwallowing = true;
  FTapLoaded = false;
  return FSwallowing;
}

bool TfrmFileDialog::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lsbFile->viewport()) {
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
      if (SwallowsClick(static_cast<QMouseEvent*>(Event))) return true;
      break;
    default:
      break;
    }
  } else if (Watched == lsbFile && Event->type() == QEvent::KeyPress) {
    // Typing in the list names a file: the text goes to the name field.
    auto* Key = static_cast<QKeyEvent*>(Event);
    const QString Text = Key->text();
    if (!Text.isEmpty() && Text.at(0).isPrint() &&
        (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
      edtFileName->setFocus();
      QApplication::sendEvent(edtFileName, Event);
      return true;
    }
  } else if (Watched == lblRoot && Event->type() == QEvent::Resize) {
    ShowRoot();
  }
  return TForm::eventFilter(Watched, Event);
}

void TfrmFileDialog::OpenSelected(bool Accept) {
  int I = lsbFile->ItemIndex();
  if (lsbFile->Count() == 0 || I < 0) return;
  const TFileEntry* E = lsbFile->Items().Object<TFileEntry>(I);
  if (E && (E->Attr & faDirectory) != 0)
    LoadFolder(JoinWith(FFolder, lsbFile->Items()[I], '\\'), FMask);
  else if (Accept)
    actOkExecute();
}

void TfrmFileDialog::lsbFileClick(QObject*) {
  int I = lsbFile->ItemIndex();
  if (I >= 0) {
    const TFileEntry* E = lsbFile->Items().Object<TFileEntry>(I);
    if (E && (E->Attr & faDirectory) == 0) {
      SetNameField(lsbFile->Items()[I]);
      return;
    }
  }
  // The name being saved stays while the user walks to its folder.
  if (FMode != fdSave) SetNameField("");
}

void TfrmFileDialog::lsbFileKeyDown(QObject*, int& Key, Qt::KeyboardModifiers) {
  switch (Key) {
  case vkReturn:
    OpenSelected(true);
    break;
  case vkLeft:
    actUpExecute();
    break;
  case vkRight:
    OpenSelected(false);
    break;
  default:
    return;
  }
  Key = 0;
}

void TfrmFileDialog::lsbFileMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int X,
                                      int Y) {
  FDownIndex = lsbFile->ItemAtPos(QPoint(X, Y));
}

void TfrmFileDialog::lsbFileMouseUp(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int X,
                                    int Y) {
  // One tap, down and up on the same item, opens it.
  int I = lsbFile->ItemIndex();
  if (Button == Qt::LeftButton && I >= 0 && FDownIndex == I &&
      lsbFile->ItemAtPos(QPoint(X, Y)) == I) {
    const std::uint32_t Loads = FLoads;
    OpenSelected(true);
    FTapLoaded = FLoads != Loads;
  }
}

void TfrmFileDialog::actUpExecute() {
  std::string Parent = PathDir(FFolder, psDevice);
  if (Parent == FFolder) return; // the root is its own parent
  std::string Left = UpperCase(PathName(FFolder, psDevice));
  LoadFolder(Parent, FMask);
  int Found = -1;
  for (int I = 0; I < lsbFile->Count() && Found < 0; ++I)
    if (UpperCase(lsbFile->Items()[I]) == Left) Found = I;
  lsbFile->SetItemIndex(Found);
}

void TfrmFileDialog::cmbMaskSelect() {
  LoadFolder(FFolder, FilterMask());
}

void TfrmFileDialog::FormActivate(QObject*) {
  if (FMode == fdSave)
    edtFileName->setFocus(); // a save names its file
  else if (lsbFile->CanFocus())
    lsbFile->setFocus();
}

void TfrmFileDialog::actOkExecute() {
  ModalResult = mrOk;
}

void TfrmFileDialog::actCancelExecute() {
  ModalResult = mrCancel;
}

void TfrmFileDialog::FormResize() {
  // The name field and the type box end a pixel before the window's edge, as
  // at the design's 240 pixels.
  for (QWidget* Box : std::initializer_list<QWidget*>{edtFileName, cmbMask})
    Box->resize(width() - 1 - Box->x(), Box->height());
  int Side = VarMinOf(width(), height());
  pnlSeparator0->setFixedHeight(Side / 240);
  lsbFile->SetItemHeight(Side * 34 / 240);
}

void TfrmFileDialog::resizeEvent(QResizeEvent* Event) {
  TForm::resizeEvent(Event);
  FormResize();
}

void TfrmFileDialog::FormCloseQuery(QObject*, bool& CanClose) {
  if (ModalResult != mrOk) return; // Cancel and the close command pass unchecked
  ModalResult = mrNone;
  FOverwrites = false;
  std::string Text = Trim(NameField());
  int I = lsbFile->ItemIndex();
  if (Text.empty() && I >= 0) {
    const TFileEntry* E = lsbFile->Items().Object<TFileEntry>(I);
    // A selected file is named relative to the folder, as a tap on it names
    // it: FileName joins it with the folder once.
    if (E && (E->Attr & faDirectory) == 0)
      Text = lsbFile->Items()[I];
    else
      Text = JoinWith(FFolder, lsbFile->Items()[I], '\\');
  }
  SetNameField(Text);
  if (!Text.empty()) {
    const std::string Typed = TypedFolder(Text);
    if (HasChars(Text, Wildcards)) {
      LoadFolder(FFolder, Text);
    } else if (DirectoryExists(Typed)) {
      LoadFolder(Typed, FMask);
    } else if (!SystemAccepts(FileName())) {
      if (App) App->ShowMessageDlg("Error", "File name too long.", mtError, mbOK);
    } else if (FMode == fdOpen) {
      if (FileExists(FileName()))
        ModalResult = mrOk;
      else if (App)
        App->ShowMessageDlg("Error", "File not Found.", mtError, mbOK);
    } else {
      if (!FileExists(FileName()))
        ModalResult = mrOk;
      else if (App && App->ShowMessageDlg("Warning", "File Exists! Overwrite?", mtWarning,
                                          mbYes | mbNo, qkDestructive) == mrYes) {
        ModalResult = mrOk;
        FOverwrites = true;
      }
    }
  }
  CanClose = ModalResult == mrOk;
  // A full path typed becomes the folder and name it gives, so that the next
  // use opens where this one ended.
  if (CanClose && NameField().rfind('\\', 0) == 0) {
    const std::string Name = FileName();
    FFolder = PathDir(Name, psDevice);
    SetNameField(PathName(Name, psDevice));
  }
}

void TfrmFileDialog::lsbFileDrawItem(TListBox* Control, int Index, const QRect& Rect,
                                     QPainter& Canvas, bool) {
  if (Index < 0 || Index >= Control->Count()) return;
  const int H = Control->ItemHeight();
  const TFileEntry* E = Control->Items().Object<TFileEntry>(Index);
  const std::int32_t Attr = E ? E->Attr : 0;
  const bool IsFolder = (Attr & faDirectory) != 0;
  Canvas.fillRect(Rect, Canvas.brush());
  ImageList1.Draw(Canvas, Rect.left() + 1, Rect.top() + H / 20, IsFolder ? 0 : 1);

  const int X = Rect.left() + ImageList1.Width() + 2;
  const int W = Rect.right() - X + 1;
  QFont F = Control->font();
  F.setBold(true);
  Canvas.setFont(F);
  if (Attr & (faHidden | faSysFile)) Canvas.setPen(InfoGrey);
  // The whole name is the item's; only what is drawn is cut, and says so.
  Canvas.drawText(
      QRect(X, Rect.top() + H / 10, W, H), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
      Canvas.fontMetrics().elidedText(DisplayText(Control->Items()[Index]), Qt::ElideRight, W));

  QString Info = E ? ShortDate(E->Modified) : QString();
  if (E && !IsFolder) Info += QStringLiteral("   ") + Q(SizeToStr(E->Size, 2));
  if (Attr & faReadOnly) Info += QStringLiteral("   ReadOnly");
  F.setBold(false);
  Canvas.setFont(F);
  Canvas.setPen(InfoGrey);
  Canvas.drawText(QRect(X, Rect.top() + H / 2 + 1, W, H),
                  Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                  Canvas.fontMetrics().elidedText(Info, Qt::ElideRight, W));
}

} // namespace tonaria
