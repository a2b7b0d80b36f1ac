#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "sync/SyncMapping.h"
#include "sync/SyncRun.h"

class TBdDriver;
class TConf;

// The run's settings as the operator edits them: the options of the settings
// panel, the root-group and key-format choices and the mapping. The panel is
// a view of it. Only what was filled from the settings object is ever copied
// back, so a start without the database leaves the stored key format, root
// group and mapping rows as they were.
class TSyncSettings {
 public:
  // The value of the root-group item that creates a new root group.
  static const QString NewRootGroupValue;  // "1"

  // Login, password and the three check boxes from the settings.
  void LoadOptions(const TConf& Conf);
  // The root groups (id, name) after the item that creates a new one, and the
  // stored choice selected (the first item when it is not there). `Ok` false
  // keeps the items as they were.
  void FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                      const QString& Selected);
  // The root groups from the driver; false when it could not list them.
  bool FillRootGroups(TBdDriver* Driver, const QString& Selected);
  // The key formats, the stored one selected (the first when it is not one).
  void FillKeyFormats(const QString& Selected);
  // A root group the run created: added to the list and selected.
  void AddRootGroup(const QString& Name, const QString& Id);

  // The root-group items (value, caption) and the selected one (-1: none).
  [[nodiscard]] const QList<QPair<QString, QString>>& RootGroupItems() const { return fRootGroups; }
  [[nodiscard]] int RootGroupIndex() const { return fRootGroupIndex; }
  void SelectRootGroup(int Index);
  [[nodiscard]] int KeyFormatIndex() const { return fKeyFormatIndex; }
  void SelectKeyFormat(int Index);
  // The value of the chosen key format; empty when none is chosen.
  [[nodiscard]] QString KeyFrmtValue() const;
  // The id of the chosen root group ("1" for a new one); empty when none is
  // chosen. Two groups of one name each give their own id.
  [[nodiscard]] QString RootGrValue() const;

  // The options the run reads: the check boxes, the choices, login and password.
  [[nodiscard]] TSyncOptions Options() const;
  void SetTabCheck(bool On) { fOpt.TabCheck = On; }
  void SetNoUpdPhoto(bool On) { fOpt.NoUpdPhoto = On; }
  void SetUserBlockFlag(bool On) { fOpt.UserBlockFlag = On; }
  void SetLockGone(bool On) { fOpt.LockGone = On; }
  void SetLogin(const QString& Login) { fOpt.Login = Login; }
  void SetPass(const QString& Pass) { fOpt.Pass = Pass; }

  TSyncMapping& Mapping() { return fMapping; }
  [[nodiscard]] const TSyncMapping& Mapping() const { return fMapping; }

  // Copies into the settings what was filled from them.
  void CopyTo(TConf& Conf) const;

  [[nodiscard]] bool OptionsLoaded() const { return fOptionsLoaded; }
  [[nodiscard]] bool RootGroupsFilled() const { return fRootGroupsFilled; }
  [[nodiscard]] bool KeyFormatsFilled() const { return fKeyFormatsFilled; }

 private:
  TSyncOptions fOpt;
  QList<QPair<QString, QString>> fRootGroups;  // value, caption
  int fRootGroupIndex = -1;
  int fKeyFormatIndex = -1;
  TSyncMapping fMapping;
  bool fOptionsLoaded = false;
  bool fRootGroupsFilled = false;
  bool fKeyFormatsFilled = false;
};
