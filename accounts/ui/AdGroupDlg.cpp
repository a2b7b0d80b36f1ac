/*
 * Shows an Active Directory group for editing and turns the operator's input into attribute
 * changes of one entry, written on OK or Apply. The constructor builds the widgets, then fills
 * them from the entry or prepares a new one, and adds the template pages last. Member rows hold
 * pointers to the values of the entry's member attribute, so list and attribute must change
 * together. Loading asks the directory nothing about the members; an idle step reads those in view
 * later. After Apply has created a group, the entry is read again, shown by Load and bound to the
 * template pages anew.
 */
#include "accounts/ui/AdGroupDlg.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADMembership.h"
#include "accounts/ui/TemplatePages.h"
#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"

namespace {

// Beside the member list's own roles: the member value of a row, and whether
// the row shows its member's kind and path yet.
constexpr int kValueRole = Qt::UserRole + 10;
// A row without this role reads as false, so a new row counts as not completed until the role is
// set.
constexpr int kCompletedRole = Qt::UserRole + 11;

// What unchecking a template page never takes from the group.
const QStringList kOwnAttributes{QStringLiteral("cn"),        QStringLiteral("description"),
                                 QStringLiteral("groupType"), QStringLiteral("info"),
                                 QStringLiteral("mail"),      QStringLiteral("member"),
                                 QStringLiteral("memberOf"),  QStringLiteral("samAccountName")};

const QString kMemberFilter = QStringLiteral(
    "(|(objectclass=user)(objectclass=group)(objectclass=computer)(objectclass=inetOrgPerson))");

QRadioButton* radio(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QRadioButton(caption, parent);
  b->setObjectName(name);
  return b;
}

// Without an image list the row simply stays without an icon.
void setIcon(QTreeWidgetItem* row, int image) {
  if (vx::ImageList* images = MainView().Images()) row->setIcon(0, images->Icon(image));
}

}  // namespace

TAdGroupDlg::TAdGroupDlg(QObject* AOwner, const QString& dn, TConnection* AConnection,
                         TEditMode Mode, bool, int)
    : TAdEditorDlg(AOwner, dn, AConnection, Mode) {
  // The widgets must exist before Load, which writes into them, and before the template pages,
  // which are added to PageControl.
  build();
  if (!fIsNew) {
    Load();
  } else {
    setWindowTitle(QStringLiteral("Create Group"));
    Entry()->ObjectClass()->AddValue(QStringLiteral("top"));
    Entry()->ObjectClass()->AddValue(QStringLiteral("group"));
    // The membership page stays hidden until the group exists; ReopenCreated brings it up after
    // Apply.
    ShowPage(PageControl, MembershipSheet, false);
    rbUniversal->setEnabled(false);  // a security group is the default
  }
  setupTemplatePages();
  ScheduleIdle();
}

// The sorter goes while the list is still there.
TAdGroupDlg::~TAdGroupDlg() {
  fMembers.reset();
}

// A page for each template that extends "adgroup", after Membership; an
// existing group's matching templates are checked at once.
void TAdGroupDlg::setupTemplatePages() {
  fTemplatePages = std::make_unique<TTemplatePages>(nullptr, PageControl, Entry());
  fTemplatePages->KeptClasses = {QStringLiteral("top"), QStringLiteral("group")};
  // LDAP attribute names ignore case, so a template that spells it "sAMAccountName" still matches
  // the entry in the list.
  fTemplatePages->KeepsAttribute = [](const QString& Name) {
    return kOwnAttributes.contains(Name, Qt::CaseInsensitive);
  };
  if (fTemplatePages->FillPages(QStringLiteral("adgroup")) && !fIsNew) fTemplatePages->Autoload();
}

