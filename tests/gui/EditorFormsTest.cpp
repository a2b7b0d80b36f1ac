#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "accounts/ui/EditorDlg.h"

namespace {

// Where the grid holds the widget: row, column and the columns it spans.
QString cellOf(QGridLayout* grid, QWidget* w) {
  const int i = grid->indexOf(w);
  if (i < 0) return QStringLiteral("missing");
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
  return QStringLiteral("%1,%2+%3").arg(row).arg(column).arg(columnSpan);
}

QLabel* labelOf(QWidget* page, QWidget* field) {
  for (QLabel* label : page->findChildren<QLabel*>())
    if (label->buddy() == field) return label;
  return nullptr;
}

}  // namespace

class EditorForms : public QObject {
  Q_OBJECT

 private slots:
  // A form of two columns as the user editor's pages lay it out: the right
  // column fills beside the left, a spanning row continues below both.
  void gridPlacesRowsByColumnAndSpan() {
    QWidget page;
    QLineEdit* a = NamedEdit(&page, "a");
    QLineEdit* b = NamedEdit(&page, "b");
    QLineEdit* c = NamedEdit(&page, "c");
    QLineEdit* d = NamedEdit(&page, "d");
    QLineEdit* e = NamedEdit(&page, "e");
    QLineEdit* f = NamedEdit(&page, "f");
    TFieldGrid form(&page);
    form.Add({{QStringLiteral("&A:"), a},
              {QStringLiteral("&B:"), b, 1},
              {QStringLiteral("&C:"), c, 0, 2},
              {QStringLiteral("&D:"), d},
              {QStringLiteral("&E:"), e, 1},
              {QStringLiteral("&F:"), f}});
    (new QVBoxLayout(&page))->addLayout(form.Grid());

    struct Case {
      QWidget* field;
      const char* caption;
      const char* label;
      const char* cell;
    };
    const Case cases[] = {
        {a, "&A:", "0,0+1", "0,1+1"}, {b, "&B:", "0,2+1", "0,3+1"}, {c, "&C:", "1,0+1", "1,1+3"},
        {d, "&D:", "2,0+1", "2,1+1"}, {e, "&E:", "2,2+1", "2,3+1"}, {f, "&F:", "3,0+1", "3,1+1"},
    };
    for (const Case& k : cases) {
      QLabel* label = labelOf(&page, k.field);
      QVERIFY2(label, k.caption);
      QCOMPARE(label->text(), QString(k.caption));
      QCOMPARE(label->parentWidget(), &page);
      QCOMPARE(cellOf(form.Grid(), label), QString(k.label));
      QCOMPARE(cellOf(form.Grid(), k.field), QString(k.cell));
    }
    QCOMPARE(form.Row(0), 4);
    QCOMPARE(form.Row(1), 3);
  }

  // Without a label parent the caption goes on its field's parent; a row
  // without caption has its field alone in the field column, and a wide row
  // runs across label and field.
  void gridRowsWithoutCaptionAndWide() {
    QWidget page;
    auto* box = new QWidget(&page);
    QLineEdit* name = NamedEdit(box, "name");
    auto* alone = new QLineEdit(&page);
    auto* wide = new QLabel(QStringLiteral("wide"), &page);
    auto* grid = new QGridLayout;
    TFieldGrid form(nullptr, grid);
    QCOMPARE(form.Grid(), grid);
    QLabel* label = form.Add({QStringLiteral("&Name:"), name});
    QVERIFY(label);
    QCOMPARE(label->parentWidget(), box);
    QCOMPARE(label->buddy(), name);
    QCOMPARE(form.Add({QString(), alone}), nullptr);
    form.AddWide(wide);
    auto* row = new QHBoxLayout;
    form.AddWide(row);
    QCOMPARE(cellOf(grid, alone), QString("1,1+1"));
    QCOMPARE(cellOf(grid, wide), QString("2,0+2"));
    QCOMPARE(form.Row(), 4);
    (new QVBoxLayout(&page))->addLayout(grid);
  }

  // Captions over their fields, in the order of the rows.
  void labelledRowsStandOverTheirFields() {
    QWidget page;
    QLineEdit* first = NamedEdit(&page, "first");
    QLineEdit* second = NamedEdit(&page, "second");
    auto* layout = new QVBoxLayout(&page);
    const QList<QLabel*> labels = AddLabelled(
        layout, {{QStringLiteral("&First:"), first}, {QStringLiteral("&Second:"), second}});
    QCOMPARE(labels.size(), 2);
    const QList<QWidget*> order{labels[0], first, labels[1], second};
    QCOMPARE(layout->count(), order.size());
    for (int i = 0; i < order.size(); ++i) QCOMPARE(layout->itemAt(i)->widget(), order[i]);
    QCOMPARE(labels[0]->buddy(), first);
    QCOMPARE(labels[1]->text(), QString("&Second:"));
  }
};

QTEST_MAIN(EditorForms)
#include "EditorFormsTest.moc"
