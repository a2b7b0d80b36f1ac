/*
 * Puts the synchronisation settings on two tool box pages, general options and attribute mapping,
 * as a view of a TSyncSettings model. Operator edits travel from widget signals into the model;
 * the loading and filling methods change the model first and then redraw the widgets from it.
 * Redrawing blocks the widgets' signals so that it does not count as an edit. Saving copies the
 * settings into the driver's configuration and then asks the driver to store them.
 */
#include "sync/ui/SettingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "sync/BdDriver.h"
#include "sync/Conf.h"
#include "sync/KeyConvert.h"
#include "sync/ui/MappingGrid.h"

namespace {

// The caption of a check box breaks into lines: a check box keeps its whole
// caption on one line and would widen the panel past a small screen. A click
// on the caption ticks it, as on a check box's own.
class TCheckCaption : public QLabel {
 public:
  TCheckCaption(const QString& text, QCheckBox* check, QWidget* parent)
      : QLabel(text, parent), fCheck(check) {
    setWordWrap(true);
    setBuddy(check);
  }

 protected:
  // The release must fall inside the caption, so dragging off it cancels the click. toggle() emits
  // toggled like a click on the box itself, so the model hears of it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && fCheck->isEnabled() &&
        rect().contains(event->position().toPoint()))
      fCheck->toggle();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* fCheck;
};

// The check box carries no text of its own, so the caption is also set as its accessible name.
// Stretch 1 gives the caption the remaining width, and the top alignment keeps the box beside its
// first line.
QCheckBox* wrappingCheckBox(const QString& caption, QWidget* parent, QBoxLayout* into) {
  auto* row = new QHBoxLayout;
  auto* check = new QCheckBox(parent);
  check->setAccessibleName(caption);
  row->addWidget(check, 0, Qt::AlignTop);
  row->addWidget(new TCheckCaption(caption, check, parent), 1);
  into->addLayout(row);
  return check;
}

}  // namespace

TSettingsPanel::TSettingsPanel(QWidget* parent) : QToolBox(parent) {
  setObjectName("SettingsBar");
  setMinimumWidth(295);

  SettingsGroup = new QWidget(this);
  SettingsGroup->setObjectName("SettingsGroup");
  auto* v = new QVBoxLayout(SettingsGroup);
  auto* form = new QFormLayout;
  EdLogin = new QLineEdit(QStringLiteral("admin"), SettingsGroup);
  EdLogin->setObjectName("EdLogin");
  EdPass = new QLineEdit(SettingsGroup);
  EdPass->setObjectName("EdPass");
  EdPass->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Логин оператора"), EdLogin);
  form->addRow(QStringLiteral("Пароль оператора"), EdPass);
  auto* verRow = new QHBoxLayout;
  BtCheckVer = new QPushButton(QStringLiteral("Проверить"), SettingsGroup);
  BtCheckVer->setObjectName("BtCheckVer");
  edVer = new QLineEdit(SettingsGroup);
  edVer->setObjectName("edVer");
  edVer->setReadOnly(true);
  verRow->addWidget(BtCheckVer);
  verRow->addWidget(edVer);
  form->addRow(verRow);
  v->addLayout(form);
  ChTabCheck = new QCheckBox(QStringLiteral("Проверять табельный номер"), SettingsGroup);
  ChTabCheck->setObjectName("ChTabCheck");
  v->addWidget(ChTabCheck);
  v->addWidget(new QLabel(QStringLiteral("Формат кода ключа"), SettingsGroup));
  CmbKeyFrmt = new QComboBox(SettingsGroup);
  CmbKeyFrmt->setObjectName("CmbKeyFrmt");
  CmbKeyFrmt->setEditable(false);
  v->addWidget(CmbKeyFrmt);
  ChNoUpdPhoto =
      new QCheckBox(QStringLiteral("Не переназначать фото если оно есть"), SettingsGroup);
  ChNoUpdPhoto->setObjectName("ChNoUpdPhoto");
  v->addWidget(ChNoUpdPhoto);
  v->addWidget(new QLabel(QStringLiteral("Корневая группа"), SettingsGroup));
  CmbRootGr = new QComboBox(SettingsGroup);
  CmbRootGr->setObjectName("CmbRootGr");
  CmbRootGr->setEditable(false);
  v->addWidget(CmbRootGr);
  ChUserBlockFlag =
      new QCheckBox(QStringLiteral("Обрабатывать блокировку в userAccountControl"), SettingsGroup);
  ChUserBlockFlag->setObjectName("ChUserBlockFlag");
  v->addWidget(ChUserBlockFlag);
  ChLockGone = wrappingCheckBox(QStringLiteral("Блокировать сотрудников, учётные записи которых "
                                               "удалены или выведены из отмеченных подразделений"),
                                SettingsGroup, v);
  ChLockGone->setObjectName("ChLockGone");
  v->addStretch(1);
  addItem(SettingsGroup, QStringLiteral("Основные настройки"));

  MappingGroup = new TMappingGrid(this);
  addItem(MappingGroup, QStringLiteral("Назначения атрибутов"));
  setCurrentIndex(0);
  // As wide as the fields of its pages need: the bar never scrolls sideways.
  int need = 295;
  // Room for a vertical scroll bar plus 8 pixels. With a 16 pixel bar, a page needing 320 makes
  // the panel at least 344 wide; a page needing 200 leaves it at 295.
  const int chrome = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  for (QWidget* page : {SettingsGroup, static_cast<QWidget*>(MappingGroup)})
    need = std::max(need, page->minimumSizeHint().width() + chrome);
  setMinimumWidth(need);
  // Opening the mapping page gives the grid keyboard focus at once.
  connect(this, &QToolBox::currentChanged, this, [this](int index) {
    if (widget(index) == MappingGroup) MappingGroup->GrdImp->setFocus();
  });
  // The grid must edit the same mapping that belongs to the panel's model, not the one it keeps
  // for itself. Edits are connected last, so the initial "admin" in the login field is not
  // reported to the model as an edit.
  MappingGroup->SetMapping(&fModel->Mapping());
  connectEdits();
}