void TAdGroupDlg::build() {
  setObjectName("AdGroupDlg");
  cn = NamedEdit(this, "cn");
  // cn is not a bound box, because its change has to do more than store one attribute. textChanged
  // also fires when the program sets the text, hence the PageSetup test in cnChange.
  connect(cn, &QLineEdit::textChanged, this, &TAdGroupDlg::cnChange);
  description = BoundEdit(this, "description");

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  MemberSheet = new QWidget(PageControl);
  MemberSheet->setObjectName("MemberSheet");
  MemberList = new QTreeWidget(MemberSheet);
  MemberList->setObjectName("MemberList");
  fMembers = std::make_unique<TMemberList>(MemberList);
  // The area that shows the rows is the viewport, so the resize events that matter arrive there
  // and not at MemberList itself.
  MemberList->viewport()->installEventFilter(this);
  connect(MemberList->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TAdGroupDlg::ScheduleIdle);
  AddMemberBtn = NamedButton(MemberSheet, "AddMemberBtn", QStringLiteral("&Add"));
  RemoveMemberBtn = NamedButton(MemberSheet, "RemoveMemberBtn", QStringLiteral("&Remove"));
  RemoveMemberBtn->setEnabled(false);
  connect(AddMemberBtn, &QPushButton::clicked, this, &TAdGroupDlg::AddMemberClick);
  connect(RemoveMemberBtn, &QPushButton::clicked, this, &TAdGroupDlg::RemoveMemberClick);
  auto* members = new QVBoxLayout(MemberSheet);
  members->addLayout(ListWithButtons(MemberList, {AddMemberBtn, RemoveMemberBtn}));
  PageControl->addTab(MemberSheet, QStringLiteral("&Members"));

  OptionsSheet = new QWidget(PageControl);
  OptionsSheet->setObjectName("OptionsSheet");
  samAccountName = BoundEdit(OptionsSheet, "samAccountName");
  mail = BoundEdit(OptionsSheet, "mail");
  info = BoundMemo(OptionsSheet, "info");
  ScopeBox = new QGroupBox(QStringLiteral("Group scope:"), OptionsSheet);
  rbLocal = radio(QStringLiteral("Domain &local"), "rbLocal", ScopeBox);
  rbGlobal = radio(QStringLiteral("&Global"), "rbGlobal", ScopeBox);
  rbUniversal = radio(QStringLiteral("&Universal"), "rbUniversal", ScopeBox);
  rbLocal->setChecked(true);
  auto* scope = new QVBoxLayout(ScopeBox);
  for (QRadioButton* b : {rbLocal, rbGlobal, rbUniversal}) scope->addWidget(b);
  TypeBox = new QGroupBox(QStringLiteral("Group type:"), OptionsSheet);
  rbSecurity = radio(QStringLiteral("&Security"), "rbSecurity", TypeBox);
  rbDistribution = radio(QStringLiteral("&Distribution"), "rbDistribution", TypeBox);
  rbSecurity->setChecked(true);
  auto* type = new QVBoxLayout(TypeBox);
  type->addWidget(rbSecurity);
  type->addWidget(rbDistribution);
  type->addStretch(1);
  // clicked comes from the operator and not from setChecked, so the defaults above and the choices
  // made in Load do not run TypeClick.
  connect(rbSecurity, &QRadioButton::clicked, this, &TAdGroupDlg::TypeClick);
  connect(rbDistribution, &QRadioButton::clicked, this, &TAdGroupDlg::TypeClick);
  auto* options = new QGridLayout(OptionsSheet);
  TFieldGrid(nullptr, options)
      .Add({{QStringLiteral("NT name:"), samAccountName},
            {QStringLiteral("E-Mail:"), mail},
            {QStringLiteral("Info:"), info}});
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(ScopeBox);
  boxes->addWidget(TypeBox);
  options->addLayout(boxes, 3, 1);
  options->setRowStretch(4, 1);
  PageControl->addTab(OptionsSheet, QStringLiteral("&Options"));

  MembershipSheet = new TMembershipPage(PageControl, false, 220);
  connect(MembershipSheet, &TMembershipPage::changed, this, &TAdGroupDlg::ScheduleIdle);
  PageControl->addTab(MembershipSheet, QStringLiteral("Membership"));
  // Connected after the three pages are in, because adding the first tab already changes the
  // current page.
  connect(PageControl, &QTabWidget::currentChanged, this, &TAdGroupDlg::PageChange);

  auto* head = new QGridLayout;
  TFieldGrid(nullptr, head)
      .Add({{QStringLiteral("Group &name:"), cn}, {QStringLiteral("D&escription:"), description}});
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(PageControl, 1);
  layout->addLayout(ButtonRow(true));
  resize(sizeHint().expandedTo(QSize(420, 440)));
}

