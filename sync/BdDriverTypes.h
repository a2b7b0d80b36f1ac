#pragma once

// Small types that the database driver and the synchronisation window pass
// between them: mapped employee fields, rows of the access-control database,
// dictionaries and run counters. Nothing here touches the database or the
// directory.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "sync/SyncLog.h"

// A fresh row identifier: 36 characters, lower case, no braces.
QString NewRowId();

// Two identifiers (row ids, directory ids) alike, letters of either case being
// one: the database may give back an id in another case than it was written.
// Ids mostly come spelt alike, which is decided without folding.
[[nodiscard]] bool SameId(QStringView a, QStringView b);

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
