/*
 * Sets up peers, database, service double, directory and program setup, runs the program against
 * them and turns the resulting state into comparable text. A strike is armed before the run; while
 * finish() waits for the process it polls on the test's thread whether the strike is due and runs
 * it once. Service strikes block the double's own thread on a semaphore, so the two threads meet
 * through an atomic flag. The dump reads database, double and directory and drops whatever is
 * random. The reference is such a dump after an undisturbed run, kept in a file that processes
 * share under a lock.
 */
#include "faults/FaultWorld.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include "directory/LDAPClasses.h"
#include "support/AdLdif.h"
#include "sync/SyncRun.h"

namespace vxfaults {

namespace {

// Changes whenever the directory or the setup of a world changes: the cached
// reference of an older world is not used.
constexpr int kWorldVersion = 1;

// Ten hex digits of a random UUID. They keep the servers, folders and base DNs of worlds running
// side by side apart.
QString randomTag() {
  return QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
}

// The same GUID for the same user in every world.
QUuid userGuid(int i) {
  // A version 5 UUID is a hash of namespace and name, so the same index gives the same GUID. The
  // GUIDs appear in the dump as directory ids, so a new namespace or name pattern makes cached
  // references stale and needs a new kWorldVersion.
  static const QUuid ns("{6d1c7a52-3f0e-4c8e-9b7a-0e5a1f2d3c4b}");
  return QUuid::createUuidV5(ns, QStringLiteral("user-%1").arg(i));
}

struct User {
  int index;
  QString unit;  // "" below the base, else the unit's RDNs below the base
  QString cn, sn, givenName;
};

// Twelve users the walk reaches (one below the base, four in Sales, three in
// Sales/East, four in Works) and one in a unit that is not ticked.
QList<User> users() {
  // The user below the base must stay first: buildDirectory() writes that entry before any unit
  // exists. The index also decides a user's title, middle name and lock state.
  static const QList<User> list{
      {1, "", "Root User", "Root", "Ursula"},
      {2, "ou=Sales", "Ivan Petrov", "Petrov", "Ivan"},
      {3, "ou=Sales", "Anna Smirnova", "Smirnova", "Anna"},
      {4, "ou=Sales", "Boris Orlov", "Orlov", "Boris"},
      {5, "ou=Sales", "Olga Lebedeva", "Lebedeva", "Olga"},
      {6, "ou=East,ou=Sales", "Pavel Sokolov", "Sokolov", "Pavel"},
      {7, "ou=East,ou=Sales", "Irina Kozlova", "Kozlova", "Irina"},
      {8, "ou=East,ou=Sales", "Denis Novikov", "Novikov", "Denis"},
      {9, "ou=Works", "Elena Morozova", "Morozova", "Elena"},
      {10, "ou=Works", "Sergey Volkov", "Volkov", "Sergey"},
      {11, "ou=Works", "Maria Pavlova", "Pavlova", "Maria"},
      {12, "ou=Works", "Nikolai Fedorov", "Fedorov", "Nikolai"},
      {13, "ou=Hidden", "Hidden User", "Hidden", "Hanna"},
  };
  return list;
}

QString under(const QString& rdns, const QString& base) {
  return rdns.isEmpty() ? base : rdns + "," + base;
}

QString userLdif(const User& u, const QString& base) {
  // The lengths are given because the tail begins with a zero byte, at which a plain string would
  // end. The index in the middle makes each photo, and so its checksum in the dump, different.
  const QByteArray photo = QByteArray("\xff\xd8\xff\xe0", 4) + "photo-" +
                           QByteArray::number(u.index) + QByteArray("\x00\xff\xd9", 3);
  // Values follow from the index so that a mix-up between users shows. User 3 gets number 1003,
  // "Manager" (3 % 3 is 0), a middle name and 512. User 4 gets 1004, "Engineer", no middle name
  // and 514, as do users 8 and 12 for the last value.
  QList<QPair<QString, QByteArray>> a{
      {"sn", u.sn.toUtf8()},
      {"givenName", u.givenName.toUtf8()},
      {"employeeNumber", QByteArray::number(1000 + u.index)},
      {"title", u.index % 3 ? "Engineer" : "Manager"},
      {"mail", u.givenName.toLower().toUtf8() + "@example.com"},
      {"telephoneNumber", "8 (912) 345-67-" + QByteArray::number(10 + u.index)},
      {"thumbnailPhoto", photo},
      {"extensionAttribute2", QByteArray::number(500000 + u.index)},
      {"street", "Main street " + QByteArray::number(u.index)},
      // Every fourth account is disabled: the run locks its employee.
      {"userAccountControl", u.index % 4 ? "512" : "514"},
  };
  // Even users lack the attribute altogether, so the run meets both a present and a missing middle
  // name.
  if (u.index % 2) a.append(qMakePair(QStringLiteral("middleName"), QByteArray("Sergeevich")));
  return vxtest::adUserLdif("cn=" + u.cn + "," + under(u.unit, base), userGuid(u.index), a);
}

}  // namespace

World::World(PeerChoice peers) : peers_(peers) {}

World::~World() {
  // A strike that was never taken must not hold the double's thread.
  serviceGo_.release(1);
  // The same goes for a frozen service: its thread must be let go before the double is destroyed.
  thawService();
  service_.reset();
  proxy_.reset();
  // The names are set only for peers of the world's own, so the shared servers are left running.
  // They are set before the start is tried, so a peer that came up halfway is stopped too.
  if (!slapdName_.isEmpty()) TestServers::stopSlapd(slapdName_);
  if (!pgDir_.isEmpty()) {
    TestServers::stopPostgres(pgDir_);
    QDir(pgDir_).removeRecursively();
  }
}

// Stops at the first step that fails and leaves the reason in error_. Nothing is undone here; the
// destructor clears away what had been made by then.
bool World::build() {
  if (!program_.isValid()) {
    error_ = "the program's folders";
    return false;
  }
  // Both begin as the shared servers and are replaced below when the world wants its own. A valid
  // shared setup is required in either case.
  ldap_ = TestServers::instance();
  pg_ = TestServers::instance();
  if (!ldap_.isValid()) {
    error_ = "servers.env missing";
    return false;
  }
  if (peers_.ownSlapd) {
    slapdName_ = "faults-" + randomTag();
    ldap_ = TestServers::startSlapd(slapdName_);
    if (!ldap_.isValid()) {
      error_ = "slapd of its own did not start";
      return false;
    }
  }
  if (peers_.ownPostgres) {
    pgDir_ = TestServers::stateDir() + "/faults-pg-" + randomTag();
    QDir().mkpath(pgDir_);
    pg_ = TestServers::startPostgres(pgDir_);
    if (!pg_.isValid()) {
      error_ = "PostgreSQL of its own did not start";
      return false;
    }
  }
  // The order counts: the login belongs to the new database, and the configuration written for the
  // program comes after both. The first failure skips the rest.
  if (!db_.create("vxfaults", QStringLiteral("4.0.0"), pg_) || !db_.useOwnLogin() ||
      !db_.writeServerConfig(program_.path("common"))) {
    error_ = "database: " + db_.error();
    return false;
  }

  vxtest::ServiceDouble::Options o;
  o.rememberKeys = true;
  o.password = "svc-" + randomTag();
  service_ = std::make_unique<vxtest::ServiceDouble>(o);
  if (!service_->start()) {
    error_ = "the service double did not start";
    return false;
  }
  program_.useService(*service_);
  // A memory fault of the program is a crash, never taken for its exit code
  // (the sanitizer's own is 1, that of a failed start).
  program_.setEnv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");

  // A subtree with a random name lets many worlds share one slapd. The dump replaces it with
  // "<base>", otherwise no two worlds would compare equal.
  base_ = "ou=f-" + randomTag() + "," + ldap_.baseDn();
  if (!buildDirectory()) return false;

  setup_ = vxtest::standardSetup();
  setup_.port = ldap_.ldapPort();
  setup_.base = base_;
  setup_.user = ldap_.adminDn();
  setup_.password = ldap_.adminPassword();
  // Must be the password the double was started with, or the program's calls would not match it.
  setup_.servicePassword = o.password;
  // ou=East is reached through ou=Sales, and ou=Hidden is left out on purpose: its user must end
  // the run without an employee.
  setup_.enRootGroups = QStringList{"ou=Sales", "ou=Works"};
  if (!program_.writeSetup(setup_, &error_)) return false;
  return true;
}

// An entry can be added only below an existing parent, so the LDIF goes from the top down: base,
// first user, units with Sales before East, then the other users.
bool World::buildDirectory() {
  QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base_) +
                 "\n\n" + userLdif(users().first(), base_);
  // Units take the GUID numbers 101 to 104, clear of the users' 1 to 13.
  int unit = 0;
  for (const char* u : {"ou=Sales", "ou=East,ou=Sales", "ou=Works", "ou=Hidden"})
    ldif += vxtest::adUnitLdif(under(u, base_), RdnValue(u), userGuid(100 + ++unit));
  // The first user was already written together with the base.
  for (const User& u : users().mid(1)) ldif += userLdif(u, base_);
  QString out;
  if (!vxtest::ldapModify(ldap_, ldif, &out)) {
    error_ = "directory: " + out;
    return false;
  }
  return true;
}

