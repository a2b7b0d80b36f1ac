/*
 * Supplies the row objects, dictionaries and counters that a synchronisation works with, all held
 * in memory with no database access here. New groups, employees, positions and photos get their
 * row id on construction, and an employee's setters raise one shared change flag only when a value
 * really differs. Two dictionaries, column tag to column number and id to name, each keep a pair
 * of mirrored maps that must change together. Captions and names come from constant tables indexed
 * by enum value. Counters have to be registered before they are incremented or read.
 */
#include "sync/BdDriverTypes.h"

#include <QUuid>

#include "platform/Exception.h"

// The id is 36 characters, lower case with hyphens and no braces. It is generated here, so a row's
// id is known before any insert.
QString NewRowId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool SameId(QStringView a, QStringView b) {
  // Case folds one UTF-16 unit into one, so a length apart is never alike.
  if (a.size() != b.size()) return false;
  // The exact comparison comes first, so identical ids skip the case folding.
  return a == b || a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------

namespace {

struct ColInfo {
  TColEnum col;
  const char* name;
  const char* caption;
};

// ColEnumName and ColDict2Name use the enum value as the index and never look at `col`, so the
// rows must stand in enum order. A row out of place would give wrong names and captions without
// any error.
const ColInfo kCols[TColEnumCount] = {
    {TColEnum::lastname, "lastname", "Фамилия"},
    {TColEnum::firstname, "firstname", "Имя"},
    {TColEnum::secondname, "secondname", "Отчество"},
    {TColEnum::tablenumber, "tablenumber", "Табельный"},
    {TColEnum::dateofissue, "dateofissue", "Дата рождения"},
    {TColEnum::residentialaddress, "residentialaddress", "Адрес"},
    {TColEnum::comment, "comment", "Комментарий"},
    {TColEnum::positionname, "positionname", "Должность"},
    {TColEnum::groopname, "groopname", "Группа\\путь"},
    {TColEnum::key1, "key1", "Ключ 1"},
    {TColEnum::key1start, "key1start", "Начало действия ключа 1"},
    {TColEnum::key1end, "key1end", "Конец действия ключа 1"},
    {TColEnum::photo1, "photo1", "Фото 1"},
    {TColEnum::email, "email", "Email"},
    {TColEnum::phone, "phone", "Телефон"},
    {TColEnum::block, "block", "Блокировка\\Разблокировка"},
    {TColEnum::vxid, "vxid", "VxId"},
};

// Indexed by counter value up to ctEmpUnLock, the last one accepted. A new counter needs its
// caption at the matching position, and the bound in CounterCaption and AllCounterTypes moved with
// it.
const char* const kCounterCaptions[] = {
    "Создано сотрудников",      "Синхронизировано сотрудников", "Создано ключей",
    "Импортировано фотографий", "Импортировано Email",          "Импортировано телефонов",
    "Перемещено сотрудников",   "Заблокировано сотрудников",    "Разблокировано сотрудников",
};

}  // namespace

QList<TColEnum> AllColEnums() {
  QList<TColEnum> r;
  for (const ColInfo& c : kCols) r << c.col;
  return r;
}

QString ColEnumName(TColEnum c) {
  const int i = int(c);
  return i >= 0 && i < TColEnumCount ? QString::fromLatin1(kCols[i].name) : QString();
}

// The case of `name` is ignored. When nothing matches, `c` keeps its former value, so the result
// must be checked first.
bool ColEnumFromName(const QString& name, TColEnum& c) {
  for (const ColInfo& info : kCols) {
    if (name.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0) {
      c = info.col;
      return true;
    }
  }
  return false;
}

// Takes a plain int so that an out-of-range number can be shown too: it yields "-", where
// ColEnumName yields an empty string.
QString ColDict2Name(int c) {
  return c >= 0 && c < TColEnumCount ? QString::fromUtf8(kCols[c].caption) : QStringLiteral("-");
}

QString ColDict2Name(TColEnum c) {
  return ColDict2Name(int(c));
}

QString CounterCaption(TCounterType c) {
  const int i = int(c);
  return i >= 0 && i <= int(ctEmpUnLock) ? QString::fromUtf8(kCounterCaptions[i]) : QString();
}

QList<TCounterType> AllCounterTypes() {
  QList<TCounterType> r;
  for (int i = ctEmp; i <= ctEmpUnLock; ++i) r << TCounterType(i);
  return r;
}

// ---------------------------------------------------------------------------

temployeegroup::temployeegroup(const QString& aname, const QString& aparentid)
    : Id(NewRowId()),
      parentid(aparentid),
      name(aname),
      isaccesslevelsinherited(true),
      isworkschedulesinherited(true),
      isworkzonesinherited(true),
      IsFloorTransfersInherited(true),
      IsOrganizationsInherited(true),
      istagsinherited(true) {}

temployee::temployee(const QString& aemployeegroupid)
    : fid(NewRowId()), femployeegroupid(aemployeegroupid), fisaccesslevelsinherited(true) {}

// The flag is only ever raised here: setting A to B and back to A still leaves the employee marked
// as changed. A null and an empty string compare equal, so swapping them is no change.
void temployee::setText(QString& f, const QString& v) {
  if (f == v) return;
  f = v;
  fChanged = true;
}

// An id that differs only in letter case is the same id: the stored spelling stays and no update
// is caused.
void temployee::setId(QString& f, const QString& v) {
  if (SameId(f, v)) return;
  f = v;
  fChanged = true;
}

void temployee::setBool(bool& f, bool v) {
  if (f == v) return;
  f = v;
  fChanged = true;
}

void temployee::settablenumber(qint64 v) {
  if (ftablenumber == v) return;
  ftablenumber = v;
  fChanged = true;
}

void temployee::setdateofissue(const QDate& v) {
  if (fdateofissue == v) return;
  fdateofissue = v;
  fChanged = true;
}

temployeeposition::temployeeposition(const QString& aname) : Id(NewRowId()), name(aname) {}

temployeephoto::temployeephoto() : Id(NewRowId()) {}

// ---------------------------------------------------------------------------

TTagColDict::TTagColDict(const QStringList* AList) {
  if (!AList) return;
  for (const QString& line : *AList) {
    // Splits at the first "=": " email = 4 " gives email and 4, while "email=4=5" leaves "4=5",
    // which is no number, and the line is skipped.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QString name = (eq < 0 ? line : line.left(eq)).trimmed();
    if (name.isEmpty()) continue;
    bool ok = false;
    // A line without "=" gets an empty number here, fails the conversion and is skipped like other
    // malformed lines.
    const qint32 row = (eq < 0 ? QString() : line.mid(eq + 1)).trimmed().toInt(&ok);
    if (!ok) continue;
    TColEnum tag;
    if (!ColEnumFromName(name, tag)) continue;
    // A tag or column already taken is refused by Add, so the earlier line wins.
    Add(tag, row);
  }
}

// Keeps the relation one to one. With email at column 4, adding phone at 4 or email at 7 returns
// false and leaves both maps as they were.
bool TTagColDict::Add(TColEnum Tag, qint32 Col) {
  if (fTagCol.contains(Tag) || fColTag.contains(Col)) return false;
  fTagCol.insert(Tag, Col);
  fColTag.insert(Col, Tag);
  return true;
}

bool TTagColDict::GetTag(qint32 Col, TColEnum& Tag) const {
  const auto it = fColTag.constFind(Col);
  if (it == fColTag.constEnd()) return false;
  Tag = it.value();
  return true;
}

bool TTagColDict::GetCol(TColEnum Tag, qint32& Col) const {
  const auto it = fTagCol.constFind(Tag);
  if (it == fTagCol.constEnd()) return false;
  Col = it.value();
  return true;
}

bool TTagColDict::RemoveByCol(qint32 Col) {
  const auto it = fColTag.find(Col);
  if (it == fColTag.end()) return false;
  // The tag is read through the iterator, so this has to come before the erase that invalidates
  // it.
  fTagCol.remove(it.value());
  fColTag.erase(it);
  return true;
}

QList<QPair<TColEnum, qint32>> TTagColDict::GetPairs() const {
  QList<QPair<TColEnum, qint32>> r;
  for (auto it = fTagCol.constBegin(); it != fTagCol.constEnd(); ++it) r.append({it.key(), *it});
  return r;
}

void TTagColDict::clear() {
  fTagCol.clear();
  fColTag.clear();
}

// Writes "name=number" lines, the form the constructor reads back. Previous content of the list is
// discarded.
void TTagColDict::SaveAsList(QStringList* AList) const {
  if (!AList) return;
  AList->clear();
  for (auto it = fTagCol.constBegin(); it != fTagCol.constEnd(); ++it)
    AList->append(ColEnumName(it.key()) + QLatin1Char('=') + QString::number(*it));
}

// ---------------------------------------------------------------------------

bool TIdNameDict::Add(const QString& Id, const QString& Name) {
  // Both directions must be free, otherwise one map would point to an entry that the other has
  // lost. A second id for a known name is therefore refused, and the first stays.
  if (fIdName.contains(Id) || fNameId.contains(Name)) return false;
  fIdName.insert(Id, Name);
  fNameId.insert(Name, Id);
  return true;
}

bool TIdNameDict::GetName(const QString& Id, QString& Name) const {
  // Cleared before the lookup, so a miss leaves an empty name and not the caller's old one. `Id`
  // and `Name` must be different strings, or the key would be wiped here.
  Name.clear();
  const auto it = fIdName.constFind(Id);
  if (it == fIdName.constEnd()) return false;
  Name = *it;
  return true;
}

bool TIdNameDict::GetId(const QString& Name, QString& Id) const {
  Id.clear();
  const auto it = fNameId.constFind(Name);
  if (it == fNameId.constEnd()) return false;
  Id = *it;
  return true;
}

void TIdNameDict::clear() {
  fIdName.clear();
  fNameId.clear();
}

// ---------------------------------------------------------------------------

void TCounters::Add(TCounterType Counter, const QString& comment) {
  // Registering twice throws, as it would reset a running count and list the counter twice in
  // AsText.
  if (fValues.contains(Counter)) throw Exception(QStringLiteral("Счётчик уже зарегистрирован"));
  fValues.insert(Counter, 0);
  fComments.insert(Counter, comment);
  fOrder.append(Counter);
}

void TCounters::Inc(TCounterType Counter, qint32 Value) {
  const auto it = fValues.find(Counter);
  if (it == fValues.end()) throw Exception(QStringLiteral("Счётчик не зарегистрирован"));
  *it += Value;
}

qint32 TCounters::Get(TCounterType Counter) const {
  const auto it = fValues.constFind(Counter);
  if (it == fValues.constEnd()) throw Exception(QStringLiteral("Счётчик не зарегистрирован"));
  return *it;
}

void TCounters::Reset() {
  // Only the values return to zero; registrations, captions and order stay.
  for (auto it = fValues.begin(); it != fValues.end(); ++it) *it = 0;
}

QString TCounters::AsText() const {
  // The empty first item makes the text start with a line break: one counter "A" at 3 gives
  // "\r\nA: 3".
  QStringList lines{QString()};
  for (TCounterType c : fOrder)
    lines << fComments.value(c) + QStringLiteral(": ") + QString::number(fValues.value(c));
  QString text = lines.join(QStringLiteral("\r\n"));
  // Only the end is trimmed, because trimming both sides would remove that leading break. With no
  // counters the text is empty.
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  return text;
}
