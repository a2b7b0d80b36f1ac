/*
 * Turns one run of the synchronisation into a text plan of tab-separated lines, one record each,
 * tagged by its first letter. A walk over the directory visits units and users, builds the same
 * kind of statements through BdSql and records them instead of executing them. Statement texts and
 * envelope data gather in a head, the steps with their parameters in a body, and write puts the
 * head first. A value that the database would supply is written as a reference to an earlier step
 * of the same unit or user.
 */
#pragma once

// The round trips of one run written out for the protocol floor in C
// (floor/plan.c reads them): the run's own statement texts with positional
// parameters and the values it derives per user, the envelopes as files, and
// where a value comes from the database, which earlier result and column it
// is read from. Written by a walk of its own (not timed), in the order the C
// floor walks, which checks every entry against it.

#include <QDir>
#include <QFile>

#include "ProtocolFloor.h"

namespace floorbench {

// A plan is made by one call of write, which resets the texts, buffers and id maps, so the same
// object can write both phases in turn.
class FloorPlan {
 public:
  explicit FloorPlan(const ProtocolFloor::Setup& s) : s_(s) {
    d_.UuidType = QStringLiteral("uuid");
    d_.GrVer = TEmpGrVer{true, true, true};
    d_.AdSync = true;
  }

  // The plan of `phase` in `file`, its envelopes beside it; false when a peer failed.
  bool write(Phase phase, const QString& file) {
    // Lives for this call; ldap_ points at it, so walk and user must not run outside write.
    Ldap ldap;
    if (!ldap.open(s_.ldapUri, s_.adminDn, s_.adminPassword)) return false;
    ldap_ = &ldap;
    phase_ = phase;
    texts_.clear();
    head_.clear();
    body_.clear();
    groups_.clear();
    positions_.clear();
    const QString dir = QFileInfo(file).absolutePath();
    const Envelopes& env = *s_.envelopes;
    // The first pair names its type in full so that the compiler can deduce the type of the list.
    for (const auto& [name, call] : {std::pair<const char*, const Envelopes::Call*>{"getkeys", &env.getKeys},
                                     {"force", &env.force},
                                     {"reindex", &env.reindex},
                                     {"lock", &env.lock}}) {
      const QString body = dir + "/envelope-" + name + ".xml";
      QFile f(body);
      // A short write counts as failure. The file closes at the end of each round.
      if (!f.open(QIODevice::WriteOnly) || f.write(call->body) != call->body.size()) return false;
      // Carries the path of the envelope file, not its contents, so the plan has to be read while
      // those files are still in place.
      head_ += "E\t" + QByteArray(name) + '\t' + escaped(call->action) + '\t' + escaped(body.toUtf8()) + '\n';
    }
    head_ += "M\t" + QByteArray(Envelopes::kEmp) + '\t' + QByteArray::number(Envelopes::kKey) + '\n';
    head_ += "I\t" + escaped(env.lockItem) + '\n';

    // The statements before the walk form an item of their own, with step numbers from 0 and no U
    // or P line ahead of them.
    startItem();
    q(BdSql::GetEmployeeGroupDict(d_));
    q(BdSql::GetEmployeePositionDict(d_));
    if (phase == Phase::Cold) {
      // The id is known from the object as soon as it is made, so later inserts can name the group
      // without asking the database. It is stored under the one-level path, where walk looks for
      // the parent of the first units.
      temployeegroup root{QString(), QString()};
      root.name = s_.base;
      q(BdSql::AddEmployeeGroup(d_, root));
      groups_.insert(GroupPathKey({s_.base}), root.Id);
    } else {
      q(BdSql::GetEmployeeGroup(d_, s_.rootGroupId));
    }
    walk(s_.base, {s_.base});
    QFile f(file);
    // New statement texts turn up throughout the walk, yet a reader has to know a text before the
    // step that uses it. Keeping two buffers and writing the head first ensures that.
    return f.open(QIODevice::WriteOnly) && f.write(head_) == head_.size() &&
           f.write(body_) == body_.size();
  }

