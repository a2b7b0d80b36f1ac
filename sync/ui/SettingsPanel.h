#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QToolBox>

#include "sync/Conf.h"
#include "sync/KeyConvert.h"
#include "sync/SyncRun.h"
#include "sync/SyncSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TBdDriver;
class TConf;
class TMappingGrid;

// The left side of the synchronisation window: a bar of two groups, the
// settings ("Основные настройки", open at start) and the attribute mapping
// ("Назначения атрибутов"). It is a view of the run's settings (TSyncSettings,
// the controller's, or one of its own): it shows them and every edit goes
// into them at once.
class TSettingsPanel : public QToolBox {
  Q_OBJECT
 public:
  explicit TSettingsPanel(QWidget* parent = nullptr);

  // The settings shown and edited here; not owned. Without one the panel
  // keeps its own.
  void SetModel(TSyncSettings* Model);
  TSyncSettings& Model() const { return *fModel; }
  // Shows the settings again (the controller changed them).
  void ShowSettings();

  // Login, password and the three check boxes from the settings.
  void LoadSettingsToForm(const TConf& Conf);
  // The same from given root groups (id, name); `Ok` false keeps the items.
  void FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                      const QString& Selected);
  void FillKeyFormats(const QString& Selected);
  // Grid rows from the settings and the assignments shown.
  void LoadTagRows(const TConf& Conf);
  void ShowAssignedTags();

  // Copies the panel into the settings; parts never filled from them are
  // left alone.
  void CopyToConf(TConf& Conf) const { fModel->CopyTo(Conf); }
  // CopyToConf into the driver's settings, then saves the settings file.
  bool SaveSettingsFromForm(TBdDriver* Driver) const;

  // The value of the chosen key format; empty when none is chosen.
  QString KeyFrmtValue() const { return fModel->KeyFrmtValue(); }
  // The id of the chosen root group ("1" for a new one); empty when none is
  // chosen. Two groups of one name each give their own id.
  QString RootGrValue() const { return fModel->RootGrValue(); }
  // A root group the run created: added to the list and selected.
  void AddRootGroup(const QString& Name, const QString& Id);
  // The panel as the run reads it.
  TSyncOptions Options() const { return fModel->Options(); }

  bool FormLoaded() const { return fModel->OptionsLoaded(); }
  bool RootGroupsFilled() const { return fModel->RootGroupsFilled(); }
  bool KeyFormatsFilled() const { return fModel->KeyFormatsFilled(); }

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
  QCheckBox* ChLockGone = nullptr;
  TMappingGrid* MappingGroup = nullptr;  // "Назначения атрибутов"

 private:
  void showOptions();
  void showChoices();
  void connectEdits();

  TSyncSettings fOwnModel;
  TSyncSettings* fModel = &fOwnModel;
};
