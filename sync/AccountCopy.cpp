#include "sync/AccountCopy.h"

#include <QList>
#include <QStringList>

#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// Asks what to do with an item whose name is taken; `repeat` receives the
// state of "Repeat for all" when it is offered.
TCopyAction askClash(const QString& name, bool account, bool offerRepeat, bool& repeat) {
  const QString text = account ? QStringLiteral(
                                     "Account with name \"%1\" already exists! "
                                     "Overwrite or save under a different name?")
                                     .arg(name)
                               : QStringLiteral(
                                     "Folder with name \"%1\" already exists. "
                                     "Merge or save with different name?")
                                     .arg(name);
  const QStringList captions{account ? QStringLiteral("Overwrite") : QStringLiteral("Merge"),
                             QStringLiteral("Rename")};
  repeat = false;
  const vx::ModalResult r = vx::interaction().questionWithCaptions(
      vx::MessageKind::Confirmation, QString(), text, vx::btYes | vx::btNo | vx::btCancel, captions,
      QStringLiteral("Repeat for all"), offerRepeat ? &repeat : nullptr, vx::ModalResult::Cancel);
  switch (r) {
    case vx::ModalResult::Yes:
      return account ? caOverwrite : caMerge;
    case vx::ModalResult::No:
      return caRename;
    default:
      return caAbort;
  }
}

void deleteFromParent(TConfig* item) {
  item->ParentFolder()->Items()->DeleteItem(item);
}

}  // namespace

TCopyAction ResolveNameClash(QString& Name, TAccountFolder* Folder, TEnumObjects Kind,
                             TCopyAction& Action, TConfig*& Existing) {
  TCopyAction a = Action;
  Existing = a == caRename ? nullptr : Folder->Items()->ByName(Name, Kind);
  if (a == caAsk || a == caAskOnce) {
    if (!Existing) {
      a = caNone;
    } else {
      bool repeat = false;
      a = askClash(Name, Kind == eoAccounts, a == caAskOnce, repeat);
      if (repeat || a == caAbort) Action = a;
    }
  }
  if (a == caRename) {
    Name = UniqueItemName(Folder, Name, Kind);
    Existing = nullptr;
  }
  return a;
}

QString UniqueItemName(TAccountFolder* Folder, const QString& Name, TEnumObjects Kind) {
  QString candidate = Name;
  for (int n = 2; Folder->Items()->ByName(candidate, Kind); ++n)
    candidate = QStringLiteral("%1 [%2]").arg(Name).arg(n);
  return candidate;
}

TAccount* CopyAccount(TAccountFolder* TargetFolder, const QString& Name, bool Move,
                      TAccount* Source, TCopyAction& AccountAction) {
  QString name = Name;
  TConfig* existing = nullptr;
  if (ResolveNameClash(name, TargetFolder, eoAccounts, AccountAction, existing) == caAbort)
    return nullptr;
  auto* target = dynamic_cast<TAccount*>(existing);
  // Overwriting an account with itself leaves it as it is, and a move onto
  // itself must not delete it.
  if (target == Source) return target;
  if (!target) target = TargetFolder->Items()->AddAccount(name, true);
  target->Assign(Source);
  // Written again through the target, so that a storage that cannot keep
  // passwords never receives one.
  target->SetUser(Source->User());
  target->SetPassword(Source->Password());
  if (Move) deleteFromParent(Source);
  return target;
}

bool CopyFolder(TAccountFolder* Source, TAccountFolder* TargetFolder, bool Move,
                TCopyAction& FolderAction, TCopyAction& AccountAction) {
  for (const TAccountFolder* f = TargetFolder; f; f = f->ParentFolder())
    if (f == Source)
      throw Exception(
          QStringLiteral("The folder \"%1\" cannot be copied into itself or into one of its "
                         "sub-folders.")
              .arg(Source->Name()));
  QString name = Source->Name();
  TConfig* existing = nullptr;
  if (ResolveNameClash(name, TargetFolder, eoFolders, FolderAction, existing) == caAbort)
    return false;
  auto* target = dynamic_cast<TAccountFolder*>(existing);
  if (target == Source) return true;  // merged into itself: already all there
  if (!target) target = TargetFolder->Items()->AddFolder(name, true);

  // Snapshots: a move takes the items out of the lists as it goes.
  const QList<TAccountFolder*> folders = Source->Items()->Folders();
  const QList<TAccount*> accounts = Source->Items()->Accounts();
  bool whole = true;
  for (TAccountFolder* sub : folders)
    whole = CopyFolder(sub, target, Move, FolderAction, AccountAction) && whole;
  for (TAccount* account : accounts)
    whole = CopyAccount(target, account->Name(), Move, account, AccountAction) && whole;
  // A skipped item stays in its place with the folders above it.
  if (Move && whole && !Source->RootFolder()) deleteFromParent(Source);
  return whole;
}
