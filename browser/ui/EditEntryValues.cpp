// The entry editor's clipboard and edit commands, and the commands on the
// value of the current attribute row: files, hex and picture viewers and the
// certificate viewer.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <optional>

#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/HexView.h"
#include "browser/ui/InplaceEditors.h"
#include "browser/ui/ViewPic.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/TextFile.h"
#include "directory/ui/CertificateViewer.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// A null pointer, an absent value and a value of zero bytes all count as no data, so callers can
// pass the result of currentValue() unchecked.
bool hasData(const TLdapAttributeData* v) {
  return v && v->IsPresent() && v->DataSize() > 0;
}

}  // namespace

// Everything is switched off first, so each early return below leaves the commands off. The hex
// view is only greyed out, while the other two vanish when they do not apply.
void TEditEntryFrm::setViewerActions() {
  ActBinView->setEnabled(false);
  ActCertView->setVisible(false);
  ActPicView->setVisible(false);
  if (focusedGrid() != attrStringGrid) return;
  TLdapAttributeData* v = currentValue();
  if (!hasData(v)) return;
  ActBinView->setEnabled(true);
  const TDataType type = v->DataType();
  // A value has one type, so at most one of these two shows: dtJpeg brings up the picture command,
  // dtCert the certificate command, and any other type leaves just the hex view.
  ActPicView->setVisible(type == dtJpeg);
  ActCertView->setVisible(type == dtCert);
}

// Splits the commands by what has the focus: a text control gets undo, cut, paste and delete,
// anything else gets the copies of name and value. ActCopyExecute later reads the visibility set
// here to tell the two cases apart.
void TEditEntryFrm::SetEditActions() {
  QWidget* focus = QApplication::focusWidget();
  auto* combo = qobject_cast<QComboBox*>(focus);
  auto* line = qobject_cast<QLineEdit*>(focus);
  if (line && qobject_cast<QComboBox*>(line->parentWidget()))
    combo = qobject_cast<QComboBox*>(line->parentWidget());
  // Whether the focus is on the box or on the line edit inside it, both pointers end up set for an
  // editable combo box. One that is not editable gives no line, so it counts as no text control.
  if (combo && combo->isEditable() && combo->lineEdit()) line = combo->lineEdit();
  auto* memo = qobject_cast<QPlainTextEdit*>(focus);
  const bool edit = memo || line;
  // ActCopy is left out because it serves both cases, with a different meaning in each.
  for (QAction* a : {ActUndo, ActCut, ActPaste, ActDelete}) a->setVisible(edit);
  ActCopyName->setVisible(!edit);
  ActCopyValue->setVisible(!edit);
  if (!edit) {
    // The row copy: it does nothing on a row without a value.
    ActCopy->setEnabled(true);
    return;
  }
  bool selected, undo, text;
  if (memo) {
    selected = memo->textCursor().hasSelection();
    undo = memo->document()->isUndoAvailable();
    text = !memo->document()->isEmpty();
  } else {
    selected = line->hasSelectedText();
    undo = combo ? true : line->isUndoAvailable();
    text = !line->text().isEmpty();
  }
  // Cut and copy need a selection, but delete needs only some text, since the Delete key also
  // removes the character after the cursor.
  ActUndo->setEnabled(undo);
  ActCut->setEnabled(selected);
  ActCopy->setEnabled(selected);
  ActPaste->setEnabled(true);
  ActDelete->setEnabled(text);
}

// Runs an edit command by sending its own shortcut to the focused control, so that memo, line edit
// and combo box each do the work in their own way. An action without a shortcut does nothing here,
// and of a shortcut with several strokes only the first is sent.
void TEditEntryFrm::PushShortCut(QAction* Action) {
  QWidget* focus = QApplication::focusWidget();
  const QKeySequence shortcut = Action->shortcut();
  if (!focus || shortcut.isEmpty()) return;
  const QKeyCombination key = shortcut[0];
  // The key must reach the control, not come back to the action.
  Action->setShortcut(QKeySequence());
  QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
  // sendEvent returns after the event is handled, so the event can live on the stack and the
  // shortcut is put back only when the control is done.
  QApplication::sendEvent(focus, &press);
  QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
  QApplication::sendEvent(focus, &release);
  Action->setShortcut(shortcut);
  scheduleUpdate();
}

