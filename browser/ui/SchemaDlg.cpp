/*
 * Browses an LDAP schema: a tree of all items on the left, the details of the current one on the
 * right, with tabs that each keep a history. Everything runs through the tree's current item:
 * links, tabs, history buttons and the search only set it, and TreeChange then records it in the
 * current tab's history and rebuilds the detail rows. Nodes and link rows carry raw pointers into
 * FSchema, and FNodes maps such a pointer back to its node. The window deletes itself when closed
 * and closes itself when its session disconnects.
 */
#include "browser/ui/SchemaDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "directory/CollatedOrder.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "directory/ui/Export.h"
#include "directory/ui/Misc.h"
#include "directory/ui/OnScreen.h"
#include "platform/Exception.h"

namespace {

constexpr int KindRole = Qt::UserRole;      // TItemKind of a node of Tree
constexpr int ItemRole = Qt::UserRole + 1;  // the schema item of a node or link row

// The roots of Tree in their order, with the icons of their items.
struct TRoot {
  const char* caption;
  int icon;
};
// Indexed by the item kinds that FillTree passes, so the order here must follow the values of
// ikObjectClass to ikMatchingRuleUse.
constexpr TRoot kRoots[] = {{"Object Classes", 1},
                            {"Attribute Types", 3},
                            {"Syntaxes", 2},
                            {"Matching Rules", 4},
                            {"Matching Rule Use", 5}};

QIcon schemaIcon(int index) {
  return QIcon(QStringLiteral(":/schema/%1").arg(index));
}

QString namesOf(const TLdapSchemaItem* item) {
  return item->Name().join(QLatin1Char(','));
}

QString yesNo(bool value) {
  return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString kindText(TLDAPClassKind kind) {
  switch (kind) {
    case lck_Abstract:
      return QStringLiteral("Abstract");
    case lck_Structural:
      return QStringLiteral("Structural");
    case lck_Auxiliary:
      break;
  }
  return QStringLiteral("Auxiliary");
}

QString usageText(TAttributeUsage usage) {
  switch (usage) {
    case au_userApplications:
      break;
    case au_directoryOperation:
      return QStringLiteral("Directory operation");
    case au_distributedOperation:
      return QStringLiteral("Distributed operation");
    case au_dSAOperation:
      return QStringLiteral("DSA operation");
  }
  return QStringLiteral("User applications");
}

// The items of a collection in the order of their texts.
template <class Items>
QList<TLdapSchemaItem*> sortedByNames(const Items* items) {
  QList<TLdapSchemaItem*> list;
  QStringList texts;
  // A null collection fails the loop condition and gives an empty list, so callers pass on what
  // the schema returns unchecked. list and texts stay parallel, because collatedOrder returns
  // positions in texts that are used to index list.
  for (int i = 0; items && i < items->Count(); ++i) {
    TLdapSchemaItem* item = items->GetItems(i);
    list << item;
    texts << namesOf(item);
  }
  QList<TLdapSchemaItem*> sorted;
  for (int i : vx::collatedOrder(texts, true)) sorted << list[i];
  return sorted;
}

// Where the text of a row of View starts: the style's margin inside its cell.
int textMargin(const QWidget* view) {
  return view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
}

// The position in a row's text where its link begins: after the first ":" and
// the blank after it; a row without a label is a link as a whole.
qsizetype linkStart(const QString& text) {
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  // "Superior: top" has its colon at 8, so the link starts at 10 with "top". The minimum covers a
  // text that ends at the colon. Since the first colon counts, a label must not contain one
  // itself.
  return colon < 0 ? 0 : std::min(colon + 2, text.size());
}

}  // namespace

// Link rows: the label as the style draws text, the target underlined, blue
// unless the row has the focus.
class TSchemaDlg::LinkDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!index.data(ItemRole).value<void*>()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // With the text removed the style still draws background, selection and focus; label and
    // target are then drawn on top in two fonts.
    opt.text.clear();
    const QWidget* view = opt.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);

    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor plain =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const bool focused = opt.state & QStyle::State_HasFocus;
    const qsizetype at = linkStart(text);
    // textMargin and linkStart are shared with LinkRect, so the clickable area lies where the
    // target is painted. A change to the offsets here has to be made there too.
    QRect r = opt.rect.adjusted(view ? textMargin(view) : 0, 0, 0, 0);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(plain);
    const QString label = text.left(at);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    r.setLeft(r.left() + opt.fontMetrics.horizontalAdvance(label));
    QFont underlined = opt.font;
    underlined.setUnderline(true);
    painter->setFont(underlined);
    painter->setPen(focused ? plain : QColor(Qt::blue));
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.mid(at));
    painter->restore();
  }
};