// Fills the widgets from the entry, both at the start and again after Apply has created the group.
// PageSetup is on while the texts are set, so that the change handlers do not store the shown
// values back as edits.
void TAdGroupDlg::Load() {
  PageSetup = true;
  for (QLineEdit* e : {description, samAccountName, mail}) ShowValue(e);
  ShowValue(info);
  ShowLockedName(cn, FirstValue(QStringLiteral("cn")));
  PageSetup = false;
  // The value is split into the security bit, which picks the type, and the rest, which picks the
  // scope. In Active Directory a global security group is 0x80000002: the high bit selects
  // rbSecurity, and the 2 left after masking selects rbGlobal. Any other remainder than global or
  // universal shows as domain local.
  const quint32 groupType = ParseGroupType(FirstValue(QStringLiteral("groupType")));
  (groupType & GroupTypeSecurity ? rbSecurity : rbDistribution)->setChecked(true);
  const quint32 scope = groupType & ~quint32(GroupTypeSecurity);
  (scope == GroupTypeGlobal      ? rbGlobal
   : scope == GroupTypeUniversal ? rbUniversal
                                 : rbLocal)
      ->setChecked(true);
  loadMembers();
  // Scope and type of an existing group are not changed here.
  for (QRadioButton* b : {rbLocal, rbGlobal, rbUniversal, rbSecurity, rbDistribution})
    b->setEnabled(b->isChecked());
}

// The row keeps a plain pointer to the value and does not own it. completeRow reads the DN through
// it and RemoveMemberClick deletes the value through it, so rows must be replaced whenever the
// entry is read again. Column 1 is filled when the row is completed.
QTreeWidgetItem* TAdGroupDlg::addMemberRow(TLdapAttributeData* Value, const QString& Caption) {
  QTreeWidgetItem* row = fMembers->AddRow(Caption, Value->AsString(), QString());
  row->setData(0, kValueRole, QVariant::fromValue<void*>(Value));
  return row;
}

// Rebuilds the list from the member attribute, skipping values that are not present. Captions are
// taken from the DNs alone, so even a large group opens without a read for each member.
void TAdGroupDlg::loadMembers() {
  MemberList->setUpdatesEnabled(false);
  MemberList->clear();
  if (TLdapAttribute* member = Entry()->Attributes()->AttributeOf(QStringLiteral("member")))
    for (int i = 0; i < member->ValueCount(); ++i)
      if (member->Values(i)->IsPresent())
        addMemberRow(member->Values(i), RdnValue(member->Values(i)->AsString()));
  fMembers->Resort();
  MemberList->setUpdatesEnabled(true);
  // Chosen after the sort, so that the current row is the one at the top of the sorted list.
  if (MemberList->topLevelItemCount() > 0) MemberList->setCurrentItem(MemberList->topLevelItem(0));
  RemoveMemberBtn->setEnabled(MemberList->topLevelItemCount() > 0);
  ScheduleIdle();
}

void TAdGroupDlg::completeRow(QTreeWidgetItem* Row) {
  // Marked before the read, so that a failed read also counts as done and idle steps do not repeat
  // it.
  Row->setData(0, kCompletedRole, true);
  auto* value = static_cast<TLdapAttributeData*>(Row->data(0, kValueRole).value<void*>());
  const QString dn = value ? value->AsString() : QString();
  int image = ObjectImageTable[okUnclassified];
  try {
    TLdapEntry member(Connection, dn);
    member.Read({QStringLiteral("objectclass")});
    const int kind = Connection->DI()->ClassifyLdapEntry(&member);
    // The range test keeps an unexpected kind from indexing past the table; the unclassified icon
    // stays then.
    if (kind >= 0 && kind < ObjectKindCount) image = ObjectImageTable[size_t(kind)];
  } catch (const std::exception&) {
    // A member that cannot be read keeps the unknown icon; it is not asked again.
  }
  setIcon(Row, image);
  Row->setText(1, ParentPath(dn));
}

