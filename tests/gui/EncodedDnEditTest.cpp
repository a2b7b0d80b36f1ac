// The encoded DN bound to the widgets the editors use.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "directory/ui/EncodedDnEdit.h"

// Checks that an attached TEncodedDn and its widget follow each other: setting the DN shows
// readable text, and editing that text updates the encoded form.
class EncodedDnEditTest : public QObject {
  Q_OBJECT

 private slots:
  void lineEditTypesReadableKeepsEscaped() {
    QLineEdit edit;
    int earlier = 0;
    connect(&edit, &QLineEdit::textChanged, &edit, [&] { ++earlier; });
    TEncodedDn dn;
    AttachEncodedDn(dn, &edit);
    dn.SetEncoded("cn=Sales\\, North,dc=x");
    QCOMPARE(edit.text(), QString("cn=Sales, North,dc=x"));
    earlier = 0;
    // The key must land at the end, turning dc=x into dc=xy. The typed-in DN is encoded afresh, so
    // the space after the comma gains a backslash too, while the single textChanged counted shows
    // the text is not rewritten.
    edit.setCursorPosition(edit.text().size());
    QTest::keyClick(&edit, Qt::Key_Y);
    QCOMPARE(dn.FEncoded, QString("cn=Sales\\,\\ North,dc=xy"));
    QCOMPARE(edit.text(), QString("cn=Sales, North,dc=xy"));
    QCOMPARE(earlier, 1);
    // A leading "@" is dropped and the rest kept as typed, so \2C stays.
    edit.setText("@cn=a\\2Cb");
    QVERIFY(dn.FVerbatim);
    QCOMPARE(dn.FEncoded, QString("cn=a\\2Cb"));
  }

  void editableComboAndOtherWidgets() {
    QComboBox combo;
    combo.setEditable(true);
    combo.addItem("ou=A\\+B,dc=x");
    TEncodedDn dn;
    AttachEncodedDn(dn, &combo);
    combo.setEditText("ou=A+B,dc=x");
    QCOMPARE(dn.FEncoded, QString("ou=A\\+B,dc=x"));
    // A label is neither read nor written.
    QLabel label("keep");
    TEncodedDn other;
    AttachEncodedDn(other, &label);
    other.SetEncoded("cn=x");
    QCOMPARE(label.text(), QString("keep"));
    QVERIFY(!other.Bound());
  }
};

QTEST_MAIN(EncodedDnEditTest)
#include "EncodedDnEditTest.moc"
