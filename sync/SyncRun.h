#pragma once

// One synchronisation run: walks the directory below the current connection's
// base DN one level at a time, turns organisational units into employee groups
// and users into employees, and hands keys, group moves and locks to the
// access-control service. Runs on the caller's thread; everything it needs of
// the window comes through ISyncHost, so it runs without a display.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

#include "sync/BdDriverTypes.h"
#include "sync/SyncChanges.h"

class ErrLDAP;
class TLDAPSession;
class TLdapEntry;
class TLdapEntryList;
class TBdDriver;
struct TBdLookupKeys;
class TVxApi;
class TSyncMapping;

// The settings panel as the run reads it.
struct TSyncOptions {
  bool TabCheck = false;                  // ChTabCheck: skip users without a valid table number
  bool NoUpdPhoto = false;                // ChNoUpdPhoto: keep a stored photo
  bool UserBlockFlag = false;             // ChUserBlockFlag: lock by userAccountControl
  // ChLockGone: lock the employees whose account the walk did not see, at most
  // LockGoneShare percent of those that carry a directory id.
  bool LockGone = false;
  int LockGoneShare = 10;
  QString KeyFrmt = QStringLiteral("0");  // value of CmbKeyFrmt
  QString RootGr;                         // value of CmbRootGr ("1" = create a new one)
  QString Login;                          // EdLogin
  QString Pass;                           // EdPass
};

// What the run needs of whoever starts it: the synchronisation controller, or
// a test.
class ISyncHost {
 public:
  virtual ~ISyncHost() = default;

  // One log line (the window adds the time stamp).
  virtual void Log(const QString& Msg) = 0;
  // The attribute mapping; nullptr when there is none.
  virtual const TSyncMapping* Mapping() = 0;
  // The current directory connection; nullptr when none is open.
  virtual TLDAPSession* CurrentConnection() = 0;
  virtual TBdDriver* Driver() = 0;
  virtual TVxApi* Api() = 0;
  virtual TSyncOptions Options() = 0;

  // A failed check before the run starts. By default: the log when nobody is
  // there (automatic mode), else an error box through vx::interaction().
  virtual void ShowError(const QString& Msg);
  // A root group was created: add it to CmbRootGr and select it.
  virtual void RootGroupAdded(const QString& Name, const QString& Id) {
    (void)Name;
    (void)Id;
  }
  // The run starts or ends: lock or unlock the settings and the tree, start or
  // stop the status display.
  virtual void RunStateChanged(bool Running) { (void)Running; }
  // Lets pending window events through (status display, stop button). Called
  // between entries, at most every few tens of milliseconds.
  virtual void ProcessEvents() {}
  // A stop asked for from another thread (a termination signal), known
  // before its event is delivered; read at every check of the run, so cheap.
  [[nodiscard]] virtual bool StopPending() const { return false; }
};

class TSyncRun {
 public:
  explicit TSyncRun(ISyncHost& Host);
  ~TSyncRun();
  TSyncRun(const TSyncRun&) = delete;
  TSyncRun& operator=(const TSyncRun&) = delete;

  // Runs one synchronisation. The result is an exit code of vx::TExitCode:
  // ecOk after a complete run, the check's code when a check failed,
  // ecRunFailed when the run broke off or was stopped, and ecRunIncomplete when
  // it went through but a write to a peer (or a read of a unit) failed, so that
  // another run is needed. A call while a run is
  // in progress (from an event processed during it) does nothing and gives
  // ecRunFailed.
  //
  // A preview reads all that a run reads and decides as it does, but every
  // write to the database, the service and the directory is held back (the
  // peers take it as done), the settings are left as they are, and each
  // change it would make is logged ("Предпросмотр: ...").
  int RunImport(bool Preview = false);
  [[nodiscard]] bool Preview() const { return fPreview; }
  // What the last run did, or the last preview would do.
  [[nodiscard]] const TSyncChanges& Changes() const { return fChanges; }
  // The stop request; noticed before the next entry, before the next unit,
  // before the lock phase, and while a directory request waits (which it
  // gives up).
  void BtStopPrcClick();
  // Sets the stop request without a log line (the window is closing).
  void RequestStop() { fStopPrc = true; }

  bool Running() const { return fRunning; }
  bool StopRequested() const { return fStopPrc; }
  // Units and users met so far (the status display).
  int EmpGrCount() const { return fEmpGr; }
  int EmpCount() const { return fEmp; }
  // "Обработано: Групп: <n> Сотрудников: <n>"
  QString StatusText() const;
  // The counters of the last run; nullptr before the first.
  const TCounters* Counters() const { return fCounters.get(); }

