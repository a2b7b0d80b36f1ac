/*
 * Turns search fields or typed text into an LDAP filter, runs the search, and serves the hits as
 * rows and columns or exports them as LDIF, CSV or DSML. The TSearchList constructor does the
 * whole search, so its other methods work on entries already fetched. Rows are positions in
 * FEntries and columns are positions in fColumns, and display, sorting and export share both. CSV
 * export goes through RowCaption, RowCells and CsvLine, while LDIF and DSML take the entries
 * themselves.
 */
#include "browser/Search.h"

#include <algorithm>

#include "directory/Base64.h"
#include "directory/Dsml.h"
#include "directory/FilterEscape.h"
#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "platform/Csv.h"
#include "platform/Exception.h"

const QString kDefaultSearchFilter = QStringLiteral(
    "(|(&(objectCategory=person)(objectClass=user))(objectCategory=organizationalUnit))");
const QString kDefaultNameFilter =
    QStringLiteral("(|(uid=*%s*)(displayName=*%s*)(cn=*%s*)(sn=*%s*))");
const QString kMailFilter = QStringLiteral("(mail=*%s*)");
// Captions and patterns alternate between the bars. Both LDIF choices share *.ldif, so the
// extension alone cannot tell which line ends were chosen.
const QString kSearchExportFilter = QStringLiteral(
    "Ldif file, Windows format (CR/LF) (*.ldif)|*.ldif|Ldif file, Unix format (LF only) "
    "(*.ldif)|*.ldif|CSV (Comma-separated) (*.csv)|*.csv|XML (*.xml)|*.xml");

namespace {

const QString kPlaceholder = QStringLiteral("%s");

// One part of the fields' filter; empty when it says nothing.
QString filterPart(bool custom, const QString& customFilter, const QString& templ,
                   const QString& value) {
  // With an empty value a template drops out, but a custom filter stays with its %s in place for
  // FieldsFilter to turn into a star. The value is escaped before it goes in, because it lands
  // inside filter syntax.
  QString part = custom ? customFilter : templ;
  if (!value.isEmpty())
    part.replace(kPlaceholder, EscapeFilterValue(value, true), Qt::CaseInsensitive);
  else if (!custom)
    part.clear();
  return part;
}

// The readable text of a value for the list.
QString firstValueText(TLdapEntry* entry, const QString& attribute) {
  TLdapAttribute* a = entry->Attributes()->AttributeOf(attribute);
  return a ? a->AsString() : QString();
}

// Text a cell carries as it stands: no control characters but tabs and line
// breaks, and not beginning as a base64 cell does.
bool isCellText(const QString& s) {
  // csvCell marks base64 with a leading "::", so plain text that begins the same way must be
  // encoded too, or a reader could not tell them apart.
  if (s.startsWith(QLatin1String("::"))) return false;
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7f) return false;
  }
  return true;
}

QString csvCell(TLdapEntry* entry, const QString& attribute) {
  TLdapAttribute* a = entry->Attributes()->AttributeOf(attribute);
  if (!a || a->ValueCount() == 0) return QString();
  TLdapAttributeData* v = a->Values(0);
  const QString text = v->AsString();
  // Only the first value is exported. Empty text stays an empty cell; anything not typed as text,
  // or failing isCellText, becomes ":: " and base64 of the raw bytes.
  if (text.isEmpty() || (v->DataType() == dtText && isCellText(text))) return text;
  return QStringLiteral(":: ") + QString::fromLatin1(Base64EncodeBuffer(v->Data()));
}

bool needsCsvQuotes(const QString& s) {
  // The limit of 32 takes in the space as well as tabs and line breaks, so "a b" and every base64
  // cell with its ":: " prefix count as needing quotes.
  for (const QChar c : s)
    if (c.unicode() <= 32 || c == u',' || c == u'"') return true;
  return false;
}

}  // namespace

