#pragma once

// Copy, move and delete of whole subtrees, without widgets: the search window
// drives them over its selected DNs and lets its list follow the result.
// Questions go through the interaction interface; the caller's hooks let
// events through between entries and can end the operation there.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "browser/BatchModify.h"

class TLDAPSession;
class TLdapEntryList;

enum class TEntryOpKind { Copy, Move, Delete };

// What an operation did, in DNs as the caller passed them or as written.
struct TEntryOpResult {
  // The selected DNs that were processed whole (also one below another
  // selected DN when that one was).
  QStringList Done;
  // Normalised DNs of every entry deleted from the source.
  QSet<QString> Deleted;
  // Selected DN -> its new DN, for the subtrees moved.
  QHash<QString, QString> Moved;
  int Written = 0;  // entries added to the target, or renamed
  int Failed = 0;   // entries whose operation failed
  int Skipped = 0;  // entries not tried because one above or below them failed
  bool Cancelled = false;  // Cancel at an error, or No at the delete question
  bool Aborted = false;    // a hook ended it; nothing was touched afterwards
};

struct TEntryOpHooks {
  // After each entry, with the counts done and in all: lets events through;
  // false ends the operation at once (neither session is touched again).
  std::function<bool(int Done, int Total)> Progress;
  // An entry failed: Skip, SkipAll (no more asking) or Cancel. Unset: the box
  // "<message>\nSkip this record?" through the interaction.
  std::function<TBatchAnswer(const QString& Message)> AskError;
  // Called with true before a question or error box and with false after it.
  std::function<void(bool Asking)> Asking;
  // For the caller's list: true once the source connection is gone, so that
  // nothing that asks it (a list following the result) runs any more.
  std::function<bool()> SourceGone;
};

// The box of a failed entry: "&Skip", "Skip &all", "&Cancel" (unattended: Cancel).
[[nodiscard]] TBatchAnswer AskSkipRecord(const QString& Message);

// Copies (Move false) or moves the subtrees of the selected DNs of Source
// below TargetDn of Target. TargetRdn names the copy when one DN is selected
// (empty: its own RDN); with several each keeps its own. Existing entries of
// the target are never overwritten. A move on one session renames each
// selected entry; to another session it copies, then deletes the source
// subtree only when all of it was written. A subtree keeps the naming values
// it stores unless it gets another name: then only the values of the old
// RDN's pairs that the new one lacks give way to the new pairs' values.
// Subtrees are read whole, paged and whatever the account's size limit.
// Throws Exception before anything is written: "%s cannot be copied or moved
// into itself!" when TargetDn lies at or below a selected DN of the same
// session, "Not every entry below %s can be read: %s. Nothing was changed."
// when the server leaves part of a subtree out.
[[nodiscard]] TEntryOpResult CopyEntries(TLDAPSession* Source, const QStringList& Dns,
                                         TLDAPSession* Target, const QString& TargetDn,
                                         const QString& TargetRdn, bool Move,
                                         const TEntryOpHooks& Hooks);

// Deletes the subtrees of the selected DNs, deepest first, after one question
// (No is the default) that counts them all. An entry whose descendants were
// not all deleted is not tried. Throws CopyEntries' "Not every entry
// below..." before the question when the server leaves part of a subtree out.
[[nodiscard]] TEntryOpResult DeleteEntries(TLDAPSession* Source, const QStringList& Dns,
                                           const TEntryOpHooks& Hooks);

// Lets a list of search hits follow: entries deleted leave it, entries at or
// below a moved DN take their new DN.
void FollowEntryOp(TLdapEntryList* Entries, const TEntryOpResult& Result);