bool World::writeAccount() {
  return program_.writeAccount(setup_, &error_);
}

QStringList World::passwords() const {
  return {ldap_.adminPassword(), setup_.servicePassword, db_.loginPassword()};
}

// ---- strikes -----------------------------------------------------------------------

void World::strikeAtServiceCall(const QString& operation, int nth,
                                std::function<void()> strike) {
  // The observer holds back the reply on the double's thread while pollStrike() sees the flag,
  // runs the strike and releases serviceGo_. Arm it after build(), which creates the service, and
  // before the run.
  strike_ = std::move(strike);
  due_ = [this] { return serviceWaits_.load(); };
  // Shared, so that copies of the observer go on counting together.
  auto seen = std::make_shared<int>(0);
  service_->setObserver([this, operation, nth, seen](const vxtest::ServiceRequest& r) {
    // Only requests of this operation are counted. With nth 2 the first passes, the second waits
    // and the third passes again, since the count has moved on.
    if (r.operation != operation || ++*seen != nth) return;
    serviceWaits_ = true;
    // The program waits for its reply meanwhile; never longer than a minute.
    serviceGo_.tryAcquire(1, 60000);
  });
}

// Works like strikeAtServiceCall() but waits on a semaphore of its own. pollStrike() releases only
// serviceGo_, so the service stays silent after the strike has run.
void World::freezeServiceAt(const QString& operation, int nth, std::function<void()> strike) {
  strike_ = std::move(strike);
  due_ = [this] { return serviceWaits_.load(); };
  auto seen = std::make_shared<int>(0);
  service_->setObserver([this, operation, nth, seen](const vxtest::ServiceRequest& r) {
    if (r.operation != operation || ++*seen != nth) return;
    serviceWaits_ = true;
    // Long enough for any row; thawService() ends it.
    serviceThaw_.tryAcquire(1, 900000);
  });
}

