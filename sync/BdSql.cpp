/*
 * Builds the SQL text and the bound values for reading and writing groups, employees, positions,
 * photos, e-mail addresses and telephones; nothing is executed here. Builders whose text has a
 * form hand ofForm that form and a lambda writing the text, get back a statement with the shared
 * text, and then bind the values of the current call. The texts are kept for the life of the
 * process behind a mutex and atomic pointers. The dialect's UuidType is spliced into the text
 * rather than bound, so it must be the name of an SQL type.
 */
#include "sync/BdSql.h"

#include <QHash>
#include <QMutex>
#include <array>
#include <atomic>
#include <memory>

#include "platform/Exception.h"
#include "sync/PhoneNumber.h"

// Searches in bind order and returns the first match. An unknown name gives an invalid QVariant,
// which differs from a value bound as null: that one still has its type.
QVariant TBdStatement::param(const QString& name) const {
  for (const auto& p : Params)
    if (p.first == name) return p.second;
  return {};
}

// This and the four below give a QVariant whose isNull() is true but whose type is still known; a
// plain QVariant() would tell the database driver nothing about the parameter.
QVariant BdNullText() {
  return QVariant(QMetaType::fromType<QString>());
}
QVariant BdNullInt64() {
  return QVariant(QMetaType::fromType<qlonglong>());
}
QVariant BdNullInt32() {
  return QVariant(QMetaType::fromType<int>());
}
QVariant BdNullDateTime() {
  return QVariant(QMetaType::fromType<QDateTime>());
}
QVariant BdNullBytes() {
  return QVariant(QMetaType::fromType<QByteArray>());
}

