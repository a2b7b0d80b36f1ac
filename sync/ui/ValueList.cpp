/*
 * Lists an LDAP entry's values in a four-column tree, with a tool tip that decodes times,
 * identifiers, flags and pictures. ShowEntry reads the entry and passes it to FillEntry, which
 * empties the view and runs addRows twice, for ordinary and then operational attributes. Each row
 * keeps a plain pointer to its value object, and copying a value goes back to that object through
 * RowValue. The rows must therefore be cleared before the entry's values are freed.
 */
#include "sync/ui/ValueList.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QTreeWidget>
#include <QUuid>

#include "accounts/ADObjects.h"
#include "directory/AdGuid.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Schema.h"
#include "sync/ui/GraphicHint.h"

namespace {

constexpr int kValueRole = Qt::UserRole + 1;

QString shortDateTime(const QDateTime& t) {
  return QLocale().toString(t, QLocale::ShortFormat);
}

// The platform's date-time number (days since 1899-12-30) as a clock time.
QDateTime fromDays(double days) {
  // The cast truncates towards zero, so half a millisecond is added away from zero to round to the
  // nearest one. 1.5 gives 1899-12-31 12:00 UTC.
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC)
      .addMSecs(qint64(days * 86400000.0 + (days >= 0 ? 0.5 : -0.5)));
}

// 100-ns intervals since 1601-01-01 UTC, shown in local time; invalid when
// out of the calendar's range.
QDateTime fromFileTime(qint64 ft) {
  if (ft < 0) return {};
  const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
  // Ten thousand intervals make a millisecond: 116444736000000000 becomes 11644473600000 ms, which
  // is 1970-01-01 UTC.
  return epoch.addMSecs(ft / 10000).toLocalTime();
}

// Looked for anywhere inside the lower-case attribute name: "pwdlastset" matches "last",
// "whencreated" matches "created". Which word matches makes no difference, only that one does.
const char* const kTimeWords[] = {"time",    "expires", "logon",    "logoff", "last",
                                  "created", "modify",  "modified", "change"};

// A name counts as required when any class of the schema lists it in Must, whatever the entry's
// own classes are. All names of an attribute go in, in lower case, because addRows looks them up
// that way. Without a loaded schema the set is empty and nothing is marked.
QSet<QString> requiredAttributes(TLDAPSchema* schema) {
  QSet<QString> names;
  if (!schema || !schema->Loaded() || !schema->ObjectClasses()) return names;
  TLDAPSchemaClasses* classes = schema->ObjectClasses();
  for (int i = 0; i < classes->Count(); ++i) {
    TLDAPSchemaClass* c = classes->GetItems(i);
    if (!c || !c->Must()) continue;
    for (int k = 0; k < c->Must()->Count(); ++k)
      if (TLDAPSchemaAttribute* a = c->Must()->GetItems(k))
        for (const QString& n : a->Name()) names.insert(n.toLower());
  }
  return names;
}

}  // namespace

TValueList::TValueList(QTreeWidget* View, QObject* parent) : QObject(parent), fView(View) {
  fView->setColumnCount(4);
  fView->setHeaderLabels({"Attribute", "Value", "Type", "Size"});
  fView->setRootIsDecorated(false);
  fView->setColumnWidth(0, 120);
  fView->setColumnWidth(1, 350);
  fView->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  Menu = new QMenu(fView);
  ActCopyName = Menu->addAction("Copy Attribute name", this, &TValueList::CopyAttributeName);
  ActCopyValue = Menu->addAction("Copy Value", this, &TValueList::CopyValue);
  // Qt sends this signal only under the custom menu policy, so SetMenuEnabled alone decides
  // whether the menu can open. The position is relative to the viewport, not to the whole tree
  // widget.
  connect(fView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    if (fView->currentItem()) Menu->popup(fView->viewport()->mapToGlobal(p));
  });
  SetMenuEnabled(false);
}

