#pragma once

// The entry picker: searches the directory with one or more filters, shows the
// hits with chosen attribute columns, narrows them by the words typed into the
// filter edit and returns the selected entries.
//
// Typical use: create, set the caption and ColumnNames ("Name,Description"),
// MultiSelect as needed, Populate with a filter and attribute names such as
// the naming attribute and "*PATH*", exec(), read Selected.
//
// The list is a view over the hits (no item per row), so large result sets
// cost only the rows on screen.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "browser/ui/ListViewDlg.h"
#include "directory/LDAPClasses.h"

class QLabel;
class QLineEdit;
class TPickupModel;

// One column of one Populate call: an attribute name or "*DN*", "*RDN*",
// "*PATH*" (exact).
struct TPopulateColumn {
  QString Attribute;
  TLdapAttributeSortType DataType = AT_Attribute;
};
using TPopulateColumns = std::vector<TPopulateColumn>;

// Asks the owner for an entry's icon; ImageIndex comes in as the picker's and
// may be changed.
using TOnGetImageIndex = std::function<void(TLdapEntry* Entry, int& ImageIndex)>;

class TPickupDlg : public TListViewDlg {
  Q_OBJECT
 public:
  // The rows take their icons from the main window's shared pictures.
  explicit TPickupDlg(QWidget* Owner = nullptr);
  ~TPickupDlg() override;

  // Adds the hits of one subtree search under Base (the session's base when
  // empty). Attributes name the columns; may be called several times before
  // the dialog is shown, the hits accumulate. Throws the session's ErrLDAP;
  // hits collected before stay.
  void Populate(TLDAPSession* Session, const QString& Filter, const QStringList& Attributes,
                const QString& Base = QString());

  // Every hit of every Populate call.
  TLdapEntryList* Entries() const { return FEntries.get(); }
  // Icon for every row; -1 (the default) asks for each entry's own.
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value) { FImageIndex = Value; }
  TOnGetImageIndex OnGetImageIndex;

  // The entries chosen when the dialog closed with OK, in display order; none
  // after Cancel.
  int SelCount() const { return int(FSelected.size()); }
  TLdapEntry* Selected(int Index) const { return FSelected.at(size_t(Index)); }

  // The text of column i for an entry: the values of every column set that has
  // a column i, in Populate order, the non-empty ones joined with ", ".
  QString CellText(TLdapEntry* Entry, int Column) const;
  // The entries that pass the filter text, in display order.
  const std::vector<TLdapEntry*>& Shown() const { return FShowed; }
  // The icon index of an entry's row: ImageIndex, OnGetImageIndex, then the
  // connection's icon (none for a session that is no connection).
  int RowImageIndex(TLdapEntry* Entry) const;

  QLabel* FilterLbl;
  QLineEdit* FilterEdit;

  void done(int Result) override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void SortRequest(int Column, bool Asc) override;
  void ApplyColumnNames() override;

 private:
  void FilterEditChange();
  // Shows the entries whose cells hold every word of the filter text.
  void ApplyFilter();
  const QString& Haystack(size_t EntryIndex);

  std::vector<TPopulateColumns> FPopulates;
  std::unique_ptr<TLdapEntryList> FEntries;
  std::vector<TLdapEntry*> FShowed;
  std::vector<TLdapEntry*> FSelected;
  // The upper-cased cells of each entry (parallel to FEntries), made when a
  // filter first needs them.
  std::vector<QString> fHaystacks;
  int FImageIndex = -1;
  int fColumnCount = 0;
  TPickupModel* fModel;

  friend class TPickupModel;
};