namespace BdSql {

namespace {

// The names bound are literals (u""_s): a statement makes no text for them.
using namespace Qt::StringLiterals;

const QString kCrLf = QStringLiteral("\r\n");

// For columns where empty means no value. Ids need it above all: an empty text cannot be cast to
// the id type, while NULL can.
QVariant textOrNull(const QString& s) {
  return s.isEmpty() ? BdNullText() : QVariant(s);
}
// For columns that take an empty text. A null QString in a QVariant reads as null and would be
// sent as NULL, so it is swapped for an empty text that is not null.
QVariant text(const QString& s) {
  return QVariant(s.isNull() ? QStringLiteral("") : s);
}

// A calendar date as the midnight of that day in UTC, which both drivers write
// as it stands (the PostgreSQL session runs in UTC): never a local midnight,
// which the clocks skip on some days.
QVariant dateOrNull(const QDate& d) {
  // 31 March 2024 becomes 2024-03-31 00:00 UTC; an invalid date becomes a typed null.
  return d.isValid() ? QVariant(QDateTime(d, QTime(0, 0), Qt::UTC)) : BdNullDateTime();
}

// The forms of the statements with values: one text each for a dialect.
enum class TForm {
  // Each text needs a form of its own: if two lambdas shared one, the text made first would be
  // served for both. Count sizes the table of recent texts in ofForm, so it must stay last.
  GroupDict, GroupsBelow, GroupsAtTop, Group, AddGroup,
  EmployeeById, EmployeeByTab, EmployeeByAdId, AddEmployee, SaveEmployee,
  PositionDict, AddPosition,
  Photo, SavePhoto, CheckPhoto, AddPhoto,
  Email, UpdateEmail, AddEmail,
  Phone, UpdatePhone, AddPhone,
  Count
};

// Everything in a dialect that may alter a text. If a lambda starts to read another dialect field,
// that field must be added here, in qHash, in isOf and where ofForm fills the key; otherwise a
// text made for one dialect is handed to another.
struct TFormKey {
  TForm form;
  QString uuidType;
  bool floorTransfers, organizations, tags, adSync;
  bool operator==(const TFormKey&) const = default;
};

size_t qHash(const TFormKey& k, size_t seed) {
  return qHashMulti(seed, int(k.form), k.uuidType, k.floorTransfers, k.organizations, k.tags,
                    k.adSync);
}

// Compares a key with a dialect without building a TFormKey. It must test the same fields as the
// key's operator==; the type name comes last, so that the cheap tests can fail first.
bool isOf(const TFormKey& k, TForm form, const TBdDialect& d) {
  return k.form == form && k.floorTransfers == d.GrVer.IsFloorTransfersInherited &&
         k.organizations == d.GrVer.IsOrganizationsInherited &&
         k.tags == d.GrVer.istagsinherited && k.adSync == d.AdSync && k.uuidType == d.UuidType;
}

using TMakeText = QString (*)(const TBdDialect&);

// The text of a form for a dialect, and how many values it binds at most.
struct TFormText {
  TFormKey key;
  QString text;
  qsizetype params = 0;
};

// A statement of `form` with the text `make` gives for the dialect, made once
// for the process: every user of a run sends the same few texts. The text's
// place in the table names the form to the connection; texts are never
// dropped, so the name stays unique. The text each form had last is found
// without the lock: a run uses one dialect.
TBdStatement ofForm(TForm form, const TBdDialect& d, TMakeText make) {
  static QMutex lock;
  // The shared_ptr keeps each TFormText at a fixed address when the hash grows and moves its
  // entries. The raw pointers in `last` and in the statements' Form depend on that.
  static QHash<TFormKey, std::shared_ptr<const TFormText>> texts;
  static std::array<std::atomic<const TFormText*>, size_t(TForm::Count)> last{};
  std::atomic<const TFormText*>& recent = last[size_t(form)];
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished key and text behind it. The pointer is null until the form is first used.
  const TFormText* t = recent.load(std::memory_order_acquire);
  if (!t || !isOf(t->key, form, d)) {
    const TFormKey key{form,
                       d.UuidType,
                       d.GrVer.IsFloorTransfersInherited,
                       d.GrVer.IsOrganizationsInherited,
                       d.GrVer.istagsinherited,
                       d.AdSync};
    // Reached on the first use of a form, or when the dialect differs from the last one used with
    // it. Callers alternating between two dialects still get the right text, but take the lock on
    // every change.
    QMutexLocker guard(&lock);
    std::shared_ptr<const TFormText>& made = texts[key];
    if (!made) {
      // Runs under the lock, so `make` must not call ofForm itself: the mutex is not recursive. If
      // it throws, the entry stays null and the next call tries again.
      const QString text = make(d);
      // Colons are counted as placeholders, so a name standing twice in a text counts twice. The
      // number serves only to reserve room for the parameters, where too many does no harm.
      made = std::make_shared<const TFormText>(
          TFormText{key, text, text.count(QLatin1Char(':'))});
    }
    t = made.get();
    recent.store(t, std::memory_order_release);
  }
  TBdStatement st;
  st.Sql = t->text;
  st.Form = t;
  st.Params.reserve(t->params);
  return st;
}

// Binds what AddEmployee and SaveEmployee have in common; the caller binds _id itself. The names
// must match the placeholders in both texts. A table number of 0 or less goes as NULL. The group
// must be set: an empty position id becomes NULL, but an empty group id is sent as an empty text,
// which the cast to the id type rejects.
void bindEmployee(TBdStatement& st, const TBdDialect& d, const temployee& e) {
  st.bind(u"firstname"_s, text(e.firstname()))
      .bind(u"secondname"_s, text(e.secondname()))
      .bind(u"lastname"_s, text(e.lastname()))
      .bind(u"tablenumber"_s,
            e.tablenumber() > 0 ? QVariant(qlonglong(e.tablenumber())) : BdNullInt64())
      .bind(u"dateofissue"_s, dateOrNull(e.dateofissue()))
      .bind(u"authority"_s, text(e.authority()))
      .bind(u"registrationaddress"_s, text(e.registrationaddress()))
      .bind(u"residentialaddress"_s, text(e.residentialaddress()))
      .bind(u"comment"_s, text(e.comment()))
      .bind(u"employeepositionid"_s, textOrNull(e.employeepositionid()))
      .bind(u"employeegroupid"_s, text(e.employeegroupid()))
      .bind(u"isremoved"_s, e.isremoved())
      .bind(u"islocked"_s, e.islocked())
      .bind(u"isaccesslevelsinherited"_s, e.isaccesslevelsinherited());
  // Both texts mention :adid only under the same flag, so the value is bound only then.
  if (d.AdSync) st.bind(u"adid"_s, textOrNull(e.adid()));
}

}  // namespace

// Takes no dialect and binds nothing, so it can be sent before the version-dependent parts of a
// dialect are known.
TBdStatement GetBdVersion() {
  return {QStringLiteral("select name, value from variables") + kCrLf +
              QStringLiteral("where name = 'version'"),
          {}};
}

// Both variants test for the column first, so sending the statement again changes nothing:
// COL_LENGTH gives NULL for a column that does not exist. The column allows NULL, so rows already
// in the table need no value.
TBdStatement AddEmployeeAdIdColumn(bool pg) {
  if (pg)
    return {QStringLiteral("ALTER TABLE public.employee ADD COLUMN IF NOT EXISTS adid uuid NULL "
                           "DEFAULT NULL"),
            {}};
  return {QStringLiteral("IF COL_LENGTH('dbo.Employee', 'adid') IS NULL BEGIN   ALTER TABLE "
                         "dbo.Employee   ADD adid uniqueidentifier NULL DEFAULT NULL END"),
          {}};
}

// --- groups -----------------------------------------------------------------

TBdStatement GetEmployeeGroupDict(const TBdDialect& d) {
  // Ids are cast to varchar(50) so that they arrive as text on either database; the 36 characters
  // of an id fit.
  TBdStatement st = ofForm(TForm::GroupDict, d, [](const TBdDialect&) {
    return QStringLiteral(
        "SELECT cast(_id as varchar(50)) as id, cast(parentid as varchar(50)) as parentid, name "
        "FROM employeegroup WHERE isremoved = :isremoved");
  });
  st.bind(u"isremoved"_s, false);
  return st;
}

namespace {
// Ends with a line break, ready for the caller's AND condition.
QString groupsOf() {
  return QStringLiteral(
             "SELECT cast(_id as varchar(50)) as id, cast(parentid as varchar(50)) "
             "as parentid, name FROM employeegroup WHERE isremoved = :isremoved ") +
         kCrLf;
}
}  // namespace

TBdStatement GetEmployeeGroups(const TBdDialect& d, const QString& ParentId) {
  // The top level needs its own text: in SQL `parentid = NULL` is never true, so binding a null
  // parent would find no groups.
  if (ParentId.isEmpty()) {
    TBdStatement st = ofForm(TForm::GroupsAtTop, d, [](const TBdDialect&) {
      return groupsOf() + QStringLiteral("AND parentid IS NULL");
    });
    st.bind(u"isremoved"_s, false);
    return st;
  }
  TBdStatement st = ofForm(TForm::GroupsBelow, d, [](const TBdDialect& d) {
    return groupsOf() + QStringLiteral("AND parentid = cast(:parentid as ") + d.UuidType + ')';
  });
  st.bind(u"isremoved"_s, false).bind(u"parentid"_s, ParentId);
  return st;
}

TBdStatement GetEmployeeGroup(const TBdDialect& d, const QString& Id) {
  TBdStatement st = ofForm(TForm::Group, d, [](const TBdDialect& d) {
  QStringList pieces{QStringLiteral(
      "SELECT cast(_id as varchar(50)) as id, cast(parentid as varchar(50)) as parentid, name, "
      "comment, isremoved, isaccessLevelsinherited, isworkschedulesinherited, "
      "isworkzonesinherited, isguestgroup, intid, groupcode, parentintid")};
  // A column the database version lacks would make the whole SELECT fail, so each is named only
  // when its flag is set. A reader of the row has to look at the same flags before asking for
  // these columns.
  if (d.GrVer.IsFloorTransfersInherited) pieces << QStringLiteral(", isfloortransfersInherited");
  if (d.GrVer.IsOrganizationsInherited) pieces << QStringLiteral(", isorganizationsinherited");
  if (d.GrVer.istagsinherited) pieces << QStringLiteral(", istagsinherited");
  pieces << QStringLiteral(
                " FROM employeegroup WHERE isremoved = :isremoved and _id = cast(:_id as ") +
                d.UuidType + ')';
  return pieces.join(kCrLf);
  });
  st.bind(u"isremoved"_s, false).bind(u"_id"_s, Id);
  return st;
}

TBdStatement AddEmployeeGroup(const TBdDialect& d, const temployeegroup& g) {
  const TEmpGrVer& v = d.GrVer;
  // The lambda cannot capture `v` or `g`, because ofForm takes a plain function pointer. That also
  // keeps one group's values out of a text that is reused for others.
  TBdStatement st = ofForm(TForm::AddGroup, d, [](const TBdDialect& d) {
  const TEmpGrVer& v = d.GrVer;
  QStringList pieces{QStringLiteral(
      "INSERT INTO EmployeeGroup (_id, parentid, name, comment, isaccesslevelsinherited, "
      "isworkschedulesinherited, isworkzonesinherited, isguestgroup, intid, groupcode, "
      "parentintid")};
  // The optional columns appear here, in the VALUES list and in the binds below under the same
  // flags. Columns and values pair up by position, so both lists must keep one order. With all
  // three flags set the text has 14 placeholders, with none 11.
  if (v.IsFloorTransfersInherited) pieces << QStringLiteral(", isfloortransfersInherited");
  if (v.IsOrganizationsInherited) pieces << QStringLiteral(", isorganizationsinherited");
  if (v.istagsinherited) pieces << QStringLiteral(", istagsinherited");
  pieces << QStringLiteral(") VALUES (cast(:_id as ") + d.UuidType +
                QStringLiteral("), cast(:parentid as ") + d.UuidType +
                QStringLiteral(
                    "), :name, :comment, :isaccesslevelsinherited, "
                    ":isworkschedulesinherited, :isworkzonesinherited, :isguestgroup, "
                    ":intid, :groupcode, :parentintid");
  if (v.IsFloorTransfersInherited) pieces << QStringLiteral(", :isfloortransfersinherited");
  if (v.IsOrganizationsInherited) pieces << QStringLiteral(", :isorganizationsinherited");
  if (v.istagsinherited) pieces << QStringLiteral(", :istagsinherited");
  pieces << QStringLiteral(")");
  return pieces.join(kCrLf);
  });

  // A group at the top level inherits nothing.
  const bool top = g.parentid.isEmpty();
  // With an empty parentid, a flag that is true in `g` is still written as false; with a parent it
  // is written as it stands. The temployeegroup constructor sets the flags to true even without a
  // parent, so this override matters.
  auto flag = [top](bool f) { return QVariant(top ? false : f); };
  st.bind(u"_id"_s, g.Id)
      .bind(u"parentid"_s, top ? BdNullText() : QVariant(g.parentid))
      .bind(u"name"_s, text(g.name))
      .bind(u"comment"_s, text(g.comment))
      .bind(u"isaccesslevelsinherited"_s, flag(g.isaccesslevelsinherited))
      .bind(u"isworkschedulesinherited"_s, flag(g.isworkschedulesinherited))
      .bind(u"isworkzonesinherited"_s, flag(g.isworkzonesinherited))
      .bind(u"isguestgroup"_s, g.isguestgroup)
      .bind(u"intid"_s, g.intid == 0 ? BdNullInt32() : QVariant(g.intid))
      .bind(u"groupcode"_s, text(g.groupcode))
      .bind(u"parentintid"_s, g.parentintid == 0 ? BdNullInt32() : QVariant(g.parentintid));
  if (v.IsFloorTransfersInherited)
    st.bind(u"isfloortransfersinherited"_s, flag(g.IsFloorTransfersInherited));
  if (v.IsOrganizationsInherited)
    st.bind(u"isorganizationsinherited"_s, flag(g.IsOrganizationsInherited));
  if (v.istagsinherited) st.bind(u"istagsinherited"_s, flag(g.istagsinherited));
  return st;
}

// --- employees --------------------------------------------------------------

namespace {
// The employee's columns and the first condition, as pieces of lines.
QStringList employeeOf(const TBdDialect& d) {
  QStringList pieces{QStringLiteral(
      "SELECT   cast(_id as varchar(50)) as id,   firstname, secondname, lastname, tablenumber, "
      "dateofissue,   authority, registrationaddress, residentialaddress, comment,   "
      "cast(employeepositionid as varchar(50)) as employeepositionid,   cast(employeegroupid as "
      "varchar(50)) as employeegroupid,   isremoved, islocked, isaccesslevelsinherited")};
  if (d.AdSync) pieces << QStringLiteral(", cast(adid as varchar(50)) as adid");
  pieces << QStringLiteral(" FROM employee WHERE isremoved = :isremoved");
  return pieces;
}
}  // namespace

TBdStatement GetEmployee(const TBdDialect& d, const QString& Val, TEmpSerchCond SerchCond) {
  TBdStatement st;
  // The three conditions differ in text as well as in value, so each has a form. A value outside
  // the enum would leave the statement empty.
  switch (SerchCond) {
    case EscId:
      st = ofForm(TForm::EmployeeById, d, [](const TBdDialect& d) {
        // `+` binds tighter than `<<`, so the condition is put together first and appended as one
        // piece.
        return (employeeOf(d) << QStringLiteral(" AND _id = cast(:_id as ") + d.UuidType + ')')
            .join(kCrLf);
      });
      st.bind(u"isremoved"_s, false).bind(u"_id"_s, Val);
      break;
    case EscTab: {
      bool ok = false;
      const qlonglong n = Val.toLongLong(&ok, 10);
      // The number is checked before any statement is made: "12a" or an empty text throws, while
      // "0012" searches for 12. Searching for 0 does not find employees saved here without a
      // number, as theirs is stored as NULL.
      if (!ok) throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(Val));
      st = ofForm(TForm::EmployeeByTab, d, [](const TBdDialect& d) {
        return (employeeOf(d) << QStringLiteral(" AND tablenumber = :tablenumber")).join(kCrLf);
      });
      st.bind(u"isremoved"_s, false).bind(u"tablenumber"_s, n);
      break;
    }
    // The condition names adid even when AdSync is off and the column is not selected, so the
    // column has to exist before this search is used.
    case EscAdId:
      st = ofForm(TForm::EmployeeByAdId, d, [](const TBdDialect& d) {
        return (employeeOf(d) << QStringLiteral(" AND adid = cast(:adid as ") + d.UuidType + ')')
            .join(kCrLf);
      });
      st.bind(u"isremoved"_s, false).bind(u"adid"_s, Val);
      break;
  }
  return st;
}