TSchemaDlg* TSchemaDlg::Create(TLDAPSession* ASession, QWidget* owner) {
  auto schema = std::make_unique<TLDAPSchema>(ASession);
  if (!schema->Loaded()) throw Exception(QStringLiteral("Can't load LDAP schema"));
  return Create(std::move(schema), owner);
}

TSchemaDlg* TSchemaDlg::Create(std::unique_ptr<TLDAPSchema> schema, QWidget* owner) {
  if (!schema) throw Exception(QStringLiteral("Can't load LDAP schema"));
  // Nobody has to delete the result: it has WA_DeleteOnClose, so a caller must not use the pointer
  // once the window has closed.
  auto* dlg = new TSchemaDlg(std::move(schema), owner);
  dlg->show();
  return dlg;
}

// FSession has to be declared before FSchema in the class: members are initialised in order of
// declaration, and the move leaves schema null for a later schema->Session().
TSchemaDlg::TSchemaDlg(std::unique_ptr<TLDAPSchema> schema, QWidget* owner)
    : QWidget(owner, kHelperWindow), FSession(schema->Session()), FSchema(std::move(schema)) {
  // Registers the icons before FillTree asks for them; resources linked in from a static library
  // are not registered by themselves.
  Q_INIT_RESOURCE(SchemaIcons);
  setAttribute(Qt::WA_DeleteOnClose);
  ShiftAsideWhenMainFormActivated(this, true, true, owner);
  setObjectName(QStringLiteral("SchemaDlg"));
  setWindowTitle(QStringLiteral("Schema Viewer"));
  BuildControls();
  FillTree();
  // The signals are connected by now, so this runs TreeChange, which labels the first tab, gives
  // it a history and fills View.
  Tree->setCurrentItem(Tree->topLevelItem(0));
  if (FSession) {
    FSession->OnDisconnect()->Add(this, &TSchemaDlg::SessionDisconnect);
    fRegistered = true;
  }
  // A schema without a server has no entry to export.
  btnSave->setEnabled(FSession != nullptr);

  const QString server =
      QStringLiteral("Server: %1").arg(FSession ? FSession->Server() : QString());
  StatusPanels[0]->setText(server);
  StatusPanels[0]->setFixedWidth(StatusPanels[0]->fontMetrics().horizontalAdvance(server) + 16);
  resize(741, 508);
  CenterOnOwner(this, owner);
}

TSchemaDlg::~TSchemaDlg() {
  Unregister();
  // The tab data holds plain pointers that QTabBar does not free, so each history is deleted here.
  for (int i = 0; Tabs && i < Tabs->count(); ++i) delete History(i);
}