void TValueList::SetMenuEnabled(bool Enabled) {
  if (fView) fView->setContextMenuPolicy(Enabled ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

void TValueList::Clear() {
  if (fView) fView->clear();
}

QString TValueList::TypeText(TLdapAttributeData* Value) {
  // A null value is treated as dtUnknown and so reads "Unknown".
  switch (Value ? Value->DataType() : dtUnknown) {
    case dtText:
      return "Text";
    case dtBinary:
      return "Binary";
    case dtJpeg:
      return "Image";
    case dtCert:
      return "Certificate";
    default:
      return "Unknown";
  }
}

QString TValueList::ValueText(TLdapAttributeData* Value) {
  if (!Value) return {};
  if (Value->DataType() == dtText) return Value->AsString();
  return HexDump(Value->Data(), true);
}

QString TValueList::GuidText(const QByteArray& Bytes) {
  // Only a value of exactly 16 bytes holds a GUID; anything else would be
  // read past its end or shown as a GUID it is not.
  if (Bytes.size() != 16) return {};
  return vx::adGuidOf(Bytes).toString(QUuid::WithBraces).toUpper();
}

QString TValueList::InfoTip(const QString& AttrName, TLdapAttributeData* Value,
                            bool ActiveDirectory) {
  if (!Value) return {};
  try {
    if (Value->DataType() == dtJpeg) return TGraphicHintWindow::PictureHint(Value->Data());
    const QString name = AttrName.toLower();
    // Tested by name in any directory, so "objectguid" and "entryguid" both match; a value that is
    // not 16 bytes long gets an empty tip.
    if (name.contains("guid")) return GuidText(Value->Data());
    if (ActiveDirectory && name == "objectsid") return SidToString(Value->Data());
    if (ActiveDirectory && name == "useraccountcontrol")
      return UserAccountControlText(Value->AsString());
    // The "Never" test has to come before the word loop: "accountexpires" contains "expires", and
    // the loop would return first.
    const QString text = Value->AsString();
    // Not a time but the mark of none, which would read as a date in 30828.
    if (ActiveDirectory && name == "accountexpires" && AccountNeverExpires(text))
      return QStringLiteral("Never");
    for (const char* word : kTimeWords) {
      if (!name.contains(QLatin1String(word))) continue;
      // The shortest generalized time is ten digits and a zone, as in 2024010112Z, so shorter
      // texts go straight to the number readings.
      if (text.size() > 9) {
        try {
          return shortDateTime(fromDays(GeneralizedTimeToDateTime(text)).toLocalTime());
        } catch (...) {
          // Not a generalized time: the number readings below try it.
        }
      }
      bool ok = false;
      const qint64 n = text.toLongLong(&ok);
      if (!ok) return {};
      QDateTime t =
          ActiveDirectory ? fromFileTime(n) : fromDays(UnixTimeToDateTime(n)).toLocalTime();
      // A number outside the calendar on the first reading is tried as 100-ns intervals. Negative
      // numbers are invalid there too, and the tip stays empty.
      if (!t.isValid()) t = fromFileTime(n);
      return t.isValid() ? shortDateTime(t) : QString();
    }
    // Not caught by the loop above, since the name has "expire" without the final "s".
    if (name == "shadowexpire") {
      bool ok = false;
      const qint64 days = text.toLongLong(&ok);
      // The value counts days from 1970-01-01, which is day 25569 of the platform's numbering:
      // 19723 gives 2024-01-01. It stays in UTC because a change to local time could show the day
      // before.
      if (ok) return shortDateTime(fromDays(25569.0 + double(days)));
    }
  } catch (...) {
    // No reading fits: the raw value alone is shown, which loses nothing.
  }
  return {};
}

void TValueList::addRows(TLdapEntry* Entry, bool Operational, const QSet<QString>& Required,
                         bool ActiveDirectory) {
  TLdapAttributeList* list = Operational ? Entry->OperationalAttributes() : Entry->Attributes();
  if (!list) return;
  for (TLdapAttribute* attr : *list) {
    for (int i = 0; i < attr->ValueCount(); ++i) {
      TLdapAttributeData* v = attr->Values(i);
      if (!v || !v->IsPresent()) continue;
      auto* item = new QTreeWidgetItem(fView);
      item->setText(0, attr->Name());
      item->setText(1, ValueText(v));
      item->setText(2, TypeText(v));
      item->setText(3, QString::number(v->DataSize()));
      item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
      // The row does not own the value; the pointer is good only as long as the entry keeps that
      // object.
      item->setData(0, kValueRole, QVariant::fromValue<void*>(v));
      const QString tip = InfoTip(attr->Name(), v, ActiveDirectory);
      for (int c = 0; c < 4; ++c) item->setToolTip(c, tip);
      // The item is already in the view, so the count less one is its own row. Counting over the
      // whole view lets the stripes run on from the ordinary to the operational rows.
      const int row = fView->topLevelItemCount() - 1;
      QFont font = fView->font();
      QColor color = fView->palette().color(QPalette::Text);
      // The first match wins: objectClass is bold navy even when operational, and an operational
      // attribute is grey even when the schema requires it.
      if (attr->Name().compare("objectclass", Qt::CaseInsensitive) == 0) {
        font.setBold(true);
        color = QColor(0, 0, 128);
      } else if (Operational) {
        color = Qt::gray;
      } else if (Required.contains(attr->Name().toLower())) {
        font.setBold(true);
      }
      for (int c = 0; c < 4; ++c) {
        item->setFont(c, font);
        item->setForeground(c, color);
        if (row % 2 == 1) item->setBackground(c, QColor(240, 240, 240));
      }
    }
  }
}

void TValueList::FillEntry(TLdapEntry* Entry, TLDAPSchema* Schema, bool ActiveDirectory) {
  // Cleared before the null test, so passing no entry empties the list.
  fView->clear();
  if (!Entry) return;
  const QSet<QString> required = requiredAttributes(Schema);
  addRows(Entry, false, required, ActiveDirectory);
  addRows(Entry, true, required, ActiveDirectory);
}

void TValueList::ShowEntry(TLdapEntry* Entry, TLDAPSchema* Schema, bool ActiveDirectory) {
  // The old rows go before the read, so none is left pointing at a value the read may replace, and
  // a read that throws leaves an empty list, not outdated rows.
  fView->clear();
  if (!Entry) return;
  Entry->Read();
  FillEntry(Entry, Schema, ActiveDirectory);
}

TLdapAttributeData* TValueList::RowValue(QTreeWidgetItem* Item) const {
  return Item ? static_cast<TLdapAttributeData*>(Item->data(0, kValueRole).value<void*>())
              : nullptr;
}

void TValueList::CopyAttributeName() {
  if (QTreeWidgetItem* item = fView->currentItem())
    QApplication::clipboard()->setText(item->text(0));
}

void TValueList::CopyValue() {
  // Taken from the value object because the Value column holds only a shortened dump for binary
  // data. With no current row the clipboard keeps its content.
  if (TLdapAttributeData* v = RowValue(fView->currentItem()))
    QApplication::clipboard()->setText(ValueToText(v));
}
