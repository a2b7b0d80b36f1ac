#pragma once

// The protocol floor of a synchronisation run: exactly the round trips the run
// must make, with nothing in between. The walk's one-level searches page by
// page and the per-entry reads go straight through libldap; the per-user
// statements (the run's own texts and values) through libpq, each text
// prepared once; the service calls as ready envelopes over one kept-alive
// HTTPS connection on the calling thread. What the run must do for each user
// is known from the benchmark's directory and the kind of run, and the few
// values the statements need from the database come from the lookups' rows.

#include <ldap.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <memory>

#include "directory/LDAPClasses.h"
#include "service/VxSoapApi.h"
#include "support/ServiceDouble.h"
#include "sync/BdDriver.h"
#include "sync/BdSql.h"
#include "sync/KeyConvert.h"
#include "sync/PhoneNumber.h"
#include "sync/SyncRun.h"

namespace floorbench {

enum class Phase { Cold, Unchanged, Changed };

// ---- LDAP ------------------------------------------------------------------

struct MsgFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Msg = std::unique_ptr<LDAPMessage, MsgFree>;

class Ldap {
 public:
  ~Ldap() {
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }
  bool open(const QString& uri, const QString& dn, const QString& password) {
    if (ldap_initialize(&ld_, uri.toUtf8().constData()) != LDAP_SUCCESS) return false;
    int v3 = LDAP_VERSION3;
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &v3);
    ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    QByteArray pw = password.toUtf8();
    berval cred{ber_len_t(pw.size()), pw.data()};
    return ldap_sasl_bind_s(ld_, dn.toUtf8().constData(), LDAP_SASL_SIMPLE, &cred, nullptr,
                            nullptr, nullptr) == LDAP_SUCCESS;
  }
  // The DNs of a paged one-level search that asks only for objectclass.
  QStringList children(const QString& base, const QString& filter, int pageSize) {
    QStringList dns;
    char objectclass[] = "objectclass";
    char* attrs[] = {objectclass, nullptr};
    berval* cookie = nullptr;
    const QByteArray b = base.toUtf8(), f = filter.toUtf8();
    for (;;) {
      LDAPControl* page = nullptr;
      ldap_create_page_control(ld_, ber_int_t(pageSize), cookie, 1, &page);
      LDAPControl* ctrls[] = {page, nullptr};
      LDAPMessage* raw = nullptr;
      ++ops;
      ldap_search_ext_s(ld_, b.constData(), LDAP_SCOPE_ONELEVEL, f.constData(), attrs, 0, ctrls,
                        nullptr, nullptr, -1, &raw);
      ldap_control_free(page);
      Msg res(raw);
      if (cookie) ber_bvfree(cookie);
      cookie = nullptr;
      for (LDAPMessage* e = ldap_first_entry(ld_, res.get()); e; e = ldap_next_entry(ld_, e)) {
        char* dn = ldap_get_dn(ld_, e);
        dns << QString::fromUtf8(dn);
        ldap_memfree(dn);
      }
      LDAPControl** sctrls = nullptr;
      ldap_parse_result(ld_, res.get(), nullptr, nullptr, nullptr, nullptr, &sctrls, 0);
      if (LDAPControl* pr = sctrls ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, sctrls, nullptr)
                                   : nullptr) {
        ber_int_t estimate = 0;
        berval c{0, nullptr};
        if (ldap_parse_pageresponse_control(ld_, pr, &estimate, &c) == LDAP_SUCCESS && c.bv_len)
          cookie = ber_bvdup(&c);
        if (c.bv_val) ldap_memfree(c.bv_val);
      }
      if (sctrls) ldap_controls_free(sctrls);
      if (!cookie) return dns;
    }
  }
  // The whole entry, as the walk reads a user or a unit.
  Msg read(const QString& dn) {
    LDAPMessage* raw = nullptr;
    ++ops;
    ldap_search_ext_s(ld_, dn.toUtf8().constData(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0,
                      nullptr, nullptr, nullptr, -1, &raw);
    return Msg(raw);
  }
  QByteArray value(LDAPMessage* res, const char* attr) {
    LDAPMessage* e = ldap_first_entry(ld_, res);
    if (!e) return {};
    berval** v = ldap_get_values_len(ld_, e, attr);
    QByteArray out;
    if (v && v[0]) out = QByteArray(v[0]->bv_val, qsizetype(v[0]->bv_len));
    if (v) ldap_value_free_len(v);
    return out;
  }

  long ops = 0;

 private:
  LDAP* ld_ = nullptr;
};

