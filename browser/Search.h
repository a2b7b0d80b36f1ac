#pragma once

// The search of the search window without its widgets: the filter made from
// the window's fields, the histories of its combo boxes, the hits of one
// search (TSearchList) with the texts of their rows, and the export of hits
// as LDIF, CSV or DSML.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "directory/TextFile.h"

class TLDAPSession;
class TLdapEntry;
class TLdapEntryList;

// The filter when neither the name nor the e-mail field says anything.
extern const QString kDefaultSearchFilter;
// The default of the global setting "SearchFilter", the name-filter template.
extern const QString kDefaultNameFilter;
// The template of the e-mail field.
extern const QString kMailFilter;

// What the "Search" tab holds: the two fields, and for each the saved query
// chosen in its place (its toggle button down).
struct TSearchFields {
  QString Name;
  QString Email;
  bool CustomName = false;
  QString CustomNameFilter;
  bool CustomEmail = false;
  QString CustomEmailFilter;
};

// The filter of the two fields. Each part is the chosen query or the
// template (NameTemplate for the name, kMailFilter for the e-mail); its "%s"
// (any case) become the field's text, escaped as an assertion value with "*"
// kept as the wildcard. An empty field leaves its part out unless a query was
// chosen. Both parts go into "(&...)"; none gives kDefaultSearchFilter. Then
// every "%s" left becomes "*", and runs of "*" become one.
[[nodiscard]] QString FieldsFilter(const TSearchFields& Fields, const QString& NameTemplate);

// The filter typed on the "Custom" tab, trimmed; one in single quotes loses
// them. Sent as typed otherwise. Throws Exception "Unclosed string!" when the
// closing quote is missing.
[[nodiscard]] QString MemoFilter(const QString& Memo);

// Puts a new non-empty text first in a combo box history of at most 11
// items (the 11th goes first when the list is full). A text already in the
// list (letter case ignored) changes nothing.
void PushHistory(QStringList& History, const QString& Text);

// Appends Name to a comma-separated attribute list: "," + Name, or Name
// alone when the list is empty.
void AppendAttribute(QString& Attributes, const QString& Name);

// Where a running search shows its progress and learns that it should stop.
struct TSearchProgress {
  // The text of the status panel.
  std::function<void(const QString& Text)> Status;
  // Asked after every page; true stops the search, keeping what was read.
  std::function<bool()> AbortRequested;
};

// The hits of one search, owned, with the attribute names asked for.
class TSearchList {
 public:
  // Runs the search: Base and Filter as given, Attributes a comma-separated
  // list (sorted, duplicates dropped ignoring case; "objectclass" is always
  // fetched besides), SearchLevel an LDAP scope, DerefAliases the session's
  // setting for this search only. Progress may be null. Throws ErrLDAP.
  TSearchList(TLDAPSession* Session, const QString& Base, const QString& Filter,
              const QString& Attributes, int SearchLevel, int DerefAliases,
              const TSearchProgress* Progress);
  ~TSearchList();
  TSearchList(const TSearchList&) = delete;
  TSearchList& operator=(const TSearchList&) = delete;

  [[nodiscard]] TLDAPSession* Session() const { return FSession; }
  // Sorted, without duplicates.
  [[nodiscard]] const QStringList& Attributes() const { return FAttributes; }
  [[nodiscard]] TLdapEntryList* Entries() const { return FEntries.get(); }
  [[nodiscard]] int Count() const;
  // Why the server gave only part of the hits (its size limit, a referral
  // not followed: the session's IncompleteSearch); empty when they are whole.
  [[nodiscard]] const QString& Incomplete() const { return FIncomplete; }

  // The attributes shown as columns after the DN: Attributes without "*".
  [[nodiscard]] const QStringList& Columns() const { return fColumns; }
  // The readable DN of row i.
  [[nodiscard]] QString RowCaption(int Row) const;
  // The first value's text of a column attribute of row i ("" when absent).
  [[nodiscard]] QString RowCell(int Row, int Column) const;
  // The cells of row i as the CSV export writes them: the first value of each
  // column attribute as text, or, when it is no text (or would read as this
  // marker), as the LDIF export writes such a value: ":: " and its base64.
  [[nodiscard]] QStringList RowCells(int Row) const;

  // Sorts the entries by the full DN (Column -1) or by the first value of a
  // column attribute.
  void Sort(int Column, bool Asc);

  // Reads one of the list's entries again, with the attributes the search
  // asked for. Throws ErrLDAP; the entry then holds no values.
  void ReadEntry(TLdapEntry* Entry) const;

 private:
  // Attributes and "objectclass", as the server is asked for them.
  [[nodiscard]] QStringList requested() const;

  TLDAPSession* FSession;
  QString FIncomplete;
  QStringList FAttributes;
  QStringList fColumns;
  std::unique_ptr<TLdapEntryList> FEntries;
};

// The status text after a search: "%d object(s) retrieved.".
[[nodiscard]] QString RetrievedText(int Count);

// The file types of the export, numbered as the save dialog's filter.
enum TSearchExportKind { ekLdifWindows = 1, ekLdifUnix = 2, ekCsv = 3, ekDsml = 4 };
// The save dialog's filter of the export.
extern const QString kSearchExportFilter;

// Writes the rows (indexes in list order, all rows when null) of the list to
// the file. Throws Exception for file errors; an existing file stays as it
// was then.
void ExportSearchList(const TSearchList& List, const std::vector<int>* Rows,
                      TSearchExportKind Kind, TFileEncode Encoding, const QString& FileName);

// One CSV line of a row: the caption in double quotes, then the cells in
// comma text (quoted when they hold a blank, a control character, a comma or
// a double quote, inner double quotes doubled; a single empty cell as "").
[[nodiscard]] QString CsvLine(const QString& Caption, const QStringList& Cells);
