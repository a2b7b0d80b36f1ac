#pragma once

// Small types that the database driver and the synchronisation window pass
// between them: mapped employee fields, rows of the access-control database,
// dictionaries, run counters, the settings file, telephone numbers and key codes.
// Nothing here touches the database or the directory.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The engine's log callback: receives one finished log line. Same shape as the
// service wrapper's TLogProc, so one handler serves both.
using TBdLogProc = std::function<void(const QString& Msg)>;

// "Ошибка: " + context + " " + message, trimmed (the driver's error line); a
// failed system call puts its error text into the message itself. Without
// `errorMessage` the line is `text`, trimmed.
QString BdLogLine(const QString& text, const QString* errorMessage);

// A fresh row identifier: 36 characters, lower case, no braces.
QString NewRowId();

// ---------------------------------------------------------------------------
// Mapped employee fields (rows of the mapping grid), in this order.
enum class TColEnum {
  lastname,
  firstname,
  secondname,
  tablenumber,
  dateofissue,
  residentialaddress,
  comment,
  positionname,
  groopname,
  key1,
  key1start,
  key1end,
  photo1,
  email,
  phone,
  block,
  vxid,
};
inline constexpr int TColEnumCount = 17;

// All members in order.
QList<TColEnum> AllColEnums();
// The member name ("lastname"), the key under which the mapping is stored.
QString ColEnumName(TColEnum c);
// Finds a member by name, ignoring case.
bool ColEnumFromName(const QString& name, TColEnum& c);
// The grid caption of a member ("Фамилия"); "-" for a value that is no member.
QString ColDict2Name(TColEnum c);
QString ColDict2Name(int c);

// How an employee is looked up.
enum TEmpSerchCond { EscId, EscTab, EscAdId };

// Counters of one run, in registration order.
enum TCounterType {
  ctEmp,
  ctEmpSync,
  ctKey,
  ctPhoto,
  ctEmail,
  ctPhone,
  ctEmpMove,
  ctEmpLock,
  ctEmpUnLock,
};
// The caption the run registers each counter with ("Создано сотрудников" ...).
QString CounterCaption(TCounterType c);
QList<TCounterType> AllCounterTypes();

// Which optional columns the employee-group table has (database version gates).
struct TEmpGrVer {
  bool IsFloorTransfersInherited = false;  // 3.6.0 and later
  bool IsOrganizationsInherited = false;   // 3.6.2 and later
  bool istagsinherited = false;            // 4.0.0 and later
};

// ---------------------------------------------------------------------------
// One row of employeegroup.
struct temployeegroup {
  temployeegroup() = default;
  // A fresh id, the parent and the name; every inherited flag true.
  temployeegroup(const QString& aname, const QString& aparentid);

  QString Id;
  QString parentid;  // empty at the top level
  QString name;
  QString comment;
  bool isaccesslevelsinherited = false;
  bool isworkschedulesinherited = false;
  bool isworkzonesinherited = false;
  qint32 isguestgroup = 0;
  qint32 intid = 0;  // 0 = none
  QString groupcode;
  qint32 parentintid = 0;  // 0 = none
  bool IsFloorTransfersInherited = false;
  bool IsOrganizationsInherited = false;
  bool istagsinherited = false;
};

// One row of employee; remembers whether a tracked field changed since it was
// read. Identifier fields compare without regard to case, names exactly.
class temployee {
 public:
  temployee() = default;
  // A fresh id, the group, table number 0, access levels inherited.
  explicit temployee(const QString& aemployeegroupid);

  bool Changed() const { return fChanged; }
  void ResetChanged() { fChanged = false; }

  const QString& Id() const { return fid; }
  void setId(const QString& v) { fid = v; }  // not tracked

  const QString& firstname() const { return ffirstname; }
  void setfirstname(const QString& v) { setText(ffirstname, v); }
  const QString& secondname() const { return fsecondname; }
  void setsecondname(const QString& v) { setText(fsecondname, v); }
  const QString& lastname() const { return flastname; }
  void setlastname(const QString& v) { setText(flastname, v); }
  qint64 tablenumber() const { return ftablenumber; }  // 0 or less = none
  void settablenumber(qint64 v);
  // A calendar date, with no time of day or zone; invalid = none.
  const QDate& dateofissue() const { return fdateofissue; }
  void setdateofissue(const QDate& v);
  const QString& authority() const { return fauthority; }
  void setauthority(const QString& v) { setText(fauthority, v); }
  const QString& registrationaddress() const { return fregistrationaddress; }
  void setregistrationaddress(const QString& v) { setText(fregistrationaddress, v); }
  const QString& residentialaddress() const { return fresidentialaddress; }
  void setresidentialaddress(const QString& v) { setText(fresidentialaddress, v); }
  const QString& comment() const { return fcomment; }
  void setcomment(const QString& v) { setText(fcomment, v); }
  const QString& employeepositionid() const { return femployeepositionid; }
  void setemployeepositionid(const QString& v) { setId(femployeepositionid, v); }
  const QString& employeegroupid() const { return femployeegroupid; }
  void setemployeegroupid(const QString& v) { setId(femployeegroupid, v); }
  bool isremoved() const { return fisremoved; }
  void setisremoved(bool v) { setBool(fisremoved, v); }
  bool islocked() const { return fislocked; }
  void setislocked(bool v) { setBool(fislocked, v); }
  bool isaccesslevelsinherited() const { return fisaccesslevelsinherited; }
  void setisaccesslevelsinherited(bool v) { setBool(fisaccesslevelsinherited, v); }
  const QString& adid() const { return fadid; }
  void setadid(const QString& v) { setId(fadid, v); }

