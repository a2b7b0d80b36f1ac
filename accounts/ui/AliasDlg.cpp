/*
 * Creates an alias entry, or changes where an existing one points and what it is called. The
 * object DN, the alias directory and the two halves of the alias name are kept in encoded form
 * beside their edit boxes. A change to one of them leads to edAliasDNChange, which puts the alias
 * DN together. Save takes that DN as it stands: a new alias is created there, and an existing one
 * is renamed first if the DN differs and then written with its target.
 */
#include "accounts/ui/AliasDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "directory/Connection.h"
#include "directory/MainWindowServices.h"
#include "directory/Schema.h"
#include "directory/ui/EncodedDnEdit.h"

namespace {

// Aliases are read as they are: with dereferencing on, the read would return
// the aliased entry, and its attributes would be written to the alias.
class NoDereferencing {
 public:
  // Remembers the session's setting and switches dereferencing off for the lifetime of the object.
  // The session must outlive it.
  explicit NoDereferencing(TLDAPSession* Session)
      : fSession(Session), fSaved(Session->DereferenceAliases()) {
    fSession->SetDereferenceAliases(0);
  }
  // Runs also when the read throws, so the connection gets its own setting back either way.
  ~NoDereferencing() { fSession->SetDereferenceAliases(fSaved); }
  NoDereferencing(const NoDereferencing&) = delete;
  NoDereferencing& operator=(const NoDereferencing&) = delete;

 private:
  TLDAPSession* fSession;
  int fSaved;
};

// Gives an empty list when no schema is loaded; the box is editable, so a name can still be typed.
QStringList attributeNames(TConnection* connection) {
  QStringList names;
  try {
    TLDAPSchema* schema = connection->Schema();
    if (!schema || !schema->Loaded()) return names;
    const TLDAPSchemaAttributes* attributes = schema->Attributes();
    for (int i = 0; i < attributes->Count(); ++i) names << attributes->GetItems(i)->Name();
  } catch (const std::exception&) {
    // Without a schema the attribute is typed.
  }
  // Case is ignored so that "cn" sorts before "OU"; a plain comparison would put the capitals
  // first.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  return names;
}

}  // namespace

// The meaning of dn depends on the other arguments: with EM_MODIFY it is the alias itself, with
// ObjectPath the entry the new alias will point to, and otherwise the directory in which the alias
// is created.
TAliasDlg::TAliasDlg(QObject* Owner, const QString& dn, TConnection* Connection, TEditMode Mode,
                     bool ObjectPath)
    : TEditorDlg(Owner, Connection, dn), fdn(dn), fConnection(Connection), fMode(Mode) {
  setObjectName(QStringLiteral("AliasDlg"));
  setWindowTitle(QStringLiteral("Alias"));
  auto* object = new QGroupBox(QStringLiteral("Object"), this);
  edObjectDN = NamedEdit(object, "edObjectDN");
  btnObjDN = NamedButton(object, "btnObjDN", QStringLiteral("..."));
  auto* alias = new QGroupBox(QStringLiteral("Alias"), this);
  edAliasDir = NamedEdit(alias, "edAliasDir");
  btnAliasDir = NamedButton(alias, "btnAliasDir", QStringLiteral("..."));
  cbAliasNameAttr = new QComboBox(alias);
  cbAliasNameAttr->setObjectName(QStringLiteral("cbAliasNameAttr"));
  cbAliasNameAttr->setEditable(true);
  cbAliasNameAttr->setInsertPolicy(QComboBox::NoInsert);
  edAliasNameValue = NamedEdit(alias, "edAliasNameValue");
  edAliasDN = NamedEdit(alias, "edAliasDN");
  // This box only shows the DN derived from the other fields, so it is not open for typing.
  edAliasDN->setEnabled(false);
  for (QPushButton* browse : {btnObjDN, btnAliasDir})
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);

  auto* objectLayout = new QGridLayout(object);
  objectLayout->addWidget(new QLabel(QStringLiteral("Entry dn:"), object), 0, 0, 1, 2);
  objectLayout->addWidget(edObjectDN, 1, 0);
  objectLayout->addWidget(btnObjDN, 1, 1);
  auto* aliasLayout = new QGridLayout(alias);
  Label1 = new QLabel(QStringLiteral("Create alias in:"), alias);
  aliasLayout->addWidget(Label1, 0, 0, 1, 2);
  aliasLayout->addWidget(edAliasDir, 1, 0);
  aliasLayout->addWidget(btnAliasDir, 1, 1);
  aliasLayout->addWidget(new QLabel(QStringLiteral("Alias name:"), alias), 2, 0, 1, 2);
  auto* name = new QHBoxLayout;
  name->addWidget(cbAliasNameAttr, 1);
  name->addWidget(new QLabel(QStringLiteral("="), alias));
  name->addWidget(edAliasNameValue, 2);
  aliasLayout->addLayout(name, 3, 0, 1, 2);
  aliasLayout->addWidget(new QLabel(QStringLiteral("Alias dn:"), alias), 4, 0, 1, 2);
  aliasLayout->addWidget(edAliasDN, 5, 0, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(object);
  layout->addWidget(alias);
  layout->addStretch(1);
  layout->addLayout(
      OkCancelRow(this, OKBtn, CancelBtn, {QStringLiteral("OK"), QStringLiteral("Cancel")}));

  AttachEncodedDn(fObjectDn, edObjectDN);
  AttachEncodedDn(fAliasDir, edAliasDir);
  AttachEncodedDn(fAliasDn, edAliasDN);
  AttachEncodedDn(fAliasAttr, cbAliasNameAttr);
  AttachEncodedDn(fAliasValue, edAliasNameValue);
  cbAliasNameAttr->addItems(attributeNames(fConnection));
  // Filling an empty combo box makes its first item current; this clears it, so that no attribute
  // is chosen by accident.
  cbAliasNameAttr->setCurrentIndex(-1);

  if (fMode == EM_MODIFY) {
    load();
  } else if (ObjectPath) {
    fObjectDn.SetEncoded(dn);
    edObjectDNChange();
  } else {
    fAliasDir.SetEncoded(dn);
    edAliasDNChange();
  }
  // The handlers are set after the initial values are in place; the branches above work out the
  // alias DN themselves.
  fObjectDn.FOnChange = [this] { edObjectDNChange(); };
  for (TEncodedDn* field : {&fAliasDir, &fAliasAttr, &fAliasValue})
    field->FOnChange = [this] { edAliasDNChange(); };
  // textEdited comes from typing and not from setText, so a value suggested from the object does
  // not count as typed.
  connect(edAliasNameValue, &QLineEdit::textEdited, this, [this] { fValueTyped = true; });
  connect(btnObjDN, &QPushButton::clicked, this,
          [this] { pick(fObjectDn, QStringLiteral("Select entry")); });
  connect(btnAliasDir, &QPushButton::clicked, this,
          [this] { pick(fAliasDir, QStringLiteral("Select alias directory")); });
  resize(sizeHint().expandedTo(QSize(420, 0)));
}