// Walks down from the row at the top left corner of the view to the first one outside it. With
// 5000 members and 20 rows in view, that means at most 20 reads per step. An empty list has no
// item at that point and ends the method.
void TAdGroupDlg::InitiateAction() {
  const QRect view = MemberList->viewport()->rect();
  QTreeWidgetItem* top = MemberList->itemAt(view.topLeft() + QPoint(1, 1));
  if (!top) return;
  // Rows are collected first and completed afterwards, so the walk over indexes and positions is
  // finished before any row changes.
  std::vector<QTreeWidgetItem*> visible;
  for (int i = MemberList->indexOfTopLevelItem(top); i < MemberList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = MemberList->topLevelItem(i);
    if (!MemberList->visualItemRect(row).intersects(view)) break;
    if (!row->data(0, kCompletedRole).toBool()) visible.push_back(row);
  }
  for (QTreeWidgetItem* row : visible) completeRow(row);
}

void TAdGroupDlg::Idle() {
  InitiateAction();
  TAdEditorDlg::Idle();
}

// Which rows are in view is settled only once the dialog is shown, so the idle step is asked for
// again here.
void TAdGroupDlg::showEvent(QShowEvent* Event) {
  TAdEditorDlg::showEvent(Event);
  ScheduleIdle();
}

bool TAdGroupDlg::eventFilter(QObject* Watched, QEvent* Event) {
  // A taller list uncovers rows that may not be completed yet. The event itself still goes on to
  // the base class.
  if (Watched == MemberList->viewport() && Event->type() == QEvent::Resize) ScheduleIdle();
  return TAdEditorDlg::eventFilter(Watched, Event);
}

// A changed membership is enough by itself. Other changes count only when both names are filled: a
// new group with just a description typed in cannot be applied yet. The helper is nullptr until
// the membership page was opened, so it is tested first.
bool TAdGroupDlg::CanApply() const {
  if (MembershipSheet->Helper() && MembershipSheet->Helper()->Modified()) return true;
  return Unsaved() && !cn->text().isEmpty() && !samAccountName->text().isEmpty();
}

// While a group is being created, each change of the name is copied to samAccountName, replacing
// what stood there, and that box stores its own attribute. Typing "Sales" therefore fills both
// attributes.
void TAdGroupDlg::cnChange(const QString& Text) {
  if (PageSetup) return;
  if (fIsNew) samAccountName->setText(Text);
  StoreText(QStringLiteral("cn"), Text);
}

void TAdGroupDlg::TypeClick() {
  // Universal is offered for distribution groups only. If it is chosen and the operator switches
  // to security, the button is disabled first and the choice then falls back to domain local, so
  // that no disabled scope stays checked.
  rbUniversal->setEnabled(rbDistribution->isChecked());
  if (!rbUniversal->isEnabled() && rbUniversal->isChecked()) rbLocal->setChecked(true);
}

// Open makes the membership helper on the first visit and does nothing on later ones.
// fTemplatePages is still null while the constructor sets up the pages, so it is tested before
// use.
void TAdGroupDlg::PageChange(int Index) {
  QWidget* page = PageControl->widget(Index);
  if (page == MembershipSheet) MembershipSheet->Open(Entry());
  // The other pages may have changed what a template page shows.
  if (TTemplatePanel* panel = fTemplatePages ? fTemplatePages->PanelOf(page) : nullptr)
    panel->RefreshData();
}