void World::thawService() {
  // Holds at most one permit, so repeated calls do not add up. A call before the service has
  // frozen leaves that permit behind, and the freeze then ends at once.
  if (serviceThaw_.available() == 0) serviceThaw_.release(1);
}

vxtest::SilentListener& World::silentListener(vxtest::SilentListener::Mode mode) {
  // The mode counts at the first call only; later calls return the same listener.
  if (!listener_) listener_ = std::make_unique<vxtest::SilentListener>(mode);
  return *listener_;
}

vxtest::TrickleProxy& World::trickleProxy(int port) {
  if (!proxy_) proxy_ = std::make_unique<vxtest::TrickleProxy>(QStringLiteral("127.0.0.1"), port);
  return *proxy_;
}

bool World::strikeInsideInsert(const QString& table, int nth, int seconds,
                               std::function<void()> strike) {
  // The names derive from the table, so a second call for the same table in one world fails on
  // objects that already exist.
  const QString fn = "vxfaults_pause_" + table;
  // A sequence does the counting because nextval starts at 1 and is not undone by a rollback, so
  // inserts of failed transactions count as well. The trigger fires after the row is written but
  // before it is committed. SECURITY DEFINER runs it with its owner's rights, so the program's
  // login needs none on the sequence.
  if (!db_.sql("CREATE SEQUENCE " + fn + "_n") ||
      !db_.sql("CREATE FUNCTION " + fn + "() RETURNS trigger AS $$ BEGIN IF nextval('" + fn +
               "_n') = " + QString::number(nth) + " THEN PERFORM pg_sleep(" +
               QString::number(seconds) +
               "); END IF; RETURN NEW; END $$ LANGUAGE plpgsql SECURITY DEFINER") ||
      !db_.sql("CREATE TRIGGER " + fn + " AFTER INSERT ON " + table +
               " FOR EACH ROW EXECUTE PROCEDURE " + fn + "()")) {
    error_ = db_.error();
    return false;
  }
  strike_ = std::move(strike);
  // A sleeping session of this database is the sign that the insert is being held. Nothing ends
  // the sleep early, so it must be long enough for the polling to notice it and for the strike to
  // run.
  due_ = [this] {
    return db_.count("pg_stat_activity", "datname = '" + db_.name() +
                                             "' AND wait_event = 'PgSleep'") > 0;
  };
  return true;
}