void TSchemaDlg::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* top = new QWidget(this);
  auto* tl = new QHBoxLayout(top);
  tl->setContentsMargins(4, 4, 4, 4);
  auto tool = [&](const char* name, QStyle::StandardPixmap icon, const QString& hint) {
    auto* b = new QToolButton(top);
    b->setObjectName(QLatin1String(name));
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
  };
  UndoBtn = tool("UndoBtn", QStyle::SP_ArrowBack, QStringLiteral("Back"));
  RedoBtn = tool("RedoBtn", QStyle::SP_ArrowForward, QStringLiteral("Forward"));
  UndoBtn->setEnabled(false);
  RedoBtn->setEnabled(false);
  auto* searchLabel = new QLabel(QStringLiteral("     Search: "), top);
  SearchEdit = new QLineEdit(top);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  searchLabel->setBuddy(SearchEdit);
  WholeWordsCbx = new QCheckBox(QStringLiteral("Whole words only"), top);
  WholeWordsCbx->setObjectName(QStringLiteral("WholeWordsCbx"));
  btnSave = tool("btnSave", QStyle::SP_DialogSaveButton, QStringLiteral("Export Schema"));
  btnClose = tool("btnClose", QStyle::SP_DialogCloseButton, QStringLiteral("Close"));
  tl->addWidget(UndoBtn);
  tl->addWidget(RedoBtn);
  tl->addWidget(searchLabel);
  tl->addWidget(SearchEdit, 1);
  tl->addWidget(WholeWordsCbx);
  tl->addStretch();
  tl->addWidget(btnSave);
  tl->addWidget(btnClose);
  layout->addWidget(top);

  Tabs = new QTabBar(this);
  Tabs->setObjectName(QStringLiteral("Tabs"));
  // Tabs can be dragged about; each history is stored in its tab's data and so moves with it,
  // where a separate list by index would get out of step.
  Tabs->setMovable(true);
  Tabs->setExpanding(false);
  Tabs->addTab(QString());
  layout->addWidget(Tabs);

  auto* split = new QSplitter(Qt::Horizontal, this);
  Tree = new QTreeWidget(split);
  Tree->setObjectName(QStringLiteral("Tree"));
  Tree->header()->hide();
  Tree->setUniformRowHeights(true);
  View = new QTreeWidget(split);
  View->setObjectName(QStringLiteral("View"));
  View->header()->hide();
  View->setItemDelegate(new LinkDelegate(View));
  // Without tracking, move events arrive only while a button is down and the hand cursor over
  // links would not appear.
  View->setMouseTracking(true);
  View->setContextMenuPolicy(Qt::CustomContextMenu);
  View->setExpandsOnDoubleClick(false);
  split->addWidget(Tree);
  split->addWidget(View);
  split->setStretchFactor(1, 1);
  split->setSizes({208, 741 - 208});
  layout->addWidget(split, 1);

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(true);
  const int widths[3] = {50, 130, 50};
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(status);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setMinimumWidth(widths[i]);
    status->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
  }
  layout->addWidget(status);

  PopupMenu = new QMenu(this);
  auto action = [&](const QString& text, const QKeySequence& key) {
    auto* a = new QAction(text, View);
    a->setShortcut(key);
    // The shortcuts act only while View has the focus, so Ctrl+C, Return and Backspace keep their
    // usual meaning in the search edit. Adding the action to View is what makes the keys work
    // without the menu being open.
    a->setShortcutContext(Qt::WidgetShortcut);
    View->addAction(a);
    return a;
  };
  pmCopy = action(QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
  pmOpen = action(QStringLiteral("Open"), QKeySequence(Qt::Key_Return));
  pmOpenNewTab = action(QStringLiteral("Open in new Tab"), QKeySequence(Qt::CTRL | Qt::Key_Return));
  // Not in the menu: Backspace steps back.
  pmUndo = action(QStringLiteral("Undo"), QKeySequence(Qt::Key_Backspace));
  PopupMenu->addAction(pmCopy);
  PopupMenu->addAction(pmOpen);
  PopupMenu->addAction(pmOpenNewTab);

  connect(UndoBtn, &QToolButton::clicked, this, &TSchemaDlg::UndoBtnClick);
  connect(RedoBtn, &QToolButton::clicked, this, &TSchemaDlg::RedoBtnClick);
  connect(btnSave, &QToolButton::clicked, this, &TSchemaDlg::btnSaveClick);
  connect(btnClose, &QToolButton::clicked, this, &TSchemaDlg::btnCloseClick);
  connect(SearchEdit, &QLineEdit::returnPressed, this, &TSchemaDlg::SearchEditKeyDown);
  WholeWordsCbx->installEventFilter(this);
  connect(Tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { TreeChange(current); });
  connect(Tabs, &QTabBar::currentChanged, this, &TSchemaDlg::TabChange);
  connect(Tabs, &QTabBar::tabBarDoubleClicked, this, &TSchemaDlg::TabDoubleClick);
  connect(View, &QTreeWidget::currentItemChanged, this, &TSchemaDlg::UpdateMenu);
  connect(View, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // Brings the actions in line with the current row, which a right press in eventFilter has just
    // set to the one under the cursor.
    UpdateMenu();
    PopupMenu->popup(View->viewport()->mapToGlobal(pos));
  });
  connect(pmCopy, &QAction::triggered, this, [this] {
    if (QTreeWidgetItem* row = View->currentItem())
      QApplication::clipboard()->setText(row->text(0));
  });
  connect(pmOpen, &QAction::triggered, this, [this] { OpenLink(View->currentItem(), false); });
  connect(pmOpenNewTab, &QAction::triggered, this, [this] { OpenLink(View->currentItem(), true); });
  connect(pmUndo, &QAction::triggered, this, &TSchemaDlg::UndoBtnClick);
  View->viewport()->installEventFilter(this);
  UpdateMenu();
}