// Reads adid whatever the dialect says, so the column must be there, as EnsureAdIdColumn arranges.
// Locked employees are included and can be told by islocked. Ordering by _id last gives people
// with the same last and first name a fixed order.
TBdStatement GetDirectoryEmployees(const TBdDialect&) {
  TBdStatement st{QStringLiteral("SELECT cast(_id as varchar(50)) as id, firstname, secondname, "
                                 "lastname, islocked, cast(adid as varchar(50)) as adid FROM "
                                 "employee WHERE isremoved = :isremoved AND adid IS NOT NULL "
                                 "ORDER BY lastname, firstname, _id"),
                  {}};
  st.bind(u"isremoved"_s, false);
  return st;
}

// The row gets the id already held in `e`; the database is not asked for one. Empty names and
// addresses are stored as empty texts, not NULL. With AdSync the text has 16 placeholders: _id,
// the 14 common ones and adid.
TBdStatement AddEmployee(const TBdDialect& d, const temployee& e) {
  TBdStatement st = ofForm(TForm::AddEmployee, d, [](const TBdDialect& d) {
  const QString& T = d.UuidType;
  QStringList pieces{QStringLiteral(
      "INSERT INTO employee (_id, firstname, secondname, lastname, tablenumber, dateofissue, "
      "authority, registrationaddress, residentialaddress, comment, employeepositionid, "
      "employeegroupid, isremoved, islocked, isaccesslevelsinherited")};
  if (d.AdSync) pieces << QStringLiteral(", adid");
  pieces << QStringLiteral(") VALUES (cast(:_id as ") + T +
                QStringLiteral(
                    "), :firstname, :secondname, :lastname, :tablenumber, "
                    ":dateofissue, :authority, :registrationaddress, "
                    ":residentialaddress, :comment, cast(:employeepositionid as ") +
                T + QStringLiteral("), cast(:employeegroupid as ") + T +
                QStringLiteral("), :isremoved, :islocked, :isaccesslevelsinherited");
  if (d.AdSync) pieces << QStringLiteral(", cast(:adid as ") + T + ')';
  pieces << QStringLiteral(")");
  return pieces.join(kCrLf);
  });
  st.bind(u"_id"_s, e.Id());
  bindEmployee(st, d, e);
  return st;
}

