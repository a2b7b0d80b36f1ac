#pragma once

// Builds a small template into a root panel control and binds it to an entry
// the way a template panel does: every control of an attribute bound to the
// entry's attribute of that name, data controls found by name, and the
// changes of an attribute passed to the controls whose defaults name it.

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "browser/TemplateControl.h"
#include "browser/Templates.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
#include "tests/browser/TemplateFiles.h"

namespace vxtest {

class TemplateBuild {
 public:
  // Parses `body` (the children of the root element) into a root panel; with
  // an entry the controls are bound to it.
  explicit TemplateBuild(const QString& body, TLdapEntry* Entry = nullptr, bool UseDefaults = true)
      : entry(Entry) {
    tmpl = std::make_shared<TTemplate>(dir_.templ("t.dwt", body));
    root = std::make_unique<TTemplateCtrlPanel>(nullptr);
    root->SetBevel("none");
    tmpl->Parse(root.get());
    collect(root.get(), UseDefaults);
    for (TTemplateControl* c : controls) {
      if (c->DataControlName().isEmpty()) continue;
      for (TTemplateControl* d : controls)
        if (d != c && d->Name() == c->DataControlName()) c->SetDataControl(d);
    }
    root->ArrangeControls();
    root->Control()->resize(400, root->Control()->height());
    root->AdjustSizes();
  }

  // The first control with that Name, else the first control of the
  // attribute of that name.
  TTemplateControl* control(const QString& name) const {
    for (TTemplateControl* c : controls)
      if (c->Name() == name) return c;
    for (TTemplateControl* c : controls)
      if (c->TemplateAttribute() && c->TemplateAttribute()->Name() == name) return c;
    return nullptr;
  }
  template <class T>
  T* as(const QString& name) const {
    return dynamic_cast<T*>(control(name));
  }
  QString value(const QString& attribute, int index = 0) const {
    TLdapAttribute* a = entry->Attributes()->AttributeOf(attribute);
    return a && index < a->ValueCount() ? a->Values(index)->AsString() : QString("<none>");
  }
  // The attribute's present values.
  QStringList values(const QString& attribute) const {
    QStringList out;
    if (TLdapAttribute* a = entry->Attributes()->AttributeOf(attribute))
      for (int i = 0; i < a->ValueCount(); ++i)
        if (a->Values(i)->IsPresent()) out << a->Values(i)->AsString();
    return out;
  }

  std::shared_ptr<TTemplate> tmpl;
  std::unique_ptr<TTemplateCtrlPanel> root;
  TLdapEntry* entry;
  std::vector<TTemplateControl*> controls;
  // Every etChange passed on, by attribute name.
  QStringList changes;

 private:
  void changed(TTemplateControl* sender) {
    if (!entry || !sender->TemplateAttribute()) return;
    const QString name = sender->TemplateAttribute()->Name();
    changes << name;
    TLdapAttribute* a = entry->GetNamedAttribute(name);
    const auto listeners = byParam_.value(name.toLower());
    for (TTemplateControl* c : listeners) c->EventProc(a, etChange);
  }

  void collect(TTemplateControl* parent, bool useDefaults) {
    for (TTemplateElement* e : parent->Elements()) {
      if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
        for (TTemplateControl* c : a->Controls()) {
          if (entry) {
            c->SetUseDefaults(useDefaults);
            c->SetLdapAttribute(entry->GetNamedAttribute(a->Name()));
          }
          add(c);
          collect(c, useDefaults);
        }
      } else if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
        if (entry) c->SetLdapSession(entry->Session());
        add(c);
        collect(c, useDefaults);
      }
    }
  }

  void add(TTemplateControl* c) {
    controls.push_back(c);
    if (const QStringList* params = c->Params())
      for (const QString& p : *params) byParam_[p.toLower()].push_back(c);
    c->SetOnChange([this](TTemplateControl* sender) { changed(sender); });
  }

  TemplateDir dir_;
  QHash<QString, std::vector<TTemplateControl*>> byParam_;
};

// The bytes of a small PNG picture of one colour.
inline QByteArray pngBytes() {
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(Qt::green);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// An entry that no directory holds, with the given attribute values.
inline std::unique_ptr<TLdapEntry> localEntry(
    const QList<std::pair<QString, QStringList>>& attributes = {}) {
  auto e = std::make_unique<TLdapEntry>(nullptr, "cn=test,dc=example,dc=com");
  for (const auto& [name, values] : attributes) {
    TLdapAttribute* a = e->GetNamedAttribute(name);
    for (const QString& v : values) a->AddValue(v);
  }
  return e;
}

}  // namespace vxtest