void TAdGroupDlg::AddMemberClick() {
  std::unique_ptr<TPickupDlg> dlg;
  try {
    // The wait cursor lasts for this block only; it is gone before the picker runs and before an
    // error is shown.
    TWaitCursor wait;
    dlg = std::make_unique<TPickupDlg>(this);
    dlg->setWindowTitle(QStringLiteral("Choose members"));
    dlg->SetColumnNames(QStringLiteral("Name,DN"));
    dlg->SetMultiSelect(true);
    dlg->Populate(Connection, kMemberFilter, {QStringLiteral("cn"), QStringLiteral("*PATH*")});
  } catch (const std::exception& e) {
    ShowEditorError(messageOf(e));
    return;
  }
  if (dlg->exec() != QDialog::Accepted) return;
  TLdapAttribute* member = Entry()->GetNamedAttribute(QStringLiteral("member"));
  MemberList->setUpdatesEnabled(false);
  for (int i = 0; i < dlg->SelCount(); ++i) {
    TLdapEntry* picked = dlg->Selected(i);
    bool listed = false;
    // A picked entry that is already a member is skipped. Values that are not present do not
    // count, so a member removed earlier can be added again, and values added in this loop do
    // count, so the same entry cannot go in twice.
    for (int v = 0; v < member->ValueCount() && !listed; ++v)
      listed =
          member->Values(v)->IsPresent() && SameDn(member->Values(v)->AsString(), picked->dn());
    if (listed) continue;
    TLdapAttribute* name = picked->Attributes()->AttributeOf(QStringLiteral("cn"));
    QTreeWidgetItem* row = addMemberRow(member->AddValue(picked->dn()),
                                        name ? name->AsString() : RdnValue(picked->dn()));
    // The picker read the object classes: the row is complete at once.
    const int kind = Connection->DI()->ClassifyLdapEntry(picked);
    // A kind outside the table falls back to its first image.
    setIcon(row, ObjectImageTable[size_t(kind >= 0 && kind < ObjectKindCount ? kind : 0)]);
    row->setText(1, ParentPath(picked->dn()));
    row->setData(0, kCompletedRole, true);
  }
  MemberList->setUpdatesEnabled(true);
  RemoveMemberBtn->setEnabled(MemberList->topLevelItemCount() > 0);
  ScheduleIdle();
}

void TAdGroupDlg::RemoveMemberClick() {
  MemberList->setUpdatesEnabled(false);
  // The callback gets each selected row and deletes the value behind it, which takes the member
  // out of the entry; the directory changes when the entry is written.
  fMembers->RemoveSelected([](QTreeWidgetItem* row) {
    if (auto* value = static_cast<TLdapAttributeData*>(row->data(0, kValueRole).value<void*>()))
      value->Delete();
  });
  MemberList->setUpdatesEnabled(true);
  RemoveMemberBtn->setEnabled(MemberList->topLevelItemCount() > 0);
  // Rows that moved up into view may need completing, and Apply has to be judged anew.
  ScheduleIdle();
}

// The reverse of the split in Load: global with security gives 2 | 0x80000000 = 0x80000002 in
// Active Directory's numbering, while a distribution group is the scope alone.
quint32 TAdGroupDlg::chosenGroupType() const {
  const quint32 scope = rbGlobal->isChecked()      ? GroupTypeGlobal
                        : rbUniversal->isChecked() ? GroupTypeUniversal
                                                   : GroupTypeDomainLocal;
  return rbSecurity->isChecked() ? scope | GroupTypeSecurity : scope;
}

// A name of blanks is refused before anything in the entry changes. For a new group the DN, name
// and groupType must be set before WriteEntry, after which the entry counts as an existing one.
void TAdGroupDlg::Save() {
  if (cn->text().trimmed().isEmpty())
    throw Exception(QStringLiteral("You have to enter a name for this group!"));
  if (fIsNew) {
    Entry()->Setdn(NewDn(cn->text().trimmed()));
    // Name, scope and type are given once, when the group is made.
    StoreText(QStringLiteral("name"), cn->text());
    Entry()
        ->GetNamedAttribute(QStringLiteral("groupType"))
        ->SetAsString(GroupTypeText(chosenGroupType()));
  }
  WriteEntry(MembershipSheet);
}

void TAdGroupDlg::AfterApply() {
  ReopenCreated(PageControl, MembershipSheet, [this] { Load(); });
  // Has to follow ReopenCreated, since the template pages must show the entry as it was read
  // again.
  fTemplatePages->Rebind();
}