QString FieldsFilter(const TSearchFields& Fields, const QString& NameTemplate) {
  const QString name =
      filterPart(Fields.CustomName, Fields.CustomNameFilter, NameTemplate, Fields.Name);
  const QString mail =
      filterPart(Fields.CustomEmail, Fields.CustomEmailFilter, kMailFilter, Fields.Email);
  QString filter;
  // Both texts go in with one arg() call, so a "%2" inside the name part is not mistaken for the
  // place of the mail part.
  if (!name.isEmpty() && !mail.isEmpty())
    filter = QStringLiteral("(&%1%2)").arg(name, mail);
  else if (!name.isEmpty())
    filter = name;
  else if (!mail.isEmpty())
    filter = mail;
  else
    filter = kDefaultSearchFilter;
  // A placeholder still here had no value and now matches anything. Runs of stars then shrink to
  // one: a custom "(cn=*%s*)" with an empty name becomes "(cn=***)" and then "(cn=*)".
  filter.replace(kPlaceholder, QStringLiteral("*"), Qt::CaseInsensitive);
  QString collapsed;
  collapsed.reserve(filter.size());
  for (const QChar c : filter)
    if (c != u'*' || !collapsed.endsWith(u'*')) collapsed += c;
  return collapsed;
}

QString MemoFilter(const QString& Memo) {
  QString filter = Memo.trimmed();
  if (!filter.startsWith(u'\'')) return filter;
  // The size test catches a lone quote, which both starts and ends the text. Two quotes give an
  // empty filter, and blanks inside the quotes are kept.
  if (filter.size() < 2 || !filter.endsWith(u'\''))
    throw Exception(QStringLiteral("Unclosed string!"));
  return filter.mid(1, filter.size() - 2);
}

void PushHistory(QStringList& History, const QString& Text) {
  // A text already present, in whatever case, keeps its old position and is not moved to the
  // front.
  if (Text.isEmpty() || History.contains(Text, Qt::CaseInsensitive)) return;
  // Removal starts at eleven entries and drops the one at index 10, so a history grown here levels
  // off at eleven.
  if (History.size() > 10) History.removeAt(10);
  History.prepend(Text);
}

void AppendAttribute(QString& Attributes, const QString& Name) {
  if (Attributes.isEmpty())
    Attributes = Name;
  else
    Attributes += u',' + Name;
}

QString RetrievedText(int Count) {
  return QStringLiteral("%1 object(s) retrieved.").arg(Count);
}

// ---------------------------------------------------------------------------

