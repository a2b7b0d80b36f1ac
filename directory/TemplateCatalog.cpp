/*
 * Looks entry templates up by name with a linear scan over the catalogue in force, which is a
 * static empty one while none is installed, so callers always get a usable reference.
 */
#include "directory/TemplateCatalog.h"

int ITemplateCatalog::IndexOf(const QString& name) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    const ITemplate* t = GetTemplate(i);
    if (t && t->Name().compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

namespace {

class EmptyCatalog : public ITemplateCatalog {
 public:
  int Count() const override { return 0; }
  ITemplate* GetTemplate(int) const override { return nullptr; }
};

EmptyCatalog emptyCatalog;
ITemplateCatalog* installed = nullptr;

}  // namespace

ITemplateCatalog& TemplateParser() {
  return installed ? *installed : emptyCatalog;
}

void SetTemplateParser(ITemplateCatalog* catalog) {
  installed = catalog;
}
