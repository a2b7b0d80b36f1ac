/*
 * Runs a file dialog for saving and keeps its settings and last choice between runs. The setters
 * fill the fields; Execute builds a new dialog from them, runs it, and writes the file, type and
 * encoding back only when a file was chosen, so that the next run starts from that file and type.
 * ParseFilter splits a filter string into two lists of equal length, and one index into both lets
 * suffixOf find the suffix for the type selected.
 */
#include "directory/ui/SaveDialogWrapper.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace {

// The items of the encoding choice, in their order.
constexpr struct {
  const char* label;
  TFileEncode encoding;
} kEncodings[] = {
    {"ANSI", feAnsi},
    {"UTF-8", feUTF8},
    {"Unicode", feUnicode_LE},
    {"Unicode Big Endian", feUnicode_BE},
};

// The index in kEncodings is also the index in the combo box, which Execute relies on to turn the
// choice back into an encoding. An encoding outside the table gives 1, the UTF-8 item.
int itemOf(TFileEncode encoding) {
  for (int i = 0; i < 4; ++i)
    if (kEncodings[i].encoding == encoding) return i;
  return 1;
}

// Only one leading "*." or "." goes: "*.tar.gz" gives "tar.gz".
QString withoutWildcard(const QString& ext) {
  QString e = ext.trimmed();
  if (e.startsWith(QLatin1String("*."))) return e.mid(2);
  if (e.startsWith(u'.')) return e.mid(1);
  return e;
}

}  // namespace

TSaveDialogWrapper::TSaveDialogWrapper(QObject* AOwner) : QObject(AOwner) {}

TSaveDialogWrapper::~TSaveDialogWrapper() = default;

void TSaveDialogWrapper::SetDefaultExt(const QString& Value) {
  fDefaultExt = withoutWildcard(Value);
}

// Each name and mask pair adds one entry to both lists: "Text|*.txt; *.csv" gives the name filter
// "Text (*.txt *.csv)" and the mask "*.txt *.csv".
void TSaveDialogWrapper::ParseFilter(const QString& Filter, QStringList& NameFilters,
                                     QStringList& Masks) {
  NameFilters.clear();
  Masks.clear();
  if (Filter.isEmpty()) return;
  const QStringList items = Filter.split(u'|');
  for (qsizetype i = 0; i < items.size(); i += 2) {
    const QString name = items[i];
    // A last name without a mask is taken as matching everything: "All" becomes "All (*)".
    const QString mask = i + 1 < items.size() ? items[i + 1] : QString();
    QStringList patterns = mask.split(u';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    // Qt takes the patterns from the last parentheses of the name.
    const QString list = patterns.join(u' ');
    const QString tail = QLatin1Char('(') + list + QLatin1Char(')');
    // A name that already ends with its patterns, as in "LDIF (*.ldif)|*.ldif", is kept, so they
    // do not show twice.
    NameFilters << (name.endsWith(tail) ? name : name + QLatin1Char(' ') + tail);
    Masks << list;
  }
}

void TSaveDialogWrapper::SetFilter(const QString& Value) {
  ParseFilter(Value, fNameFilters, fMasks);
}

void TSaveDialogWrapper::SetEncoding(TFileEncode Value) {
  fEncoding = Value;
  // While the dialog is open the combo box decides, as Execute reads the encoding from it at the
  // end; setting the field alone would be lost.
  if (fCombo) fCombo->setCurrentIndex(itemOf(Value));
}

// The suffix a file of the type gets when it is typed without one.
QString TSaveDialogWrapper::suffixOf(int Index) const {
  // Only the first pattern counts: "*.ldif *.txt" gives "ldif". "*", "*.*" and an index of -1
  // (type not found) fall through to the default extension.
  if (Index >= 0 && Index < fMasks.size()) {
    const QString first = fMasks[Index].section(u' ', 0, 0);
    const QString ext = first.startsWith(QLatin1String("*.")) ? first.mid(2) : QString();
    if (!ext.isEmpty() && !ext.contains(u'*') && !ext.contains(u'?')) return ext;
  }
  return fDefaultExt;
}

bool TSaveDialogWrapper::Execute(QWidget* Parent) {
  QFileDialog dlg(Parent ? Parent : QApplication::activeWindow());
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  QFileDialog::Options options;
  // The combo box goes into the layout of Qt's own dialog, which a native dialog does not show.
  if (fEncodingCombo) options |= QFileDialog::DontUseNativeDialog;
  if (!fOverwritePrompt) options |= QFileDialog::DontConfirmOverwrite;
  dlg.setOptions(options);
  if (!fNameFilters.isEmpty()) {
    dlg.setNameFilters(fNameFilters);
    if (fFilterIndex >= 1 && fFilterIndex <= fNameFilters.size())
      dlg.selectNameFilter(fNameFilters[fFilterIndex - 1]);
  }
  // Set here for the type the dialog opens with; the signal below reports only later choices.
  dlg.setDefaultSuffix(suffixOf(fNameFilters.indexOf(dlg.selectedNameFilter())));
  connect(&dlg, &QFileDialog::filterSelected, &dlg, [this, &dlg](const QString& filter) {
    dlg.setDefaultSuffix(suffixOf(fNameFilters.indexOf(filter)));
  });
  if (!fDefaultFolder.isEmpty()) dlg.setDirectory(fDefaultFolder);
  if (!fFileName.isEmpty()) dlg.selectFile(fFileName);

  if (fEncodingCombo) {
    auto* combo = new QComboBox(&dlg);
    combo->setObjectName(QStringLiteral("EncodingCombo"));
    for (const auto& item : kEncodings) combo->addItem(QString::fromLatin1(item.label));
    combo->setCurrentIndex(itemOf(feUTF8));
    auto* label = new QLabel(QStringLiteral("Encoding:"), &dlg);
    label->setBuddy(combo);
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
      // Rows count from 0, so the row count is the first free row, below all the others.
      const int row = grid->rowCount();
      grid->addWidget(label, row, 0);
      grid->addWidget(combo, row, 1);
    }
    fCombo = combo;
  }
  // exec() runs an event loop of its own, during which Dialog() and SetEncoding can reach the open
  // dialog.
  fDialog = &dlg;
  const bool chosen = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
  if (chosen) {
    fFileName = dlg.selectedFiles().constFirst();
    // indexOf counts from 0 and the filter index from 1. A type not found gives 0, which the range
    // test above passes over at the next run.
    if (!fNameFilters.isEmpty()) fFilterIndex = fNameFilters.indexOf(dlg.selectedNameFilter()) + 1;
    const int item = fCombo ? fCombo->currentIndex() : -1;
    fEncoding = item >= 0 && item < 4 ? kEncodings[item].encoding : feUTF8;
  }
  fCombo.clear();
  fDialog.clear();
  return chosen;
}
