/*
 * Drives the save dialog wrapper through a real QFileDialog and checks how file types, encoding
 * and file name pass between the two. The dialog tests set up a wrapper and give runDialog a
 * callback, which finds the dialog's widgets by object name, changes them and returns whether to
 * accept. What can be seen only while the dialog is open is copied into locals and compared once
 * Execute has returned.
 */
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "directory/ui/SaveDialogWrapper.h"
#include "tests/gui/ModalDriver.h"

namespace {

// Names and masks alternate between the bars, so these six parts make three types and DSML has
// FilterIndex 3, counted from 1. The first two share a mask, so the suffix alone can't tell them
// apart.
const QString kExportFilter =
    "Ldif file, Windows format (CR/LF) (*.ldif)|*.ldif|Ldif file, Unix format (LF only) "
    "(*.ldif)|*.ldif|DSML (*.xml)|*.xml";

// Runs the wrapper's dialog; `drive` acts on it once it shows and decides
// whether to accept it.
bool runDialog(TSaveDialogWrapper& w, std::function<bool(QFileDialog*)> drive) {
  // Set up before Execute, which doesn't return until the dialog has been closed.
  vxtest::whenModal([drive](QWidget* modal) {
    auto* dlg = qobject_cast<QFileDialog*>(modal);
    if (!dlg) return;
    // accept() through the meta-object: QFileDialog's own is protected.
    QMetaObject::invokeMethod(dlg, drive(dlg) ? "accept" : "reject");
  });
  return w.Execute();
}

}  // namespace

class SaveDialog : public QObject {
  Q_OBJECT

 private slots:
  void filtersBecomeQtNameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("export") << kExportFilter
                            << QStringList{"Ldif file, Windows format (CR/LF) (*.ldif)",
                                           "Ldif file, Unix format (LF only) (*.ldif)",
                                           "DSML (*.xml)"};
    // A name without its mask gets it in brackets, with semicolons turned into spaces. A last name
    // with no mask part gets (*).
    QTest::newRow("mask added, several masks, trailing name")
        << "Text|*.txt;*.log|All" << QStringList{"Text (*.txt *.log)", "All (*)"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void filtersBecomeQtNameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    QStringList got, masks;
    TSaveDialogWrapper::ParseFilter(filter, got, masks);
    QCOMPARE(got, names);
  }

  // The type chosen in the dialog decides the suffix and FilterIndex; the
  // encoding choice sits below the file types and opens on UTF-8.
  void chosenTypeAndEncoding() {
    QTemporaryDir dir;
    TSaveDialogWrapper w;
    w.SetFilter(kExportFilter);
    w.SetDefaultExt("ldif");
    w.SetDefaultFolder(dir.path());
    // ANSI is set so that the UTF-8 seen on opening can't simply be the value asked for.
    w.SetEncoding(feAnsi);
    QString opened;
    QVERIFY(runDialog(w, [&](QFileDialog* dlg) {
      auto* combo = dlg->findChild<QComboBox*>("EncodingCombo");
      // Returning false rejects the dialog, which makes the QVERIFY around runDialog fail.
      if (!combo) return false;
      opened = combo->currentText();
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      if (items != QStringList{"ANSI", "UTF-8", "Unicode", "Unicode Big Endian"}) return false;
      combo->setCurrentText("Unicode Big Endian");
      // As the user does: the type list gets the keys.
      auto* types = dlg->findChild<QComboBox*>("fileTypeCombo");
      // Two steps down from the first type reach the third, DSML.
      QTest::keyClick(types, Qt::Key_Down);
      QTest::keyClick(types, Qt::Key_Down);
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText("out");
      return true;
    }));
    QCOMPARE(opened, QString("UTF-8"));
    QCOMPARE(w.Encoding(), feUnicode_BE);
    QCOMPARE(w.FilterIndex(), 3);
    // The suffix of the chosen type wins over the default extension ldif: "out" becomes out.xml.
    QCOMPARE(w.FileName(), dir.filePath("out.xml"));
  }

  void filterIndexSelectsTheType() {
    TSaveDialogWrapper w;
    w.SetFilter(kExportFilter);
    w.SetFilterIndex(3);
    QString selected;
    QVERIFY(!runDialog(w, [&](QFileDialog* dlg) {
      selected = dlg->selectedNameFilter();
      return false;
    }));
    QCOMPARE(selected, QString("DSML (*.xml)"));
    // Rejecting the dialog leaves the index as it was set.
    QCOMPARE(w.FilterIndex(), 3);
  }

  void cancelKeepsEverything() {
    TSaveDialogWrapper w;
    w.SetFilter(kExportFilter);
    w.SetEncoding(feAnsi);
    w.SetFileName("/tmp/keep.ldif");
    QVERIFY(!runDialog(w, [](QFileDialog* dlg) {
      // Both widgets are changed before the reject, so a wrapper that copied them back regardless
      // would be caught.
      dlg->findChild<QComboBox*>("EncodingCombo")->setCurrentText("Unicode Big Endian");
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText("other");
      return false;
    }));
    QCOMPARE(w.Encoding(), feAnsi);
    QCOMPARE(w.FileName(), QString("/tmp/keep.ldif"));
  }

  // Set while the dialog is open, the encoding shows in the combo box.
  void encodingSetWhileOpen() {
    QTemporaryDir dir;
    TSaveDialogWrapper w;
    w.SetDefaultFolder(dir.path());
    QString shown;
    QVERIFY(runDialog(w, [&](QFileDialog* dlg) {
      w.SetEncoding(feUnicode_LE);
      shown = dlg->findChild<QComboBox*>("EncodingCombo")->currentText();
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText("x.txt");
      return true;
    }));
    QCOMPARE(shown, QString("Unicode"));
    QCOMPARE(w.Encoding(), feUnicode_LE);
  }

  void withoutTheChoiceUtf8() {
    QTemporaryDir dir;
    TSaveDialogWrapper w;
    w.SetEncodingCombo(false);
    w.SetEncoding(feAnsi);
    w.SetDefaultFolder(dir.path());
    w.SetDefaultExt("*.ldif");
    // Starts as true so that the test fails if the callback never ran.
    bool combo = true;
    QVERIFY(runDialog(w, [&](QFileDialog* dlg) {
      combo = dlg->findChild<QComboBox*>("EncodingCombo") != nullptr;
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText("plain");
      return true;
    }));
    QVERIFY(!combo);
    // With no combo box to choose from, the ANSI set above gives way to UTF-8.
    QCOMPARE(w.Encoding(), feUTF8);
    // The default extension was given as a mask; its "*." is dropped, so "plain" becomes
    // plain.ldif.
    QCOMPARE(w.FileName(), dir.filePath("plain.ldif"));
  }
};

QTEST_MAIN(SaveDialog)
#include "SaveDialogTest.moc"
