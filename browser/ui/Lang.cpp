/*
 * Applies a language file's texts to widgets and keeps what they replace. A translator reads the
 * XML into a tree and holds pointers to its form and string sections; once enabled, an
 * application-wide event filter passes it each top-level widget being shown. Every change first
 * stores the old value as a dynamic property on the object itself, and restoring reads those
 * properties back and removes them. The loader owns one translator per file and keeps at most one
 * hooked in, so a translator must be disabled before the list that owns it is emptied.
 */
#include "browser/ui/Lang.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMetaProperty>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include "browser/Templates.h"
#include "directory/Config.h"
#include "directory/Misc.h"
#include "directory/Xml.h"
#include "platform/Exception.h"

namespace {

// Values as they were before the first translation, kept on the object.
constexpr char kOrigPrefix[] = "vxLangOrig:";
// The translator that last translated a window (its address).
constexpr char kTranslatedBy[] = "vxLangBy";

// The last child of that exact name, or nullptr.
TXmlNode* lastChild(const TXmlNode* node, const QString& name) {
  TXmlNode* found = nullptr;
  for (int i = 0; i < node->Count(); ++i)
    if (node->GetNodes(i)->Name() == name) found = node->GetNodes(i);
  return found;
}

// Where a name occurs twice the earlier node wins here, while lastChild lets the later one win.
// Forms and numbered strings are looked up this way, the sections of the file by lastChild. Both
// compare names with exact case, unlike same().
TXmlNode* firstChild(const TXmlNode* node, const QString& name) {
  for (int i = 0; i < node->Count(); ++i)
    if (node->GetNodes(i)->Name() == name) return node->GetNodes(i);
  return nullptr;
}

bool same(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Only the first value under a key is stored. A second translation over the first, even by another
// translator, therefore leaves the untranslated value in place for restoreObject.
void remember(QObject* o, const QString& key, const QVariant& value) {
  const QByteArray name = kOrigPrefix + key.toUtf8();
  if (!o->property(name.constData()).isValid()) o->setProperty(name.constData(), value);
}

// A tab page's caption is its tab's text.
QTabWidget* tabOf(QWidget* page, int& index) {
  // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
  // grandparent. For a widget that is no page, index becomes -1 and the result is nullptr.
  auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  index = tabs ? tabs->indexOf(page) : -1;
  return index >= 0 ? tabs : nullptr;
}

// The Qt property a file's property name stands for. Only texts are
// translated: "Caption" is a window's title, a tab's text, the text of a
// label, button or action, or a group's title; "Text" the text of a label,
// button or action; "Hint" the tool tip. Anything else (an edit's text, its
// echo mode, a size or a state) is not for a language file: empty.
QByteArray qtProperty(QObject* o, const QString& name) {
  auto* w = qobject_cast<QWidget*>(o);
  const bool labelled =
      qobject_cast<QLabel*>(o) || qobject_cast<QAbstractButton*>(o) || qobject_cast<QAction*>(o);
  // The tool tip exists on widgets and on actions, which are not widgets; for other objects the
  // name is refused.
  if (same(name, "Hint")) return w || qobject_cast<QAction*>(o) ? "toolTip" : QByteArray();
  if (same(name, "Text")) return labelled ? "text" : QByteArray();
  if (same(name, "Caption")) {
    if (w && w->isWindow()) return "windowTitle";
    if (labelled) return "text";
    if (qobject_cast<QGroupBox*>(o)) return "title";
    return w ? "windowTitle" : QByteArray();
  }
  return {};
}

QString readText(QObject* o, const QString& name) {
  int tab = -1;
  auto* w = qobject_cast<QWidget*>(o);
  // The tab has to be tried before qtProperty, which would answer windowTitle for a page, a value
  // the tab does not show.
  if (same(name, "Caption") && w && !w->isWindow())
    if (QTabWidget* tabs = tabOf(w, tab)) return tabs->tabText(tab);
  const QByteArray p = qtProperty(o, name);
  return p.isEmpty() ? QString() : o->property(p.constData()).toString();
}

void writeText(QObject* o, const QString& name, const QString& value) {
  int tab = -1;
  auto* w = qobject_cast<QWidget*>(o);
  if (same(name, "Caption") && w && !w->isWindow())
    if (QTabWidget* tabs = tabOf(w, tab)) {
      tabs->setTabText(tab, value);
      return;
    }
  const QByteArray p = qtProperty(o, name);
  if (p.isEmpty()) return;
  const int i = o->metaObject()->indexOfProperty(p.constData());
  // A property the object lacks is not made up as a dynamic one.
  if (i < 0) return;
  const QMetaProperty mp = o->metaObject()->property(i);
  // The text is converted to the property's own type where that is not a string; if the conversion
  // fails, the property keeps its value.
  QVariant v(value);
  if (mp.metaType().id() != QMetaType::QString && !v.convert(mp.metaType())) return;
  mp.write(o, v);
}

void setProperty(QObject* o, const QString& name, const QString& value) {
  int tab = -1;
  auto* w = qobject_cast<QWidget*>(o);
  const bool tabCaption = same(name, "Caption") && w && !w->isWindow() && tabOf(w, tab);
  // Refused names return before remember(), so they leave no stored value behind.
  if (!tabCaption && qtProperty(o, name).isEmpty()) return;
  // The old value must be read and stored before the write, or the translation itself would be
  // kept as the original.
  remember(o, name, readText(o, name));
  writeText(o, name, value);
}

// --- string lists ---------------------------------------------------------

QStringList listItems(QObject* o) {
  QStringList items;
  if (auto* c = qobject_cast<QComboBox*>(o))
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
  else if (auto* l = qobject_cast<QListWidget*>(o))
    for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
  return items;
}

void setListItems(QObject* o, const QStringList& items) {
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // The selection is kept by position, since the texts change. With index 2 and five new items
    // it stays 2; with index 4 and three items it falls to 0; with no items it is -1.
    const int index = c->currentIndex();
    // Clearing and refilling would otherwise signal index changes as if the user had picked
    // something. The earlier blocking state is put back afterwards, in case the caller had already
    // blocked the box.
    const bool blocked = c->blockSignals(true);
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : (c->count() ? 0 : -1));
    c->blockSignals(blocked);
  } else if (auto* l = qobject_cast<QListWidget*>(o)) {
    l->clear();
    l->addItems(items);
  }
}

