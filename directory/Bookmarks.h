#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TLDAPSession;
class TConnection;

// The bookmarked DNs of a connection's account, with the menu that lists them.
// The list is read from the account value "Bookmarks\Bookmarks" (comma text)
// when the bookmarks are created; the connection writes it back with Save()
// before it destroys them, so that a storage error can be shown.

// The stored form is the comma text of Config.h (ToCommaText, FromCommaText).

// One bookmark: its DN and the cached icon of its entry (0 not yet looked up,
// -1 the entry cannot be read).
struct TBookmark {
  QString dn;
  int imageIndex = 0;
};

// The bookmark menu as the windows show it: one item per bookmark.
struct TBookmarkMenuItem {
  QString Caption;
  int ImageIndex = -1;
  bool Enabled = true;
};

class TBookmarkMenu {
 public:
  int Count() const { return int(Items.size()); }
  std::vector<TBookmarkMenuItem> Items;
};

class TBookmarks {
 public:
  // Session must be a TConnection; its account's value is read at once.
  explicit TBookmarks(TLDAPSession* Session);
  ~TBookmarks();
  // Writes the list to the account; storage errors propagate.
  void Save();
  TBookmarks(const TBookmarks&) = delete;
  TBookmarks& operator=(const TBookmarks&) = delete;

  std::vector<TBookmark>& Items() { return FBookmarks; }
  const std::vector<TBookmark>& Items() const { return FBookmarks; }
  // The comma text of the DNs, as stored.
  QString CommaText() const;
  // nullptr while the list is empty.
  TBookmarkMenu* Menu() const { return FMenu.get(); }

  // The icon of bookmark Index, read from the server on first use.
  int GetImageIndex(int Index);
  // Prepares the menu after the list changed: items are made again at the
  // next pop-up.
  void UpdateMenu();
  // The pop-up: fills an empty menu from the list, sorted from then on.
  void FillMenu();
  // A chosen item: the main window locates and selects its entry.
  void BookmarkClick(int MenuIndex);

 private:
  TConnection* FSession;
  std::unique_ptr<TBookmarkMenu> FMenu;
  std::vector<TBookmark> FBookmarks;
};