void World::pollStrike() {
  // A world strikes once: struck_ is not cleared, so a later run in the same world goes through
  // undisturbed.
  if (struck_ || !due_ || !due_()) return;
  struck_ = true;
  // Started before the strike, so the time reported afterwards includes the strike's own duration.
  struckAt_.start();
  if (strike_) strike_();
  // Only now may the held request be answered; releasing it earlier would let the program move on
  // before the fault is in place.
  if (serviceWaits_) serviceGo_.release(1);
}

// ---- runs ----------------------------------------------------------------------------

void World::start(QProcess& p) {
  program_.start(p);
  // Kept now because processId() gives 0 once the process has ended; a strike can use it to reach
  // the running program.
  pid_ = p.processId();
}

Outcome World::finish(QProcess& p, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (p.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
    pollStrike();
    // Waits and serves as the polling interval: it returns early when the process ends, otherwise
    // the next look at the strike comes after 20 ms.
    p.waitForFinished(20);
  }
  Outcome o;
  o.ms = clock.elapsed();
  // By now the process has ended or used up its time, so one more millisecond is enough.
  o.code = program_.finish(p, 1);
  o.struck = struck_;
  if (struck_) o.afterStrikeMs = struckAt_.elapsed();
  return o;
}

Outcome World::run(int timeoutMs) {
  QProcess p;
  start(p);
  return finish(p, timeoutMs);
}

// ---- state -----------------------------------------------------------------------------

void World::applyServiceEffects() {
  // The double only records locks and group moves. Call this after the run and before dump(),
  // whose employee lines read both columns from the database.
  const vxtest::ServiceDouble::Effects e = service_->effects();
  for (auto it = e.locked.cbegin(); it != e.locked.cend(); ++it)
    db_.sql(QStringLiteral("UPDATE employee SET islocked = %1 WHERE _id = '%2'")
                .arg(it.value() ? "true" : "false", it.key()));
  for (auto it = e.group.cbegin(); it != e.group.cend(); ++it)
    db_.sql(QStringLiteral("UPDATE employee SET employeegroupid = '%1' WHERE _id = '%2'")
                .arg(it.value(), it.key()));
}