  // The directory attribute mapped to a field, trimmed; empty when none.
  QString GetTagAttrName(TColEnum Field);
  // The text of the first value of the entry's attribute; false when empty.
  bool GetEntryAttr(TLdapEntry* Entry, const QString& AttrName, QString& Value);
  // Sets the first value (or adds one) and writes the entry; false when the
  // write failed (logged). Inside a run, a directory that is gone or does not
  // answer ends the run: the error escapes the entry.
  bool SetEntryAttr(TLdapEntry* Entry, const QString& AttrName, const QString& Value);

  // The walk of one unit; `Path` is the unit's chain of group names below the
  // root group (empty for the base DN).
  void ImportOrganizationalUnit(const QString& Dn, const QStringList& Path);
  // What the walk of a level at `Path` makes of a child: a user, a unit it
  // goes into, or neither (not read).
  enum class TChildKind { Skipped, User, Unit };
  TChildKind childKind(const QString& ChildDn, const QStringList& Path) const;
  // One user, read whole, into the group at `GroupPath` (the root group's name
  // first).
  void ImportEmployee(TLdapEntry* Entry, const QStringList& GroupPath);

  // The objectGUID bytes as the lower-case 8-4-4-4-12 text of the GUID they
  // hold (the first three groups little-endian); empty unless 16 bytes.
  static QString GuidBytesToText(const QByteArray& Bytes);
  // A mapped table number: 1 to 4294967295, else 0.
  static qint64 TableNumberOf(const QString& Text);
  // Whether an accountExpires value (100 ns steps since 1601, UTC; 0 and the
  // largest value for never) lies at or before `Now`.
  static bool AccountExpired(const QString& Value, const QDateTime& Now);

  // The filter of the walk's one-level searches.
  static const QString& WalkFilter();

 private:
  void Log(const QString& Msg);
  void AddErrorLog(const std::exception* E, const QString& Context);
  void Tick();
  // The stop request, the host's pending one included.
  [[nodiscard]] bool stopped();
  int Prepare();
  void LockPhase();
  // Queues the employees whose directory account the walk did not see for the
  // lock phase, after a walk that read every unit whole.
  void lockGone();
  // The walk may have missed users: a unit read in part, an entry that failed.
  void walkGap() { ++fWalkGaps; }
  // A failure that leaves the walk incomplete, with its line.
  void walkFailed(const QString& Line);
  // Ticked units that the top level of the directory lacks.
  void missingTickedUnits(TLdapEntryList& Top);
  // What every failed directory request of the walk decides first, reads and
  // writes alike: after a stop the run ends as stopped, and a directory that
  // is gone or does not answer ends it as failed; otherwise it returns and the
  // caller handles the failure as the entry's.
  void directoryFailed(const ErrLDAP& E, const QString& Operation);
  // A line of something done, which a preview, doing nothing, does not write
  // (its change's preview line stands for it).
  void done(const QString& Line);
  // Whom the drivers' failure lines name (an employee, an entry).
  void subject(const QString& Subject);
  // The DN of the account of a directory id, searched below the base; empty
  // when the directory holds none. Throws ErrLDAP.
  QString accountOf(const QString& AdId);
  // Holds back, or lets through again, the writes of all three peers.
  void holdWrites(bool Held);
  void note(TSyncChange Change);
  // The employee's id for a change row: only one that exists already, a
  // new one is made at the write.
  static QString knownId(const temployee& Emp, bool Existed);
  QString groupText(const QString& GroupId) const;
  // The id of a group path, every missing level created (and noted).
  bool groupOf(const QStringList& Levels, QString& Id);
  void noteFieldChanges(const temployee& Before, const temployee& After, const QString& Dn);
  // What a run leaves behind is dropped: at its start and at its end.
  void resetRunState();
  QString MappedValue(TLdapEntry* Entry, TColEnum Field);
  // The walk's error for a directory that is gone or does not answer.
  QString DirectoryLost(const std::exception& E, const QString& Operation) const;
  void CheckPeers();
  QString ServiceLost() const;
  // An entry of the unit `UnitDn` that could not be read or handled.
  void EntryFailed(const std::exception& E, const QString& EntryDn, const QString& UnitDn);
  bool IsTickedRoot(const QString& RdnText) const;