 private:
  // Tabs separate fields and line ends separate records, so both are replaced by a backslash and a
  // letter. The backslash itself is doubled to keep this reversible: a, tab, b becomes a,
  // backslash, t, b.
  static QByteArray escaped(const QByteArray& b) {
    QByteArray out;
    out.reserve(b.size());
    for (char c : b) {
      if (c == '\\') out += "\\\\";
      else if (c == '\t') out += "\\t";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else out += c;
    }
    return out;
  }
  // A value read from the first row of the item's op `op`.
  static QString ref(int op, const char* column) {
    // The leading character 1 marks the text as a reference while it passes through the ordinary
    // string fields of an employee or a statement. Step 0 and column id give the mark followed by
    // 0.id, which param writes as #0.id.
    return QChar(1) + QString::number(op) + '.' + QLatin1String(column);
  }
  // The first character tells the kind of value: ~ for null, @ for the photo of the current entry,
  // x for bytes in hex, # for a reference and = for escaped text. An empty text is therefore a
  // lone =, distinct from null.
  QByteArray param(const QVariant& v) const {
    if (v.isNull()) return "~";
    if (v.metaType() == QMetaType::fromType<QByteArray>()) {
      const QByteArray b = v.toByteArray();
      // The photo is recognised by its content and replaced by the attribute's name, which keeps
      // it out of the plan. Without the emptiness test, any empty byte value would match a user
      // who has no photo.
      return !photo_.isEmpty() && b == photo_ ? QByteArray("@thumbnailPhoto") : "x" + b.toHex();
    }
    QByteArray t;
    if (v.metaType() == QMetaType::fromType<bool>())
      t = v.toBool() ? "t" : "f";
    else if (v.metaType() == QMetaType::fromType<QDateTime>())
      t = v.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
    else
      t = v.toString().toUtf8();
    return t.startsWith('\1') ? "#" + t.mid(1) : "=" + escaped(t);
  }

  // Step numbers count within one unit or user, so a reference can point just at steps of the same
  // item.
  void startItem() { ops_ = 0; }
  // A statement of the current item; its op number.
  int q(const TBdStatement& st, bool eachTime = false) {
    // Texts are shared by their SQL, so a statement used for thousands of users has one T line.
    // The eachTime flag is written with that line, which means the first use of a text decides it.
    auto it = texts_.find(st.Sql);
    if (it == texts_.end()) {
      Text t;
      t.index = int(texts_.size());
      // Rewrites the named parameters as positional ones and fills t.order with their names. This
      // must come before the insert, which stores a copy of t.
      const QByteArray text = Pg::positional(st.Sql, t.order);
      head_ += "T\t" + QByteArray::number(t.index) + (eachTime ? "\te\t" : "\tp\t") +
               escaped(text) + '\n';
      it = texts_.insert(st.Sql, t);
    }
    body_ += "Q\t" + QByteArray::number(it->index);
    // The values follow in the order of the positions, looked up by name in this particular
    // statement.
    for (const QString& name : it->order) body_ += '\t' + param(st.param(name));
    body_ += '\n';
    return ops_++;
  }

  void walk(const QString& dn, const QStringList& path) {
    // Units are collected first and entered after the loop, so the users and U lines of one level
    // come before anything from the levels below. The reader walks in the same order; descending
    // at once would break the match.
    QList<QPair<QString, QStringList>> units;
    for (const QString& child : ldap_->children(dn, TSyncRun::WalkFilter(), s_.pageSize)) {
      const QString rdn = child.section(',', 0, 0);
      if (rdn.startsWith(QLatin1String("CN="), Qt::CaseInsensitive)) {
        user(child, path);
      } else if (rdn.startsWith(QLatin1String("OU="), Qt::CaseInsensitive)) {
        // The selection applies just to units directly under the base, where the path has one
        // level. The ticked names are compared in upper case, and a skipped unit takes its whole
        // subtree with it.
        if (path.size() == 1 && !s_.ticked.contains(rdn.toUpper())) continue;
        body_ += "U\t" + escaped(child.toUtf8()) + '\n';
        startItem();
        const Msg unit = ldap_->read(child);
        QStringList levels = path;
        levels << QString::fromUtf8(ldap_->value(unit.get(), "ou"));
        units.append({child, levels});
        if (phase_ == Phase::Cold) {
          // The parent's id is in the map by now, because a unit is stored before the walk enters
          // it. Keys are whole paths, so units of the same name under different parents stay
          // apart.
          temployeegroup g(levels.last(), groups_.value(GroupPathKey(path)));
          q(BdSql::AddEmployeeGroup(d_, g));
          groups_.insert(GroupPathKey(levels), g.Id);
        }
      }
    }
    for (const auto& u : units) walk(u.first, u.second);
  }

