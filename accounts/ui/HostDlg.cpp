/*
 * Edits an ipHost entry in memory and writes it to the directory on Save. The constructor builds
 * the form, then either loads the host or gives a new entry its object classes. From then on,
 * changes to the extra names, the address and the description go into the entry as the user makes
 * them. The main name takes another path: it stays in its edit until Save makes the DN and a cn
 * value of it, and for an existing host it is locked.
 */
#include "accounts/ui/HostDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/LDAPClasses.h"

THostDlg::THostDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode)
    : TEditorDlg(Owner, Session, dn), fParentDn(dn), fMode(Mode) {
  setObjectName(QStringLiteral("HostDlg"));
  setWindowTitle(QStringLiteral("Create host"));
  cn = NamedEdit(this, "cn");
  ipHostNumber = NamedEdit(this, "ipHostNumber");
  description = NamedEdit(this, "description");
  auto* names = new QGroupBox(QStringLiteral(" Additional host &names: "), this);
  cnList = new QListWidget(names);
  cnList->setObjectName(QStringLiteral("cnList"));
  AddHostBtn = NamedButton(names, "AddHostBtn", QStringLiteral("&Add"));
  EditHostBtn = NamedButton(names, "EditHostBtn", QStringLiteral("&Edit"));
  DelHostBtn = NamedButton(names, "DelHostBtn", QStringLiteral("&Remove"));

  auto* layout = new QVBoxLayout(this);
  AddLabelled(layout, {{QStringLiteral("&Host name:"), cn},
                       {QStringLiteral("IP &Address:"), ipHostNumber},
                       {QStringLiteral("&Description:"), description}});
  (new QVBoxLayout(names))
      ->addLayout(ListWithButtons(cnList, {AddHostBtn, EditHostBtn, DelHostBtn}));
  layout->addWidget(names, 1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));

  auto* list =
      new TTextListEditor(cnList, AddHostBtn, EditHostBtn, DelHostBtn, QStringLiteral("Add Host"),
                          QStringLiteral("Edit Host"), QStringLiteral("Host Name:"));
  list->OnAdd = [this](const QString& name) { Entry()->GetNamedAttribute("cn")->AddValue(name); };
  // The old text is looked up in the entry because a row's position in cnList is not its index in
  // cn: load leaves the main name out of the list. A name that is not found changes nothing.
  list->OnEdit = [this](const QString& old, const QString& name) {
    TLdapAttribute* attr = Entry()->GetNamedAttribute("cn");
    const int i = attr->IndexOf(old);
    if (i >= 0) attr->Values(i)->SetAsString(name);
  };
  list->OnRemove = [this](const QString& name) {
    Entry()->GetNamedAttribute("cn")->DeleteValue(name);
  };

  if (fMode == EM_MODIFY)
    load();
  else
    for (const char* oc : {"top", "device", "ipHost"}) Entry()->ObjectClass()->AddValue(oc);
  // Connected after load, so that filling the edits is not taken for a change by the user.
  for (QLineEdit* edit : {ipHostNumber, description})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { editChange(edit); });
  resize(sizeHint().expandedTo(QSize(340, 0)));
}

// In EM_MODIFY fParentDn holds the DN of the host itself. With cn=web,ou=hosts and the cn values
// web and www, web is shown locked and the list gets www alone. An entry without cn leaves the
// list empty.
void THostDlg::load() {
  const QString name = UnescapeDnString(RdnValue(fParentDn));
  ShowLockedName(cn, name);
  Entry()->Read();
  ipHostNumber->setText(FirstValue(Entry(), QStringLiteral("iphostnumber")));
  description->setText(FirstValue(Entry(), QStringLiteral("description")));
  const TLdapAttribute* names = Entry()->Attributes()->AttributeOf(QStringLiteral("cn"));
  for (int i = 0; names && i < names->ValueCount(); ++i) {
    const QString value = names->Values(i)->AsString();
    if (value.compare(name, Qt::CaseInsensitive) != 0) cnList->addItem(value);
  }
}

// The object name given to the edit in the constructor doubles as the attribute name, so renaming
// the widget would change what is written.
void THostDlg::editChange(QLineEdit* Edit) {
  Entry()->GetNamedAttribute(Edit->objectName())->SetAsString(Edit->text());
}

void THostDlg::Save() {
  if (cn->text().isEmpty()) RaiseMustHaveValue(QStringLiteral("Name"));
  if (ipHostNumber->text().isEmpty()) RaiseMustHaveValue(QStringLiteral("IP Address"));
  if (fMode == EM_ADD) {
    Entry()->Setdn(QStringLiteral("cn=") + EscapeDnString(cn->text()) + u',' + fParentDn);
    Entry()->GetNamedAttribute(QStringLiteral("cn"))->AddValue(cn->text());
  }
  Entry()->Write();
}