QStringList World::dump() {
  QStringList out;
  const QString base = base_;
  // Group names and DNs can contain the world's random base.
  auto plain = [&base](QString s) { return s.replace(base, "<base>"); };

  // Groups by their path of names.
  QHash<QString, QPair<QString, QString>> groups;  // id -> parent, name
  // Read completely before any path is built, since a parent's row may come after its child's. A
  // top group has '' as its parent, which ends the climb.
  for (const QString& r : db_.rows("SELECT _id, coalesce(parentid::text, ''), name FROM "
                                   "employeegroup")) {
    const QStringList c = r.split('|');
    groups.insert(c.value(0), {c.value(1), c.value(2)});
  }
  auto path = [&groups, &plain](QString id) {
    QStringList names;
    // Climbs from the group to the top and puts each parent in front, so "East" below "Sales"
    // gives "Sales&East". The limit of 32 ends the climb if parents form a ring.
    for (int depth = 0; !id.isEmpty() && groups.contains(id) && depth < 32; ++depth) {
      names.prepend(plain(groups.value(id).second));
      id = groups.value(id).first;
    }
    return names.join('&');
  };
  for (const QString& r :
       db_.rows("SELECT _id, comment, isremoved, isaccesslevelsinherited, "
                "isworkschedulesinherited, isworkzonesinherited, isguestgroup, intid, groupcode, "
                "parentintid, isfloortransfersinherited, isorganizationsinherited, "
                "istagsinherited FROM employeegroup")) {
    QStringList c = r.split('|');
    c[0] = path(c[0]);
    out << "G " + c.join('|');
  }
  QHash<QString, QString> positions;
  for (const QString& r :
       db_.rows("SELECT _id, name, coalesce(comment, ''), isremoved, coalesce(positioncode, "
                "'') FROM employeeposition")) {
    const QStringList c = r.split('|');
    positions.insert(c.value(0), c.value(1));
    out << "P " + c.mid(1).join('|');
  }

  // Employees and what hangs on them, by their directory id.
  QHash<QString, QString> adidOf;  // employee id -> adid
  // Fills adidOf along the way; the photo, e-mail and telephone lines below need it to name their
  // owner.
  for (const QString& r : db_.rows(
           "SELECT _id, coalesce(adid::text, '<none>'), firstname, secondname, lastname, "
           "tablenumber, dateofissue, authority, registrationaddress, residentialaddress, "
           "comment, coalesce(employeepositionid::text, ''), employeegroupid, isremoved, "
           "islocked, isaccesslevelsinherited FROM employee")) {
    QStringList c = r.split('|');
    adidOf.insert(c.value(0), c.value(1));
    // Indexes follow the column order of the query: 11 is the position and 12 the group. An
    // unknown position keeps its raw id and so shows up as a difference.
    c[11] = positions.value(c[11], c[11]);
    c[12] = path(c[12]);
    out << "E " + c.mid(1).join('|');
  }
  // A row whose employee is gone stays in the dump with a marker instead of vanishing.
  auto owner = [&adidOf](const QString& id) { return adidOf.value(id, "<no employee " + id + ">"); };
  // The checksum stands for the photo's bytes and keeps the line short.
  for (const QString& r : db_.rows("SELECT employeeid, photonumber, md5(photo), "
                                   "employeeimagetype FROM employeephoto")) {
    QStringList c = r.split('|');
    c[0] = owner(c[0]);
    out << "F " + c.join('|');
  }
  for (const QString& r :
       db_.rows("SELECT employeeid, email, description, emailorder FROM emailaddresses")) {
    QStringList c = r.split('|');
    c[0] = owner(c[0]);
    out << "M " + c.join('|');
  }
  for (const QString& r : db_.rows("SELECT employeeid, ownertype, phoneorder, countrycode, "
                                   "citycode, number, description FROM phonenumbers")) {
    QStringList c = r.split('|');
    c[0] = owner(c[0]);
    out << "T " + c.join('|');
  }

  // What the service holds.
  const vxtest::ServiceDouble::Effects e = service_->effects();
  for (auto it = e.keys.cbegin(); it != e.keys.cend(); ++it)
    for (auto k = it.value().cbegin(); k != it.value().cend(); ++k)
      out << QStringLiteral("K %1|%2|x%3").arg(owner(it.key()), k.key()).arg(k.value());
  for (auto it = e.locked.cbegin(); it != e.locked.cend(); ++it)
    out << QStringLiteral("L %1|%2").arg(owner(it.key()), it.value() ? "locked" : "unlocked");

  // The employee's id written back to each user.
  QHash<QString, QString> idOf;  // adid -> employee id
  for (auto it = adidOf.cbegin(); it != adidOf.cend(); ++it) idOf.insert(it.value(), it.key());
  try {
    TLDAPSession l;
    l.SetServer(ldap_.ldapHost());
    l.SetPort(ldap_.ldapPort());
    l.SetUser(ldap_.adminDn());
    l.SetPassword(ldap_.adminPassword());
    l.Connect();
    TLdapEntryList list;
    // Covers the whole subtree, including the unit the program must not walk.
    l.Search("(objectClass=user)", base_, LDAP_SCOPE_SUBTREE,
             {"objectGUID", "extensionAttribute1"}, false, &list, {});
    for (TLdapEntry* entry : list) {
      QString adid, stored;
      if (TLdapAttribute* g = entry->Attributes()->AttributeOf("objectGUID"))
        adid = TSyncRun::GuidBytesToText(g->Values(0)->Data());
      if (TLdapAttribute* v = entry->Attributes()->AttributeOf("extensionAttribute1"))
        stored = v->AsString().toLower();
      const QString id = idOf.value(adid);
      // The order of the tests matters: a user without an employee rightly has no stored id, so
      // that case comes first. The user in ou=Hidden ends as "no employee", while "id missing"
      // means that the employee exists but was not written back.
      const QString state = id.isEmpty()        ? "no employee"
                            : stored.isEmpty()  ? "id missing"
                            : stored == id      ? "id stored"
                                                : "another id";
      out << "D " + plain(entry->dn()) + "|" + state;
    }
  } catch (const std::exception& ex) {
    // An unreadable directory becomes a line of the dump, so the comparison fails and shows the
    // reason.
    out << QStringLiteral("D <the directory could not be read: %1>").arg(ex.what());
  }
  // Neither the queries nor the hashes promise an order.
  out.sort();
  return out;
}

