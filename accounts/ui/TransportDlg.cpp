/*
 * Edits one transport entry through two fields whose object names are the attribute names, so
 * editChange() can write either one into the entry as it changes. Save() then has just the DN of a
 * new entry to set before it writes.
 */
#include "accounts/ui/TransportDlg.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/LDAPClasses.h"

TTransportDlg::TTransportDlg(QObject* Owner, const QString& dn, TLDAPSession* Session,
                             TEditMode Mode)
    : TEditorDlg(Owner, Session, dn), dn(dn), fMode(Mode) {
  setObjectName(QStringLiteral("TransportDlg"));
  setWindowTitle(QStringLiteral("Create Transport Table"));
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  cn = NamedEdit(frame, "cn");
  transport = NamedEdit(frame, "transport");
  // Set before the signals are connected, so this preset neither reaches the entry nor counts as
  // typed.
  transport->setText(QStringLiteral("smtp:[]"));

  auto* fields = new QVBoxLayout(frame);
  AddLabelled(fields,
              {{QStringLiteral("&Server:"), cn}, {QStringLiteral("&Transport:"), transport}});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  layout->addStretch(1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));
  OKBtn->setEnabled(false);

  if (fMode == EM_ADD) {
    for (const char* oc : {"top", "transportTable"}) Entry()->ObjectClass()->AddValue(oc);
  } else {
    Entry()->Read();
    cn->setText(FirstValue(Entry(), QStringLiteral("cn")));
    // The server name is part of the DN, which Save() leaves alone for an existing entry.
    cn->setEnabled(false);
    transport->setText(FirstValue(Entry(), QStringLiteral("transport")));
  }
  // textEdited reports input by the user and not setText(), so a value read from the directory
  // does not enable OK either.
  connect(transport, &QLineEdit::textEdited, this, [this] { fTransportTyped = true; });
  for (QLineEdit* edit : {cn, transport})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { editChange(edit); });
  resize(sizeHint().expandedTo(QSize(300, 0)));
}

void TTransportDlg::editChange(QLineEdit* Edit) {
  OKBtn->setEnabled(!cn->text().isEmpty() && fTransportTyped && !transport->text().isEmpty());
  Entry()->GetNamedAttribute(Edit->objectName())->SetAsString(Edit->text());
}

void TTransportDlg::Save() {
  // Escaped like every other DN made from typed text: a comma in the server
  // name would otherwise split the RDN.
  if (fMode == EM_ADD)
    Entry()->Setdn(QStringLiteral("cn=") + EscapeDnString(cn->text()) + u',' + dn);
  Entry()->Write();
}