// "column = value" for a text column that keeps its NULL where the value is
// empty: the employee reads NULL as an empty text, so writing one over NULL
// would change the row where nothing changed (and no preview lists it).
QString textColumn(const char* column) {
  // The argument replaces every %1. A new value 'Ann' passes NULLIF and is written. An empty value
  // becomes NULL there, and the CASE decides: a column holding NULL stays NULL, one holding 'Ann'
  // becomes ''.
  return QStringLiteral(
             "%1 = COALESCE(NULLIF(:%1, ''), CASE WHEN %1 IS NULL THEN NULL ELSE '' END)")
      .arg(QLatin1String(column));
}

// Writes the whole row, whichever fields changed, so `e` should have been read in full beforehand.
// A missing table number, date or position overwrites the old one with NULL. The row is found by
// _id alone, with no test of isremoved, so the removed flag can be changed in both directions.
TBdStatement SaveEmployee(const TBdDialect& d, const temployee& e) {
  TBdStatement st = ofForm(TForm::SaveEmployee, d, [](const TBdDialect& d) {
  const QString& T = d.UuidType;
  QStringList pieces{
      QStringLiteral("UPDATE employee SET   ") + textColumn("firstname") + QStringLiteral(",   ") +
      textColumn("secondname") + QStringLiteral(",   ") + textColumn("lastname") +
      QStringLiteral(",   tablenumber = :tablenumber,   dateofissue = :dateofissue,   ") +
      textColumn("authority") + QStringLiteral(",   ") + textColumn("registrationaddress") +
      QStringLiteral(",   ") + textColumn("residentialaddress") + QStringLiteral(",   ") +
      textColumn("comment") +
      QStringLiteral(",   employeepositionid = cast(:employeepositionid as ") + T +
      QStringLiteral("),   employeegroupid = cast(:employeegroupid as ") + T +
      QStringLiteral("),   isremoved = :isremoved,   islocked = :islocked,   "
                     "isaccesslevelsinherited = :isaccesslevelsinherited")};
  // With AdSync on, an empty adid clears the column; with it off, the stored link is left
  // untouched.
  if (d.AdSync) pieces << QStringLiteral(", adid = cast(:adid as ") + T + ')';
  pieces << QStringLiteral(" WHERE _id = cast(:_id as ") + T + ')';
  return pieces.join(kCrLf);
  });
  bindEmployee(st, d, e);
  st.bind(u"_id"_s, e.Id());
  return st;
}