// ---- the reference ------------------------------------------------------------------------

QStringList referenceDump(QString* error) {
  const QFileInfo exe(TestServers::appPath());
  // Size and time of the program stand for its build: a new build gives a new key and with it a
  // new reference.
  const QByteArray key = QCryptographicHash::hash(
      QByteArray::number(kWorldVersion) + "|" + QByteArray::number(exe.size()) + "|" +
          QByteArray::number(exe.lastModified().toMSecsSinceEpoch()),
      QCryptographicHash::Sha1).toHex().left(16);
  const QString dir = TestServers::stateDir();
  const QString file = dir + "/faults-reference-" + QString::fromLatin1(key) + ".txt";
  // One process makes it; the others wait for it and read it.
  QLockFile lock(dir + "/faults-reference.lock");
  // Waiting and staleness are both five minutes, longer than the two minutes the clean run may
  // take, so a process at work does not easily lose its lock.
  lock.setStaleLockTime(300000);
  if (!lock.tryLock(300000)) {
    *error = "the reference is locked by another process";
    return {};
  }
  QFile f(file);
  // Looked for only under the lock, so a process that had to wait finds the file the other one has
  // just written.
  if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll()).split('\n');

  World w;
  if (!w.build()) {
    *error = "reference world: " + w.error();
    return {};
  }
  const Outcome o = w.run(120000);
  // Nothing is stored after a failed run, so the next caller tries again.
  if (o.code != 0) {
    *error = QStringLiteral("the clean run ended with %1:\n%2").arg(o.code).arg(w.program().context());
    return {};
  }
  w.applyServiceEffects();
  const QStringList dump = w.dump();
  // QSaveFile puts the file in place only at commit(), so an interrupted write is not later read
  // as a reference. If storing fails, the dump is still returned, with the reason in error.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(dump.join('\n').toUtf8()) < 0 ||
      !out.commit())
    *error = "the reference could not be kept: " + out.errorString();
  return dump;
}

}  // namespace vxfaults
