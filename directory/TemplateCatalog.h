#pragma once

#include <QByteArray>
#include <QString>

class TLdapAttribute;

// What the core needs of the entry templates: the template loader of the
// browser installs its catalogue here at start-up; until then an empty one
// (no templates) stands behind TemplateParser().

class ITemplate {
 public:
  virtual ~ITemplate() = default;
  virtual QString Name() const = 0;
  // The icon as an index into the main window's shared image list; -1 for none.
  virtual int ImageIndex() const = 0;
  // The icon picture shown on menu items (image file data); empty for none.
  virtual QByteArray Icon() const = 0;
  // True when the template names at least one object class and every class it
  // names is a value of objectClass; false when it names none.
  virtual bool Matches(const TLdapAttribute* objectClass) const = 0;
};

class ITemplateCatalog {
 public:
  virtual ~ITemplateCatalog() = default;
  // Templates are numbered 0 to Count() - 1.
  virtual int Count() const = 0;
  virtual ITemplate* GetTemplate(int index) const = 0;
  // The number of the first template whose name equals name without regard to
  // case; -1 when there is none.
  virtual int IndexOf(const QString& name) const;
};

// The catalogue that holds every loaded template; lives for the whole program.
ITemplateCatalog& TemplateParser();
// Installs the loader's catalogue (not owned); nullptr restores the empty one.
void SetTemplateParser(ITemplateCatalog* catalog);
