#pragma once

// The picture viewer of a JPEG value. It can replace the value from the
// clipboard or a picture file and save it either into the caller's value in
// memory (smReference, then it closes) or straight into the directory entry
// the value belongs to (smLdap, it stays open); smNone only shows. The window
// frees itself when it closes.

#include <QDialog>
#include <QImage>
#include <memory>

#include "directory/LDAPClasses.h"

class QAction;
class QFileDialog;
class QLabel;
class QScrollArea;
class QStatusBar;
class QToolBar;
class QToolButton;

enum TViewPicFrmSaveMode { smLdap, smReference, smNone };

class TViewPicFrm : public QDialog {
  Q_OBJECT
 public:
  // The viewer on a value, not shown yet. Bytes that are no JPEG picture raise
  // the decoder's error; in smLdap a failed read raises ErrLDAP, and a value
  // the freshly read entry no longer holds gives nullptr (no window).
  static TViewPicFrm* Create(QWidget* AOwner, TLdapAttributeData* AValue,
                             TViewPicFrmSaveMode SaveMode);
  ~TViewPicFrm() override;

  // After each save, with the saved value.
  TDataNotifyEvent OnWrite;

  [[nodiscard]] TLdapAttributeData* Value() const { return fValue; }
  [[nodiscard]] TViewPicFrmSaveMode SaveMode() const { return fSaveMode; }
  [[nodiscard]] bool Dirty() const { return fDirty; }
  [[nodiscard]] const QImage& Picture() const { return fPicture; }

  // The picture becomes the image (as if pasted or loaded): dirty.
  void SetPicture(const QImage& Image);
  // The picture written to a file in the format its suffix names, JPEG
  // without one; false with the reason in Error.
  bool SavePicture(const QString& FileName, QString* Error) const;

  void ActSaveExecute();
  void ActSaveToFileExecute();
  void ActLoadFromFileExecute();
  void ActCopyExecute();
  void ActPasteExecute();
  void ActFitToPictureExecute();
  void ActResizeExecute();

  QToolBar* ToolBar = nullptr;
  QScrollArea* ImageArea = nullptr;
  QLabel* Image1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QAction* ActSave = nullptr;
  QAction* ActSaveToFile = nullptr;
  QAction* ActLoadFromFile = nullptr;
  QAction* ActCopy = nullptr;
  QAction* ActPaste = nullptr;
  QAction* ActFitToPicture = nullptr;
  QAction* ActResize = nullptr;
  QToolButton* btnResize = nullptr;
  // The dialogs of Load from file and Save to file (made when first used).
  QFileDialog* OpenPictureDialog = nullptr;
  QFileDialog* SavePictureDialog = nullptr;

 protected:

 private:
  TViewPicFrm(QWidget* AOwner, TViewPicFrmSaveMode SaveMode);
  void buildForm();
  void showPicture();
  void updateActions();
  void showError(const QString& Message);

  std::unique_ptr<TLdapEntry> fEntry;
  TLdapAttributeData* fValue = nullptr;
  bool fDirty = false;
  TViewPicFrmSaveMode fSaveMode;
  QImage fPicture;
  QAction* fSaveSeparator = nullptr;
};
