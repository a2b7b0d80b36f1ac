#include "sync/ui/SettingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/Conf.h"
#include "sync/KeyConvert.h"
#include "sync/ui/MappingGrid.h"

const QString TSettingsPanel::NewRootGroupValue = QStringLiteral("1");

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
  v->addStretch(1);
  addItem(SettingsGroup, QStringLiteral("Основные настройки"));

  MappingGroup = new TMappingGrid(this);
  addItem(MappingGroup, QStringLiteral("Назначения атрибутов"));
  setCurrentIndex(0);
  // As wide as the fields of its pages need: the bar never scrolls sideways.
  int need = 295;
  const int chrome = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  for (QWidget* page : {SettingsGroup, static_cast<QWidget*>(MappingGroup)})
    need = std::max(need, page->minimumSizeHint().width() + chrome);
  setMinimumWidth(need);
  connect(this, &QToolBox::currentChanged, this, [this](int index) {
    if (widget(index) == MappingGroup) MappingGroup->GrdImp->setFocus();
  });
}

void TSettingsPanel::LoadSettingsToForm(const TConf& Conf) {
  ChTabCheck->setChecked(Conf.TabCheck);
  ChNoUpdPhoto->setChecked(Conf.NotUpdatePhoto);
  ChUserBlockFlag->setChecked(Conf.UserBlockFlag);
  EdLogin->setText(Conf.Login);
  EdPass->setText(Conf.Pass);
  fFormLoaded = true;
}

void TSettingsPanel::selectByValue(QComboBox* Combo, const QString& Value) {
  const int i = Combo->findData(Value);
  Combo->setCurrentIndex(i >= 0 ? i : (Combo->count() > 0 ? 0 : -1));
}

void TSettingsPanel::FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                                    const QString& Selected) {
  if (Ok) {
    CmbRootGr->clear();
    CmbRootGr->addItem(QStringLiteral("-- Создать новую --"), NewRootGroupValue);
    for (const auto& g : Groups) CmbRootGr->addItem(g.second, g.first);
    selectByValue(CmbRootGr, Selected);
    fRootGroupsFilled = true;
  }
  if (CmbRootGr->currentIndex() < 0 && CmbRootGr->count() > 0) CmbRootGr->setCurrentIndex(0);
}

void TSettingsPanel::FillKeyFormats(const QString& Selected) {
  CmbKeyFrmt->clear();
  for (const auto& f : KeyFormats()) CmbKeyFrmt->addItem(f.second, f.first);
  selectByValue(CmbKeyFrmt, Selected);
  fKeyFormatsFilled = true;
}

void TSettingsPanel::FillSettingCombos(TBdDriver* Driver, const TConf& Conf) {
  QStringList lines;
  const bool ok = Driver && Driver->GetEmployeeGroups(QString(), lines);
  QList<QPair<QString, QString>> groups;
  for (const QString& line : lines) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    groups.append({line.left(eq), line.mid(eq + 1)});
  }
  FillRootGroups(groups, ok, Conf.RootEmpGr);
  FillKeyFormats(Conf.KeyFrmt);
  QCoreApplication::processEvents();
}

void TSettingsPanel::LoadTagRows(const TConf& Conf) {
  MappingGroup->LoadTagRows(Conf.AddTags);
}

void TSettingsPanel::ShowAssignedTags() {
  MappingGroup->ShowAssignedTags();
}

QString TSettingsPanel::KeyFrmtValue() const {
  return CmbKeyFrmt->currentIndex() < 0 ? QString() : CmbKeyFrmt->currentData().toString();
}

QString TSettingsPanel::RootGrValue() const {
  return CmbRootGr->currentIndex() < 0 ? QString() : CmbRootGr->currentData().toString();
}

void TSettingsPanel::AddRootGroup(const QString& Name, const QString& Id) {
  CmbRootGr->addItem(Name, Id);
  CmbRootGr->setCurrentIndex(CmbRootGr->count() - 1);
  fRootGroupsFilled = true;
}

TSyncOptions TSettingsPanel::Options() const {
  TSyncOptions o;
  o.TabCheck = ChTabCheck->isChecked();
  o.NoUpdPhoto = ChNoUpdPhoto->isChecked();
  o.UserBlockFlag = ChUserBlockFlag->isChecked();
  o.KeyFrmt = KeyFrmtValue();
  o.RootGr = RootGrValue();
  o.Login = EdLogin->text();
  o.Pass = EdPass->text();
  return o;
}

void TSettingsPanel::CopyToConf(TConf& Conf) const {
  if (MappingGroup->RowsLoaded()) MappingGroup->SaveToConf(Conf);
  if (fKeyFormatsFilled) Conf.KeyFrmt = KeyFrmtValue();
  if (fRootGroupsFilled) Conf.RootEmpGr = RootGrValue();
  if (fFormLoaded) {
    Conf.TabCheck = ChTabCheck->isChecked();
    Conf.NotUpdatePhoto = ChNoUpdPhoto->isChecked();
    Conf.Login = EdLogin->text();
    Conf.Pass = EdPass->text();
    Conf.UserBlockFlag = ChUserBlockFlag->isChecked();
  }
}

bool TSettingsPanel::SaveSettingsFromForm(TBdDriver* Driver) const {
  if (!Driver) return false;
  CopyToConf(Driver->Conf());
  return Driver->SaveSettings();
}

bool TSettingsPanel::BtCheckVerClick(TVxApi* Api, const QString& Address, TConf* Conf) {
  if (!Api) return false;
  if (!Api->Init(Address, EdLogin->text(), EdPass->text())) return false;
  edVer->setText(Api->Version());
  if (Conf) {
    Conf->Login = EdLogin->text();
    Conf->Pass = EdPass->text();
  }
  return true;
}