// The handlers look up fModel when a signal arrives, so they follow SetModel without being
// connected again. Call this once, or every edit would be handled twice.
void TSettingsPanel::connectEdits() {
  connect(ChTabCheck, &QCheckBox::toggled, this, [this](bool on) { fModel->SetTabCheck(on); });
  connect(ChNoUpdPhoto, &QCheckBox::toggled, this, [this](bool on) { fModel->SetNoUpdPhoto(on); });
  connect(ChUserBlockFlag, &QCheckBox::toggled, this,
          [this](bool on) { fModel->SetUserBlockFlag(on); });
  connect(ChLockGone, &QCheckBox::toggled, this, [this](bool on) { fModel->SetLockGone(on); });
  connect(EdLogin, &QLineEdit::textChanged, this,
          [this](const QString& text) { fModel->SetLogin(text); });
  connect(EdPass, &QLineEdit::textChanged, this,
          [this](const QString& text) { fModel->SetPass(text); });
  connect(CmbKeyFrmt, &QComboBox::currentIndexChanged, this,
          [this](int index) { fModel->SelectKeyFormat(index); });
  connect(CmbRootGr, &QComboBox::currentIndexChanged, this,
          [this](int index) { fModel->SelectRootGroup(index); });
}

// Null returns the panel to its own model. Only the pointer is kept, so a passed model must live
// as long as it is shown here. The grid holds a separate pointer to the mapping and has to be
// switched too.
void TSettingsPanel::SetModel(TSyncSettings* Model) {
  fModel = Model ? Model : &fOwnModel;
  MappingGroup->SetMapping(&fModel->Mapping());
  ShowSettings();
}

void TSettingsPanel::ShowSettings() {
  showOptions();
  showChoices();
  MappingGroup->ShowMapping();
}

void TSettingsPanel::showOptions() {
  // Until options are loaded the widgets keep what they show, instead of being overwritten with
  // unloaded values.
  if (!fModel->OptionsLoaded()) return;
  const TSyncOptions o = fModel->Options();
  // Without the blockers each setter below would send its value straight back to the model through
  // connectEdits.
  const QSignalBlocker b1(ChTabCheck), b2(ChNoUpdPhoto), b3(ChUserBlockFlag), b4(EdLogin),
      b5(EdPass), b6(ChLockGone);
  ChTabCheck->setChecked(o.TabCheck);
  ChNoUpdPhoto->setChecked(o.NoUpdPhoto);
  ChUserBlockFlag->setChecked(o.UserBlockFlag);
  ChLockGone->setChecked(o.LockGone);
  // setText moves the cursor to the end, so an unchanged text is left alone and the operator's
  // place in the field survives a refresh.
  if (EdLogin->text() != o.Login) EdLogin->setText(o.Login);
  if (EdPass->text() != o.Pass) EdPass->setText(o.Pass);
}

void TSettingsPanel::showChoices() {
  // clear() and the first addItem change the current index; unblocked, those changes would reach
  // the model and overwrite the selection that is about to be shown.
  const QSignalBlocker b1(CmbRootGr), b2(CmbKeyFrmt);
  CmbRootGr->clear();
  // The second half of each pair is displayed and the first is kept as the item's data.
  for (const auto& item : fModel->RootGroupItems()) CmbRootGr->addItem(item.second, item.first);
  CmbRootGr->setCurrentIndex(fModel->RootGroupIndex());
  CmbKeyFrmt->clear();
  // The list stays empty until the model says the formats were filled; the index then set comes
  // from the model as well.
  if (fModel->KeyFormatsFilled())
    for (const auto& f : KeyFormats()) CmbKeyFrmt->addItem(f.second, f.first);
  CmbKeyFrmt->setCurrentIndex(fModel->KeyFormatIndex());
}

// Refreshes the options only; the combo boxes and the mapping have loading calls of their own.
void TSettingsPanel::LoadSettingsToForm(const TConf& Conf) {
  fModel->LoadOptions(Conf);
  showOptions();
}

// showChoices rebuilds both combo boxes, which is harmless to the key format because its selection
// is read back from the model.
void TSettingsPanel::FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                                    const QString& Selected) {
  fModel->FillRootGroups(Groups, Ok, Selected);
  showChoices();
}

void TSettingsPanel::FillKeyFormats(const QString& Selected) {
  fModel->FillKeyFormats(Selected);
  showChoices();
}

// Rows come before ShowAssignedTags, which drops assignments whose row does not exist.
void TSettingsPanel::LoadTagRows(const TConf& Conf) {
  MappingGroup->LoadTagRows(Conf.AddTags);
}

void TSettingsPanel::ShowAssignedTags() {
  MappingGroup->ShowAssignedTags();
}

void TSettingsPanel::AddRootGroup(const QString& Name, const QString& Id) {
  fModel->AddRootGroup(Name, Id);
  showChoices();
}

// Returns false without a driver, otherwise the driver's own result. The copy comes first because
// SaveSettings is given no values and works from the driver's side.
bool TSettingsPanel::SaveSettingsFromForm(TBdDriver* Driver) const {
  if (!Driver) return false;
  CopyToConf(Driver->Conf());
  return Driver->SaveSettings();
}