// ---- SQL -------------------------------------------------------------------

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Rows = std::unique_ptr<PGresult, ResultFree>;

class Pg {
 public:
  ~Pg() {
    if (conn_) PQfinish(conn_);
  }
  bool open(const TPgConnParams& p) {
    const QString info = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                             .arg(p.Host)
                             .arg(p.Port)
                             .arg(p.Database, p.Username, p.Password);
    conn_ = PQconnectdb(info.toUtf8().constData());
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    Rows(PQexec(conn_, "SET TIME ZONE 'UTC'"));
    Rows(PQexec(conn_, "SET plan_cache_mode = auto"));  // as the driver plans
    return true;
  }
  // `eachTime`: planned at every execution, as the driver plans the lookups
  // of employees by directory id and table number; else prepared once.
  Rows exec(const TBdStatement& st, bool eachTime = false) {
    Prepared& p = prepared_[st.Sql];
    if (p.text.isEmpty()) {
      p.text = positional(st.Sql, p.order);
      if (!eachTime) {
        p.name = "s" + QByteArray::number(prepared_.size());
        ++prepares;
        Rows(PQprepare(conn_, p.name.constData(), p.text.constData(), 0, nullptr));
      }
    }
    const int n = int(p.order.size());
    QList<QByteArray> text(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    for (int i = 0; i < n; ++i) {
      const QVariant v = st.param(p.order[i]);
      if (v.isNull()) continue;
      if (v.metaType() == QMetaType::fromType<QByteArray>()) {
        text[i] = v.toByteArray();
        formats[i] = 1;
      } else if (v.metaType() == QMetaType::fromType<bool>()) {
        text[i] = v.toBool() ? "t" : "f";
      } else if (v.metaType() == QMetaType::fromType<QDateTime>()) {
        text[i] = v.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
      } else {
        text[i] = v.toString().toUtf8();
      }
      values[i] = text[i].constData();
      lengths[i] = int(text[i].size());
    }
    ++executions;
    Rows r(p.name.isEmpty() ? PQexecParams(conn_, p.text.constData(), n, nullptr, values.data(),
                                           lengths.data(), formats.data(), 0)
                            : PQexecPrepared(conn_, p.name.constData(), n, values.data(),
                                             lengths.data(), formats.data(), 0));
    // As the driver re-plans: each time the rows inserted have doubled.
    if (r && qstrncmp(PQcmdStatus(r.get()), "INSERT ", 7) == 0) {
      inserted_ += atoi(PQcmdTuples(r.get()));
      if (inserted_ >= replanAt_) {
        while (replanAt_ <= inserted_) replanAt_ *= 2;
        ++executions;
        Rows(PQexec(conn_, "DISCARD PLANS"));
      }
    }
    return r;
  }
  // One plain statement (the physical floor's SELECT).
  void plain(const char* sql) { Rows(PQexec(conn_, sql)); }

  long executions = 0;
  long prepares = 0;

  // ":name" to "$n", the same number for a name used twice.
  static QByteArray positional(const QString& sql, QStringList& order) {
    QString out;
    for (qsizetype i = 0; i < sql.size(); ++i) {
      if (sql[i] == ':' && i + 1 < sql.size() && (sql[i + 1].isLetter() || sql[i + 1] == '_')) {
        qsizetype j = i + 1;
        while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == '_')) ++j;
        const QString name = sql.mid(i + 1, j - i - 1);
        if (!order.contains(name)) order << name;
        out += '$' + QString::number(order.indexOf(name) + 1);
        i = j - 1;
      } else {
        out += sql[i];
      }
    }
    return out.toUtf8();
  }

 private:
  struct Prepared {
    QByteArray name;    // none: planned at every execution
    QByteArray text;    // with positional parameters
    QStringList order;  // parameter names by position
  };
  PGconn* conn_ = nullptr;
  QHash<QString, Prepared> prepared_;
  long inserted_ = 0;
  long replanAt_ = 64;
};