// --- positions, photos, e-mail, telephone ------------------------------------

TBdStatement GetEmployeePositionDict(const TBdDialect& d) {
  TBdStatement st = ofForm(TForm::PositionDict, d, [](const TBdDialect&) {
    return QStringLiteral(
        "SELECT cast(_id as varchar(50)) as id,   name, comment, isremoved, positioncode FROM "
        "employeeposition WHERE isremoved = :isremoved");
  });
  st.bind(u"isremoved"_s, false);
  return st;
}

// A new position is stored as not removed, whatever p.isremoved says, and fclassifier is not
// written. An empty comment or code becomes NULL, but an empty name stays an empty text.
TBdStatement AddEmployeePosition(const TBdDialect& d, const temployeeposition& p) {
  TBdStatement st = ofForm(TForm::AddPosition, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "INSERT INTO employeeposition (  _id, name, comment, isremoved, positioncode) "
               "VALUES (  cast(:_id as ") +
           d.UuidType + QStringLiteral("), :name, :comment, :isremoved, :positioncode)");
  });
  st.bind(u"_id"_s, p.Id)
      .bind(u"name"_s, text(p.name))
      .bind(u"comment"_s, textOrNull(p.comment))
      .bind(u"isremoved"_s, false)
      .bind(u"positioncode"_s, textOrNull(p.positioncode));
  return st;
}

