/*
 * Edits one group in a tabbed dialog whose helper objects for the POSIX, DN-member and Samba parts
 * all work on the same Entry(). Field handlers change that entry as the user types, and Save
 * writes it in one go. The constructor builds the widgets, loads or creates the helpers, adds the
 * template pages and connects the signals last, so filling the fields does not run the handlers.
 * Samba domains are read at the first page change, and member look-ups wait until their rows are
 * on screen. The RID field is the hub of the mapping: domain, group type and built-in choice set
 * its text, and its change handler writes the SID.
 */
#include "accounts/ui/GroupDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "accounts/Groups.h"
#include "accounts/Posix.h"
#include "accounts/Samba.h"
#include "accounts/ui/TemplatePages.h"
#include "browser/ui/PickupDlg.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/FilterEscape.h"
#include "directory/ui/Misc.h"

namespace {

// The fixed RIDs of the built-in groups, in the order of cbBuiltin.
constexpr int kFirstBuiltinRid = 512;
const char* const kBuiltinGroups[] = {"Domain Admins", "Domain Users", "Domain Guests"};

// Radio ids to Samba group types: 0 (domain) gives 2, 1 (local) gives 4, 2 (built-in) gives 5.
// loadSambaGroup holds the reverse mapping, so the two must change together.
int groupTypeOf(int radio) {
  return radio == 2 ? 5 : radio == 1 ? 4 : 2;
}

}  // namespace

TGroupDlg::TGroupDlg(QObject* AOwner, const QString& dn, TConnection* AConnection, TEditMode Mode,
                     bool APosixGroup, int AGroupOfUniqueNames)
    : TEditorDlg(AOwner, AConnection, dn), ParentDn(dn), Connection(AConnection), fMode(Mode) {
  setObjectName(QStringLiteral("GroupDlg"));
  setWindowTitle(QStringLiteral("Create Group"));
  edName = NamedEdit(this, "edName");
  edDescription = NamedEdit(this, "edDescription");
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->addTab(buildMembersPage(), QStringLiteral("&Members"));
  SambaSheet = buildSambaPage();
  PageControl->addTab(SambaSheet, QStringLiteral("&Samba"));

  auto* layout = new QVBoxLayout(this);
  AddLabelled(layout, {{QStringLiteral("&Group name:"), edName},
                       {QStringLiteral("&Description:"), edDescription}});
  layout->addWidget(PageControl, 1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));
  OKBtn->setEnabled(false);

  if (fMode == EM_MODIFY) {
    // Has to run before setupTemplatePages, which looks at the group helpers created here, and
    // before connectEdits, so that the loaded texts are not written back as edits.
    load();
  } else {
    if (APosixGroup) {
      PosixGroup = std::make_unique<TPosixGroup>(Entry());
      PosixGroup->New();
    }
    // Independent of the posixGroup flag, so a group can have both helpers. Then the DN list is
    // the one that receives members, while the name and description go through PosixGroup.
    if (AGroupOfUniqueNames == 1)
      GroupOfUniqueNames = std::make_unique<TGroupOfUniqueNames>(Entry());
    else if (AGroupOfUniqueNames == 2)
      GroupOfUniqueNames = std::make_unique<TGroupOfNames>(Entry());
    if (GroupOfUniqueNames) GroupOfUniqueNames->New();
  }
  // A mapping needs the group's gid.
  if (!PosixGroup) ShowPage(PageControl, SambaSheet, false);
  setupTemplatePages();
  connectEdits();
  enableOk();
  resize(sizeHint().expandedTo(QSize(420, 400)));
}

TGroupDlg::~TGroupDlg() = default;

// A page for each template that extends groups, after Members and Samba.
void TGroupDlg::setupTemplatePages() {
  fTemplatePages = std::make_unique<TTemplatePages>(nullptr, PageControl, Entry());
  fTemplatePages->KeptClasses = {QStringLiteral("top"), QStringLiteral("posixgroup")};
  if (GroupOfUniqueNames)
    fTemplatePages->KeptClasses << GroupOfUniqueNames->ObjectClass().toLower();
  // A temporary TPosixGroup answers for the POSIX attributes, so they count as kept even when the
  // group has no PosixGroup helper.
  fTemplatePages->KeepsAttribute = [this](const QString& Name) {
    return TPosixGroup(Entry()).HasProperty(Name) ||
           (GroupOfUniqueNames && GroupOfUniqueNames->HasProperty(Name));
  };
  // The mapping's class goes with the mapping.
  fTemplatePages->OnClassRemoved = [this](const QString& Class) {
    // The box is unticked before the handler runs, so a nested call during the removal ends at
    // this check.
    if (Class != QLatin1String("sambagroupmapping") || !cbSambaGroup->isChecked()) return;
    // setChecked does not emit clicked, the signal connectEdits listens to, so the handler is
    // called by hand.
    cbSambaGroup->setChecked(false);
    cbSambaGroupClick();
  };
  if (fTemplatePages->FillPages(QStringLiteral("group")) && fMode == EM_MODIFY)
    fTemplatePages->Autoload();
}