inline QString text(const Rows& r, const char* column) {
  if (!r || PQntuples(r.get()) == 0) return {};
  const int c = PQfnumber(r.get(), column);
  return c < 0 || PQgetisnull(r.get(), 0, c) ? QString()
                                              : QString::fromUtf8(PQgetvalue(r.get(), 0, c));
}

// ---- service ---------------------------------------------------------------

// The envelopes the session sends, made once by the real client against a
// double of its own, with markers in place of the employee id and key number.
struct Envelopes {
  static constexpr const char* kEmp = "0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e";
  static constexpr qint64 kKey = 987654321;
  struct Call {
    QByteArray action;
    QByteArray body;
  };
  Call getKeys, force, reindex, lock;
  QByteArray lockItem;  // the one "guid" element of the lock list

  bool make() {
    vxtest::ServiceDouble d;
    if (!d.start()) return false;
    vx::ServiceSettings s;
    s.Address = d.address();
    s.CaFile = d.caFile();
    {
      TVxApi api(s);
      if (!api.Init(d.address(), "operator", "secret")) return false;
      api.AssignAcsKeyForEmployee(kEmp, kKey, 1, 0, 0, true, true);
      api.LockAcsEmployee({kEmp}, true);
    }
    for (const auto& r : d.requests()) {
      Call c{r.headers.value("soapaction"), r.body};
      if (r.operation == "GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees") getKeys = c;
      if (r.operation == "ForceAssignAcsKeyForEmployee") force = c;
      if (r.operation == "ReindexKeys") reindex = c;
      if (r.operation == "LockAcsEmployee") lock = c;
    }
    const qsizetype at = lock.body.indexOf(kEmp);
    const qsizetype from = lock.body.lastIndexOf('<', at);
    const qsizetype to = lock.body.indexOf('>', at) + 1;
    lockItem = lock.body.mid(from, to - from);
    return !force.body.isEmpty() && !lockItem.isEmpty();
  }
  static QByteArray with(const Call& c, const QString& emp, qint64 key = 0) {
    QByteArray b = c.body;
    b.replace(kEmp, emp.toLatin1());
    if (key) b.replace(QByteArray::number(kKey), QByteArray::number(key));
    return b;
  }
  QByteArray lockOf(const QStringList& ids) const {
    QByteArray items;
    for (const QString& id : ids) items += QByteArray(lockItem).replace(kEmp, id.toLatin1());
    return QByteArray(lock.body).replace(lockItem, items);
  }
};

