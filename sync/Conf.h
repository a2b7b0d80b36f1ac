#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "sync/SyncLog.h"

// The synchronisation settings, kept in the JSON file Config.vxf. Members are
// named after the file's keys; their order is the order of the file.
class TConf {
 public:
  QString SqlServerInstance;
  QString SqlServerLogin;
  QString SqlServerPassword;    // stored protected
  QString SQLConnectionString;  // stored protected (holds the PostgreSQL password)
  QString RootEmpGr;
  QStringList EnRootGroups;
  QString LastDir;
  QString LastFile;
  qint32 RowHide = 0;
  bool TabCheck = false;
  bool SyncByTab = false;
  QString KeyFrmt;
  QString PhotoFrmt;
  QString PhotoDir;
  QString PhotoMask;
  QString Pass;  // stored protected
  QString Login;
  QStringList Tags;
  QStringList AddTags;
  bool NotUpdatePhoto = false;
  bool UserBlockFlag = false;
  bool NoFirstStart = false;
  // After a walk, lock the employees whose directory account it did not see,
  // unless that would be more than LockGoneShare percent of them.
  bool LockGone = false;
  qint32 LockGoneShare = 10;

  // The file's text: one line of ASCII JSON, everything outside 32..127 as \u
  // escapes. Throws Exception when a secret cannot be protected.
  QByteArray AsJson() const;
  // Restores the members present in `text`; an empty text, null or an array
  // change nothing. Throws Exception on a damaged text (members read before the
  // fault keep their new values). A protected value that cannot be restored
  // reads as empty and is reported through `log`.
  void FromJson(const QByteArray& text, const TBdLogProc& log = {});

  // <common app data>/<AppName>
  static QString SettingsDir(const QString& AppName);
  static QString SettingsFile(const QString& AppName);  // .../Config.vxf

  // The load and save of the settings file below `dir`; failures are logged
  // with the contexts "LoadSettings" and "SaveSettings" and give false. A file
  // that fails to load is copied aside (Config.vxf.<time>.bad) and is not
  // replaced by a save unless the operator agrees to it, asked once with the
  // name of the copy; unattended it is never replaced. Saving writes a
  // temporary file and renames it over the old one.
  bool LoadSettings(const QString& dir, const TBdLogProc& log);
  bool SaveSettings(const QString& dir, const TBdLogProc& log);
  // True after a file that exists could not be read, until the operator lets a
  // save replace it.
  bool LoadFailed() const { return fLoadFailed; }
  // The copy of the file that failed to load; empty when none could be made.
  const QString& DamagedCopy() const { return fDamagedCopy; }

 private:
  void keepDamagedFile(const QString& path, const TBdLogProc& log);
  bool mayReplaceDamagedFile(const QString& path, const TBdLogProc& log);

  bool fLoadFailed = false;
  bool fReplaceRefused = false;
  QString fDamagedCopy;
};
