#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QToolBox>

#include "sync/Conf.h"
#include "sync/KeyConvert.h"
#include "sync/SyncRun.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TBdDriver;
class TConf;
class TMappingGrid;
class TVxApi;

// The left side of the synchronisation window: a bar of two groups, the
// settings ("Основные настройки", open at start) and the attribute mapping
// ("Назначения атрибутов"). It copies itself to and from the settings object;
// only what was filled from the settings is ever copied back, so a start
// without the database leaves the stored key format, root group and mapping
// rows as they were.
class TSettingsPanel : public QToolBox {
  Q_OBJECT
 public:
  explicit TSettingsPanel(QWidget* parent = nullptr);

  // The value of the root-group item that creates a new root group.
  static const QString NewRootGroupValue;  // "1"

  // Login, password and the three check boxes from the settings.
  void LoadSettingsToForm(const TConf& Conf);
  // Root groups from the driver (kept as they were when it fails) and the key
  // formats; then selects the stored choices.
  void FillSettingCombos(TBdDriver* Driver, const TConf& Conf);
  // The same from given root groups (id, name); `Ok` false keeps the items.
  void FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                      const QString& Selected);
  void FillKeyFormats(const QString& Selected);
  // Grid rows from the settings and the assignments shown.
  void LoadTagRows(const TConf& Conf);
  void ShowAssignedTags();

  // Copies the panel into the settings; parts never filled from them are
  // left alone.
  void CopyToConf(TConf& Conf) const;
  // CopyToConf into the driver's settings, then saves the settings file.
  bool SaveSettingsFromForm(TBdDriver* Driver) const;

  // The value of the chosen key format; empty when none is chosen.
  QString KeyFrmtValue() const;
  // The id of the chosen root group ("1" for a new one); empty when none is
  // chosen. Two groups of one name each give their own id.
  QString RootGrValue() const;
  // A root group the run created: added to the list and selected.
  void AddRootGroup(const QString& Name, const QString& Id);
  // The panel as the run reads it.
  TSyncOptions Options() const;

  // Opens the service session with the panel's login and password; on
  // success shows the version and copies login and password into `Conf`.
  bool BtCheckVerClick(TVxApi* Api, const QString& Address, TConf* Conf);

  bool FormLoaded() const { return fFormLoaded; }
  bool RootGroupsFilled() const { return fRootGroupsFilled; }
  bool KeyFormatsFilled() const { return fKeyFormatsFilled; }

  QWidget* SettingsGroup = nullptr;  // "Основные настройки"
  QLineEdit* EdLogin = nullptr;
  QLineEdit* EdPass = nullptr;
  QPushButton* BtCheckVer = nullptr;  // "Проверить"
  QLineEdit* edVer = nullptr;
  QCheckBox* ChTabCheck = nullptr;
  QComboBox* CmbKeyFrmt = nullptr;
  QCheckBox* ChNoUpdPhoto = nullptr;
  QComboBox* CmbRootGr = nullptr;
  QCheckBox* ChUserBlockFlag = nullptr;
  TMappingGrid* MappingGroup = nullptr;  // "Назначения атрибутов"

 private:
  static void selectByValue(QComboBox* Combo, const QString& Value);

  bool fFormLoaded = false;
  bool fRootGroupsFilled = false;
  bool fKeyFormatsFilled = false;
};