void TSchemaDlg::FillTree() {
  // root serves three purposes: index into kRoots, kind stored on each node, and through that the
  // case ShowItem picks.
  auto fill = [this](int root, const auto* items) {
    auto* node = new QTreeWidgetItem(Tree, QStringList(QLatin1String(kRoots[root].caption)));
    node->setIcon(0, schemaIcon(0));
    node->setData(0, KindRole, root);
    for (TLdapSchemaItem* item : sortedByNames(items)) {
      auto* child = new QTreeWidgetItem(node, QStringList(namesOf(item)));
      child->setIcon(0, schemaIcon(kRoots[root].icon));
      child->setData(0, KindRole, root);
      // Stored as a TLdapSchemaItem pointer and read back as the same type in ItemOf; a pointer to
      // a derived class put into the void* might have a different address.
      child->setData(0, ItemRole, QVariant::fromValue<void*>(item));
      // An item listed twice gets two nodes, but links lead to the first.
      if (!FNodes.contains(item)) FNodes.insert(item, child);
    }
  };
  fill(ikObjectClass, FSchema->ObjectClasses());
  fill(ikAttribute, FSchema->Attributes());
  fill(ikSyntax, FSchema->Syntaxes());
  fill(ikMatchingRule, FSchema->MatchingRules());
  fill(ikMatchingRuleUse, FSchema->MatchingRuleUses());
}

TLdapSchemaItem* TSchemaDlg::ItemOf(const QTreeWidgetItem* node) {
  return node ? static_cast<TLdapSchemaItem*>(node->data(0, ItemRole).value<void*>()) : nullptr;
}

TTreeHistory* TSchemaDlg::History(int index) const {
  // An index out of range, -1 for no tab included, and a tab without history all give null.
  if (!Tabs || index < 0 || index >= Tabs->count()) return nullptr;
  return static_cast<TTreeHistory*>(Tabs->tabData(index).value<void*>());
}

// Creates the history of a tab on first use, so only TreeChange, which is about to store a node,
// calls it; the others use History and cope with null.
TTreeHistory* TSchemaDlg::CurrentHistory() {
  const int index = Tabs->currentIndex();
  TTreeHistory* history = History(index);
  if (!history && index >= 0) {
    history = new TTreeHistory;
    Tabs->setTabData(index, QVariant::fromValue<void*>(history));
  }
  return history;
}

void TSchemaDlg::TreeChange(QTreeWidgetItem* node) {
  // Null arrives when the tree has no current item; the tab and the details then stay as they are.
  if (!node) return;
  if (TTreeHistory* history = CurrentHistory()) {
    Tabs->setTabText(Tabs->currentIndex(), node->text(0));
    // Also runs when Undo, Redo or a tab change moved the tree, with the node that is already the
    // history's current one. SetCurrent must leave the history unchanged then, or going back would
    // cut off the way forward.
    history->SetCurrent(node);
  }
  UpdateHistoryButtons();
  ShowItem(node);
  UpdateStatus(node);
}

void TSchemaDlg::UpdateHistoryButtons() {
  TTreeHistory* history = History(Tabs->currentIndex());
  UndoBtn->setEnabled(history && history->IsUndo());
  RedoBtn->setEnabled(history && history->IsRedo());
}

void TSchemaDlg::UpdateStatus(QTreeWidgetItem* node) {
  const QString blank = QStringLiteral(" ");
  // Items are exactly one level below the roots, so a parent marks an item: the panels show root
  // and item, or for a root its caption and, say, "12 items".
  if (QTreeWidgetItem* root = node->parent()) {
    StatusPanels[1]->setText(blank + root->text(0));
    StatusPanels[2]->setText(blank + node->text(0));
  } else {
    StatusPanels[1]->setText(blank + node->text(0));
    StatusPanels[2]->setText(blank + QString::number(node->childCount()) +
                             QStringLiteral(" items"));
  }
}

