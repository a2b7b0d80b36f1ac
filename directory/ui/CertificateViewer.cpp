/*
 * Shows a certificate or CRL on two tabs, a field list and a text dump, both built from the same
 * DER bytes in the constructor. ShowCertificate constructs the dialog first and runs it modally
 * once isValid() confirms the kind.
 */
#include "directory/ui/CertificateViewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "directory/LdapCert.h"

TCertificateDlg::TCertificateDlg(const QByteArray& der, int type, QWidget* parent,
                                 const QString& caption)
    : QDialog(parent) {
  setWindowTitle(caption);
  setObjectName("CertificateDlg");
  // The detected kind, not the requested type, goes to both decoding calls below, so the tabs
  // agree. A result of 0 doesn't stop construction; callers must check isValid() before exec().
  fKind = CertificateContextType(der, type);

  Tabs = new QTabWidget(this);
  Fields = new QTreeWidget(Tabs);
  Fields->setColumnCount(2);
  Fields->setHeaderLabels({tr("Field"), tr("Value")});
  Fields->setRootIsDecorated(false);
  Fields->setWordWrap(true);
  for (const auto& f : CertificateFields(der, fKind)) {
    auto* item = new QTreeWidgetItem(Fields, {f.first, f.second});
    item->setToolTip(1, f.second);
  }
  Fields->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

  Dump = new QPlainTextEdit(Tabs);
  Dump->setReadOnly(true);
  Dump->setLineWrapMode(QPlainTextEdit::NoWrap);
  Dump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Dump->setPlainText(CertificateText(der, fKind));

  Tabs->addTab(Fields, tr("General"));
  Tabs->addTab(Dump, tr("Details"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Tabs);
  layout->addWidget(buttons);
  resize(560, 480);
}

bool ShowCertificate(const QByteArray& data, int contextType, QWidget* parent) {
  // Other context types, such as a CTL, end here before a dialog is built.
  if (contextType != cctAuto && contextType != cctCertificate && contextType != cctCrl)
    return false;
  TCertificateDlg dlg(data, contextType, parent);
  if (!dlg.isValid()) return false;
  dlg.exec();
  return true;
}