// Returns the row's own id along with the picture; SaveEmployeePhoto needs that id to replace the
// picture.
TBdStatement GetEmployeePhoto(const TBdDialect& d, const QString& EmployeeId, int PhotoNumber) {
  TBdStatement st = ofForm(TForm::Photo, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "SELECT   cast(_id as varchar(50)) as id,   cast(employeeid as varchar(50)) as "
               "employeeid,   photonumber, photo, modificationdatetime, employeeimagetype FROM "
               "employeephoto WHERE employeeid = cast(:employeeid as ") +
           d.UuidType + QStringLiteral(") AND photonumber = :photonumber");
  });
  // The photo comes as its bytes, not as twice as many hexadecimal digits.
  st.Binary = true;
  st.bind(u"employeeid"_s, EmployeeId).bind(u"photonumber"_s, PhotoNumber);
  return st;
}

// Touches the picture column alone, so number, type and modification time in `p` are ignored. An
// empty picture is stored as NULL.
TBdStatement SaveEmployeePhoto(const TBdDialect& d, const temployeephoto& p) {
  TBdStatement st = ofForm(TForm::SavePhoto, d, [](const TBdDialect& d) {
    return QStringLiteral("UPDATE employeephoto SET  photo = :photo WHERE _id = cast(:_id as ") +
           d.UuidType + ')';
  });
  st.bind(u"photo"_s, p.photo.isEmpty() ? BdNullBytes() : QVariant(p.photo)).bind(u"_id"_s, p.Id);
  return st;
}