// A visible ActCut means that SetEditActions found a text control, and the key goes there.
// Otherwise the row is copied as name, colon and value: a row named "mail" gives "mail: " followed
// by the value's text.
void TEditEntryFrm::ActCopyExecute() {
  if (ActCut->isVisible()) {
    PushShortCut(ActCopy);
    return;
  }
  const int row = attrStringGrid->currentRow();
  TLdapAttributeData* v = currentValue();
  if (!v) return;
  QApplication::clipboard()->setText(attrStringGrid->item(row, 0)->text() + QStringLiteral(": ") +
                                     ValueToText(v));
}

void TEditEntryFrm::ActCopyNameExecute() {
  QTableWidget* grid = focusedGrid() == objStringGrid ? objStringGrid : attrStringGrid;
  const int row = grid->currentRow();
  if (row < 0 || IsAddingRow(grid, row) || !grid->item(row, 0)) return;
  QApplication::clipboard()->setText(grid->item(row, 0)->text());
}

void TEditEntryFrm::ActCopyValueExecute() {
  if (TLdapAttributeData* v = currentValue()) QApplication::clipboard()->setText(ValueToText(v));
}

void TEditEntryFrm::ActLoadFileExecute() {
  // An open edit is finished before the row and its value are read, so that it does not compete
  // with the bytes loaded below.
  closeEditors();
  const int row = attrStringGrid->currentRow();
  TLdapAttributeData* v = currentValue();
  const QTableWidgetItem* name = attrStringGrid->item(row, 0);
  if (!v || !name || name->text().isEmpty()) return;
  QFileDialog dialog(this, QStringLiteral("Open"), QString(), QStringLiteral("All files (*)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QFile file(dialog.selectedFiles().first());
  if (!file.open(QIODevice::ReadOnly)) {
    vx::showError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(file.fileName(), file.errorString()));
    return;
  }
  v->LoadFromStream(&file);
  // setViewerActions enables its commands only while this grid is the focused one, so the focus
  // returns here before the update is scheduled.
  attrStringGrid->setFocus();
  refreshCurrentRow();
  scheduleUpdate();
}

void TEditEntryFrm::ActSaveFileExecute() {
  closeEditors();
  TLdapAttributeData* v = currentValue();
  if (!hasData(v)) return;
  const bool text = v->DataType() == dtText;
  SaveDialog->SetEncodingCombo(text);
  if (!SaveDialog->Execute(this)) return;
  // The file is declared outside the try block so that the handler can still discard it. If its
  // construction throws, it stays empty and there is nothing to discard.
  std::optional<TTextFile> file;
  try {
    file.emplace(SaveDialog->FileName(), fmCreate);
    if (text) {
      file->SetEncoding(SaveDialog->Encoding());
      file->WriteString(v->AsString());
    } else {
      file->SetEncoding(feAnsi);
      file->Write(v->Data());
    }
    file->Save();
  } catch (const Exception& e) {
    if (file) file->Discard();
    vx::showError(e.Message);
  }
}

void TEditEntryFrm::ActBinViewExecute() {
  TLdapAttributeData* v = currentValue();
  if (!hasData(v)) return;
  THexView view(this);
  // The viewer takes its own copy of the bytes before it opens and does not touch the value
  // afterwards.
  AssignViaStream([v](QIODevice* s) { v->SaveToStream(s); },
                  [&view](QIODevice* s) { view.LoadFromStream(s); });
  view.exec();
}

void TEditEntryFrm::ActPicViewExecute() {
  closeEditors();
  TLdapAttributeData* v = currentValue();
  if (!hasData(v)) return;
  try {
    if (TViewPicFrm* viewer = TViewPicFrm::Create(this, v, smReference)) viewer->exec();
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
  // The viewer was handed the value itself and may have changed it, so the row is refreshed
  // whether the viewer ran, failed or was not created.
  refreshCurrentRow();
  scheduleUpdate();
}

void TEditEntryFrm::ActCertViewExecute() {
  TLdapAttributeData* v = currentValue();
  if (!hasData(v)) return;
  // Certificates and revocation lists have a viewer; the trust lists of
  // another platform do not.
  if (!ShowCertificate(v->Data(), 0, this))
    vx::interaction().message(
        vx::MessageKind::Information, QStringLiteral("Information"),
        QStringLiteral("The value is neither a certificate nor a certificate revocation list. "
                       "Certificate trust lists cannot be shown on this system."));
}
