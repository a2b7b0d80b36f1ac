#pragma once

#include <QPointer>
#include <QWidget>

#include "browser/XmlLoader.h"

// What the window does with the loaders' reports: in automatic mode they
// are logged through the interaction (nobody is there to close a box);
// otherwise a load error shows in an error box.
class TLoaderReportSink : public ILoaderReports {
 public:
  explicit TLoaderReportSink(QWidget* Owner) : fOwner(Owner) {}
  void ParseError(const TParseError& error) override;
  void LoadError(const QString& message) override;

 private:
  QPointer<QWidget> fOwner;
};