// --- report lists ---------------------------------------------------------

QAbstractItemModel* reportModel(QObject* o) {
  // Only tree and table views have columns to translate, and these are the same types headerOf()
  // knows, so a non-null model here implies that a header can be asked for.
  auto* v = qobject_cast<QAbstractItemView*>(o);
  return v && (qobject_cast<QTreeView*>(o) || qobject_cast<QTableView*>(o)) ? v->model() : nullptr;
}

QHeaderView* headerOf(QObject* o) {
  if (auto* t = qobject_cast<QTreeView*>(o)) return t->header();
  if (auto* t = qobject_cast<QTableView*>(o)) return t->horizontalHeader();
  return nullptr;
}

QVariantList columnState(QAbstractItemModel* m, QHeaderView* h) {
  QVariantList cols;
  // One pair of caption and width per column. The inner list is wrapped in a QVariant because
  // appending a bare QVariantList would join its elements to the outer list instead of nesting it.
  for (int i = 0; i < m->columnCount(); ++i)
    cols << QVariant(QVariantList{m->headerData(i, Qt::Horizontal).toString(), h->sectionSize(i)});
  return cols;
}

void setColumn(QAbstractItemModel* m, QHeaderView* h, int i, const QString& name,
               const QVariant& value) {
  // A width that is zero, negative or not a number is ignored, so a column cannot be hidden this
  // way.
  if (same(name, "Caption"))
    m->setHeaderData(i, Qt::Horizontal, value.toString());
  else if (same(name, "Width") && value.toInt() > 0)
    h->resizeSection(i, value.toInt());
}