// ---------------------------------------------------------------------------
// The details of an item

QTreeWidgetItem* TSchemaDlg::AddRow(QTreeWidgetItem* parent, const QString& label,
                                    const QString& value) {
  const QString text = label.isEmpty() ? value : label + QStringLiteral(": ") + value;
  return parent ? new QTreeWidgetItem(parent, QStringList(text))
                : new QTreeWidgetItem(View, QStringList(text));
}

QTreeWidgetItem* TSchemaDlg::AddHeading(QTreeWidgetItem* parent, const QString& label) {
  return parent ? new QTreeWidgetItem(parent, QStringList(label))
                : new QTreeWidgetItem(View, QStringList(label));
}

QTreeWidgetItem* TSchemaDlg::AddLink(QTreeWidgetItem* parent, const QString& label,
                                     TLdapSchemaItem* target, const QString& fallback) {
  // A reference the schema cannot resolve shows the schema's own text.
  if (!target) return AddRow(parent, label, fallback);
  QTreeWidgetItem* row = AddRow(parent, label, namesOf(target));
  row->setData(0, ItemRole, QVariant::fromValue<void*>(target));
  return row;
}

void TSchemaDlg::AddNames(const TLdapSchemaItem* item) {
  // One name becomes a single row; several, or none at all, go under a heading, sorted.
  if (item->Name().size() == 1) {
    AddRow(nullptr, QStringLiteral("Name"), item->Name().first());
    return;
  }
  QTreeWidgetItem* names = AddHeading(nullptr, QStringLiteral("Names"));
  for (int i : vx::collatedOrder(item->Name(), true)) AddRow(names, QString(), item->Name()[i]);
}

void TSchemaDlg::AddAttributeLinks(QTreeWidgetItem* parent, const TLDAPSchemaAttributes* list) {
  for (TLdapSchemaItem* a : sortedByNames(list)) AddLink(parent, QString(), a, QString());
}

// Lists the class's own attributes, then climbs the superiors and nests each one's attributes
// under a link to it. If A derives from B and B from C, and B lists nothing, the rows are A's
// attributes followed by "Inherited from: C" with C's below it.
void TSchemaDlg::AddInherited(QTreeWidgetItem* parent, const TLDAPSchemaClass* c, bool must) {
  AddAttributeLinks(parent, must ? c->Must() : c->May());
  // A class may name itself, or a ring of classes each other, as superior.
  QSet<const TLDAPSchemaClass*> seen{c};
  // Stops at the top of the chain or at the first class met before; seen starts with c itself, so
  // a class that is its own superior ends the loop at once.
  for (TLDAPSchemaClass* up = c->Superior(); up && !seen.contains(up); up = up->Superior()) {
    seen.insert(up);
    const TLDAPSchemaAttributes* list = must ? up->Must() : up->May();
    // Skips the link row for a superior that adds nothing, yet the climb goes on past it.
    if (!list || list->Count() == 0) continue;
    QTreeWidgetItem* row = AddLink(parent, QStringLiteral("Inherited from"), up, QString());
    AddAttributeLinks(row, list);
  }
}

void TSchemaDlg::ShowObjectClass(const TLDAPSchemaClass* c) {
  AddNames(c);
  AddRow(nullptr, QStringLiteral("Description"), c->Description());
  AddRow(nullptr, QStringLiteral("Oid"), c->Oid());
  AddRow(nullptr, QStringLiteral("Kind"), kindText(c->Kind()));
  AddLink(nullptr, QStringLiteral("Superior"), c->Superior(), c->SuperiorAsStr());
  AddInherited(AddHeading(nullptr, QStringLiteral("Must")), c, true);
  AddInherited(AddHeading(nullptr, QStringLiteral("May")), c, false);
}