QWidget* TGroupDlg::buildMembersPage() {
  auto* page = new QWidget(PageControl);
  UserList = new QTreeWidget(page);
  UserList->setObjectName(QStringLiteral("UserList"));
  fMembers = std::make_unique<TMemberList>(UserList);
  AddBtn = NamedButton(page, "AddBtn", QStringLiteral("&Add"));
  RemoveBtn = NamedButton(page, "RemoveBtn", QStringLiteral("&Remove"));
  RemoveBtn->setEnabled(false);
  (new QVBoxLayout(page))->addLayout(ListWithButtons(UserList, {AddBtn, RemoveBtn}));
  // The list's visible area is its viewport, which gets its own resize events; the filter sees
  // them and completes the rows that a larger area uncovers.
  UserList->viewport()->installEventFilter(this);
  return page;
}

QWidget* TGroupDlg::buildSambaPage() {
  auto* page = new QWidget(PageControl);
  cbSambaGroup = new QCheckBox(QStringLiteral("Samba domain mapping"), page);
  cbSambaGroup->setObjectName(QStringLiteral("cbSambaGroup"));
  auto* bevel = new QFrame(page);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  edDisplayName = NamedEdit(page, "edDisplayName");
  cbSambaDomain = new QComboBox(page);
  cbSambaDomain->setObjectName(QStringLiteral("cbSambaDomain"));
  edRid = NamedEdit(page, "edRid");
  // Digits only, but empty is accepted too: edRidChange then derives the RID from the gid.
  edRid->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edRid));
  RadioGroup1 = new QGroupBox(QStringLiteral("Group type:"), page);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  GroupType = new QButtonGroup(RadioGroup1);
  auto* types = new QGridLayout(RadioGroup1);
  const char* const captions[] = {"Domain group", "Local group", "Built-in group:"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromLatin1(captions[i]), RadioGroup1);
    // The button ids equal rgDomain, rgLocal and rgBuiltin, which is what lets checkedId be
    // compared with them everywhere else.
    GroupType->addButton(radio, i);
    types->addWidget(radio, i, 0);
  }
  GroupType->button(rgDomain)->setChecked(true);
  cbBuiltin = new QComboBox(RadioGroup1);
  cbBuiltin->setObjectName(QStringLiteral("cbBuiltin"));
  for (const char* name : kBuiltinGroups) cbBuiltin->addItem(QString::fromLatin1(name));
  cbBuiltin->setCurrentIndex(-1);
  cbBuiltin->setEnabled(false);
  types->addWidget(cbBuiltin, rgBuiltin, 1);
  types->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(cbSambaGroup);
  layout->addWidget(bevel);
  auto* fields = new QGridLayout;
  TFieldGrid(nullptr, fields)
      .Add({{QStringLiteral("Display name:"), edDisplayName},
            {QStringLiteral("Samba domain:"), cbSambaDomain},
            {QStringLiteral("NT-Rid:"), edRid}});
  layout->addLayout(fields);
  layout->addWidget(RadioGroup1);
  layout->addStretch(1);
  return page;
}