void setColumns(QObject* o, const TXmlNode* prop) {
  QAbstractItemModel* m = reportModel(o);
  QHeaderView* h = headerOf(o);
  const TXmlNode* columns = m ? lastChild(prop, QStringLiteral("columns")) : nullptr;
  if (!columns) return;
  remember(o, QStringLiteral("Columns"), columnState(m, h));
  // Nodes and columns are matched by position, up to the shorter of the two. With the children
  // column, note, column, the last one sets column 2 and column 1 stays as it is.
  const int n = qMin(columns->Count(), m->columnCount());
  for (int i = 0; i < n; ++i) {
    const TXmlNode* column = columns->GetNodes(i);
    // Other children use up their position.
    if (column->Name() != QLatin1String("column")) continue;
    for (int k = 0; k < column->Count(); ++k)
      setColumn(m, h, i, column->GetNodes(k)->Name(), column->GetNodes(k)->Content());
  }
}

// One string list per top-level row, with the text of every column. Child rows are not recorded,
// and setItems does not change them either.
QVariantList itemState(QTreeWidget* t) {
  QVariantList items;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QStringList texts;
    for (int c = 0; c < t->columnCount(); ++c) texts << t->topLevelItem(i)->text(c);
    items << QVariant(texts);
  }
  return items;
}

void setItem(QTreeWidgetItem* item, const QStringList& texts) {
  // Columns past the end of the list keep their text.
  for (int c = 0; c < texts.size(); ++c) item->setText(c, texts.at(c));
}

void setItems(QObject* o, const TXmlNode* prop) {
  auto* t = qobject_cast<QTreeWidget*>(o);
  const TXmlNode* items = t ? lastChild(prop, QStringLiteral("items")) : nullptr;
  if (!items) return;
  remember(o, QStringLiteral("Items"), itemState(t));
  const int n = qMin(items->Count(), t->topLevelItemCount());
  for (int i = 0; i < n; ++i) {
    const TXmlNode* item = items->GetNodes(i);
    if (item->Name() != QLatin1String("item")) continue;
    // Column 0 comes first, then the subitems from column 1 on. A caption "A" with two subitems
    // fills columns 0 to 2. Without a caption node the present text of column 0 is put in, so that
    // the subitems do not shift to the left.
    QStringList texts;
    const TXmlNode* caption = lastChild(item, QStringLiteral("caption"));
    texts << (caption ? caption->Content() : t->topLevelItem(i)->text(0));
    if (const TXmlNode* sub = lastChild(item, QStringLiteral("subitems")))
      texts << FromCommaText(sub->Content());
    setItem(t->topLevelItem(i), texts);
  }
}

void translateComponent(QObject* o, const TXmlNode* component) {
  for (int k = 0; k < component->Count(); ++k) {
    const TXmlNode* prop = component->GetNodes(k);
    const QString& name = prop->Name();
    // The kind of object decides what "Items" means: plain texts for a combo or list box, rows
    // with subitems for a tree widget. The special cases must come before the plain property.
    const bool isList = qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o);
    if (isList && (same(name, "Items") || same(name, "Lines"))) {
      // "Items" and "Lines" share one key, so a box given both still keeps its first texts.
      remember(o, QStringLiteral("Items"), listItems(o));
      setListItems(o, FromCommaText(prop->Content()));
    } else if (reportModel(o) && same(name, "Columns")) {
      setColumns(o, prop);
    } else if (qobject_cast<QTreeWidget*>(o) && same(name, "Items")) {
      // A name that fits none of these cases is taken as a plain property only if its node has no
      // children; nested nodes are skipped.
      setItems(o, prop);
    } else if (prop->Count() == 0) {
      setProperty(o, name, prop->Content());
    }
  }
}