  // Set by the employee import; not tracked.
  bool existingemp() const { return fexistingemp; }
  void setexistingemp(bool v) { fexistingemp = v; }
  const QString& employeegroupid_new() const { return femployeegroupid_new; }
  void setemployeegroupid_new(const QString& v) { femployeegroupid_new = v; }

 private:
  void setText(QString& f, const QString& v);
  void setId(QString& f, const QString& v);
  void setBool(bool& f, bool v);

  bool fChanged = false;
  QString fid;
  QString ffirstname;
  QString fsecondname;
  QString flastname;
  qint64 ftablenumber = 0;
  QDate fdateofissue;
  QString fauthority;
  QString fregistrationaddress;
  QString fresidentialaddress;
  QString fcomment;
  QString femployeepositionid;
  QString femployeegroupid;
  bool fisremoved = false;
  bool fislocked = false;
  bool fisaccesslevelsinherited = false;
  QString fadid;
  bool fexistingemp = false;
  QString femployeegroupid_new;
};

// One row of employeeposition.
struct temployeeposition {
  temployeeposition() = default;
  explicit temployeeposition(const QString& aname);  // a fresh id and the name

  QString Id;
  QString name;
  QString comment;
  bool isremoved = false;
  QString positioncode;
  bool fclassifier = false;
};

// One row of employeephoto.
struct temployeephoto {
  temployeephoto();  // a fresh id, photo number 1, image type 0, no picture

  QString Id;
  QString employeeid;
  qint32 photonumber = 1;
  QByteArray photo;  // the picture file's bytes
  QDateTime modificationdatetime;
  qint32 employeeimagetype = 0;
};

// ---------------------------------------------------------------------------
// Mapped fields to grid rows, one row per field and one field per row.
class TTagColDict {
 public:
  TTagColDict() = default;
  // From the settings' Tags lines "member=row"; bad lines are skipped.
  explicit TTagColDict(const QStringList* AList);

  bool Add(TColEnum Tag, qint32 Col);
  bool GetTag(qint32 Col, TColEnum& Tag) const;
  bool GetCol(TColEnum Tag, qint32& Col) const;
  bool ContainsTag(TColEnum Tag) const { return fTagCol.contains(Tag); }
  bool RemoveByCol(qint32 Col);
  QList<QPair<TColEnum, qint32>> GetPairs() const;
  void clear();
  // Clears the list and writes "member=row" per pair.
  void SaveAsList(QStringList* AList) const;
  int Count() const { return int(fTagCol.size()); }

 private:
  QMap<TColEnum, qint32> fTagCol;
  QMap<qint32, TColEnum> fColTag;
};

// Two-way dictionary of id and name texts; keys compare exactly.
class TIdNameDict {
 public:
  bool Add(const QString& Id, const QString& Name);
  bool GetName(const QString& Id, QString& Name) const;
  bool GetId(const QString& Name, QString& Id) const;
  void clear();
  int Count() const { return int(fIdName.size()); }

 private:
  QHash<QString, QString> fIdName;
  QHash<QString, QString> fNameId;
};

// The counters of one run.
class TCounters {
 public:
  // Throws Exception("Счётчик уже зарегистрирован") for a second registration.
  void Add(TCounterType Counter, const QString& comment);
  // Throw Exception("Счётчик не зарегистрирован") for an unregistered counter.
  void Inc(TCounterType Counter, qint32 Value = 1);
  qint32 Get(TCounterType Counter) const;
  void Reset();
  // CR LF, then "caption: count" per counter joined by CR LF; empty without counters.
  QString AsText() const;

 private:
  QHash<int, qint32> fValues;
  QHash<int, QString> fComments;
  QList<TCounterType> fOrder;
};

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// A telephone number split for the access-control system.
struct TPhoneNumber {
  QString CountryCode;  // "+7"
  QString CityCode;     // empty when not split
  QString PhoneNumber;
  QString description;

  QString AsText() const;
  bool IsEmpty() const;
  bool IsValid() const;
  bool Equals(const TPhoneNumber& Other) const;
};

// Normalises a free-text telephone number of one of the known countries.
bool TryParsePhoneNumber(const QString& Text, TPhoneNumber& Phone);

// ---------------------------------------------------------------------------
// Key codes.

// "00".."15" to the hexadecimal digit of the same four bits reversed.
const QList<QPair<QString, QString>>& KeyNibbleTable();

// The key formats of the settings panel, in list order: id and caption.
const QList<QPair<QString, QString>>& KeyFormats();

// The card code `key`, printed in the readers' format `FormatId`, as the decimal
// key number; empty for "Не назначен" and whenever the conversion fails.
QString KeyConvert(const QString& key, const QString& FormatId, const QString& SiteCod = {});