void TSchemaDlg::ShowAttribute(const TLDAPSchemaAttribute* a) {
  AddNames(a);
  AddRow(nullptr, QStringLiteral("Description"), a->Description());
  AddRow(nullptr, QStringLiteral("Oid"), a->Oid());
  AddRow(nullptr, QStringLiteral("Single Value"), yesNo(a->SingleValue()));
  AddLink(nullptr, QStringLiteral("Syntax"), a->Syntax(), a->SyntaxAsStr());
  AddRow(nullptr, QStringLiteral("Length"),
         a->Length() < 1 ? QStringLiteral("undefined") : QString::number(a->Length()));
  AddLink(nullptr, QStringLiteral("Superior"), a->Superior(), a->SuperiorAsStr());
  AddRow(nullptr, QStringLiteral("Collective"), yesNo(a->Collective()));
  AddRow(nullptr, QStringLiteral("Obsolete"), yesNo(a->Obsolete()));
  AddRow(nullptr, QStringLiteral("No user modification"), yesNo(a->NoUserModification()));
  AddRow(nullptr, QStringLiteral("Usage"), usageText(a->Usage()));
  AddLink(nullptr, QStringLiteral("Ordering"), a->Ordering(), a->OrderingAsStr());
  AddLink(nullptr, QStringLiteral("Equality"), a->Equality(), a->EqualityAsStr());
  AddLink(nullptr, QStringLiteral("Substring"), a->Substr(), a->SubstrAsStr());
  QTreeWidgetItem* users = AddHeading(nullptr, QStringLiteral("Classes which use"));
  for (TLdapSchemaItem* c : sortedByNames(a->WhichUse())) AddLink(users, QString(), c, QString());
}

void TSchemaDlg::ShowMatchingRule(const TLDAPSchemaMatchingRule* r) {
  AddRow(nullptr, QStringLiteral("Name"), namesOf(r));
  AddRow(nullptr, QStringLiteral("Description"), r->Description());
  AddRow(nullptr, QStringLiteral("Oid"), r->Oid());
  AddRow(nullptr, QStringLiteral("Obsolete"), yesNo(r->Obsolete()));
  AddLink(nullptr, QStringLiteral("Syntax"), r->Syntax(), r->SyntaxAsStr());
}

void TSchemaDlg::ShowMatchingRuleUse(const TLDAPSchemaMatchingRuleUse* u) {
  AddRow(nullptr, QStringLiteral("Name"), namesOf(u));
  AddRow(nullptr, QStringLiteral("Description"), u->Description());
  AddRow(nullptr, QStringLiteral("Oid"), u->Oid());
  AddRow(nullptr, QStringLiteral("Obsolete"), yesNo(u->Obsolete()));
  AddAttributeLinks(AddHeading(nullptr, QStringLiteral("Applies OIDs")), u->Applies());
}

void TSchemaDlg::ShowItem(QTreeWidgetItem* node) {
  // Frees every row, so row pointers taken before a change of the tree's current item must not be
  // used afterwards.
  View->clear();
  if (TLdapSchemaItem* item = ItemOf(node)) {
    // The casts rely on FillTree having stored kind and item together on the node. A root has no
    // item, so its view stays empty.
    switch (node->data(0, KindRole).toInt()) {
      case ikObjectClass:
        ShowObjectClass(static_cast<TLDAPSchemaClass*>(item));
        break;
      case ikAttribute:
        ShowAttribute(static_cast<TLDAPSchemaAttribute*>(item));
        break;
      case ikSyntax:
        AddRow(nullptr, QStringLiteral("Oid"), item->Oid());
        AddRow(nullptr, QStringLiteral("Description"), item->Description());
        break;
      case ikMatchingRule:
        ShowMatchingRule(static_cast<TLDAPSchemaMatchingRule*>(item));
        break;
      case ikMatchingRuleUse:
        ShowMatchingRuleUse(static_cast<TLDAPSchemaMatchingRuleUse*>(item));
        break;
    }
  }
  View->expandAll();
  if (QTreeWidgetItem* first = View->topLevelItem(0)) {
    QFont bold = View->font();
    bold.setBold(true);
    first->setFont(0, bold);
    View->setCurrentItem(first);
  }
  UpdateMenu();
}

// ---------------------------------------------------------------------------
// Links, tabs and history

