#pragma once

// The certificate viewer: the fields of a certificate or CRL in a list and its
// full text dump, in a modal dialog.

#include <QByteArray>
#include <QDialog>

class QTreeWidget;
class QPlainTextEdit;
class QTabWidget;

class TCertificateDlg : public QDialog {
  Q_OBJECT
 public:
  // `type` as for CertificateContextType (0: certificate, else CRL).
  explicit TCertificateDlg(const QByteArray& der, int type = 0, QWidget* parent = nullptr,
                           const QString& caption = QStringLiteral("Certificate"));

  // True when the bytes were a certificate or CRL of the wanted kind.
  bool isValid() const { return fKind != 0; }
  int kind() const { return fKind; }

  QTabWidget* Tabs;
  QTreeWidget* Fields;
  QPlainTextEdit* Dump;

 private:
  int fKind = 0;
};

// Shows DER bytes in the viewer: type 1 certificate, 2 CRL, 0 whichever the
// bytes are. Bytes of another kind (or a CTL, which has no viewer here) show
// nothing; returns whether something was shown.
bool ShowCertificate(const QByteArray& data, int contextType = 0, QWidget* parent = nullptr);
