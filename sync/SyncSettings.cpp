/*
 * Holds the settings panel's state between the stored configuration and a run. Options, root
 * groups and key formats are loaded separately, each setting its own flag, and CopyTo writes back
 * only the parts whose flag is set, so saving early can't replace stored values with blanks.
 * Selections are kept as list indexes, with -1 for none, and turned into values when read.
 */
#include "sync/SyncSettings.h"

#include "sync/BdDriver.h"
#include "sync/Conf.h"
#include "sync/KeyConvert.h"

const QString TSyncSettings::NewRootGroupValue = QStringLiteral("1");

namespace {

// The item whose value is `value`; the first item when none has it.
int indexOfValue(const QList<QPair<QString, QString>>& items, const QString& value) {
  for (int i = 0; i < items.size(); ++i)
    if (items[i].first == value) return i;
  // A stored value that is no longer listed selects item 0; only an empty list gives -1.
  return items.isEmpty() ? -1 : 0;
}

}  // namespace

void TSyncSettings::LoadOptions(const TConf& Conf) {
  fOpt.TabCheck = Conf.TabCheck;
  fOpt.NoUpdPhoto = Conf.NotUpdatePhoto;
  fOpt.UserBlockFlag = Conf.UserBlockFlag;
  fOpt.LockGone = Conf.LockGone;
  fOpt.LockGoneShare = Conf.LockGoneShare;
  fOpt.Login = Conf.Login;
  fOpt.Pass = Conf.Pass;
  fOptionsLoaded = true;
}

void TSyncSettings::FillRootGroups(const QList<QPair<QString, QString>>& Groups, bool Ok,
                                   const QString& Selected) {
  // A failed read keeps the previous list and leaves the filled flag as it was, so a stored root
  // group isn't lost.
  if (Ok) {
    fRootGroups = {{NewRootGroupValue, QStringLiteral("-- Создать новую --")}};
    for (const auto& g : Groups) fRootGroups.append({g.first, g.second});
    fRootGroupIndex = indexOfValue(fRootGroups, Selected);
    fRootGroupsFilled = true;
  }
  if (fRootGroupIndex < 0 && !fRootGroups.isEmpty()) fRootGroupIndex = 0;
}

bool TSyncSettings::FillRootGroups(TBdDriver* Driver, const QString& Selected) {
  QStringList lines;
  const bool ok = Driver && Driver->GetEmployeeGroups(QString(), lines);
  QList<QPair<QString, QString>> groups;
  for (const QString& line : lines) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Only the first '=' separates id from name: "12=A=B" gives id "12" and name "A=B". A line
    // without one is dropped.
    if (eq < 0) continue;
    groups.append({line.left(eq), line.mid(eq + 1)});
  }
  FillRootGroups(groups, ok, Selected);
  return ok;
}

void TSyncSettings::FillKeyFormats(const QString& Selected) {
  fKeyFormatIndex = indexOfValue(KeyFormats(), Selected);
  fKeyFormatsFilled = true;
}

void TSyncSettings::AddRootGroup(const QString& Name, const QString& Id) {
  fRootGroups.append({Id, Name});
  fRootGroupIndex = int(fRootGroups.size()) - 1;
  // Marks the list as filled even if reading the groups failed earlier, so CopyTo stores the new
  // group's id.
  fRootGroupsFilled = true;
}

void TSyncSettings::SelectRootGroup(int Index) {
  fRootGroupIndex = Index >= 0 && Index < fRootGroups.size() ? Index : -1;
}

void TSyncSettings::SelectKeyFormat(int Index) {
  fKeyFormatIndex = fKeyFormatsFilled && Index >= 0 && Index < KeyFormats().size() ? Index : -1;
}

QString TSyncSettings::KeyFrmtValue() const {
  return fKeyFormatIndex < 0 ? QString() : KeyFormats()[fKeyFormatIndex].first;
}

QString TSyncSettings::RootGrValue() const {
  return fRootGroupIndex < 0 ? QString() : fRootGroups[fRootGroupIndex].first;
}

TSyncOptions TSyncSettings::Options() const {
  TSyncOptions o = fOpt;
  // With nothing selected this is empty text, which replaces the "0" that TSyncOptions starts
  // with.
  o.KeyFrmt = KeyFrmtValue();
  o.RootGr = RootGrValue();
  return o;
}

void TSyncSettings::CopyTo(TConf& Conf) const {
  if (fMapping.RowsLoaded()) fMapping.SaveTo(Conf);
  if (fKeyFormatsFilled) Conf.KeyFrmt = KeyFrmtValue();
  if (fRootGroupsFilled) Conf.RootEmpGr = RootGrValue();
  if (fOptionsLoaded) {
    Conf.TabCheck = fOpt.TabCheck;
    Conf.NotUpdatePhoto = fOpt.NoUpdPhoto;
    Conf.Login = fOpt.Login;
    Conf.Pass = fOpt.Pass;
    Conf.UserBlockFlag = fOpt.UserBlockFlag;
    Conf.LockGone = fOpt.LockGone;
  }
}
