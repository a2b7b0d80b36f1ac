#pragma once

// The save-file dialog with a choice of text encoding. With the choice on (the
// default) it is Qt's own file dialog with an "Encoding:" combo box below the
// file types, which always opens on "UTF-8"; with it off, the platform's save
// dialog. Filters are given as "Name|mask|Name|mask" (masks separated by
// ";"); FilterIndex counts the types from 1; the default suffix follows the
// chosen type (DefaultExt for types without one).

#include <QComboBox>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "directory/TextFile.h"


class TSaveDialogWrapper : public QObject {
  Q_OBJECT
 public:
  explicit TSaveDialogWrapper(QObject* AOwner = nullptr);
  ~TSaveDialogWrapper() override;

  // Shows the dialog modally over `Parent` (the active window when none).
  // True when the user chose a file: FileName, FilterIndex and (with the
  // choice on) Encoding then hold the choice. With the choice off a chosen
  // file gives Encoding feUTF8; a cancel changes nothing.
  [[nodiscard]] bool Execute(QWidget* Parent = nullptr);

  [[nodiscard]] bool EncodingCombo() const { return fEncodingCombo; }
  void SetEncodingCombo(bool Value) { fEncodingCombo = Value; }
  [[nodiscard]] bool OverwritePrompt() const { return fOverwritePrompt; }
  void SetOverwritePrompt(bool Value) { fOverwritePrompt = Value; }
  [[nodiscard]] const QString& DefaultExt() const { return fDefaultExt; }
  // "ldif", ".ldif" and "*.ldif" are the same.
  void SetDefaultExt(const QString& Value);
  [[nodiscard]] const QString& DefaultFolder() const { return fDefaultFolder; }
  void SetDefaultFolder(const QString& Value) { fDefaultFolder = Value; }
  [[nodiscard]] const QString& FileName() const { return fFileName; }
  void SetFileName(const QString& Value) { fFileName = Value; }
  void SetFilter(const QString& Value);
  [[nodiscard]] int FilterIndex() const { return fFilterIndex; }
  void SetFilterIndex(int Value) { fFilterIndex = Value; }
  [[nodiscard]] TFileEncode Encoding() const { return fEncoding; }
  // Also selects the item of the combo box while the dialog is open.
  void SetEncoding(TFileEncode Value);

  // The dialog while Execute runs, else nullptr.
  [[nodiscard]] QFileDialog* Dialog() const { return fDialog; }

  // The Qt name filters of a "Name|mask" filter, and the masks.
  static void ParseFilter(const QString& Filter, QStringList& NameFilters, QStringList& Masks);

 private:
  QString suffixOf(int Index) const;

  bool fEncodingCombo = true;
  bool fOverwritePrompt = false;
  QString fDefaultExt;
  QString fDefaultFolder;
  QString fFileName;
  QStringList fNameFilters;
  QStringList fMasks;
  int fFilterIndex = 1;
  TFileEncode fEncoding = feUTF8;
  QPointer<QFileDialog> fDialog;
  QPointer<QComboBox> fCombo;
};