TSearchList::TSearchList(TLDAPSession* Session, const QString& Base, const QString& Filter,
                         const QString& Attributes, int SearchLevel, int DerefAliases,
                         const TSearchProgress* Progress)
    : FSession(Session), FEntries(std::make_unique<TLdapEntryList>()) {
  for (const QString& raw : Attributes.split(u',')) {
    const QString name = raw.trimmed();
    // Of names differing only in case, the first spelling is kept.
    if (!name.isEmpty() && !FAttributes.contains(name, Qt::CaseInsensitive)) FAttributes << name;
  }
  std::sort(FAttributes.begin(), FAttributes.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  // The star is still requested from the server but gets no column, so fColumns can be shorter
  // than FAttributes and their indexes must not be mixed.
  for (const QString& a : FAttributes)
    if (a != u'*') fColumns << a;

  const QStringList names = requested();
  // The alias setting belongs to the session, which others may use, so it is put back both after
  // success and before an exception is passed on.
  const int savedDeref = Session->DereferenceAliases();
  Session->SetDereferenceAliases(DerefAliases);
  TSearchCallback perPage;
  if (Progress)
    perPage = [Progress](TLdapEntryList* sender, bool& abort) {
      if (Progress->Status)
        Progress->Status(
            QStringLiteral("Reading: %1 objects retrieved. Press ESC to abort...")
                .arg(sender->Count()));
      if (Progress->AbortRequested && Progress->AbortRequested()) abort = true;
    };
  try {
    Session->Search(Filter, Base, SearchLevel, names, false, FEntries.get(), perPage);
  } catch (...) {
    Session->SetDereferenceAliases(savedDeref);
    throw;
  }
  Session->SetDereferenceAliases(savedDeref);
  FIncomplete = Session->IncompleteSearch();
  if (Progress && Progress->Status) Progress->Status(RetrievedText(Count()));
}

TSearchList::~TSearchList() = default;

QStringList TSearchList::requested() const {
  return FAttributes + QStringList{QStringLiteral("objectclass")};
}

void TSearchList::ReadEntry(TLdapEntry* Entry) const {
  Entry->Read(requested());
}

int TSearchList::Count() const {
  return FEntries->Count();
}

QString TSearchList::RowCaption(int Row) const {
  return UnescapeDnString(FEntries->Items(Row)->dn());
}

QString TSearchList::RowCell(int Row, int Column) const {
  return firstValueText(FEntries->Items(Row), fColumns[Column]);
}

QStringList TSearchList::RowCells(int Row) const {
  QStringList cells;
  cells.reserve(fColumns.size());
  TLdapEntry* entry = FEntries->Items(Row);
  for (const QString& a : fColumns) cells << csvCell(entry, a);
  return cells;
}

void TSearchList::Sort(int Column, bool Asc) {
  // A negative column sorts by the "*DN*" key. value() yields an empty string for a column past
  // the end, which leaves the order unchanged.
  const QString key = Column < 0 ? QStringLiteral("*DN*") : fColumns.value(Column);
  if (!key.isEmpty()) FEntries->Sort(QStringList{key}, Asc);
}

// ---------------------------------------------------------------------------
// Export

QString CsvLine(const QString& Caption, const QStringList& Cells) {
  QString line = vx::csvQuoted(vx::csvSafeText(Caption));
  if (Cells.isEmpty()) return line;
  line += u',';
  // A single empty cell is written as a quoted pair, so caption "x" gives "x","" whereas two empty
  // cells give "x",, with nothing between the commas.
  if (Cells.size() == 1 && Cells.front().isEmpty()) return line + QStringLiteral("\"\"");
  for (qsizetype i = 0; i < Cells.size(); ++i) {
    if (i > 0) line += u',';
    // The quoting test must see the text after csvSafeText, since that is what gets written.
    const QString cell = vx::csvSafeText(Cells[i]);
    line += needsCsvQuotes(cell) ? vx::csvQuoted(cell) : cell;
  }
  return line;
}

void ExportSearchList(const TSearchList& List, const std::vector<int>* Rows,
                      TSearchExportKind Kind, TFileEncode Encoding, const QString& FileName) {
  std::vector<int> all;
  // Null means every row, while an empty vector exports none. The local vector is declared outside
  // the block because Rows points to it until the end.
  if (!Rows) {
    all.resize(size_t(List.Count()));
    for (int i = 0; i < List.Count(); ++i) all[size_t(i)] = i;
    Rows = &all;
  }
  TLdapEntryList* entries = List.Entries();
  switch (Kind) {
    case ekLdifWindows:
    case ekLdifUnix: {
      TLDIFFile ldif(FileName, fmWrite);
      // Encoding and line ends are set before the first record is written.
      ldif.SetEncoding(Encoding);
      ldif.SetUnixWrite(Kind == ekLdifUnix);
      for (int row : *Rows) ldif.WriteRecord(entries->Items(row));
      ldif.Close();
      break;
    }
    case ekCsv: {
      // RFC 4180 ends every line with CR LF, also the last.
      TTextStream text;
      text.SetEncoding(Encoding);
      for (int row : *Rows) {
        text.WriteString(CsvLine(List.RowCaption(row), List.RowCells(row)));
        text.WriteString(QStringLiteral("\r\n"));
      }
      text.SaveToFile(FileName);
      break;
    }
    case ekDsml: {
      // Only pointers are collected; the entries still belong to the list, which must outlive the
      // tree.
      std::vector<TLdapEntry*> selected;
      for (int row : *Rows) selected.push_back(entries->Items(row));
      TDsmlTree dsml(std::move(selected));
      dsml.SetEncoding(Encoding);
      dsml.SaveToFile(FileName);
      break;
    }
  }
}