QRect TSchemaDlg::LinkRect(QTreeWidgetItem* row) const {
  if (!ItemOf(row)) return {};
  const QRect cell = View->visualItemRect(row);
  const QString text = row->text(0);
  const QFontMetrics fm(row->font(0));
  const qsizetype at = linkStart(text);
  // For "Superior: top" the left edge lies behind the width of "Superior: ", so a click on the
  // label opens nothing.
  const int left = cell.left() + textMargin(View) + fm.horizontalAdvance(text.left(at));
  return {left, cell.top(), fm.horizontalAdvance(text.mid(at)), cell.height()};
}

void TSchemaDlg::OpenLink(QTreeWidgetItem* row, bool newTab) {
  // The node is looked up first: from here on row may be gone, since changing tab or tree item
  // rebuilds View. A null row or one without an item gives a null key, which FNodes does not hold.
  QTreeWidgetItem* node = FNodes.value(ItemOf(row));
  if (!node) return;
  // If TabForNode returns the current tab, no signal follows and the next line does the move; for
  // another tab TabChange has already selected the node.
  if (newTab) Tabs->setCurrentIndex(TabForNode(node));
  Tree->setCurrentItem(node);
  Tree->scrollToItem(node);
}

// Prefers a tab that already shows the node, then the current tab if unused, and only then adds
// one, so opening the same link twice makes no second tab.
int TSchemaDlg::TabForNode(QTreeWidgetItem* node) {
  for (int i = 0; i < Tabs->count(); ++i)
    if (TTreeHistory* h = History(i); h && h->Current() == node) return i;
  // While the tree shows only its first root, the current tab is still free.
  if (Tree->currentItem() == Tree->topLevelItem(0)) return Tabs->currentIndex();
  auto* history = new TTreeHistory;
  // Set before the tab can become current, since TabChange moves the tree to the history's current
  // node.
  history->SetCurrent(node);
  const int index = Tabs->addTab(node->text(0));
  Tabs->setTabData(index, QVariant::fromValue<void*>(history));
  return index;
}

void TSchemaDlg::TabChange(int index) {
  if (TTreeHistory* history = History(index); history && history->Current())
    Tree->setCurrentItem(history->Current());
  UpdateHistoryButtons();
}

void TSchemaDlg::TabDoubleClick(int index) {
  // The last remaining tab cannot be closed; index is -1 for a double click beside the tabs.
  if (Tabs->count() < 2 || index < 0) return;
  delete History(index);
  // removeTab can emit currentChanged, whose handlers read histories from the tab data, so the
  // freed pointer is taken out first.
  Tabs->setTabData(index, QVariant());
  // The tab at the same place, or the last one, becomes current.
  Tabs->setSelectionBehaviorOnRemove(QTabBar::SelectRightTab);
  Tabs->removeTab(index);
}

void TSchemaDlg::UndoBtnClick() {
  TTreeHistory* history = History(Tabs->currentIndex());
  // Tested again although the button is disabled, because Backspace in View comes here without it.
  if (!history || !history->IsUndo()) return;
  history->Undo();
  Tree->setCurrentItem(history->Current());
  UpdateHistoryButtons();
}

void TSchemaDlg::RedoBtnClick() {
  TTreeHistory* history = History(Tabs->currentIndex());
  if (!history || !history->IsRedo()) return;
  history->Redo();
  Tree->setCurrentItem(history->Current());
  UpdateHistoryButtons();
}

void TSchemaDlg::UpdateMenu() {
  QTreeWidgetItem* row = View ? View->currentItem() : nullptr;
  const bool link = FNodes.contains(ItemOf(row));
  pmCopy->setEnabled(row != nullptr);
  pmOpen->setEnabled(link);
  pmOpenNewTab->setEnabled(link);
}

// ---------------------------------------------------------------------------
// Search