void TGroupDlg::load() {
  Entry()->Read();
  TLdapAttribute* classes = Entry()->ObjectClass();
  // Set before loadSambaGroup, because cbSambaGroupClick reads it to lock the fields of a mapping
  // that already exists.
  IsSambaGroup = classes->IndexOf(QStringLiteral("sambagroupmapping")) >= 0;
  if (classes->IndexOf(QStringLiteral("posixgroup")) >= 0)
    PosixGroup = std::make_unique<TPosixGroup>(Entry());
  // An entry with both DN classes is handled as a groupOfUniqueNames.
  if (classes->IndexOf(QStringLiteral("groupofuniquenames")) >= 0)
    GroupOfUniqueNames = std::make_unique<TGroupOfUniqueNames>(Entry());
  else if (classes->IndexOf(QStringLiteral("groupofnames")) >= 0)
    GroupOfUniqueNames = std::make_unique<TGroupOfNames>(Entry());
  edName->setText(FirstValue(Entry(), QStringLiteral("cn")));
  edDescription->setText(FirstValue(Entry(), QStringLiteral("description")));
  loadMembers();
  // A mapping on an entry without posixGroup is not loaded; the Samba page is hidden for it as
  // well.
  if (PosixGroup && IsSambaGroup) loadSambaGroup();
  ShowLockedName(edName, edName->text());
  fMembers->Resort();
}

void TGroupDlg::loadMembers() {
  if (GroupOfUniqueNames) {
    for (int i = 0; i < GroupOfUniqueNames->GetMembersCount(); ++i) {
      // A DN member is complete from the start: the DN serves as caption and gives the path, so no
      // directory search is needed for it.
      const QString dn = GroupOfUniqueNames->GetMember(i);
      if (!dn.isEmpty()) fMembers->AddRow(dn, dn, ParentPath(dn));
    }
  } else if (PosixGroup) {
    // Looked up once they show (InitiateAction).
    for (int i = 0; i < PosixGroup->MembersCount(); ++i) {
      const QString name = PosixGroup->Member(i);
      if (!name.isEmpty()) fMembers->AddRow(name, QString(), QString());
    }
  }
  RemoveBtn->setEnabled(UserList->topLevelItemCount() > 0);
}

void TGroupDlg::loadSambaGroup() {
  cbSambaGroup->setChecked(true);
  // Creates SambaGroup, which the lines below use. It also clears the RID, as no domains are read
  // yet, and puts the group name into an empty display name; the stored values therefore have to
  // be filled in afterwards.
  cbSambaGroupClick();
  const int type = SambaGroup->GroupType();
  const int radio = type == 5 ? rgBuiltin : type == 4 ? rgLocal : rgDomain;
  // A group type other than 2, 4 or 5 leaves the radio buttons as they are.
  if (type == 2 || type == 4 || type == 5) GroupType->button(radio)->setChecked(true);
  if (radio == rgBuiltin) {
    // A RID of 513 gives 1, "Domain Users"; 515 gives 3, which is outside the list, so nothing is
    // selected.
    const int builtin = SambaGroup->Rid().toInt() - kFirstBuiltinRid;
    cbBuiltin->setCurrentIndex(builtin >= 0 && builtin <= 2 ? builtin : -1);
  }
  edRid->setText(SambaGroup->Rid());
  edRid->setEnabled(false);
  edDisplayName->setText(SambaGroup->DisplayName());
}

// clicked, idClicked and activated fire for user actions only, so code that changes those controls
// must call the handler itself. textChanged also fires for setText and clear, and the mapping
// relies on that to pass a computed RID on to edRidChange.
void TGroupDlg::connectEdits() {
  connect(edName, &QLineEdit::textChanged, this, Guarded([this] { edNameChange(); }));
  connect(edDescription, &QLineEdit::textChanged, this, Guarded([this] { edDescriptionChange(); }));
  connect(edDisplayName, &QLineEdit::textChanged, this, Guarded([this] { edDisplayNameChange(); }));
  connect(edRid, &QLineEdit::textChanged, this, Guarded([this] { edRidChange(); }));
  connect(AddBtn, &QPushButton::clicked, this, Guarded([this] { AddBtnClick(); }));
  connect(RemoveBtn, &QPushButton::clicked, this, Guarded([this] { RemoveBtnClick(); }));
  connect(PageControl, &QTabWidget::currentChanged, this, Guarded([this] { PageControlChange(); }));
  connect(cbSambaGroup, &QCheckBox::clicked, this, Guarded([this] { cbSambaGroupClick(); }));
  connect(cbSambaDomain, &QComboBox::activated, this, Guarded([this] { cbSambaDomainChange(); }));
  connect(GroupType, &QButtonGroup::idClicked, this, Guarded([this] { RadioGroupClick(); }));
  connect(cbBuiltin, &QComboBox::activated, this, Guarded([this] { cbBuiltinChange(); }));
  connect(UserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TGroupDlg::scheduleCompletion);
  connect(UserList->model(), &QAbstractItemModel::rowsInserted, this,
          &TGroupDlg::scheduleCompletion);
}

