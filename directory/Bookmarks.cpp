/*
 * Keeps the bookmarked DNs of one account in memory and turns them into a pop-up menu on demand.
 * The list comes from the account at construction; after a change UpdateMenu() empties or drops
 * the menu, and FillMenu() later sorts the list and copies it into menu items. Icons are looked up
 * through the session, with one entry read per bookmark, and cached in the list.
 */
#include "directory/Bookmarks.h"

#include <algorithm>
#include <exception>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/MainWindowServices.h"
#include "directory/ObjectInfo.h"
#include "platform/Exception.h"

namespace {

const QString kBookmarksValue = QStringLiteral("Bookmarks\\Bookmarks");

}  // namespace

TBookmarks::TBookmarks(TLDAPSession* Session) : FSession(dynamic_cast<TConnection*>(Session)) {
  if (!FSession) throw Exception(QStringLiteral("Invalid class typecast"));
  if (TAccount* account = FSession->Account())
    for (const QString& dn : FromCommaText(account->ReadString(kBookmarksValue, QString())))
      FBookmarks.push_back(TBookmark{dn, 0});
  UpdateMenu();
}

TBookmarks::~TBookmarks() = default;

void TBookmarks::Save() {
  if (TAccount* account = FSession->Account()) account->WriteString(kBookmarksValue, CommaText());
}

QString TBookmarks::CommaText() const {
  QStringList dns;
  dns.reserve(qsizetype(FBookmarks.size()));
  for (const TBookmark& b : FBookmarks) dns << b.dn;
  return ToCommaText(dns);
}

void TBookmarks::UpdateMenu() {
  if (FBookmarks.empty()) {
    FMenu.reset();
    return;
  }
  // The kept menu is emptied because FillMenu() returns at once when it finds items.
  if (FMenu)
    FMenu->Items.clear();
  else
    FMenu = std::make_unique<TBookmarkMenu>();
}

int TBookmarks::GetImageIndex(int Index) {
  if (Index < 0 || Index >= int(FBookmarks.size()))
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Index));
  TBookmark& b = FBookmarks[size_t(Index)];
  if (b.imageIndex == 0) {
    auto* entry = new TLdapEntry(FSession, b.dn);
    try {
      entry->Read();
      TObjectInfo info(entry, false);
      b.imageIndex = info.ImageIndex();
    } catch (const std::exception&) {
      // The failure is cached too, so later calls do not ask the server again for this bookmark.
      b.imageIndex = -1;
    }
    delete entry;
  }
  return b.imageIndex;
}

void TBookmarks::FillMenu() {
  if (!FMenu || FMenu->Count() > 0) return;
  // the list stays sorted from the first pop-up on
  std::stable_sort(FBookmarks.begin(), FBookmarks.end(),
                   [](const TBookmark& a, const TBookmark& b) {
                     return a.dn.compare(b.dn, Qt::CaseInsensitive) < 0;
                   });
  for (int i = 0; i < int(FBookmarks.size()); ++i) {
    TBookmarkMenuItem item;
    item.Caption = FBookmarks[size_t(i)].dn;
    // The look-up goes by position, so it has to come after the sort.
    item.ImageIndex = GetImageIndex(i);
    item.Enabled = item.ImageIndex != -1;
    FMenu->Items.push_back(item);
  }
}

void TBookmarks::BookmarkClick(int MenuIndex) {
  if (!FMenu || MenuIndex < 0 || MenuIndex >= FMenu->Count()) return;
  // The DN comes from the menu item, so a list changed since the pop-up cannot shift the choice.
  MainFrm().ShowEntry(FMenu->Items[size_t(MenuIndex)].Caption, true);
}
