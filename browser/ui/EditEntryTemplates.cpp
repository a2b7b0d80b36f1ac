// The entry editor's templates tab: the entry shown and edited through the
// templates it matches or the user adds, and the RDN of a new entry from a
// template's naming attribute.
#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/EditEntry.h"
#include "browser/Templates.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/InplaceEditors.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

bool hasClass(TLdapAttribute* ObjectClass, const QString& Name) {
  const int i = ObjectClass->IndexOf(Name);
  return i >= 0 && ObjectClass->Values(i)->IsPresent();
}

bool namesClass(const TTemplate* T, const QString& Name) {
  for (int k = 0; k < T->ObjectclassCount(); ++k)
    if (T->Objectclasses(k).compare(Name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

void TEditEntryFrm::buildTemplateSheet() {
  auto* layout = new QHBoxLayout(TemplateSheet);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* side = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  TemplatePopupMenu = new QMenu(this);
  TemplatePopupMenu->setObjectName(QStringLiteral("TemplatePopupMenu"));
  TemplateBtnAdd = new QToolButton(TemplateSheet);
  TemplateBtnAdd->setObjectName(QStringLiteral("TemplateBtnAdd"));
  TemplateBtnAdd->setText(QStringLiteral("+"));
  TemplateBtnAdd->setToolTip(QStringLiteral("Add template"));
  TemplateBtnAdd->setMenu(TemplatePopupMenu);
  TemplateBtnAdd->setPopupMode(QToolButton::InstantPopup);
  TemplateBtnDel = new QToolButton(TemplateSheet);
  TemplateBtnDel->setObjectName(QStringLiteral("TemplateBtnDel"));
  TemplateBtnDel->setText(QStringLiteral("-"));
  TemplateBtnDel->setToolTip(QStringLiteral("Remove template"));
  buttons->addWidget(TemplateBtnAdd);
  buttons->addWidget(TemplateBtnDel);
  buttons->addStretch(1);
  TemplateListBox = new QListWidget(TemplateSheet);
  TemplateListBox->setObjectName(QStringLiteral("TemplateListBox"));
  TemplateListBox->setFixedWidth(120);
  TemplateListBox->addItem(QStringLiteral("All"));
  for (int i = 0; i < TemplateListBox->count(); ++i)
    TemplateListBox->item(i)->setSizeHint(QSize(0, 32));
  side->addLayout(buttons);
  side->addWidget(TemplateListBox, 1);
  layout->addLayout(side);
  connect(TemplatePopupMenu, &QMenu::aboutToShow, this, [this] {
    // Only the templates not yet in the list.
    for (QAction* a : TemplatePopupMenu->actions()) {
      auto* t = static_cast<TTemplate*>(a->data().value<void*>());
      a->setVisible(std::none_of(fTemplateClasses.begin(), fTemplateClasses.end(),
                                 [t](const TTemplateClasses& c) { return c.Template.get() == t; }));
    }
  });
  connect(TemplatePopupMenu, &QMenu::triggered, this, [this](QAction* a) {
    auto* t = static_cast<TTemplate*>(a->data().value<void*>());
    if (!AddTemplate(t)) return;
    TemplateListBox->setCurrentRow(TemplateListBox->count() - 1);
  });
  connect(TemplateListBox, &QListWidget::currentRowChanged, this, [this](int Row) {
    if (fTemplateScrollBox && Row >= 0) fTemplateScrollBox->SetTemplateIndex(Row - 1);
  });
  connect(TemplateBtnDel, &QToolButton::clicked, this,
          [this] { RemoveTemplate(TemplateListBox->currentRow()); });
}

void TEditEntryFrm::InitTemplates() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TemplateSheet->setUpdatesEnabled(false);
  struct TUndo {
    QWidget* Sheet;
    ~TUndo() {
      Sheet->setUpdatesEnabled(true);
      QApplication::restoreOverrideCursor();
    }
  } undo{TemplateSheet};
  fTemplateScrollBox = new TTemplateBox(TemplateSheet);
  fTemplateScrollBox->setObjectName(QStringLiteral("TemplateScrollBox"));
  fTemplateScrollBox->SetFlatPanels(true);
  fTemplateScrollBox->SetLdapEntry(fEntry);
  // A template's script read or wrote the entry: the rows' values are gone.
  fTemplateScrollBox->OnEntryReplaced = [this] { loadRows(); };
  // The panels take the room the list leaves.
  static_cast<QHBoxLayout*>(TemplateSheet->layout())->addWidget(fTemplateScrollBox, 1);
  // Only an entry read from the directory is matched against the templates.
  const bool autoload = (fEntry->State() & esBrowse) && GlobalConfig &&
                        GlobalConfig->ReadBool(QStringLiteral("TemplateAutoload"), true);
  for (int i = 0; TheTemplateParser && i < TheTemplateParser->Count(); ++i) {
    TTemplate* t = TheTemplateParser->Templates(i);
    QAction* a = TemplatePopupMenu->addAction(t->Name());
    a->setData(QVariant::fromValue(static_cast<void*>(t)));
    fMenuTemplates.push_back(t->SharedRef());
    if (autoload && t->Matches(fEntry->ObjectClass())) AddTemplate(t);
  }
  if (TemplateListBox->count() > 1) {
    TemplateListBox->setCurrentRow(0);
    fTemplateScrollBox->SetTemplateIndex(-1);
  }
  fTemplatesInited = true;
}

bool TEditEntryFrm::AddTemplate(TTemplate* T) {
  // The classes this template brings; removing it takes back only these. The
  // panel may put them into the entry itself, so they are taken first.
  TTemplateClasses added{T->SharedRef(), {}};
  TLdapAttribute* oc = fEntry->ObjectClass();
  for (int k = 0; k < T->ObjectclassCount(); ++k)
    if (!hasClass(oc, T->Objectclasses(k))) added.Added << T->Objectclasses(k);
  try {
    fTemplateScrollBox->Add(T);
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
    return false;
  }
  auto* item = new QListWidgetItem(T->Name());
  item->setSizeHint(QSize(0, 32));
  TemplateListBox->addItem(item);
  for (const QString& cls : std::as_const(added.Added)) {
    if (!hasClass(oc, cls)) EditableValue(oc)->SetAsString(cls);
    const int last = objStringGrid->rowCount() - 1;
    if (QTableWidgetItem* row = objStringGrid->item(last, 0)) row->setText(cls);
    AddGridRow(objStringGrid);
  }
  fTemplateClasses.push_back(std::move(added));
  return true;
}

void TEditEntryFrm::RemoveTemplate(int Index) {
  if (!fTemplateScrollBox || Index < 1 || Index > int(fTemplateClasses.size())) return;
  const TTemplateClasses removed = fTemplateClasses.at(size_t(Index - 1));
  fTemplateClasses.erase(fTemplateClasses.begin() + (Index - 1));
  TLdapAttribute* oc = fEntry->ObjectClass();
  for (const QString& cls : removed.Added) {
    // A class another template of the list names stays with it.
    if (std::any_of(fTemplateClasses.begin(), fTemplateClasses.end(),
                    [&cls](const TTemplateClasses& c) { return namesClass(c.Template.get(), cls); }))
      continue;
    oc->DeleteValue(cls);
    for (int r = 0; r + 1 < objStringGrid->rowCount(); ++r)
      if (objStringGrid->item(r, 0) &&
          objStringGrid->item(r, 0)->text().compare(cls, Qt::CaseInsensitive) == 0) {
        objStringGrid->removeRow(r);
        break;
      }
  }
  RefreshAttributes(true);
  fTemplateScrollBox->Delete(Index - 1);
  delete TemplateListBox->takeItem(Index);
  TemplateListBox->setCurrentRow(std::min(Index, TemplateListBox->count() - 1));
}

void TEditEntryFrm::EntryValueChanged(TLdapAttributeData* Value) {
  // The RDN of a new entry follows a template panel's naming attribute; there
  // are no panels before the templates tab.
  if (fMode != EM_ADD || !fTemplateScrollBox || !Value || !Value->Attribute()) return;
  const QString name = Value->Attribute()->Name();
  for (int i = 0; i < fTemplateScrollBox->TemplateCount(); ++i) {
    const TTemplate* t = fTemplateScrollBox->Templates(i)->Template();
    if (!t || t->Rdn().compare(name, Qt::CaseInsensitive) != 0) continue;
    cbRdn->setEditText(t->Rdn() + QLatin1Char('=') + Value->AsString());
    return;
  }
}