// ---------------------------------------------------------------------------
// Members

void TGroupDlg::showEvent(QShowEvent* Event) {
  TEditorDlg::showEvent(Event);
  scheduleCompletion();
}

bool TGroupDlg::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == UserList->viewport() && Event->type() == QEvent::Resize) scheduleCompletion();
  return TEditorDlg::eventFilter(Watched, Event);
}

void TGroupDlg::scheduleCompletion() {
  // Collapses a burst of triggers into one pass: inserting 200 rows starts a single timer, which
  // fires when control is back in the event loop.
  if (fCompletionPending) return;
  fCompletionPending = true;
  QTimer::singleShot(0, this, &TGroupDlg::InitiateAction);
}

void TGroupDlg::InitiateAction() {
  fCompletionPending = false;
  // Nothing is looked up while another page is in front; PageControlChange schedules a new pass
  // when the list shows again.
  if (!UserList->isVisible()) return;
  const int height = UserList->viewport()->height();
  // Walks from the top visible row down to the first one starting below the viewport, so a large
  // group costs only as many searches as rows are on screen. An empty list gives a null row and
  // ends at once.
  for (QTreeWidgetItem* row = UserList->itemAt(0, 0);
       row && UserList->visualItemRect(row).top() < height; row = UserList->itemBelow(row)) {
    if (TMemberList::Looked(row)) continue;
    QString dn;
    try {
      // The uid is escaped because characters such as * or ( would otherwise change the meaning of
      // the filter.
      dn = Connection->GetDn(QStringLiteral("(&(objectclass=posixAccount)(uid=%1))")
                                 .arg(EscapeFilterValue(row->text(0))));
    } catch (const std::exception&) {
      // Given up: asking again at every scroll would only repeat the failure.
    }
    // Reached after a failure or an empty result too, which marks the row as done with no DN.
    TMemberList::SetLooked(row, dn, dn.isEmpty() ? QString() : ParentPath(dn));
  }
}

void TGroupDlg::AddBtnClick() {
  TPickupDlg picker(this);
  picker.setWindowTitle(QStringLiteral("Choose members"));
  picker.SetColumnNames(QStringLiteral("Name,DN"));
  picker.SetMultiSelect(true);
  // The filter leaves out uids ending in $, the form Samba uses for machine accounts.
  picker.Populate(Connection, QStringLiteral("(&(objectclass=posixAccount)(!(uid=*$)))"),
                  {QStringLiteral("uid"), QStringLiteral("*PATH*")}, Connection->Base);
  if (picker.exec() != QDialog::Accepted) return;
  UserList->setUpdatesEnabled(false);
  for (int i = 0; i < picker.SelCount(); ++i) {
    TLdapEntry* account = picker.Selected(i);
    const QString dn = account->dn();
    // Catches accounts whose row already has a DN. Rows of user names not looked up yet have none,
    // hence the second test by uid below.
    if (fMembers->HasDn(dn)) continue;
    QString caption = dn;
    if (GroupOfUniqueNames) {
      GroupOfUniqueNames->AddMember(dn);
    } else if (PosixGroup) {
      // memberUid holds user names: the account's uid, whatever its RDN.
      caption = FirstValue(account, QStringLiteral("uid"));
      // An account without a uid cannot be a memberUid value and is skipped, as is a name already
      // in the list.
      if (caption.isEmpty() || !UserList->findItems(caption, Qt::MatchExactly).isEmpty()) continue;
      PosixGroup->AddMember(caption);
    } else {
      continue;
    }
    fMembers->AddRow(caption, dn, ParentPath(dn));
  }
  UserList->setUpdatesEnabled(true);
  RemoveBtn->setEnabled(UserList->topLevelItemCount() > 0);
}

void TGroupDlg::RemoveBtnClick() {
  UserList->setUpdatesEnabled(false);
  // Column 0 holds the very value the group stores, a DN or a user name, so it can be passed on
  // for removal as it is.
  const bool removed = fMembers->RemoveSelected([this](QTreeWidgetItem* row) {
    if (GroupOfUniqueNames)
      GroupOfUniqueNames->RemoveMember(row->text(0));
    else if (PosixGroup)
      PosixGroup->RemoveMember(row->text(0));
  });
  UserList->setUpdatesEnabled(true);
  if (!removed) return;
  OKBtn->setEnabled(true);
  RemoveBtn->setEnabled(UserList->topLevelItemCount() > 0);
}