// Tells whether the row exists without fetching the picture. A row whose photo is NULL still
// counts as present.
TBdStatement CheckEmployeePhoto(const TBdDialect& d, const QString& EmployeeId, int PhotoNumber) {
  TBdStatement st = ofForm(TForm::CheckPhoto, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "SELECT photonumber FROM employeephoto WHERE employeeid = cast(:employeeid as ") +
           d.UuidType + QStringLiteral(") AND photonumber = :photonumber");
  });
  st.bind(u"employeeid"_s, EmployeeId).bind(u"photonumber"_s, PhotoNumber);
  return st;
}

// The modification time is not among the columns, so p.modificationdatetime is not stored. An
// empty picture gives a row with a NULL photo, which CheckEmployeePhoto will then find.
TBdStatement AddEmployeePhoto(const TBdDialect& d, const temployeephoto& p) {
  TBdStatement st = ofForm(TForm::AddPhoto, d, [](const TBdDialect& d) {
    const QString& T = d.UuidType;
    return QStringLiteral(
               "INSERT INTO employeephoto (  _id, employeeid, photonumber, photo, "
               "employeeimagetype) VALUES (  cast(:_id as ") +
           T + QStringLiteral("),   cast(:employeeid as ") + T +
           QStringLiteral("),   :photonumber, :photo, :employeeimagetype)");
  });
  st.bind(u"_id"_s, p.Id)
      .bind(u"employeeid"_s, p.employeeid)
      .bind(u"photonumber"_s, p.photonumber)
      .bind(u"photo"_s, p.photo.isEmpty() ? BdNullBytes() : QVariant(p.photo))
      .bind(u"employeeimagetype"_s, p.employeeimagetype);
  return st;
}

// Looks only at the address with order 1, the same order AddEmployeeEmail writes; other addresses
// of the employee are not returned.
TBdStatement GetEmployeeEmail(const TBdDialect& d, const QString& EmployeeId) {
  TBdStatement st = ofForm(TForm::Email, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "SELECT cast(_id as varchar(50)) as id, email FROM emailaddresses WHERE employeeid "
               "= cast(:employeeid as ") +
           d.UuidType + QStringLiteral(") and emailorder=:emailorder");
  });
  st.bind(u"employeeid"_s, EmployeeId).bind(u"emailorder"_s, 1);
  return st;
}

