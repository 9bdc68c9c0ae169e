#pragma once
// The program's own open and save window, made for a pen: a title line, an
// Up button, the name field and the file-type list, the folder shown, and an
// owner-drawn list of its folders and matching files. Each file command owns
// one and keeps it, with its folder and mask, between uses.
// User-interface thread only.
#include "shell/Forms.h"
#include "ui_FFileDialog.h"

#include <cstdint>
#include <functional>
#include <string>

class QMouseEvent;

namespace tonaria {

// The vibration time the main window keeps; the main window points this at
// its own setting. Until then the program's default, 35 ms.
extern std::function<int()> FileDialogVibrateMs;

// A name of a document object as a save browser proposes it for a file:
// what the device paths read as a separator or a drive delimiter would name
// a folder or a drive, so each becomes "_".
std::string ProposedFileName(const std::string& Name);

// What a file browser is for: opening (the file must exist) or saving (asks
// before overwriting). Numbered as the design's callers pass them.
enum TFileDialogMode : std::int32_t { fdOpen = 0, fdSave = 1 };

// Where a file browser starts: in the program's folder, where the shipped
// files lie, or, for the user's own files, in the user's home folder (the
// program's folder where there is none).
enum TFileDialogStart : std::int32_t { dsProgramFolder, dsHomeFolder };

class TfrmFileDialog : public TForm, public Ui::frmFileDialog {
public:
  // Filter alternates descriptions and masks with "|" between them. Owner
  // frees the window with itself (keep a plain pointer to it).
  TfrmFileDialog(QWidget* Owner, TFileDialogMode Mode, const std::string& Filter,
                 const std::string& Title, bool MultiSelect,
                 TFileDialogStart Start = dsProgramFolder);
  ~TfrmFileDialog() override;

  // True when the window closed with Ok after its checks. A save browser
  // starts with Name (what is saved) in the name field and the focus there;
  // its list selects nothing until the user picks a file.
  bool Execute(const std::string& Name = std::string());
  // The last Ok named an existing file and the user agreed to replace it.
  bool Overwrites() const { return FOverwrites; }
  // The full path of the chosen file: the name within the folder shown, or
  // the name itself when it begins with a separator. Gives the typed name the
  // filter's extension when it has none (and shows it in the name field).
  std::string FileName();
  void LoadFolder(const std::string& AFolder, const std::string& AMask);
  void OpenSelected(bool Accept);

  const std::string& Folder() const { return FFolder; }
  const std::string& Mask() const { return FMask; }
  // The mask list of the file-type entry selected in cmbMask.
  std::string FilterMask() const;

  TImageList ImageList1{32, 32};

  void lsbFileClick(QObject* Sender);
  void lsbFileDrawItem(TListBox* Control, int Index, const QRect& Rect, QPainter& Canvas,
                       bool Selected);
  void lsbFileKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
  void lsbFileMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                        int Y);
  void lsbFileMouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                      int Y);
  void actUpExecute();
  void cmbMaskSelect();
  void FormActivate(QObject* Sender);
  void actOkExecute();
  void actCancelExecute();
  void FormResize();
  void FormCloseQuery(QObject* Sender, bool& CanClose);

protected:
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // The window's definition and its bindings.
  void BindControls();
  void FitFileTypes();
  void SetFilter(const std::string& Filter);
  // The name field shows a name; the bytes behind it are the name's own as
  // long as the user leaves the text alone, and what the user typed (UTF-8)
  // once it changes.
  void SetNameField(const std::string& Name);
  std::string NameField() const;
  // The folder a typed name names: without a leading separator it lies within
  // the folder shown, not the process's working folder.
  std::string TypedFolder(const std::string& Text) const;
  // The folder line, shortened in its middle to the width of its label.
  void ShowRoot();
  // The second click of a double click on the list, when the first one's
  // tap refilled it: it never acts on what came to lie under the pointer.
  bool SwallowsClick(QMouseEvent* Event);
  TFileDialogMode FMode;
  std::string FFolder;
  std::string FMask;
  std::int32_t FDownIndex = -1;
  QString FRoot; // the folder as the user names it, whole
  std::uint32_t FLoads = 0;
  bool FTapLoaded = false;  // the last tap refilled the list
  bool FSwallowing = false; // until the swallowed click's release
  quint64 FPressTime = 0;
  QPoint FPressPos;
  std::string FNameBytes;
  QString FNameShown;
  bool FOverwrites = false;
};

} // namespace tonaria