// ---------------------------------------------------------------------------
// Name and description

void TGroupDlg::edNameChange() {
  const QString name = edName->text();
  if (fMode == EM_ADD) {
    // The DN follows each keystroke: "staff" under "ou=groups,dc=example" becomes
    // "cn=staff,ou=groups,dc=example". Escaping keeps a comma in the name from starting a new RDN.
    // In EM_MODIFY neither the DN nor cn is touched.
    Entry()->Setdn(QStringLiteral("cn=") + EscapeDnString(name) + u',' + ParentDn);
    if (PosixGroup)
      PosixGroup->SetCn(name);
    else if (GroupOfUniqueNames)
      GroupOfUniqueNames->SetCn(name);
  }
  enableOk();
}

void TGroupDlg::edDescriptionChange() {
  const QString text = edDescription->text();
  if (PosixGroup)
    PosixGroup->SetDescription(text);
  else if (GroupOfUniqueNames)
    GroupOfUniqueNames->SetDescription(text);
  enableOk();
}

void TGroupDlg::enableOk() {
  OKBtn->setEnabled(!edName->text().isEmpty());
}

// ---------------------------------------------------------------------------
// Samba mapping

void TGroupDlg::PageControlChange() {
  scheduleCompletion();
  if (!fDomainsRead) readDomains();
}

void TGroupDlg::readDomains() {
  // Set before the read, so a failed attempt is not repeated at every page change.
  fDomainsRead = true;
  try {
    DomList = std::make_unique<TDomainList>(Connection);
    // Without an existing mapping all domains are offered, and the fields stay locked until the
    // box is ticked. Each item carries its index in DomList, which selectedDomain uses to find the
    // record.
    if (!SambaGroup || fMode == EM_ADD) {
      setMappingControls(false);
      RadioGroup1->setEnabled(false);
      cbBuiltin->setEnabled(false);
      cbSambaGroup->setEnabled(DomList->Count() > 0);
      cbSambaDomain->clear();
      for (int i = 0; i < DomList->Count(); ++i)
        cbSambaDomain->addItem(DomList->Items(i)->DomainName, i);
      const QString preferred =
          Connection->Account()
              ? Connection->Account()->ReadString(QStringLiteral("Samba\\DomainName"), QString())
              : QString();
      // findText gives -1 for an unknown name, which leaves no domain selected. Selecting by code
      // does not emit activated, so the RID is computed only once the box is ticked.
      cbSambaDomain->setCurrentIndex(preferred.isEmpty() ? -1 : cbSambaDomain->findText(preferred));
    } else {
      if (GroupType->checkedId() == rgBuiltin) cbBuiltin->setEnabled(false);
      cbSambaDomain->clear();
      const QString sid = SambaGroup->DomainSID();
      // An existing mapping shows just the domain whose SID it has, stored with its DomList index
      // rather than its row, which is 0.
      for (int i = DomList->Count() - 1; i >= 0; --i)
        if (DomList->Items(i)->SID == sid) {
          cbSambaDomain->addItem(DomList->Items(i)->DomainName, i);
          cbSambaDomain->setCurrentIndex(0);
          break;
        }
      cbSambaGroup->setChecked(true);
    }
  } catch (const std::exception&) {
    // The page stays as far as it was filled.
  }
}

void TGroupDlg::setMappingControls(bool Enabled) {
  edDisplayName->setEnabled(Enabled);
  cbSambaDomain->setEnabled(Enabled);
  edRid->setEnabled(Enabled);
}

void TGroupDlg::cbSambaGroupClick() {
  if (cbSambaGroup->isChecked()) {
    SambaGroup = std::make_unique<TSamba3Group>(Entry());
    // An entry that already has the mapping keeps its values; New is for a fresh one.
    if (!SambaGroup->Activated()) SambaGroup->New();
    setMappingControls(!IsSambaGroup);
  } else {
    // The type goes back to domain while SambaGroup still exists. This can recompute the RID and
    // write a SID, so it must come before Remove, which would otherwise be followed by new mapping
    // values.
    if (GroupType->checkedId() != rgDomain) {
      GroupType->button(rgDomain)->setChecked(true);
      RadioGroupClick();
    }
    if (SambaGroup) SambaGroup->Remove();
    IsSambaGroup = false;
    // Released before the fields are cleared: their change handlers run on clear and must find no
    // mapping to write to.
    SambaGroup.reset();
    cbSambaDomain->setCurrentIndex(-1);
    edDisplayName->clear();
    edRid->clear();
    setMappingControls(false);
  }
  // Locked until cbSambaDomainChange finds both a gid and a domain.
  RadioGroup1->setEnabled(false);
  if (SambaGroup) {
    if (edDisplayName->text().isEmpty()) edDisplayName->setText(edName->text());
    cbSambaDomainChange();
  }
}