void restoreObject(QObject* o) {
  const QByteArray prefix(kOrigPrefix);
  // dynamicPropertyNames() returns a copy, so removing properties inside the loop does not disturb
  // it.
  for (const QByteArray& dyn : o->dynamicPropertyNames()) {
    if (!dyn.startsWith(prefix)) continue;
    const QString name = QString::fromUtf8(dyn.mid(prefix.size()));
    const QVariant value = o->property(dyn.constData());
    // The stored type tells the two uses of "Items" apart: a QStringList came from listItems, a
    // QVariantList from itemState.
    if (name == QLatin1String("Items") && value.metaType().id() == QMetaType::QStringList) {
      setListItems(o, value.toStringList());
    } else if (name == QLatin1String("Columns")) {
      QAbstractItemModel* m = reportModel(o);
      const QVariantList cols = value.toList();
      // Columns may have come or gone since the state was stored, so only those present in both
      // are put back.
      for (int i = 0; m && i < qMin(int(cols.size()), m->columnCount()); ++i) {
        const QVariantList c = cols.at(i).toList();
        setColumn(m, headerOf(o), i, QStringLiteral("Caption"), c.value(0));
        setColumn(m, headerOf(o), i, QStringLiteral("Width"), c.value(1));
      }
    } else if (name == QLatin1String("Items")) {
      auto* t = qobject_cast<QTreeWidget*>(o);
      const QVariantList items = value.toList();
      for (int i = 0; t && i < qMin(int(items.size()), t->topLevelItemCount()); ++i)
        setItem(t->topLevelItem(i), items.at(i).toStringList());
    } else {
      writeText(o, name, value.toString());
    }
    // Setting an invalid QVariant removes the dynamic property. The next translation then records
    // the values afresh.
    o->setProperty(dyn.constData(), QVariant());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The form hook: windows are translated as they are first shown.

class TTranslator::TFormHook : public QObject {
 public:
  explicit TFormHook(const TTranslator* owner) : fOwner(owner) {
    // A filter on the application object sees the events of every widget, so windows need not
    // register themselves.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  }
  ~TFormHook() override {
    // The application object may already be gone when the hook is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    // The mark is the translator's address, not a plain flag. Showing a window again under the
    // same translator does nothing, while another translator translates it at its next showing.
    const QVariant mark = QVariant::fromValue(quintptr(fOwner));
    if (!w->isWindow() || w->property(kTranslatedBy) == mark) return false;
    // Marked before translating, so that a Show event arising meanwhile does not start a second
    // pass.
    w->setProperty(kTranslatedBy, mark);
    fOwner->TranslateForm(w);
    // The event is not consumed; the window must still receive its Show.
    return false;
  }

 private:
  const TTranslator* fOwner;
};

// ---------------------------------------------------------------------------
// Translator

TTranslator::TTranslator() : fXmlTree(std::make_unique<TXmlTree>()) {
  fXmlTree->SetMarkups(true);
}

// Defined here because the header only declares TXmlTree and TFormHook, which the unique_ptr
// members need complete. The hook is the last member and so goes first, while the tree it
// translates from still exists.
TTranslator::~TTranslator() = default;

void TTranslator::Load(const QByteArray& Bytes) {
  fXmlTree->LoadFromBytes(Bytes);
  const TXmlNode* root = fXmlTree->Root();
  const TXmlNode* language = lastChild(root, QStringLiteral("language"));
  fName = language ? language->Content() : QString();
  // Both pointers lead into fXmlTree and own nothing; either is nullptr when the file lacks that
  // section, and the lookups below check for it.
  fXmlForms = lastChild(root, QStringLiteral("forms"));
  fXmlStrings = lastChild(root, QStringLiteral("strings"));
}

void TTranslator::Enable() {
  // A second call keeps the existing hook, so the filter is not installed twice.
  if (!fFormHook) fFormHook = std::make_unique<TFormHook>(this);
}

void TTranslator::Disable() {
  // Destroying the hook removes the filter. Windows already translated keep their texts and marks;
  // only RestoreForm undoes those.
  fFormHook.reset();
}

void TTranslator::TranslateForm(QWidget* Form) const {
  // The form's object name is the tag name of its node, so a form without a name has no
  // translation.
  const TXmlNode* form = fXmlForms && Form ? firstChild(fXmlForms, Form->objectName()) : nullptr;
  if (!form || Form->objectName().isEmpty()) return;
  for (int i = 0; i < form->Count(); ++i) {
    const TXmlNode* child = form->GetNodes(i);
    // Nodes directly under the form other than "component" are properties of the form itself.
    if (child->Name() != QLatin1String("component")) {
      setProperty(Form, child->Name(), child->Content());
      continue;
    }
    const QString name = child->AttributeValue(QStringLiteral("name"));
    // A component bearing the form's own name means the form, which findChild would not return
    // because it searches only descendants.
    QObject* component = name == Form->objectName() ? Form : nullptr;
    if (!component && !name.isEmpty()) component = Form->findChild<QObject*>(name);
    if (component) translateComponent(component, child);
  }
}

void TTranslator::RestoreForm(QWidget* Form) const {
  if (!Form || !fXmlForms || !firstChild(fXmlForms, Form->objectName())) return;
  restoreObject(Form);
  for (QObject* o : Form->findChildren<QObject*>()) restoreObject(o);
  // Without the mark the window is translated again the next time it is shown with a translator
  // enabled.
  Form->setProperty(kTranslatedBy, QVariant());
}

QString TTranslator::TranslateString(int Ident) const {
  if (Ident < 64800 || Ident > 65535 || !fXmlStrings) return QString();
  // The table is indexed downwards from 65535: that number gives index 0, and 64800 gives 735, the
  // last of its 736 entries. The range check above keeps the index inside the array.
  const QString name = QStringLiteral("s%1").arg(fStringTable[65535 - Ident]);
  const TXmlNode* s = firstChild(fXmlStrings, name);
  return s ? DecodeCEscapes(s->Content()) : QString();
}

// ---------------------------------------------------------------------------
// Loader

TLangLoader* LangLoader = nullptr;

TLangLoader::TLangLoader() {
  SetFileExtension(QStringLiteral("dwl"));
}

TLangLoader::~TLangLoader() {
  // The translators go with the list; none may stay hooked in.
  SetCurrentLanguage(-1);
}

void TLangLoader::Clear() {
  // fTranslator is a plain pointer to an entry of the list, so it has to be dropped before the
  // base class clears.
  SetCurrentLanguage(-1);
  TXmlLoader::Clear();
}

void TLangLoader::SetCurrentLanguage(int Value) {
  // Checked before anything changes, so a refused value leaves the current language active. With
  // three files -1 to 2 are accepted; -1 means none and is valid for an empty list too.
  if (Value < -1 || Value >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Value));
  // The old hook goes before the new one comes, so two translators never answer the same Show
  // event. Windows already open are not touched by the switch.
  if (fTranslator) fTranslator->Disable();
  fCurrentLanguage = Value;
  fTranslator = Value < 0 ? nullptr : Translators(Value);
  if (fTranslator) fTranslator->Enable();
}

std::shared_ptr<void> TLangLoader::Parse(const QString&, const QByteArray& Bytes) {
  auto t = std::make_shared<TTranslator>();
  t->Load(Bytes);
  // The shared_ptr<void> still destroys a TTranslator, since the deleter was fixed by make_shared;
  // Translators() asks for the object by that same type.
  return t;
}

void LoadLanguageFolders(TLangLoader& Loader, const QString& LanguageDir) {
  // Beside the executable of the build tree they lie in its own folder.
  LoadTemplateFolders(Loader, LanguageDir, DataFolders(QStringLiteral("languages"), QString()));
}

void CreateLangLoader() {
  // Deleting an earlier loader also disables its current translator, through the destructor. On
  // the first call the pointer is null and delete does nothing.
  delete LangLoader;
  LangLoader = new TLangLoader;
  LoadLanguageFolders(
      *LangLoader,
      GlobalConfig ? GlobalConfig->ReadString(QStringLiteral("LanguageDir"), QString()) : QString());
}

void FreeLangLoader() {
  delete LangLoader;
  // Reset so that a second call, or a later CreateLangLoader, does not delete the same loader
  // again.
  LangLoader = nullptr;
}
