/*
 * Edits an organizational unit and writes back just what was touched. The widgets' object names
 * are the attribute names, and loading and saving both run through edits(), so the two stay
 * matched. The modified flags of the widgets decide in Save what goes into the entry. The unit's
 * name is locked once it exists; for a new unit it supplies the DN and the ou value.
 */
#include "accounts/ui/OuDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "directory/LDAPClasses.h"

TOuDlg::TOuDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode)
    : TEditorDlg(Owner, Session, dn), ParentDn(dn), fMode(Mode) {
  setObjectName(QStringLiteral("OuDlg"));
  setWindowTitle(QStringLiteral("Create Organizational Unit"));
  ou = NamedEdit(this, "ou");
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  description = NamedEdit(GroupBox1, "description");
  // Labelled "Street" in the form, but read from and written to postalAddress.
  postalAddress = NamedMemo(GroupBox1, "postalAddress");
  l = NamedEdit(GroupBox1, "l");
  st = NamedEdit(GroupBox1, "st");
  postalCode = NamedEdit(GroupBox1, "postalCode");

  auto* layout = new QVBoxLayout(this);
  NameLabel = AddLabelled(layout, {{QStringLiteral("&Name:"), ou}}).front();
  auto* fields = new QVBoxLayout(GroupBox1);
  AddLabelled(fields, {{QStringLiteral("&Description:"), description},
                       {QStringLiteral("&Street:"), postalAddress},
                       {QStringLiteral("&City:"), l},
                       {QStringLiteral("State/&Province:"), st},
                       {QStringLiteral("&Zip Code:"), postalCode}});
  layout->addWidget(GroupBox1);
  layout->addStretch(1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));

  if (fMode == EM_MODIFY) {
    ShowLockedName(ou, RdnValue(dn));
    Entry()->Read();
    // The value stored in the entry takes the place of the RDN text shown until the read.
    ou->setText(FirstValue(Entry(), ou->objectName()));
    // setText clears the modified flag of a QLineEdit, so loaded values do not count as changes in
    // Save.
    for (QLineEdit* edit : edits()) edit->setText(FirstValue(Entry(), edit->objectName()));
    postalAddress->setPlainText(MemoText(FirstValue(Entry(), postalAddress->objectName())));
  }
  resize(sizeHint().expandedTo(QSize(320, 0)));
}

// The single-line fields that are loaded and saved alike. A new one needs its attribute name as
// object name. ou is left out because it names the entry, postalAddress because its lines need
// converting.
QList<QLineEdit*> TOuDlg::edits() const {
  return {description, l, st, postalCode};
}

void TOuDlg::Save() {
  if (ou->text().isEmpty()) RaiseMustHaveValue(QStringLiteral("Name"));
  if (fMode == EM_ADD) {
    Entry()->Setdn(QStringLiteral("ou=") + EscapeDnString(ou->text()) + u',' + ParentDn);
    for (const char* oc : {"top", "organizationalUnit"}) Entry()->ObjectClass()->AddValue(oc);
    Entry()->GetNamedAttribute(QStringLiteral("ou"))->AddValue(ou->text());
  }
  // A field the user emptied counts as modified, so its empty text is set too. In a new unit,
  // untouched fields add no attribute.
  for (QLineEdit* edit : edits())
    if (edit->isModified())
      Entry()->GetNamedAttribute(edit->objectName())->SetAsString(edit->text());
  if (postalAddress->document()->isModified())
    Entry()->GetNamedAttribute(postalAddress->objectName())->SetAsString(StoredText(postalAddress));
  Entry()->Write();
}
