/*
 * Hands a text control to an encoded DN as a pair of read and write callbacks, and reports each
 * text change back to it.
 */
#include "directory/ui/EncodedDnEdit.h"

#include <QComboBox>
#include <QLineEdit>

// The callbacks and connections keep bare pointers, so Dn must outlive the control's last text
// change.
void AttachEncodedDn(TEncodedDn& Dn, QWidget* Control) {
  TEncodedDn* dn = &Dn;
  if (auto* edit = qobject_cast<QLineEdit*>(Control)) {
    dn->Attach({[edit] { return edit->text(); }, [edit](const QString& t) { edit->setText(t); }});
    QObject::connect(edit, &QLineEdit::textChanged, edit, [dn] { dn->ControlChange(); });
  } else if (auto* combo = qobject_cast<QComboBox*>(Control); combo && combo->isEditable()) {
    dn->Attach({[combo] { return combo->currentText(); },
                [combo](const QString& t) { combo->setEditText(t); }});
    QObject::connect(combo, &QComboBox::editTextChanged, combo, [dn] { dn->ControlChange(); });
  }
}