// POSTs over one kept-alive connection, blocking on the calling thread. It
// acknowledges at once what comes in, so that a peer that writes the head of a
// reply and its body apart does not hold the body back for 40 ms.
class Https {
 public:
  bool open(quint16 port, const QString& caFile) {
    port_ = port;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates(QSslCertificate::fromPath(caFile));
    s_.setSslConfiguration(c);
    return connect();
  }
  bool post(const QByteArray& action, const QByteArray& body) {
    if (s_.state() != QAbstractSocket::ConnectedState && !connect()) return false;
    ++calls;
    quickAck();
    s_.write("POST /OstrelServer/OstrelService.svc HTTP/1.1\r\nHost: 127.0.0.1:" +
             QByteArray::number(port_) +
             "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: " + action +
             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray in;
    for (;;) {
      quickAck();
      if (!s_.waitForReadyRead(30000)) return false;
      in += s_.readAll();
      const qsizetype end = in.indexOf("\r\n\r\n");
      if (end < 0) continue;
      const qsizetype at = in.toLower().indexOf("content-length:");
      const qsizetype eol = in.indexOf('\r', at);
      if (in.size() >= end + 4 + in.mid(at + 15, eol - at - 15).trimmed().toLongLong())
        return in.startsWith("HTTP/1.1 2");
    }
  }
  long calls = 0;

 private:
  void quickAck() {
    const int on = 1;
    ::setsockopt(int(s_.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  bool connect() {
    s_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port_);
    if (!s_.waitForEncrypted(10000)) return false;
    s_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
  }
  QSslSocket s_;
  quint16 port_ = 0;
};

// ---- the run ---------------------------------------------------------------

struct Counts {
  long ldapOps = 0;
  long sqlExecutions = 0;
  long sqlPrepares = 0;
  long serviceCalls = 0;
};

class ProtocolFloor {
 public:
  struct Setup {
    QString ldapUri, adminDn, adminPassword, base;
    int pageSize = 100;
    QSet<QString> ticked;  // upper case, as the run compares them
    TPgConnParams pg;
    quint16 servicePort = 0;
    QString serviceCa;
    const Envelopes* envelopes = nullptr;
    QString rootGroupId;  // the root group made by the cold run, for the later runs
  };

  explicit ProtocolFloor(const Setup& s) : s_(s) {
    d_.UuidType = QStringLiteral("uuid");
    d_.GrVer = TEmpGrVer{true, true, true};
    d_.AdSync = true;
  }

  // Connects (not timed), then makes the run's round trips; the seconds they took.
  double run(Phase phase, Counts& counts) {
    Ldap ldap;
    Pg pg;
    Https https;
    if (!ldap.open(s_.ldapUri, s_.adminDn, s_.adminPassword) || !pg.open(s_.pg) ||
        !https.open(s_.servicePort, s_.serviceCa))
      return -1;
    ldap_ = &ldap;
    pg_ = &pg;
    https_ = &https;
    phase_ = phase;
    groups_.clear();
    positions_.clear();
    locks_.clear();
    const long ops0 = ldap.ops;
    QElapsedTimer t;
    t.start();
    pg.exec(BdSql::GetEmployeeGroupDict(d_));
    pg.exec(BdSql::GetEmployeePositionDict(d_));
    if (phase == Phase::Cold) {
      temployeegroup root{QString(), QString()};
      root.name = s_.base;
      pg.exec(BdSql::AddEmployeeGroup(d_, root));
      groups_.insert(GroupPathKey({s_.base}), root.Id);
    } else {
      pg.exec(BdSql::GetEmployeeGroup(d_, s_.rootGroupId));
    }
    walk(s_.base, {s_.base});
    if (!locks_.isEmpty())
      https.post(s_.envelopes->lock.action, s_.envelopes->lockOf(locks_));
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    counts = Counts{ldap.ops - ops0, pg.executions, pg.prepares, https.calls};
    return seconds;
  }

 private:
  void walk(const QString& dn, const QStringList& path) {
    QList<QPair<QString, QStringList>> units;
    for (const QString& child : ldap_->children(dn, TSyncRun::WalkFilter(), s_.pageSize)) {
      const QString rdn = child.section(',', 0, 0);
      if (rdn.startsWith(QLatin1String("CN="), Qt::CaseInsensitive)) {
        user(child, path);
      } else if (rdn.startsWith(QLatin1String("OU="), Qt::CaseInsensitive)) {
        if (path.size() == 1 && !s_.ticked.contains(rdn.toUpper())) continue;
        const Msg unit = ldap_->read(child);
        QStringList levels = path;
        levels << QString::fromUtf8(ldap_->value(unit.get(), "ou"));
        units.append({child, levels});
        if (phase_ == Phase::Cold) {
          temployeegroup g(levels.last(), groups_.value(GroupPathKey(path)));
          pg_->exec(BdSql::AddEmployeeGroup(d_, g));
          groups_.insert(GroupPathKey(levels), g.Id);
        }
      }
    }
    for (const auto& u : units) walk(u.first, u.second);
  }

  void user(const QString& dn, const QStringList& path) {
    const Msg m = ldap_->read(dn);
    LDAPMessage* e = m.get();
    const QString adid = TSyncRun::GuidBytesToText(ldap_->value(e, "objectGUID"));
    const qint64 tab = TSyncRun::TableNumberOf(QString::fromUtf8(ldap_->value(e, "employeeNumber")));
    const QString title = QString::fromUtf8(ldap_->value(e, "title"));
    const QByteArray photo = ldap_->value(e, "thumbnailPhoto");
    TPhoneNumber phone;
    TryParsePhoneNumber(QString::fromUtf8(ldap_->value(e, "telephoneNumber")), phone);
    phone.description = QStringLiteral("AD");
    const bool disabled = ldap_->value(e, "userAccountControl").toLongLong() & 0x2;
    const qint64 key =
        TBdDriver::KeyConvert(QString::fromUtf8(ldap_->value(e, "extensionAttribute2")), "0")
            .toLongLong();

    const Rows found = pg_->exec(BdSql::GetEmployee(d_, adid, EscAdId), true);
    pg_->exec(BdSql::GetEmployee(d_, QString::number(tab), EscTab), true);
    const bool cold = phase_ == Phase::Cold;
    temployee emp(cold ? groups_.value(GroupPathKey(path)) : text(found, "employeegroupid"));
    if (!cold) emp.setId(text(found, "id"));
    emp.setadid(adid);
    emp.settablenumber(tab);
    emp.setfirstname(QString::fromUtf8(ldap_->value(e, "givenName")));
    emp.setsecondname(QString::fromUtf8(ldap_->value(e, "middleName")));
    emp.setlastname(QString::fromUtf8(ldap_->value(e, "sn")));
    // Positions the run does not know yet: all in the cold run, the changed ones later.
    if (cold || title.startsWith(QLatin1String("Changed"))) {
      if (!positions_.contains(title)) {
        const temployeeposition p(title);
        pg_->exec(BdSql::AddEmployeePosition(d_, p));
        positions_.insert(title, p.Id);
      }
      emp.setemployeepositionid(positions_.value(title));
      pg_->exec(cold ? BdSql::AddEmployee(d_, emp) : BdSql::SaveEmployee(d_, emp));
    }
    if (!photo.isEmpty()) {
      if (cold) {
        temployeephoto p;
        p.photo = photo;
        p.employeeid = emp.Id();
        pg_->exec(BdSql::AddEmployeePhoto(d_, p));
      } else {
        pg_->exec(BdSql::GetEmployeePhoto(d_, emp.Id(), 1));  // the same picture
      }
    }
    const QString mail = QString::fromUtf8(ldap_->value(e, "mail"));
    if (cold)
      pg_->exec(BdSql::AddEmployeeEmail(d_, emp.Id(), mail, QStringLiteral("AD")));
    else
      pg_->exec(BdSql::GetEmployeeEmail(d_, emp.Id()));
    if (cold) {
      pg_->exec(BdSql::AddEmployeePhone(d_, emp.Id(), phone));
    } else {
      const Rows stored = pg_->exec(BdSql::GetEmployeePhone(d_, emp.Id()));
      if (text(stored, "number") != phone.PhoneNumber || text(stored, "citycode") != phone.CityCode)
        pg_->exec(BdSql::UpdateEmployeePhone(d_, text(stored, "id"), phone));
    }
    if (disabled) locks_ << emp.Id();  // nobody is locked in the database
    const Envelopes& env = *s_.envelopes;
    if (cold) {
      https_->post(env.force.action, Envelopes::with(env.force, emp.Id(), key));
      https_->post(env.reindex.action, Envelopes::with(env.reindex, emp.Id()));
    } else {
      // The key is listed as it stands: nothing more to do.
      https_->post(env.getKeys.action, Envelopes::with(env.getKeys, emp.Id()));
    }
  }

  Setup s_;
  BdSql::TBdDialect d_;
  Phase phase_ = Phase::Cold;
  Ldap* ldap_ = nullptr;
  Pg* pg_ = nullptr;
  Https* https_ = nullptr;
  QHash<QString, QString> groups_;     // path key -> id (cold run)
  QHash<QString, QString> positions_;  // name -> id, of the positions this run made
  QStringList locks_;
};

}  // namespace floorbench
