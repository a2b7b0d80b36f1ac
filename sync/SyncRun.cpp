#include "sync/SyncRun.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "directory/AdGuid.h"
#include "directory/AttributeRoom.h"
#include "directory/LDAPClasses.h"
#include "directory/ReadAhead.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/KeyConvert.h"
#include "sync/PhoneNumber.h"
#include "sync/StartUp.h"
#include "sync/SyncMapping.h"

namespace {

// Events are let through at most this often while the run holds the thread.
constexpr qint64 kTickMs = 40;
constexpr qint64 kMaxTableNumber = 4294967295LL;

// A key's date as the service takes it, the day number; no date is 0.
TDate keyDate(const QString& text) {
  QDate d;
  if (!TBdDriver::TryStrToDate(text, d)) return 0;
  return vx::encodeDate(d.year(), d.month(), d.day());
}

QString joinNames(const temployee& e) {
  return e.lastname() + QLatin1Char(' ') + e.firstname() + QLatin1Char(' ') + e.secondname();
}

// The entry's directory id as text; empty when it has none.
QString adIdOf(TLdapEntry* Entry) {
  TLdapAttribute* g = Entry->Attributes()->AttributeOf(QStringLiteral("objectGUID"));
  return g && g->ValueCount() > 0 ? TSyncRun::GuidBytesToText(g->Values(0)->Data()) : QString();
}

// The employee a lookup found becomes the one the entry updates.
void adoptEmployee(temployee& emp, const temployee& found) {
  emp = found;
  emp.setexistingemp(true);
  emp.ResetChanged();
}

// The connection is gone or the server does not answer: every later request
// of the walk would fail the same way, each after its time-out.
bool directoryGone(const ErrLDAP& e) {
  const int code = int(e.ErrorCode());
  return code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT || code == LDAP_CONNECT_ERROR;
}

// Ends the whole run: the handlers of one entry let it through.
class RunBroken : public Exception {
 public:
  using Exception::Exception;
};

// The stop request ended the walk where it was; the run's summary follows.
class RunStopped : public RunBroken {
 public:
  RunStopped() : RunBroken(QString()) {}
};

// "сотрудник <names>, таб. <n>, <DN>": whom a failure line names.
QString employeeText(const temployee& e, const QString& dn) {
  QString s = QStringLiteral("сотрудник ") + joinNames(e).simplified();
  if (e.tablenumber() > 0) s += QStringLiteral(", таб. ") + QString::number(e.tablenumber());
  return s + QStringLiteral(", ") + dn;
}

// Guards the run's flag and its common end against every way out.
class RunGuard {
 public:
  explicit RunGuard(std::function<void()> end) : end_(std::move(end)) {}
  ~RunGuard() {
    if (end_) end_();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  std::function<void()> end_;
};

}  // namespace

void ISyncHost::ShowError(const QString& Msg) {
  vx::IInteraction& i = vx::interaction();
  if (i.unattended())
    Log(Msg);
  else
    i.message(vx::MessageKind::Error, QStringLiteral("Ошибка"), Msg);
}

TSyncRun::TSyncRun(ISyncHost& Host) : fHost(Host) {}

TSyncRun::~TSyncRun() = default;

const QString& TSyncRun::WalkFilter() {
  static const QString f = QStringLiteral(
      "(|(&(objectCategory=person)(objectClass=user))(objectCategory=organizationalUnit))");
  return f;
}

QString TSyncRun::StatusText() const {
  return QStringLiteral("Обработано: Групп: ") + QString::number(fEmpGr) +
         QStringLiteral(" Сотрудников: ") + QString::number(fEmp);
}

void TSyncRun::Log(const QString& Msg) {
  fHost.Log(Msg);
}

void TSyncRun::AddErrorLog(const std::exception* E, const QString& Context) {
  QString text = Context;
  if (E) text = QStringLiteral("Ошибка: ") + Context + QLatin1Char(' ') + messageOf(*E);
  Log(text.trimmed());
}

bool TSyncRun::stopped() {
  if (!fStopPrc && fHost.StopPending()) fStopPrc = true;
  return fStopPrc;
}

void TSyncRun::Tick() {
  if (!fTickClock.isValid() || fTickClock.elapsed() >= kTickMs) {
    fHost.ProcessEvents();
    fTickClock.restart();
  }
}

void TSyncRun::BtStopPrcClick() {
  Log(QStringLiteral("---- Обработка данных прервана ----"));
  fStopPrc = true;
}

// --- helpers of the mapping and the entries -------------------------------------

QString TSyncRun::GetTagAttrName(TColEnum Field) {
  try {
    const TSyncMapping* mapping = fHost.Mapping();
    return mapping ? mapping->AttrOf(Field) : QString();
  } catch (const std::exception& e) {
    AddErrorLog(&e, QStringLiteral("SetEmpData"));
    return {};
  }
}

bool TSyncRun::GetEntryAttr(TLdapEntry* Entry, const QString& AttrName, QString& Value) {
  Value.clear();
  if (AttrName.isEmpty()) return false;
  try {
    TLdapAttribute* a = Entry->Attributes()->AttributeOf(AttrName);
    if (a && a->ValueCount() > 0) Value = a->Values(0)->AsString();
    // The database would keep the text only up to a NUL: the value is not cut
    // unseen.
    if (Value.contains(QChar(0))) {
      Value.replace(QChar(0), QChar(0xFFFD));
      Log(QStringLiteral("Значение атрибута %1 записи %2 содержит символ NUL: он заменен на "
                         "U+FFFD")
              .arg(AttrName, Entry->dn()));
    }
    return !Value.isEmpty();
  } catch (const std::exception& e) {
    ++fFailures;
    Log(QStringLiteral("Ошибка получения атрибута для ") + Entry->dn() + QLatin1Char(' ') +
        messageOf(e));
    Value.clear();
    return false;
  }
}

bool TSyncRun::SetEntryAttr(TLdapEntry* Entry, const QString& AttrName, const QString& Value) {
  if (AttrName.isEmpty()) return false;
  try {
    TLdapAttribute* a = Entry->AttributesByName(AttrName);
    if (a->ValueCount() > 0)
      a->Values(0)->SetAsString(Value);
    else
      a->AddValue(Value);
    Entry->Write();
    return true;
  } catch (const std::exception& e) {
    if (const auto* l = dynamic_cast<const ErrLDAP*>(&e); l && fSession) {
      // The next request would wait for the same server as long again.
      directoryFailed(*l, QStringLiteral("запись ") + Entry->dn());
      // Where the server does not say beforehand, its first refusal does.
      if (int(l->ErrorCode()) == LDAP_INSUFFICIENT_ACCESS &&
          AttrName.compare(GetTagAttrName(TColEnum::vxid), Qt::CaseInsensitive) == 0) {
        noWriteBack(QStringLiteral("сервер отказал в записи атрибута %1 в %2: %3")
                        .arg(AttrName, Entry->dn(), messageOf(e)));
        return false;
      }
    }
    ++fFailures;
    Log(QStringLiteral("Ошибка записи атрибута для ") + Entry->dn() + QLatin1Char(' ') +
        messageOf(e));
    return false;
  }
}

QString TSyncRun::MappedValue(TLdapEntry* Entry, TColEnum Field) {
  QString v;
  GetEntryAttr(Entry, GetTagAttrName(Field), v);
  return v;
}

QString TSyncRun::GuidBytesToText(const QByteArray& b) {
  return vx::adGuidText(b);
}

bool TSyncRun::AccountExpired(const QString& Value, const QDateTime& Now) {
  bool ok = false;
  const qint64 ticks = Value.trimmed().toLongLong(&ok);
  if (!ok || ticks <= 0 || ticks == std::numeric_limits<qint64>::max()) return false;
  constexpr qint64 kUnixEpochSince1601Ms = 11644473600000LL;
  return ticks / 10000 - kUnixEpochSince1601Ms <= Now.toMSecsSinceEpoch();
}

qint64 TSyncRun::TableNumberOf(const QString& Text) {
  bool ok = false;
  const qint64 n = Text.trimmed().toLongLong(&ok);
  if (!ok || n < 1 || n > kMaxTableNumber) return 0;
  return n;
}

bool TSyncRun::IsTickedRoot(const QString& RdnText) const {
  return fTickedRoots.contains(RdnText.toUpper());
}

// --- the run ------------------------------------------------------------------------

int TSyncRun::RunImport(bool Preview) {
  if (fRunning) return vx::ecRunFailed;
  fRunning = true;
  resetRunState();
  fPreview = Preview;
  fChanges.clear();
  fWalkGaps = 0;
  fStopPrc = false;
  fOnlyRoot = false;
  fEnVxId = false;
  fWriteBack = false;
  fWriteRightAsked = false;
  fForeignIds = 0;
  fEmpGr = 0;
  fEmp = 0;
  fFailures = 0;
  fTickClock.invalidate();

  bool walking = false;
  RunGuard guard([this, &walking] {
    if (walking) {
      fSession->SetWaitEvents({});
      fHost.RunStateChanged(false);
    }
    holdWrites(false);
    resetRunState();
    fRunning = false;
  });

  // Said before anything is decided: the root group is decided in Prepare.
  if (fPreview) Log(QStringLiteral("---- Предпросмотр: изменения не будут записаны ----"));
  const int prepared = Prepare();
  if (prepared != vx::ecOk) return prepared;

  // The walk begins: the window is locked and the directory paged. The clock
  // is monotonic: the wall clock may be set back or forward while the run goes on.
  QElapsedTimer started;
  started.start();
  walking = true;
  fHost.RunStateChanged(true);
  Log(QStringLiteral("Старт обработки данных"));
  fEmpGr = 0;
  fEmp = 0;
  fSession->PagedSearch = true;
  fattrs = QStringList{QStringLiteral("objectclass")};

  // A request that the directory leaves unanswered lets events through, and a
  // stop request (the button, a termination signal) gives it up.
  fSession->SetWaitEvents([this] {
    fHost.ProcessEvents();
    return stopped();
  });

  // An error that escapes the walk skips the lock phase and the summary.
  try {
    ImportOrganizationalUnit(fSession->Base, {});
    // The lock phase would wait for it once more.
    if (fApi->Lost()) throw Exception(ServiceLost());
  } catch (const RunStopped&) {
    // Said below, after the summary.
  } catch (const std::exception& e) {
    AddErrorLog(&e, QStringLiteral("RunImport"));
    if (!vx::interaction().unattended()) fHost.ShowError(messageOf(e));
    return vx::ecRunFailed;
  }

  if (fForeignIds > 0)
    Log(QStringLiteral("Атрибут %1 у %2 пользователей хранит другие данные: id сотрудника в него "
                       "не записан")
            .arg(GetTagAttrName(TColEnum::vxid))
            .arg(fForeignIds));

  // A stopped run makes no lock calls; the summary is logged either way.
  if (!stopped() && fOpt.LockGone) lockGone();
  if (!stopped()) LockPhase();
  const qint64 seconds = started.elapsed() / 1000;
  Log(QStringLiteral("Импорт завершен за ") + QString::number(seconds) + QStringLiteral(" сек."));
  Log(StatusText());
  // One log call is one line: the log shows any line break as an escape.
  for (const QString& line : fCounters->AsText().split(QStringLiteral("\r\n")))
    if (!line.isEmpty()) Log(line);
  if (fPreview)
    Log(QStringLiteral("---- Предпросмотр завершен: изменений %1, ничего не записано ----")
            .arg(fChanges.size()));
  if (stopped()) {
    Log(QStringLiteral("Обработка прервана, часть данных не перенесена"));
    return vx::ecRunFailed;
  }
  if (fApi->Lost()) {
    const Exception lost(ServiceLost());
    AddErrorLog(&lost, QStringLiteral("LockPhase"));
    return vx::ecRunFailed;
  }
  const int failures = fFailures + (fDrv->ErrorCount() - fDrvErrorsBefore) +
                       (fApi->ErrorCount() - fApiErrorsBefore);
  if (failures == 0) return vx::ecOk;
  Log(QStringLiteral("Обработка завершена с ошибками (%1), часть данных не перенесена").arg(failures));
  return vx::ecRunIncomplete;
}

int TSyncRun::Prepare() {
  // The checks, stopping at the first failure.
  const TSyncMapping* mapping = fHost.Mapping();
  if (!mapping || mapping->Tags().Count() == 0) {
    fHost.ShowError(QStringLiteral("Нет назначенных атрибутов"));
    return vx::ecNoMapping;
  }
  fSession = fHost.CurrentConnection();
  if (!fSession || !fSession->Connected()) {
    fHost.ShowError(QStringLiteral("Нет активного подключения к LDAP"));
    return vx::ecNoDirectory;
  }
  fDrv = fHost.Driver();
  if (!fDrv || !fDrv->IsInit()) {
    fHost.ShowError(QStringLiteral("Нет подключения к БД"));
    return vx::ecNoDatabase;
  }
  fOpt = fHost.Options();
  fApi = fHost.Api();
  // Unattended, a service that stopped answering is not waited for again.
  if (!fApi || !fApi->Reopen(fApi->Settings().Address, fOpt.Login, fOpt.Pass,
                             vx::interaction().unattended())) {
    fHost.ShowError(QStringLiteral("Проверьте подключение к серверу ВХ"));
    return vx::ecNoService;
  }
  // From here on everything the run would write is decided as in a real run.
  if (fPreview) holdWrites(true);

  fCounters = std::make_unique<TCounters>();
  for (TCounterType c : AllCounterTypes()) fCounters->Add(c, CounterCaption(c));
  // A preview's start left the schema as it was; the run's start adds it.
  if (fDrv->AdIdColumnMissing())
    note({TChangeKind::ColumnAdded, QStringLiteral("employee.adid"), {}, {}, {}, {}, {}});

  // Without the dictionaries every group and position would be
  // created a second time.
  if (!fDrv->GetEmployeeGroupDict()) {
    Log(QStringLiteral("Ошибка загрузки справочника групп сотрудников"));
    return vx::ecRunFailed;
  }
  if (!fDrv->GetEmployeePositionDict()) {
    Log(QStringLiteral("Ошибка загрузки справочника должностей"));
    return vx::ecRunFailed;
  }

  // The root group every unit is placed under.
  fRootEmpGr = std::make_unique<temployeegroup>(QString(), QString());
  if (fOpt.RootGr == QLatin1String("1")) {
    fRootEmpGr->name = fSession->Base;
    // A run that created it may have ended before its id reached the settings
    // file: the group of that name at the top level is taken again, never a
    // second one beside it.
    QString made;
    if (fDrv->FindGroupInDict({fRootEmpGr->name}, made) &&
        fDrv->GetEmployeeGroup(made, *fRootEmpGr) == TBdFind::Found) {
      Log(QStringLiteral("Корневая группа ") + fRootEmpGr->name +
          QStringLiteral(" уже есть и будет использована"));
    } else if (!fDrv->AddEmployeeGroup(*fRootEmpGr, QString())) {
      // Going on would put every unit under a group that does not exist.
      Log(QStringLiteral("Ошибка создания корневой группы ") + fRootEmpGr->name);
      return vx::ecRunFailed;
    } else {
      note({TChangeKind::GroupCreated, fRootEmpGr->name, {}, {}, {}, {}, {}});
    }
    // The settings would keep the id of a group a preview never made.
    if (!fPreview) fHost.RootGroupAdded(fRootEmpGr->name, fRootEmpGr->Id);
  } else if (fDrv->GetEmployeeGroup(fOpt.RootGr, *fRootEmpGr) != TBdFind::Found) {
    Log(QStringLiteral("Ошибка получения родительской группы"));
    return vx::ecRunFailed;
  }

  // Without a mapped group name every employee goes into the root group.
  fOnlyRoot = GetTagAttrName(TColEnum::groopname).isEmpty();
  fEnVxId = !GetTagAttrName(TColEnum::vxid).isEmpty();
  fWriteBack = fEnVxId && writeBackPossible();

  fGuidListLock = std::make_unique<QHash<QString, quint8>>();
  fGuidListUnLock = std::make_unique<QHash<QString, quint8>>();

  // The settings object as it stands: the run's own changes to it are kept.
  if (!fPreview && !fDrv->SaveSettings()) ++fFailures;
  fTickedRoots.clear();
  fTickedRootNames.clear();
  for (const QString& s : fDrv->Conf().EnRootGroups) {
    if (fTickedRoots.contains(s.toUpper())) continue;
    fTickedRoots.insert(s.toUpper());
    fTickedRootNames << s;
  }
  // Those the program created or matched before this run: the walk's own
  // additions, which a preview never makes, do not change the share.
  fManaged.clear();
  fManagedRead = !fOpt.LockGone || fDrv->GetDirectoryEmployees(fManaged);
  if (!fManagedRead) ++fFailures;
  fDrvErrorsBefore = fDrv->ErrorCount();
  fApiErrorsBefore = fApi->ErrorCount();
  return vx::ecOk;
}

// The id is a 36-character GUID text.
bool TSyncRun::writeBackPossible() {
  const QString attr = GetTagAttrName(TColEnum::vxid);
  QString why;
  try {
    why = AttributeTextProblem(*fSession, attr, 36);
  } catch (const std::exception&) {
    // A schema that cannot be read says nothing: each write reports itself.
    return true;
  }
  if (why.isEmpty()) return true;
  noWriteBack(why);
  return false;
}

bool TSyncRun::writeBackAllowed(TLdapEntry* Entry) {
  if (!fWriteBack) return false;
  if (std::exchange(fWriteRightAsked, true)) return true;
  QString why;
  try {
    why = AttributeWriteProblem(*fSession, Entry->dn(), GetTagAttrName(TColEnum::vxid));
  } catch (const ErrLDAP& e) {
    directoryFailed(e, QStringLiteral("чтение ") + Entry->dn());
    // The entry does not say: its write does.
    return true;
  }
  if (why.isEmpty()) return true;
  noWriteBack(why);
  return false;
}

void TSyncRun::noWriteBack(const QString& Why) {
  ++fFailures;
  fWriteBack = false;
  Log(QStringLiteral("Id сотрудника не записывается в каталог: ") + Why);
}

void TSyncRun::LockPhase() {
  // The counters grow only by what the service confirmed.
  if (!fLockOrder.isEmpty() && fApi->LockAcsEmployee(fLockOrder, true)) {
    fCounters->Inc(ctEmpLock, int(fLockOrder.size()));
    for (const TSyncChange& c : fLockRows) note(c);
    for (const QString& line : fGoneLines) done(line);
  } else {
    fCounters->Inc(ctEmpLock, 0);
  }
  // A service that left the lock unanswered would hold the unlock as long.
  if (!fUnLockOrder.isEmpty() && !fApi->Lost() && fApi->LockAcsEmployee(fUnLockOrder, false)) {
    fCounters->Inc(ctEmpUnLock, int(fUnLockOrder.size()));
    for (const TSyncChange& c : fUnLockRows) note(c);
  } else {
    fCounters->Inc(ctEmpUnLock, 0);
  }
}

void TSyncRun::lockGone() {
  const QString skipped =
      QStringLiteral("Блокировка сотрудников удаленных учетных записей не выполнена: ");
  // A user the walk missed would be taken for gone.
  if (fWalkGaps > 0) {
    Log(skipped + QStringLiteral("каталог прочитан не полностью"));
    return;
  }
  if (!fManagedRead) {
    Log(skipped + QStringLiteral("ошибка чтения сотрудников"));
    return;
  }
  const QList<temployee>& managed = fManaged;
  QList<const temployee*> gone;
  for (const temployee& e : managed)
    if (!fSeenAdIds.contains(e.adid().toLower()) && !e.islocked() &&
        !fGuidListLock->contains(e.Id()))
      gone << &e;
  if (gone.isEmpty()) return;
  // A filter or base that lost its way would take everyone for gone.
  const int share = qBound(0, fOpt.LockGoneShare, 100);
  if (qint64(gone.size()) * 100 > qint64(share) * managed.size()) {
    const QString why = QStringLiteral("%1 из %2 сотрудников, больше %3%")
                            .arg(gone.size())
                            .arg(managed.size())
                            .arg(share);
    vx::IInteraction& i = vx::interaction();
    if (i.unattended()) {
      ++fFailures;
      Log(skipped + why);
      return;
    }
    if (i.question(vx::MessageKind::Confirmation, QStringLiteral("Блокировка сотрудников"),
                   QStringLiteral("Учетные записи не найдены в отмеченных подразделениях: ") +
                       why + QStringLiteral(". Заблокировать их?"),
                   vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes) {
      Log(skipped + why + QStringLiteral(", отменено оператором"));
      return;
    }
  }
  // Each line names what it was decided on: where the account is now, or
  // that there is none. A directory that cannot say locks nobody.
  QStringList where;
  for (const temployee* e : gone) {
    try {
      where << accountOf(e->adid());
    } catch (const ErrLDAP& x) {
      if (!stopped()) {
        ++fFailures;
        Log(skipped + QStringLiteral("ошибка поиска учетной записи objectGUID %1: %2")
                          .arg(e->adid(), messageOf(x)));
      }
      return;
    }
  }
  const QString reason = QStringLiteral("учетная запись удалена или вне отмеченных подразделений");
  for (qsizetype i = 0; i < gone.size(); ++i) {
    const temployee* e = gone[i];
    fGuidListLock->insert(e->Id(), 0);
    fLockOrder << e->Id();
    TSyncChange c = employeeChange(TChangeKind::Locked, *e, where[i], true);
    c.Field = reason;
    fLockRows << c;
    fGoneLines << QStringLiteral("Сотрудник %1 заблокирован: %2 (%3)")
                      .arg(c.Name, reason,
                           where[i].isEmpty()
                               ? QStringLiteral("objectGUID %1 в каталоге нет").arg(e->adid())
                               : where[i]);
  }
}

QString TSyncRun::accountOf(const QString& AdId) {
  QString filter = QStringLiteral("(objectGUID=");
  for (const char b : vx::adGuidBytes(QUuid::fromString(AdId)))
    filter += QStringLiteral("\\%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0'));
  filter += QLatin1Char(')');
  TLdapEntryList list;
  fSession->Search(filter, fSession->Base, LDAP_SCOPE_SUBTREE, {QStringLiteral("1.1")}, false,
                   &list);
  return list.Count() > 0 ? list[0]->dn() : QString();
}

void TSyncRun::holdWrites(bool Held) {
  if (fDrv) fDrv->SetWritesHeld(Held);
  if (fApi) fApi->SetWritesHeld(Held);
  if (fSession) fSession->WritesHeld = Held;
}

void TSyncRun::done(const QString& Line) {
  if (!fPreview) Log(Line);
}

void TSyncRun::subject(const QString& Subject) {
  fDrv->SetSubject(Subject);
  fApi->SetSubject(Subject);
}

void TSyncRun::note(TSyncChange Change) {
  if (fPreview) Log(PreviewLogLine(Change));
  fChanges.append(std::move(Change));
}

QString TSyncRun::knownId(const temployee& Emp, bool Existed) {
  return Existed ? Emp.Id() : QString();
}

QString TSyncRun::groupText(const QString& GroupId) const {
  const QStringList path = fDrv->GroupPathOf(GroupId);
  return path.isEmpty() ? GroupId : path.join(QStringLiteral(" / "));
}

bool TSyncRun::groupOf(const QStringList& Levels, QString& Id) {
  if (!fLastGroupId.isEmpty() && Levels == fLastLevels) {
    Id = fLastGroupId;
    return true;
  }
  // The levels that are missing, known before the driver adds them.
  QList<qsizetype> missing;
  QString known;
  for (qsizetype n = 1; n <= Levels.size(); ++n)
    if (!fDrv->FindGroupInDict(Levels.mid(0, n), known)) missing << n;
  const bool found = fDrv->GetEmployeeGroopIdFromPath(Levels, Id) && !Id.isEmpty();
  // A level may have been added before a deeper one failed.
  for (const qsizetype n : missing)
    if (fDrv->FindGroupInDict(Levels.mid(0, n), known))
      note({TChangeKind::GroupCreated, Levels.mid(0, n).join(QStringLiteral(" / ")), {}, {}, {}, {},
            {}});
  fLastLevels = Levels;
  fLastGroupId = found ? Id : QString();
  return found;
}

TSyncChange TSyncRun::employeeChange(TChangeKind Kind, const temployee& Emp, const QString& Dn,
                                     bool Existed) const {
  TSyncChange c;
  c.Kind = Kind;
  c.Name = joinNames(Emp).trimmed();
  c.Dn = Dn;
  c.Id = knownId(Emp, Existed);
  return c;
}

void TSyncRun::noteFieldChanges(const temployee& Before, const temployee& After,
                                const QString& Dn) {
  const auto date = [](const QDate& d) {
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
  };
  const auto tab = [](qint64 n) { return n > 0 ? QString::number(n) : QString(); };
  // Ids compare without regard to case, as the employee's own tracking does,
  // and show as the names they stand for.
  enum Kind { Text, Id, Position, Group };
  const struct {
    QString field;
    QString before;
    QString after;
    Kind kind;
  } fields[] = {
      {ColDict2Name(TColEnum::lastname), Before.lastname(), After.lastname(), Text},
      {ColDict2Name(TColEnum::firstname), Before.firstname(), After.firstname(), Text},
      {ColDict2Name(TColEnum::secondname), Before.secondname(), After.secondname(), Text},
      {ColDict2Name(TColEnum::tablenumber), tab(Before.tablenumber()), tab(After.tablenumber()),
       Text},
      {ColDict2Name(TColEnum::dateofissue), date(Before.dateofissue()), date(After.dateofissue()),
       Text},
      {ColDict2Name(TColEnum::residentialaddress), Before.residentialaddress(),
       After.residentialaddress(), Text},
      {ColDict2Name(TColEnum::comment), Before.comment(), After.comment(), Text},
      {ColDict2Name(TColEnum::positionname), Before.employeepositionid(),
       After.employeepositionid(), Position},
      {QStringLiteral("Группа"), Before.employeegroupid(), After.employeegroupid(), Group},
      {QStringLiteral("adid"), Before.adid(), After.adid(), Id},
  };
  for (const auto& f : fields) {
    if (f.kind == Text ? f.before == f.after : SameId(f.before, f.after)) continue;
    TSyncChange c = employeeChange(TChangeKind::FieldChanged, After, Dn, true);
    c.Field = f.field;
    c.Old = f.before;
    c.New = f.after;
    if (f.kind == Position) {
      c.Old = fDrv->PositionNameOf(f.before);
      c.New = fDrv->PositionNameOf(f.after);
    } else if (f.kind == Group) {
      c.Old = f.before.isEmpty() ? QString() : groupText(f.before);
      c.New = groupText(f.after);
    }
    note(c);
  }
}

void TSyncRun::resetRunState() {
  fattrs.clear();
  fRootEmpGr.reset();
  fGuidListLock.reset();
  fGuidListUnLock.reset();
  fLockOrder.clear();
  fUnLockOrder.clear();
  fLockRows.clear();
  fUnLockRows.clear();
  fSeenAdIds.clear();
  fGoneLines.clear();
  fManaged.clear();
  fLastLevels.clear();
  fLastGroupId.clear();
  fNextUser = nullptr;
  fReadEarly = nullptr;
  fSession = nullptr;
  fDrv = nullptr;
  fApi = nullptr;
}

// --- the walk ----------------------------------------------------------------------

QString TSyncRun::DirectoryLost(const std::exception& E, const QString& Operation) const {
  return QStringLiteral("Подключение к LDAP %1:%2 потеряно (%3), обработка прервана: %4")
      .arg(fSession->Server())
      .arg(fSession->Port())
      .arg(Operation, messageOf(E));
}

// Without its database or its service every later entry would fail the same
// way, each after its time-out: the run ends.
void TSyncRun::CheckPeers() {
  if (fDrv->ConnectionLost())
    throw Exception(QStringLiteral("Подключение к БД потеряно, обработка прервана"));
  if (fApi->Lost()) throw Exception(ServiceLost());
}

QString TSyncRun::ServiceLost() const {
  return QStringLiteral("Сервер ВХ %1 не отвечает (%2), обработка прервана")
      .arg(fApi->Settings().Address, fApi->LostReason());
}

void TSyncRun::walkFailed(const QString& Line) {
  ++fFailures;
  walkGap();
  Log(Line);
}

void TSyncRun::EntryFailed(const std::exception& E, const QString& EntryDn, const QString& UnitDn) {
  walkFailed(QStringLiteral("Ошибка обработки %1 в %2: %3").arg(EntryDn, UnitDn, messageOf(E)));
}

void TSyncRun::directoryFailed(const ErrLDAP& E, const QString& Operation) {
  // A wait the stop gave up, or one the signal interrupted: the stop's doing.
  if (stopped()) throw RunStopped();
  if (directoryGone(E)) throw RunBroken(DirectoryLost(E, Operation));
}

void TSyncRun::missingTickedUnits(TLdapEntryList& Top) {
  QSet<QString> met;
  for (TLdapEntry* e : Top) met.insert(UnescapeDnString(FirstRdn(e->dn())).toUpper());
  // Renamed, moved or deleted: its people are not leavers, and the unit must
  // be ticked anew.
  for (const QString& unit : fTickedRootNames)
    if (!met.contains(unit.toUpper()))
      walkFailed(QStringLiteral("Отмеченное подразделение %1 не найдено в каталоге").arg(unit));
}

TSyncRun::TChildKind TSyncRun::childKind(const QString& ChildDn, const QStringList& Path) const {
  // Attribute types are case-insensitive: a server other than a domain
  // controller may well write "cn=" and "ou=".
  const QString rdn = UnescapeDnString(FirstRdn(ChildDn));
  if (rdn.startsWith(QLatin1String("CN="), Qt::CaseInsensitive)) return TChildKind::User;
  if (!rdn.startsWith(QLatin1String("OU="), Qt::CaseInsensitive)) return TChildKind::Skipped;
  // At the top only the ticked units are walked.
  return Path.isEmpty() && !IsTickedRoot(rdn) ? TChildKind::Skipped : TChildKind::Unit;
}

void TSyncRun::ImportOrganizationalUnit(const QString& Dn, const QStringList& Path) {
  Tick();
  if (stopped()) return;
  // Units of this level in the order they were met: DN and path below the root group.
  QList<QPair<QString, QStringList>> units;
  {
    TLdapEntryList list;
    try {
      fSession->Search(WalkFilter(), Dn, LDAP_SCOPE_ONELEVEL, fattrs, false, &list,
                       [](TLdapEntryList*, bool&) {});
    } catch (const ErrLDAP& e) {
      directoryFailed(e, QStringLiteral("поиск в ") + Dn);
      // The unit and the cause (for a referral, where it led), not the code alone.
      throw Exception(QStringLiteral("Поиск в %1 не выполнен, обработка прервана: %2")
                          .arg(Dn, messageOf(e)));
    }
    if (!fSession->IncompleteSearch().isEmpty()) {
      // The entries that came are handled; the rest waits for a later run.
      walkFailed(QStringLiteral("Ошибка: список ") + Dn + QStringLiteral(" неполон: ") +
                 fSession->IncompleteSearch());
    } else if (Path.isEmpty()) {
      missingTickedUnits(list);
    }
    QString groupId;
    // The reads of the level travel ahead of the walk, in its order; what is
    // still in flight when it ends here, whichever way, is abandoned.
    std::vector<TChildKind> kinds;
    kinds.reserve(size_t(list.Count()));
    QStringList reads;
    for (TLdapEntry* entry : list) {
      kinds.push_back(childKind(entry->dn(), Path));
      if (kinds.back() != TChildKind::Skipped) reads << entry->dn();
    }
    const TReadAheadScope readAhead(fSession, reads);
    // The list ends with the level: nothing of it is kept past.
    const auto forgetNext = qScopeGuard([this] { fNextUser = fReadEarly = nullptr; });
    size_t at = 0;
    for (TLdapEntry* entry : list) {
      const TChildKind kind = kinds[at++];
      fNextUser = at < kinds.size() && kinds[at] == TChildKind::User ? list.Items(int(at)) : nullptr;
      // A stop that came with the events is not reported as a lost peer.
      Tick();
      if (stopped()) break;
      CheckPeers();
      try {
        if (kind == TChildKind::User) {
          ++fEmp;
          if (std::exchange(fReadEarly, nullptr) != entry) entry->Read();
          QStringList groupPath{fRootEmpGr->name};
          groupPath += Path;
          ImportEmployee(entry, groupPath);
          // The level's entries live until it is done: what was read of a
          // user is not needed after its import.
          entry->Attributes()->Clear();
        } else if (kind == TChildKind::Unit) {
          ++fEmpGr;
          entry->Read();
          subject(QStringLiteral("подразделение ") + entry->dn());
          const auto forget = qScopeGuard([this] { subject({}); });
          QString name;
          if (!GetEntryAttr(entry, GetTagAttrName(TColEnum::groopname), name))
            GetEntryAttr(entry, QStringLiteral("ou"), name);
          entry->Attributes()->Clear();
          QStringList unitPath = Path;
          unitPath << name;
          units.append({entry->dn(), unitPath});
          if (!fOnlyRoot) {
            QStringList levels{fRootEmpGr->name};
            levels += unitPath;
            if (!groupOf(levels, groupId))
              Log(QStringLiteral("Ошибка поиска родительской группы ") + name +
                  QStringLiteral(" в ") + Dn);
          }
        }
      } catch (const ErrLDAP& e) {
        directoryFailed(e, QStringLiteral("чтение ") + entry->dn());
        EntryFailed(e, entry->dn(), Dn);
      } catch (const RunBroken&) {
        throw;
      } catch (const std::exception& e) {
        EntryFailed(e, entry->dn(), Dn);
      }
    }
  }
  for (const auto& u : units) {
    if (stopped()) break;
    ImportOrganizationalUnit(u.first, u.second);
  }
}

// --- one user ----------------------------------------------------------------------

void TSyncRun::ImportEmployee(TLdapEntry* Entry, const QStringList& GroupPath) {
  const QString dn = Entry->dn();
  temployee emp(QString{});
  emp.ResetChanged();
  QString adid;
  // What was read ahead for this user and not asked for is not kept for the
  // next; the next user's lookups are, unless the service was written to
  // since they went (it may have changed what they read).
  const quint64 writes = fApi ? fApi->WritesSent() : 0;
  const auto dropReadsAhead = qScopeGuard([this, writes] {
    fDrv->DropReadsAhead(fApi && fApi->WritesSent() != writes);
  });
  subject(QStringLiteral("запись ") + dn);
  const auto forget = qScopeGuard([this] { subject({}); });
  if (!matchByGuid(Entry, dn, emp, adid)) return;

  try {
    bool writeBack = false;
    bool foreign = false;
    const QString vxidAttr = fEnVxId ? GetTagAttrName(TColEnum::vxid) : QString();
    if (fEnVxId && !matchByStoredId(Entry, vxidAttr, emp, writeBack, foreign)) return;
    qint64 tab = 0;
    if (!matchByTableNumber(Entry, dn, adid, emp, writeBack, tab)) return;
    if (foreign) ++fForeignIds;
    if (foreign || !fWriteBack) writeBack = false;
    if (fOpt.TabCheck && tab <= 0) {
      Log(QStringLiteral("Ошибка табельного для ") + dn);
      return;
    }
    const temployee before = emp;
    emp.setadid(adid);
    if (tab > 0) emp.settablenumber(tab);
    if (!applyNames(Entry, emp)) return;
    subject(employeeText(emp, dn));
    QString newGroup;
    if (!assignGroup(GroupPath, emp, newGroup)) return;
    applyDetails(Entry, emp);

    const bool existed = emp.existingemp();
    // A read sent ahead that assignKey did not take goes at the user's end.
    const auto dropKeysAhead = qScopeGuard([this] { fApi->DropKeysAhead(); });
    sendKeysAhead(Entry, emp, existed, newGroup);
    if (!saveOrAdd(Entry, before, emp, writeBack, vxidAttr, newGroup)) return;
    sendContactReadsAhead(Entry, emp, existed);
    saveContacts(Entry, emp, existed);
    noteLockState(Entry, emp, existed);
    assignKey(Entry, emp, existed);
  } catch (const RunBroken&) {
    throw;
  } catch (const std::exception& e) {
    ++fFailures;
    Log(QStringLiteral("Ошибка создания сотрдуника: %1: %2").arg(dn, messageOf(e)));
  }
}

bool TSyncRun::matchByGuid(TLdapEntry* Entry, const QString& Dn, temployee& Emp, QString& AdId) {
  // An account the walk met but cannot tell apart: its employee would be
  // taken for gone, or two accounts would update one employee.
  TLdapAttribute* g = Entry->Attributes()->AttributeOf(QStringLiteral("objectGUID"));
  const QByteArray bytes = g && g->ValueCount() > 0 ? g->Values(0)->Data() : QByteArray();
  AdId = GuidBytesToText(bytes);
  if (AdId.isEmpty()) {
    walkFailed(
        QStringLiteral("Ошибка получения objectGUID для %1: %2")
            .arg(Dn, !g || g->ValueCount() == 0
                         ? QStringLiteral("атрибут не прочитан")
                         : QStringLiteral("значение длиной %1 байт, а не 16").arg(bytes.size())));
    return false;
  }
  const QString key = AdId.toLower();
  if (const auto met = fSeenAdIds.constFind(key); met != fSeenAdIds.cend()) {
    walkFailed(QStringLiteral("Ошибка: objectGUID у двух записей, %1 и %2: вторая пропущена")
                   .arg(*met, Dn));
    return false;
  }
  fSeenAdIds.insert(key, Dn);
  sendLookupsAhead(Entry, AdId);
  temployee found;
  switch (fDrv->GetEmployee(AdId, EscAdId, found)) {
    case TBdFind::Found:
      adoptEmployee(Emp, found);
      break;
    case TBdFind::NotFound:
      break;
    case TBdFind::Error:
      // The driver named the lookup, the entry and the cause; adding now
      // could make a second employee.
      return false;
  }
  return true;
}

bool TSyncRun::matchByStoredId(TLdapEntry* Entry, const QString& VxIdAttr, temployee& Emp,
                               bool& WriteBack, bool& Foreign) {
  QString stored;
  GetEntryAttr(Entry, VxIdAttr, stored);
  stored = stored.trimmed();
  temployee found;
  TBdFind r = TBdFind::NotFound;
  const bool isId = stored.size() == 36 && TBdDriver::IsValidUUID(stored);
  Foreign = !stored.isEmpty() && !isId;
  if (isId) r = fDrv->GetEmployee(stored, EscId, found);
  if (r == TBdFind::Error) return false;
  if (r == TBdFind::Found)
    adoptEmployee(Emp, found);
  else
    WriteBack = true;
  return true;
}

bool TSyncRun::matchByTableNumber(TLdapEntry* Entry, const QString& Dn, const QString& AdId,
                                  temployee& Emp, bool& WriteBack, qint64& Tab) {
  const QString tabText = MappedValue(Entry, TColEnum::tablenumber);
  Tab = TableNumberOf(tabText);
  if (tabText.isEmpty() || Tab <= 0) {
    Tab = 0;
    return true;
  }
  if (Emp.tablenumber() > 0 && Emp.tablenumber() != Tab) {
    Log(QStringLiteral("Новый табельный отличается от существующего и будет проигнорирован ") + Dn);
    Tab = 0;
    return true;
  }
  temployee found;
  const TBdFind r = fDrv->GetEmployee(QString::number(Tab), EscTab, found);
  if (r == TBdFind::Error) return false;
  if (r != TBdFind::Found) return true;
  if (Emp.existingemp() && !SameId(Emp.Id(), found.Id())) {
    Log(QStringLiteral("Новый табельный уже присвоен другому сотруднику и будет проигнорирован ") +
        Dn);
    Tab = 0;
  } else if (!Emp.existingemp() && !found.adid().isEmpty() && !SameId(found.adid(), AdId)) {
    // That employee belongs to another directory account.
    Log(QStringLiteral("Табельный номер принадлежит сотруднику другой учетной записи, "
                       "пользователь пропущен ") +
        Dn);
    return false;
  } else {
    if (fEnVxId && !SameId(found.Id(), Emp.Id())) WriteBack = true;
    adoptEmployee(Emp, found);
  }
  return true;
}

bool TSyncRun::applyNames(TLdapEntry* Entry, temployee& Emp) {
  // A field that is not mapped keeps what the employee has.
  const QString first = MappedValue(Entry, TColEnum::firstname);
  const QString middle = MappedValue(Entry, TColEnum::secondname);
  const QString last = MappedValue(Entry, TColEnum::lastname);
  if (!GetTagAttrName(TColEnum::firstname).isEmpty()) Emp.setfirstname(first);
  if (!GetTagAttrName(TColEnum::secondname).isEmpty()) Emp.setsecondname(middle);
  if (!GetTagAttrName(TColEnum::lastname).isEmpty()) Emp.setlastname(last);
  return !(first.isEmpty() && middle.isEmpty() && last.isEmpty());
}

bool TSyncRun::assignGroup(const QStringList& GroupPath, temployee& Emp, QString& NewGroup) {
  QString groupId;
  if (fOnlyRoot)
    groupId = fRootEmpGr->Id;
  else if (!groupOf(GroupPath, groupId))
    groupId.clear();
  if (Emp.existingemp() && !Emp.employeegroupid().isEmpty() &&
      !SameId(Emp.employeegroupid(), groupId)) {
    // An unknown group moves nobody: the employee stays where it is.
    if (!groupId.isEmpty()) NewGroup = groupId;
  } else {
    Emp.setemployeegroupid(groupId);
  }
  if (Emp.employeegroupid().isEmpty()) {
    Log(QStringLiteral("Ошибка поиска группы для сотрдуника ") + joinNames(Emp));
    return false;
  }
  return true;
}

void TSyncRun::applyDetails(TLdapEntry* Entry, temployee& Emp) {
  const QString position = MappedValue(Entry, TColEnum::positionname);
  if (!position.isEmpty()) {
    QString posId;
    const bool known = fDrv->FindPositionInDict(position, posId);
    if (fDrv->GetEmployeePositionIdFromName(position, posId) && !posId.isEmpty()) {
      if (!known) note({TChangeKind::PositionCreated, position, {}, {}, {}, {}, {}});
      Emp.setemployeepositionid(posId);
    }
  }
  QDate issued;
  if (TBdDriver::TryStrToDate(MappedValue(Entry, TColEnum::dateofissue), issued))
    Emp.setdateofissue(issued);
  if (!GetTagAttrName(TColEnum::residentialaddress).isEmpty())
    Emp.setresidentialaddress(MappedValue(Entry, TColEnum::residentialaddress));
  if (!GetTagAttrName(TColEnum::comment).isEmpty())
    Emp.setcomment(MappedValue(Entry, TColEnum::comment));
}

bool TSyncRun::saveOrAdd(TLdapEntry* Entry, const temployee& Before, temployee& Emp,
                         bool WriteBack, const QString& VxIdAttr, const QString& NewGroup) {
  const QString dn = Entry->dn();
  const bool existed = Emp.existingemp();
  const auto writeBack = [&] {
    if (!WriteBack || !writeBackAllowed(Entry) || !SetEntryAttr(Entry, VxIdAttr, Emp.Id())) return;
    TSyncChange c = employeeChange(TChangeKind::IdWrittenBack, Emp, dn, existed);
    c.Field = VxIdAttr;
    c.New = c.Id;
    note(c);
  };
  if (!existed) {
    if (!fDrv->AddEmployee(Emp)) return false;
    fCounters->Inc(ctEmp);
    TSyncChange c = employeeChange(TChangeKind::EmployeeCreated, Emp, dn, false);
    c.New = groupText(Emp.employeegroupid());
    note(c);
    writeBack();
    return true;
  }
  // What a save will change, known before it resets the employee's flag.
  const temployee saved = Emp;
  if (fDrv->SaveEmployee(Emp)) {
    fCounters->Inc(ctEmpSync);
    noteFieldChanges(Before, saved, dn);
  }
  // The directory lacks the id: it gets it now also when nothing else
  // changed, or a run that broke off between the employee's insert and
  // this write would leave it without for good.
  writeBack();
  if (!NewGroup.isEmpty() && fApi->MoveEmployeeToGroup(NewGroup, Emp.Id())) {
    done(QStringLiteral("Сотрудник: ") + joinNames(Emp) +
         QStringLiteral(" перемещен в новую группу"));
    fCounters->Inc(ctEmpMove);
    TSyncChange c = employeeChange(TChangeKind::Moved, Emp, dn, true);
    c.Old = groupText(Emp.employeegroupid());
    c.New = groupText(NewGroup);
    note(c);
  }
  return true;
}

void TSyncRun::saveContacts(TLdapEntry* Entry, const temployee& Emp, bool Existed) {
  const QString photoAttr = GetTagAttrName(TColEnum::photo1);
  if (!photoAttr.isEmpty()) {
    TLdapAttribute* a = Entry->Attributes()->AttributeOf(photoAttr);
    if (a && a->ValueCount() > 0 && a->Values(0)->DataSize() > 0 &&
        fDrv->AddEmployeePhoto(Emp.Id(), 1, a->Values(0)->Data(), Existed, fOpt.NoUpdPhoto)) {
      fCounters->Inc(ctPhoto);
      TSyncChange c = employeeChange(TChangeKind::Photo, Emp, Entry->dn(), Existed);
      c.New = QStringLiteral("%1 байт").arg(a->Values(0)->DataSize());
      note(c);
    }
  }
  const QString email = MappedValue(Entry, TColEnum::email);
  if (!email.isEmpty() && fDrv->SaveEmployeeEmail(Emp.Id(), email, QStringLiteral("AD"), Existed)) {
    fCounters->Inc(ctEmail);
    TSyncChange c = employeeChange(TChangeKind::Email, Emp, Entry->dn(), Existed);
    c.New = email;
    note(c);
  }
  TPhoneNumber phone;
  const QString phoneText = MappedValue(Entry, TColEnum::phone);
  if (!phoneText.isEmpty() && TryParsePhoneNumber(phoneText, phone)) {
    phone.description = QStringLiteral("AD");
    if (fDrv->SaveEmployeePhone(Emp.Id(), phone, Existed)) {
      fCounters->Inc(ctPhone);
      TSyncChange c = employeeChange(TChangeKind::Phone, Emp, Entry->dn(), Existed);
      c.New = phoneText;
      note(c);
    }
  }
}

void TSyncRun::sendLookupsAhead(TLdapEntry* Entry, const QString& AdId) {
  const TBdLookupKeys keys = lookupKeys(Entry, AdId);
  fDrv->SendLookupsAhead(keys.AdId, keys.StoredId, keys.Tab);
}

TBdLookupKeys TSyncRun::lookupKeys(TLdapEntry* Entry, const QString& AdId) {
  TBdLookupKeys keys{AdId, {}, 0};
  if (fEnVxId) {
    GetEntryAttr(Entry, GetTagAttrName(TColEnum::vxid), keys.StoredId);
    keys.StoredId = keys.StoredId.trimmed();
    if (keys.StoredId.size() != 36 || !TBdDriver::IsValidUUID(keys.StoredId))
      keys.StoredId.clear();
  }
  // By table number also for a found employee: it holds that number as a rule.
  const QString tabText = MappedValue(Entry, TColEnum::tablenumber);
  keys.Tab = tabText.isEmpty() ? 0 : TableNumberOf(tabText);
  return keys;
}

bool TSyncRun::readNextUser() {
  if (!fNextUser) return false;
  if (fReadEarly == fNextUser) return true;
  try {
    fNextUser->Read();
  } catch (const std::exception&) {
    // Its own turn reads it again and handles what that meets.
    return false;
  }
  fReadEarly = fNextUser;
  return true;
}

void TSyncRun::sendContactReadsAhead(TLdapEntry* Entry, const temployee& Emp, bool Existed) {
  // A new employee's contacts are only written.
  if (!Existed) return;
  const QString photoAttr = GetTagAttrName(TColEnum::photo1);
  TLdapAttribute* a = photoAttr.isEmpty() ? nullptr : Entry->Attributes()->AttributeOf(photoAttr);
  const bool photo = a && a->ValueCount() > 0 && a->Values(0)->DataSize() > 0;
  const QString email = MappedValue(Entry, TColEnum::email);
  const QString phoneText = MappedValue(Entry, TColEnum::phone);
  TPhoneNumber phone;
  const bool hasPhone =
      !phoneText.isEmpty() && TryParsePhoneNumber(phoneText, phone) && phone.IsValid();
  std::optional<TBdLookupKeys> next;
  if (readNextUser()) {
    const QString adId = adIdOf(fReadEarly);
    if (!adId.isEmpty()) next = lookupKeys(fReadEarly, adId);
  }
  fDrv->SendContactReadsAhead(Emp.Id(), photo, TBdDriver::IsValidEmail(email), hasPhone,
                              next ? &*next : nullptr);
}

void TSyncRun::noteLockState(TLdapEntry* Entry, const temployee& Emp, bool Existed) {
  if (!fOpt.UserBlockFlag) return;
  QString uac;
  GetEntryAttr(Entry, QStringLiteral("userAccountControl"), uac);
  bool ok = false;
  const qint64 flags = uac.trimmed().toLongLong(&ok);
  // An account past its expiry cannot log on, as a disabled one cannot.
  QString expires;
  GetEntryAttr(Entry, QStringLiteral("accountExpires"), expires);
  const bool disabled =
      (ok && (flags & 0x2)) || AccountExpired(expires, QDateTime::currentDateTimeUtc());
  const bool locked = Existed && Emp.islocked();
  if (!locked && disabled && !fGuidListLock->contains(Emp.Id())) {
    fGuidListLock->insert(Emp.Id(), 0);
    fLockOrder << Emp.Id();
    fLockRows << employeeChange(TChangeKind::Locked, Emp, Entry->dn(), Existed);
  } else if (locked && !disabled && !fGuidListUnLock->contains(Emp.Id())) {
    fGuidListUnLock->insert(Emp.Id(), 0);
    fUnLockOrder << Emp.Id();
    fUnLockRows << employeeChange(TChangeKind::Unlocked, Emp, Entry->dn(), Existed);
  }
}

qint64 TSyncRun::mappedKey(TLdapEntry* Entry) {
  const QString keyText = MappedValue(Entry, TColEnum::key1);
  if (keyText.isEmpty()) return 0;
  bool ok = false;
  const qint64 key = TBdDriver::KeyConvert(keyText, fOpt.KeyFrmt).toLongLong(&ok);
  return ok && key > 0 ? key : 0;
}

void TSyncRun::sendKeysAhead(TLdapEntry* Entry, const temployee& Emp, bool Existed,
                             const QString& NewGroup) {
  // Only the read assignKey makes, and only where nothing else goes to the
  // service before it: a move stays ahead of the read, as it always was.
  if (!Existed || !NewGroup.isEmpty() || mappedKey(Entry) == 0) return;
  fApi->SendKeysAhead(Emp.Id());
}

void TSyncRun::assignKey(TLdapEntry* Entry, const temployee& Emp, bool Existed) {
  const qint64 key = mappedKey(Entry);
  if (key == 0) return;
  const TDate start = keyDate(MappedValue(Entry, TColEnum::key1start));
  const TDate end = keyDate(MappedValue(Entry, TColEnum::key1end));
  if (fApi->AssignAcsKeyForEmployee(Emp.Id(), key, 1, start, end, Existed, true)) {
    fCounters->Inc(ctKey);
    TSyncChange c = employeeChange(TChangeKind::KeyAssigned, Emp, Entry->dn(), Existed);
    c.New = QString::number(key);
    note(c);
  }
}