  // The steps of ImportEmployee. Each that gives a bool gives false when the
  // user is skipped (the reason is logged, or the driver logged it).
  // The employee stored under the entry's objectGUID, text in `AdId`.
  bool matchByGuid(TLdapEntry* Entry, const QString& Dn, temployee& Emp, QString& AdId);
  // The stored id wins over the GUID match; `WriteBack` when the directory
  // has to get the id.
  // `Foreign`: the attribute holds a value that is no id (the directory's own
  // data, such as a personnel number), which is never overwritten.
  bool matchByStoredId(TLdapEntry* Entry, const QString& VxIdAttr, temployee& Emp, bool& WriteBack,
                       bool& Foreign);
  // Whether the schema lets the vxid attribute hold an id; says why not once.
  bool writeBackPossible();
  // Whether ids may still be written back, the account's right to write the
  // attribute asked once a run, of the first entry to get one.
  bool writeBackAllowed(TLdapEntry* Entry);
  // No id is written back for the rest of the run, for the reason logged.
  void noWriteBack(const QString& Why);
  // The mapped table number in `Tab` (0 when it is not taken) and the
  // employee that holds it.
  bool matchByTableNumber(TLdapEntry* Entry, const QString& Dn, const QString& AdId, temployee& Emp,
                          bool& WriteBack, qint64& Tab);
  // False when the entry has no name at all.
  bool applyNames(TLdapEntry* Entry, temployee& Emp);
  // The group of `GroupPath`; for an employee elsewhere the group to move it
  // to in `NewGroup`.
  bool assignGroup(const QStringList& GroupPath, temployee& Emp, QString& NewGroup);
  void applyDetails(TLdapEntry* Entry, temployee& Emp);
  // `Before` is the stored employee as it was found (for the changed fields).
  bool saveOrAdd(TLdapEntry* Entry, const temployee& Before, temployee& Emp, bool WriteBack,
                 const QString& VxIdAttr, const QString& NewGroup);
  void saveContacts(TLdapEntry* Entry, const temployee& Emp, bool Existed);
  // The database reads the steps above make in the common case, sent ahead
  // together: they mirror their conditions.
  void sendLookupsAhead(TLdapEntry* Entry, const QString& AdId);
  [[nodiscard]] TBdLookupKeys lookupKeys(TLdapEntry* Entry, const QString& AdId);
  // An existing employee's contact reads carry the next user's lookups: that
  // user is read now, and its loop turn does not read it again.
  void sendContactReadsAhead(TLdapEntry* Entry, const temployee& Emp, bool Existed);
  [[nodiscard]] bool readNextUser();
  // Queues the employee for the lock phase when its account state differs.
  void noteLockState(TLdapEntry* Entry, const temployee& Emp, bool Existed);
  void assignKey(TLdapEntry* Entry, const temployee& Emp, bool Existed);
  // The mapped key number; 0 when the entry gives none that can be assigned.
  qint64 mappedKey(TLdapEntry* Entry);
  // Sends ahead the service's key-list read that assignKey will make, so that
  // the service answers while the database does.
  void sendKeysAhead(TLdapEntry* Entry, const temployee& Emp, bool Existed,
                     const QString& NewGroup);
  TSyncChange employeeChange(TChangeKind Kind, const temployee& Emp, const QString& Dn,
                             bool Existed) const;

  ISyncHost& fHost;
  TLDAPSession* fSession = nullptr;
  TBdDriver* fDrv = nullptr;
  TVxApi* fApi = nullptr;
  TSyncOptions fOpt;

  std::unique_ptr<TCounters> fCounters;
  std::unique_ptr<temployeegroup> fRootEmpGr;
  std::unique_ptr<QHash<QString, quint8>> fGuidListLock;
  std::unique_ptr<QHash<QString, quint8>> fGuidListUnLock;
  QStringList fLockOrder;  // ids in the order they were met
  QStringList fUnLockOrder;
  TSyncChanges fLockRows;  // the change rows of fLockOrder, then of fUnLockOrder
  TSyncChanges fUnLockRows;
  TSyncChanges fChanges;
  bool fPreview = false;
  int fWalkGaps = 0;
  QHash<QString, QString> fSeenAdIds;  // lower case, to the DN it was met at
  QStringList fGoneLines;    // logged once their lock went through
  QList<temployee> fManaged;  // carrying a directory id when the run started
  bool fManagedRead = false;
  bool fOnlyRoot = false;
  // The last group path found and its id: the users of a level share their
  // path, and a path once found keeps its id for the run (groups are only
  // added to the dictionary while it runs).
  QStringList fLastLevels;
  QString fLastGroupId;
  // The user after the one being imported, in the level's list, and that
  // user once it was read ahead of its turn.
  TLdapEntry* fNextUser = nullptr;
  TLdapEntry* fReadEarly = nullptr;
  bool fEnVxId = false;
  // The ids may be written to the attribute mapped to vxid (its schema allows,
  // and the account may write it).
  bool fWriteBack = false;
  bool fWriteRightAsked = false;
  // Users whose vxid attribute holds something else than an id: left alone.
  int fForeignIds = 0;
  int fEmpGr = 0;
  int fEmp = 0;
  QStringList fattrs;
  bool fStopPrc = false;
  bool fRunning = false;
  // Failures of this run that leave work undone, beside those the drivers
  // count themselves (their counts when the walk started).
  int fFailures = 0;
  int fDrvErrorsBefore = 0;
  int fApiErrorsBefore = 0;
  QSet<QString> fTickedRoots;    // upper-cased
  QStringList fTickedRootNames;  // as stored, each once
  QElapsedTimer fTickClock;
};
