/*
 * Shows a locality in a form and carries the fields over to its entry in one go on Save. Until
 * then typing changes the widgets alone. An existing locality is read in the constructor with its
 * name locked, so its DN stays; a new one gets DN, object classes and name just before the write.
 */
#include "accounts/ui/LocalityDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "directory/LDAPClasses.h"

TLocalityDlg::TLocalityDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode)
    : TEditorDlg(Owner, Session, dn), fParentDn(dn), fMode(Mode) {
  setObjectName(QStringLiteral("LocalityDlg"));
  setWindowTitle(QStringLiteral("Create locality"));
  l = NamedEdit(this, "l");
  auto* box = new QGroupBox(this);
  description = NamedEdit(box, "description");
  street = NamedMemo(box, "street");
  st = NamedEdit(box, "st");

  auto* layout = new QVBoxLayout(this);
  NameLabel = AddLabelled(layout, {{QStringLiteral("&Name:"), l}}).front();
  auto* fields = new QVBoxLayout(box);
  AddLabelled(fields, {{QStringLiteral("&Description:"), description},
                       {QStringLiteral("&Street:"), street},
                       {QStringLiteral("State/&Province:"), st}});
  layout->addWidget(box);
  layout->addStretch(1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));

  if (fMode == EM_MODIFY) {
    ShowLockedName(l, UnescapeDnString(RdnValue(dn)));
    Entry()->Read();
    description->setText(FirstValue(Entry(), QStringLiteral("description")));
    st->setText(FirstValue(Entry(), QStringLiteral("st")));
    // The counterpart of StoredText in Save: a stored "A$B" is shown as two lines and joined again
    // when written.
    street->setPlainText(MemoText(FirstValue(Entry(), QStringLiteral("street"))));
  }
  resize(sizeHint().expandedTo(QSize(320, 0)));
}

void TLocalityDlg::Save() {
  if (l->text().isEmpty()) RaiseMustHaveValue(NameLabel->text());
  if (fMode == EM_ADD) {
    Entry()->Setdn(QStringLiteral("l=") + EscapeDnString(l->text()) + u',' + fParentDn);
    for (const char* oc : {"top", "locality"}) Entry()->ObjectClass()->AddValue(oc);
    Entry()->GetNamedAttribute(QStringLiteral("l"))->AddValue(l->text());
  }
  // These are set in both modes, touched or not. A field added here must also be loaded in the
  // constructor, or saving an existing locality would replace its stored value with an empty text.
  Entry()->GetNamedAttribute(QStringLiteral("description"))->SetAsString(description->text());
  Entry()->GetNamedAttribute(QStringLiteral("st"))->SetAsString(st->text());
  Entry()->GetNamedAttribute(QStringLiteral("street"))->SetAsString(StoredText(street));
  Entry()->Write();
}