void TAliasDlg::load() {
  {
    // The block limits the changed setting to this one read.
    NoDereferencing raw(fConnection);
    Entry()->Read();
  }
  fObjectDn.SetEncoded(FirstValue(Entry(), QStringLiteral("aliasedObjectName")));
  // The parts come from the alias's own DN: "cn=Printer,ou=Aliases,dc=example" gives "cn",
  // "Printer" and the directory "ou=Aliases,dc=example".
  fAliasAttr.SetEncoded(RdnAttributeName(fdn));
  fAliasValue.SetEncoded(RdnValue(fdn));
  fAliasDn.SetEncoded(fdn);
  fAliasDir.SetEncoded(ParentDn(fdn));
  setWindowTitle(PropertiesCaption(edAliasNameValue->text()));
  Label1->setText(QStringLiteral("Parent directory:"));
  // An alias that exists keeps its name when it is pointed elsewhere.
  fValueTyped = true;
}

// An empty answer leaves the field as it was. Field must be one of the dialog's own members, since
// its address decides which handler runs.
void TAliasDlg::pick(TEncodedDn& Field, const QString& Caption) {
  const QString dn = MainFrm().PickEntry(Caption, fConnection);
  if (dn.isEmpty()) return;
  Field.SetEncoded(dn);
  if (&Field == &fObjectDn)
    edObjectDNChange();
  else
    edAliasDNChange();
}

// For a new alias the name is suggested from the first part of the object's DN:
// "cn=Ann,ou=Staff,dc=example" suggests "cn" and "Ann". Once a value was typed, only the attribute
// still follows the object.
void TAliasDlg::edObjectDNChange() {
  if (fMode == EM_ADD) {
    QString attribute, value;
    SplitRdn(FirstRdn(fObjectDn.FEncoded), attribute, value);
    fAliasAttr.FVerbatim = fObjectDn.FVerbatim;
    fAliasAttr.SetEncoded(attribute);
    if (!fValueTyped) {
      fAliasValue.FVerbatim = fObjectDn.FVerbatim;
      fAliasValue.SetEncoded(value);
    }
  }
  edAliasDNChange();
}

// As long as one part is missing the DN is empty, so a half-built one is never shown. The encoded
// parts are joined, which keeps a comma escaped inside the name from splitting it.
void TAliasDlg::edAliasDNChange() {
  if (fAliasDir.FEncoded.isEmpty() || fAliasAttr.FEncoded.isEmpty() ||
      fAliasValue.FEncoded.isEmpty())
    fAliasDn.SetEncoded(QString());
  else
    fAliasDn.SetEncoded(fAliasAttr.FEncoded + u'=' + fAliasValue.FEncoded + u',' +
                        fAliasDir.FEncoded);
}

void TAliasDlg::Save() {
  const QString dn = fAliasDn.FEncoded;
  if (fMode == EM_ADD) {
    // Save can run again after a failed write; clearing first keeps the object classes from being
    // added twice.
    Entry()->Attributes()->Clear();
    // extensibleObject lets the entry carry whatever naming attribute was chosen, which the alias
    // class alone does not allow.
    for (const char* oc : {"top", "alias", "extensibleObject"})
      Entry()->ObjectClass()->AddValue(oc);
    Entry()->Setdn(dn);
  } else if (dn != fdn) {
    // Moved by a rename: one operation that keeps the entry, its operational
    // attributes included, and cannot leave a copy behind.
    fConnection->RenameEntry(fdn, FirstRdn(dn), ParentDn(dn));
    // Updated right after the rename, so that a second Save after a failed write does not try to
    // rename again.
    fdn = dn;
    // The entry read is now the one at the new DN (not a copy of it).
    const TLdapEntryStates state = Entry()->State();
    // esBrowse is off only while the DN is set; the saved state then goes back, so that Write
    // finds the entry in the state it had before.
    Entry()->SetState(state & ~esBrowse);
    Entry()->Setdn(dn);
    Entry()->SetState(state);
  }
  Entry()->GetNamedAttribute(QStringLiteral("aliasedObjectName"))->SetAsString(fObjectDn.FEncoded);
  Entry()->Write();
  // Reached only when Write did not throw.
  if (OnWrite) OnWrite(Entry());
}