TDomainRec* TGroupDlg::selectedDomain() const {
  // Null while the domains are unread or none is selected; callers have to test for it.
  const int row = cbSambaDomain->currentIndex();
  if (!DomList || row < 0) return nullptr;
  return DomList->Items(cbSambaDomain->itemData(row).toInt());
}

void TGroupDlg::cbSambaDomainChange() {
  const int gid = PosixGroup ? PosixGroup->GidNumber() : 0;
  TDomainRec* domain = selectedDomain();
  // With no gid or no domain there is nothing to derive a RID from. For a new group the gid is
  // assigned in Save, which then completes the SID.
  if (gid == 0 || !domain) {
    edRid->clear();
    return;
  }
  RadioGroup1->setEnabled(true);
  // A built-in group keeps its fixed RID whatever the domain; the other types get one computed
  // from the gid.
  if (GroupType->checkedId() != rgBuiltin)
    edRid->setText(QString::number(domain->GetRidFromGid(gid)));
}

void TGroupDlg::RadioGroupClick() {
  const int radio = GroupType->checkedId();
  if (radio == rgBuiltin) {
    cbBuiltin->setEnabled(true);
    edRid->setEnabled(false);
    cbBuiltin->setCurrentIndex(0);
    // Set here because setCurrentIndex does not trigger cbBuiltinChange; 512 belongs to item 0,
    // "Domain Admins".
    edRid->setText(QString::number(kFirstBuiltinRid));
  } else {
    cbBuiltin->setEnabled(false);
    edRid->setEnabled(true);
    cbBuiltin->setCurrentIndex(-1);
    // Replaces the fixed built-in RID with the one from the gid. This works because the checked
    // button is no longer rgBuiltin.
    cbSambaDomainChange();
  }
  if (SambaGroup) SambaGroup->SetGroupType(groupTypeOf(radio));
}

void TGroupDlg::cbBuiltinChange() {
  // Item 2, "Domain Guests", gives 512 + 2 = 514. The SID follows through edRidChange.
  if (cbBuiltin->currentIndex() >= 0)
    edRid->setText(QString::number(kFirstBuiltinRid + cbBuiltin->currentIndex()));
}

void TGroupDlg::edRidChange() {
  enableOk();
  TDomainRec* domain = selectedDomain();
  if (!SambaGroup || !domain) return;
  QString rid = edRid->text();
  if (rid.isEmpty())
    rid = QString::number(domain->GetRidFromGid(PosixGroup ? PosixGroup->GidNumber() : 0));
  // The SID is the domain's SID plus the RID: "S-1-5-21-1-2-3" and "513" give
  // "S-1-5-21-1-2-3-513".
  SambaGroup->SetSid(domain->SID + u'-' + rid);
}

void TGroupDlg::edDisplayNameChange() {
  enableOk();
  if (SambaGroup) SambaGroup->SetDisplayName(edDisplayName->text());
}

// ---------------------------------------------------------------------------
// Writing

void TGroupDlg::Save() {
  if (edName->text().isEmpty())
    throw Exception(QStringLiteral("You have to enter a name for this group!"));
  // Asked for only once the domains were read, so an existing mapping can be saved without its
  // page ever being opened.
  if (cbSambaGroup->isChecked() && DomList && !selectedDomain())
    RaiseMustHaveValue(QStringLiteral("Samba Domain"));
  int gid = -1;
  if (fMode == EM_ADD && PosixGroup) {
    // Fetched at save time, so a cancelled dialog asks for no gid. With -1 the gid number is left
    // alone and nothing is reported below.
    gid = Connection->GetGid();
    if (gid != -1) {
      PosixGroup->SetGidNumber(gid);
      // Must follow SetGidNumber: with an empty RID field the SID is built from the gid just
      // assigned.
      edRidChange();
    }
  }
  Entry()->Write();
  // Comes after Write, so an exception there skips the report.
  if (gid != -1) Connection->ReportSharedGid(gid, Entry()->dn());
}
