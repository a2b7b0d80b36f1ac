/*
 * Fills two list widgets and moves items between them until the caller reads the result. The
 * constructor builds the form first, then loads the names in use, then walks the schema, since
 * each step reads what the one before it made. The two lists are the whole state: the move
 * handlers take items out of one and add them to the other, then end in SetItem, which picks the
 * next row and refreshes the buttons. Attributes derives its answer from the right-hand list
 * alone.
 */
#include "browser/ui/PickAttributesDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/Config.h"
#include "directory/Schema.h"
#include "directory/ui/Misc.h"

TPickAttributesDlg::TPickAttributesDlg(QWidget* AOwner, const TLDAPSchema* ASchema,
                                       const QString& Attrs)
    : QDialog(AOwner) {
  setObjectName(QStringLiteral("PickAttributesDlg"));
  setWindowTitle(QStringLiteral("Select attributes"));
  buildForm();
  // Must come before the schema loop, which looks each type up among these items. With Attrs
  // "mail,cn" and a type named cn and commonName, the lookup gives 1 and item 1 is relabelled with
  // both names; a type that is not found goes to SrcList.
  DstList->addItems(FromCommaText(Attrs));
  if (ASchema && ASchema->Attributes()) {
    const TLDAPSchemaAttributes* types = ASchema->Attributes();
    for (int i = 0; i < types->Count(); ++i) {
      const QStringList& names = types->GetItems(i)->Name();
      if (names.isEmpty()) continue;
      const int at = FindAttributeIndex(names);
      if (at < 0)
        SrcList->addItem(ToCommaText(names));
      else
        DstList->item(at)->setText(ToCommaText(names));
    }
  }
  SetButtons();
}

void TPickAttributesDlg::buildForm() {
  resize(409, 376);
  auto* grid = new QGridLayout;
  SrcList = new QListWidget(this);
  SrcList->setObjectName(QStringLiteral("SrcList"));
  SrcList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Only this list sorts itself; DstList keeps the order of insertion, which is the order
  // Attributes returns.
  SrcList->setSortingEnabled(true);
  DstList = new QListWidget(this);
  DstList->setObjectName(QStringLiteral("DstList"));
  DstList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* srcLabel = new QLabel(QStringLiteral("&Available:"), this);
  srcLabel->setBuddy(SrcList);
  auto* dstLabel = new QLabel(QStringLiteral("&Use:"), this);
  dstLabel->setBuddy(DstList);
  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default, so without this Enter could press an arrow
    // button instead of OK.
    b->setAutoDefault(false);
    return b;
  };
  IncludeBtn = button("IncludeBtn", QStringLiteral(">"));
  IncAllBtn = button("IncAllBtn", QStringLiteral(">>"));
  ExcludeBtn = button("ExcludeBtn", QStringLiteral("<"));
  ExAllBtn = button("ExAllBtn", QStringLiteral("<<"));
  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  for (QPushButton* b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) middle->addWidget(b);
  middle->addStretch(1);
  grid->addWidget(srcLabel, 0, 0);
  grid->addWidget(dstLabel, 0, 2);
  grid->addWidget(SrcList, 1, 0);
  grid->addLayout(middle, 1, 1);
  grid->addWidget(DstList, 1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn, PlainOkCancel()));

  connect(IncludeBtn, &QPushButton::clicked, this, &TPickAttributesDlg::IncludeBtnClick);
  connect(ExcludeBtn, &QPushButton::clicked, this, &TPickAttributesDlg::ExcludeBtnClick);
  connect(IncAllBtn, &QPushButton::clicked, this, &TPickAttributesDlg::IncAllBtnClick);
  connect(ExAllBtn, &QPushButton::clicked, this, &TPickAttributesDlg::ExcAllBtnClick);
  connect(SrcList, &QListWidget::itemDoubleClicked, this, &TPickAttributesDlg::IncludeBtnClick);
  connect(DstList, &QListWidget::itemDoubleClicked, this, &TPickAttributesDlg::ExcludeBtnClick);
}

int TPickAttributesDlg::FindAttributeIndex(const QStringList& Names) const {
  // Later names win: the last name is compared with every item before the one ahead of it is
  // tried.
  for (qsizetype n = Names.size() - 1; n >= 0; --n)
    for (int i = 0; i < DstList->count(); ++i)
      if (DstList->item(i)->text().compare(Names[n], Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString TPickAttributesDlg::Attributes() const {
  QStringList names;
  for (int i = 0; i < DstList->count(); ++i) names << DstList->item(i)->text().section(u',', 0, 0);
  return names.join(u',');
}

void TPickAttributesDlg::MoveSelected(QListWidget* List, QListWidget* Items) {
  // Runs downwards because takeItem shifts the rows after it, which this loop has already passed.
  for (int i = List->count() - 1; i >= 0; --i)
    if (List->item(i)->isSelected()) Items->addItem(List->takeItem(i));
}

void TPickAttributesDlg::SetItem(QListWidget* List, int Index) {
  List->setFocus();
  // A caller passes -1 when nothing was selected, which becomes 0. Index 4 with 3 items left
  // becomes 2, and an empty list gives -1, so nothing is selected.
  if (Index < 0) Index = 0;
  if (Index >= List->count()) Index = List->count() - 1;
  List->clearSelection();
  if (Index >= 0) {
    List->setCurrentRow(Index);
    List->item(Index)->setSelected(true);
  }
  SetButtons();
}

int TPickAttributesDlg::GetFirstSelection(const QListWidget* List) {
  for (int i = 0; i < List->count(); ++i)
    if (List->item(i)->isSelected()) return i;
  return -1;
}

void TPickAttributesDlg::SetButtons() {
  IncludeBtn->setEnabled(SrcList->count() > 0);
  IncAllBtn->setEnabled(SrcList->count() > 0);
  ExcludeBtn->setEnabled(DstList->count() > 0);
  ExAllBtn->setEnabled(DstList->count() > 0);
}

void TPickAttributesDlg::IncludeBtnClick() {
  // Read before the move, which takes the selected rows away. With rows 1 and 2 of five selected,
  // index 1 afterwards names the former row 3.
  const int index = GetFirstSelection(SrcList);
  MoveSelected(SrcList, DstList);
  SetItem(SrcList, index);
}

void TPickAttributesDlg::ExcludeBtnClick() {
  const int index = GetFirstSelection(DstList);
  MoveSelected(DstList, SrcList);
  SetItem(DstList, index);
}

void TPickAttributesDlg::IncAllBtnClick() {
  while (SrcList->count() > 0) DstList->addItem(SrcList->takeItem(0));
  SetItem(SrcList, 0);
}

void TPickAttributesDlg::ExcAllBtnClick() {
  while (DstList->count() > 0) SrcList->addItem(DstList->takeItem(0));
  SetItem(DstList, 0);
}
