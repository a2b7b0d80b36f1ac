#include "browser/ui/ParseErrDlg.h"

#include <QCoreApplication>

#include "platform/Interaction.h"

void TLoaderReportSink::ParseError(const TParseError& error) {
  QString text = error.Heading();
  if (!error.Message2.isEmpty()) text += QLatin1Char('\n') + error.Message2;
  vx::interaction().message(vx::MessageKind::Error, QStringLiteral("Parse error"), text);
}

void TLoaderReportSink::LoadError(const QString& message) {
  vx::interaction().message(vx::MessageKind::Error, QCoreApplication::applicationName(), message);
}