  // As ProtocolFloor::user, with the values the database gives named by where they come from.
  void user(const QString& dn, const QStringList& path) {
    body_ += "P\t" + escaped(dn.toUtf8()) + '\n';
    startItem();
    // The message owns the data and e points into it, so m has to live until the last attribute is
    // read.
    const Msg m = ldap_->read(dn);
    LDAPMessage* e = m.get();
    const QString adid = TSyncRun::GuidBytesToText(ldap_->value(e, "objectGUID"));
    const qint64 tab = TSyncRun::TableNumberOf(QString::fromUtf8(ldap_->value(e, "employeeNumber")));
    const QString title = QString::fromUtf8(ldap_->value(e, "title"));
    photo_ = ldap_->value(e, "thumbnailPhoto");
    TPhoneNumber phone;
    TryParsePhoneNumber(QString::fromUtf8(ldap_->value(e, "telephoneNumber")), phone);
    phone.description = QStringLiteral("AD");
    // Bit 2 marks a disabled account: 514 is 512 + 2 and counts as disabled, 512 does not. A
    // missing attribute converts to 0, hence enabled.
    const bool disabled = ldap_->value(e, "userAccountControl").toLongLong() & 0x2;
    const qint64 key =
        TBdDriver::KeyConvert(QString::fromUtf8(ldap_->value(e, "extensionAttribute2")), "0")
            .toLongLong();

    // The first step after startItem, so found is 0 and the references below read from this lookup
    // by adid. The lookup by table number is recorded as well, but its step number is not needed.
    const int found = q(BdSql::GetEmployee(d_, adid, EscAdId), true);
    q(BdSql::GetEmployee(d_, QString::number(tab), EscTab), true);
    const bool cold = phase_ == Phase::Cold;
    // In the cold phase the group comes from the ids made during this walk. Otherwise both group
    // and employee id are references, and the id must be set before the statements below take it.
    temployee emp(cold ? groups_.value(GroupPathKey(path)) : ref(found, "employeegroupid"));
    if (!cold) emp.setId(ref(found, "id"));
    emp.setadid(adid);
    emp.settablenumber(tab);
    emp.setfirstname(QString::fromUtf8(ldap_->value(e, "givenName")));
    emp.setsecondname(QString::fromUtf8(ldap_->value(e, "middleName")));
    emp.setlastname(QString::fromUtf8(ldap_->value(e, "sn")));
    // Outside the cold phase just the users whose title starts with Changed are saved; the others
    // have their rows read without an employee update.
    if (cold || title.startsWith(QLatin1String("Changed"))) {
      // A position is added once per distinct title in a plan, and later users with that title
      // reuse its id.
      if (!positions_.contains(title)) {
        const temployeeposition p(title);
        q(BdSql::AddEmployeePosition(d_, p));
        positions_.insert(title, p.Id);
      }
      emp.setemployeepositionid(positions_.value(title));
      q(cold ? BdSql::AddEmployee(d_, emp) : BdSql::SaveEmployee(d_, emp));
    }
    if (!photo_.isEmpty()) {
      if (cold) {
        temployeephoto p;
        p.photo = photo_;
        p.employeeid = emp.Id();
        q(BdSql::AddEmployeePhoto(d_, p));
      } else {
        q(BdSql::GetEmployeePhoto(d_, emp.Id(), 1));
      }
    }
    const QString mail = QString::fromUtf8(ldap_->value(e, "mail"));
    if (cold)
      q(BdSql::AddEmployeeEmail(d_, emp.Id(), mail, QStringLiteral("AD")));
    else
      q(BdSql::GetEmployeeEmail(d_, emp.Id()));
    if (cold) {
      q(BdSql::AddEmployeePhone(d_, emp.Id(), phone));
    } else {
      const int stored = q(BdSql::GetEmployeePhone(d_, emp.Id()));
      // The D lines pair a column of the stored phone row with the directory's value for it. They
      // come after the step they refer to and before the update, which takes the row's id from the
      // same step.
      body_ += "D\t" + QByteArray::number(stored) + "\tnumber\t" + escaped(phone.PhoneNumber.toUtf8()) + '\n';
      body_ += "D\t" + QByteArray::number(stored) + "\tcitycode\t" + escaped(phone.CityCode.toUtf8()) + '\n';
      q(BdSql::UpdateEmployeePhone(d_, ref(stored, "id"), phone));
    }
    // The cold phase gives the new id as text, the other one the reference #0.id.
    const QByteArray id = param(emp.Id());
    if (disabled) body_ += "L\t" + id + '\n';
    if (cold) {
      body_ += "C\tforce\t" + id + '\t' + QByteArray::number(key) + '\n';
      body_ += "C\treindex\t" + id + "\t0\n";
    } else {
      body_ += "C\tgetkeys\t" + id + "\t0\n";
    }
    // Otherwise a later byte value could be compared with the photo of a user already finished.
    photo_.clear();
  }

  struct Text {
    int index = 0;
    // Parameter names by position; a name decides which value goes into that field of a Q line.
    QStringList order;
  };
  ProtocolFloor::Setup s_;
  BdSql::TBdDialect d_;
  Phase phase_ = Phase::Cold;
  Ldap* ldap_ = nullptr;
  QHash<QString, Text> texts_;
  QByteArray head_, body_;
  int ops_ = 0;
  QByteArray photo_;  // the user's, sent from its entry
  // Group ids by path key, filled in the cold phase alone.
  QHash<QString, QString> groups_;
  QHash<QString, QString> positions_;
};

}  // namespace floorbench