// `Id` is the id of the address row, as GetEmployeeEmail returns it, not the employee's. An empty
// description replaces the old one with NULL.
TBdStatement UpdateEmployeeEmail(const TBdDialect& d, const QString& Id, const QString& Email,
                                 const QString& Description) {
  TBdStatement st = ofForm(TForm::UpdateEmail, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "UPDATE emailaddresses SET description = :description, email = :email WHERE _id "
               "= cast(:_id as ") +
           d.UuidType + ')';
  });
  st.bind(u"description"_s, textOrNull(Description)).bind(u"email"_s, text(Email)).bind(u"_id"_s, Id);
  return st;
}

// No _id is sent, so its value is left to the table. The statement does not look for an address
// already there; GetEmployeeEmail answers that.
TBdStatement AddEmployeeEmail(const TBdDialect& d, const QString& EmployeeId, const QString& Email,
                              const QString& Description) {
  TBdStatement st = ofForm(TForm::AddEmail, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "INSERT INTO emailaddresses (employeeid, description, email, emailorder) VALUES "
               "(cast(:employeeid as ") +
           d.UuidType + QStringLiteral("), :description, :email, :emailorder)");
  });
  st.bind(u"employeeid"_s, EmployeeId)
      .bind(u"description"_s, textOrNull(Description))
      .bind(u"email"_s, text(Email))
      .bind(u"emailorder"_s, 1);
  return st;
}

// The order and owner type are fixed in the text and must agree with the values AddEmployeePhone
// inserts, or a telephone added there would not be found here.
TBdStatement GetEmployeePhone(const TBdDialect& d, const QString& EmployeeId) {
  TBdStatement st = ofForm(TForm::Phone, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "SELECT cast(_id as varchar(50)) as id, countrycode, citycode, number, description "
               "FROM phonenumbers WHERE employeeid = cast(:employeeid as ") +
           d.UuidType + QStringLiteral(") AND phoneorder = 1 AND ownertype = 0");
  });
  st.bind(u"employeeid"_s, EmployeeId);
  return st;
}

namespace {
// Shared by the update and the insert, whose placeholders carry the same four names. Empty number
// parts go as empty texts, an empty description as NULL.
void bindPhone(TBdStatement& st, const TPhoneNumber& p) {
  st.bind(u"countrycode"_s, text(p.CountryCode))
      .bind(u"citycode"_s, text(p.CityCode))
      .bind(u"number"_s, text(p.PhoneNumber))
      .bind(u"description"_s, textOrNull(p.description));
}
}  // namespace

// Replaces all three number parts and the description together, so `p` must hold the complete
// number. `Id` is the telephone row's id from GetEmployeePhone.
TBdStatement UpdateEmployeePhone(const TBdDialect& d, const QString& Id, const TPhoneNumber& p) {
  TBdStatement st = ofForm(TForm::UpdatePhone, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "UPDATE phonenumbers SET countrycode = :countrycode, citycode = :citycode, number = "
               ":number, description = :description WHERE _id = cast(:_id as ") +
           d.UuidType + ')';
  });
  st.bind(u"_id"_s, Id);
  bindPhone(st, p);
  return st;
}

// The literals 0 and 1 fill ownertype and phoneorder, in the order of the column list. As with
// e-mail, the row's _id is left to the table.
TBdStatement AddEmployeePhone(const TBdDialect& d, const QString& EmployeeId,
                              const TPhoneNumber& p) {
  TBdStatement st = ofForm(TForm::AddPhone, d, [](const TBdDialect& d) {
    return QStringLiteral(
               "INSERT INTO phonenumbers (employeeid, ownertype, phoneorder, countrycode, "
               "citycode, number, description) VALUES (cast(:employeeid as ") +
           d.UuidType + QStringLiteral("), 0, 1, :countrycode, :citycode, :number, :description)");
  });
  st.bind(u"employeeid"_s, EmployeeId);
  bindPhone(st, p);
  return st;
}

}  // namespace BdSql