QTreeWidgetItem* TSchemaDlg::Search(const QString& SearchStr, bool WholeWords, bool InNewTab) {
  QString text = SearchStr.toUpper().trimmed();
  // Commas around both text and names limit a hit to a whole name: ",CN," is in ",CN,COMMONNAME,"
  // but not in ",CNAME,".
  if (WholeWords) text = QLatin1Char(',') + text + QLatin1Char(',');
  QList<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(Tree); *it; ++it) nodes << *it;
  qsizetype from = 0;
  // New text searches from the top; the same text again starts behind the current node. At
  // position 5, from is 6: the first loop covers 6 to the end, the second 0 to 5, so a sole match
  // is found again. Without a current node, indexOf gives -1 and from is 0.
  if (text != FLastSerched)
    FLastSerched = text;
  else
    from = nodes.indexOf(Tree->currentItem()) + 1;
  auto matches = [&](const QTreeWidgetItem* node) {
    return (QLatin1Char(',') + node->text(0).toUpper() + QLatin1Char(',')).contains(text);
  };
  QTreeWidgetItem* found = nullptr;
  for (qsizetype i = from; i < nodes.size() && !found; ++i)
    if (matches(nodes[i])) found = nodes[i];
  for (qsizetype i = 0; i < from && !found; ++i)
    if (matches(nodes[i])) found = nodes[i];
  if (!found) return nullptr;
  if (InNewTab) Tabs->setCurrentIndex(TabForNode(found));
  Tree->setCurrentItem(found);
  Tree->scrollToItem(found);
  return found;
}

void TSchemaDlg::SearchEditKeyDown() {
  const bool whole = WholeWordsCbx->isChecked();
  // Compared in the form Search stores, so that Enter on the same text goes on
  // to the next match in its tab.
  QString compared = SearchEdit->text().toUpper().trimmed();
  // Wrapped as in Search, so switching the whole-words box turns "CN" into ",CN," and counts as a
  // new search, which asks for another tab.
  if (whole) compared = QLatin1Char(',') + compared + QLatin1Char(',');
  Search(SearchEdit->text(), whole, compared != FLastSerched);
}

// ---------------------------------------------------------------------------
// Window

void TSchemaDlg::btnSaveClick() {
  if (!FSession) return;
  const QStringList attributes{QStringLiteral("ldapSyntaxes"), QStringLiteral("attributeTypes"),
                               QStringLiteral("objectclasses"), QStringLiteral("matchingRules"),
                               QStringLiteral("matchingRuleUse")};
  // The dialog frees itself when closed.
  (new TExportDlg(FSchema->DN(), FSession, attributes, false, this))->exec();
}

void TSchemaDlg::SessionDisconnect(void*) {
  // Unregister needs FSession, so it comes before the reset; the second call from closeEvent then
  // finds fRegistered false and does nothing.
  Unregister();
  FSession = nullptr;
  close();
}

void TSchemaDlg::Unregister() {
  // Callable any number of times: the destructor, closeEvent and SessionDisconnect all come here.
  if (fRegistered && FSession)
    FSession->OnDisconnect()->Delete(this, &TSchemaDlg::SessionDisconnect);
  fRegistered = false;
}

void TSchemaDlg::closeEvent(QCloseEvent* event) {
  Unregister();
  // Closed windows wait for deletion; no caller may take this one again.
  FSession = nullptr;
  event->accept();
}

void TSchemaDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Clearing the flag below sends another state change, which fails this test and so does not
  // recurse.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    // Minimised, the browser goes out of sight; ShowSchema brings it back.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
  }
}

bool TSchemaDlg::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the check box starts the search just as it does in the edit; returning true ends the
  // event here.
  if (watched == WholeWordsCbx && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      SearchEditKeyDown();
      return true;
    }
  }
  if (watched != View->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      const QPoint pos = me->position().toPoint();
      QTreeWidgetItem* row = View->itemAt(pos);
      if (row && LinkRect(row).contains(pos))
        View->viewport()->setCursor(Qt::PointingHandCursor);
      else
        View->viewport()->unsetCursor();
      if ((me->buttons() & Qt::LeftButton) && row) View->setCurrentItem(row);
      // Consumed, so the view's own move handling does not run; the line above replaces it by
      // letting a drag with the left button carry the current row along.
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      const QPoint pos = me->position().toPoint();
      QTreeWidgetItem* row = View->itemAt(pos);
      if (me->button() == Qt::RightButton) {
        // The context menu acts on the current row, so a right press selects the row under it
        // first; returning false lets the view see the press too.
        if (row) View->setCurrentItem(row);
        View->setFocus();
        return false;
      }
      if ((me->button() == Qt::LeftButton || me->button() == Qt::MiddleButton) && row &&
          LinkRect(row).contains(pos)) {
        // The view is rebuilt: the press must not reach it.
        OpenLink(row, me->button() == Qt::MiddleButton);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}
