/*
 * Shows the JPEG held by a directory attribute value in a helper window, lets the user replace it
 * from a file or the clipboard, and stores it back as JPEG. Create() decodes the bytes into
 * fPicture, the source for the display, the clipboard copy and both kinds of saving. A new picture
 * goes through SetPicture(), which sets fDirty and so enables Save. The save mode decides where
 * fValue points: at the caller's value, or for smLdap at the matching value of an entry the form
 * reads and owns itself. Saving fills fValue, for smLdap also writes that entry, and then calls
 * OnWrite.
 */
#include "browser/ui/ViewPic.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "directory/ui/Misc.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

QImage decodeJpeg(const QByteArray& Bytes) {
  QBuffer buffer;
  buffer.setData(Bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  QImage image = reader.read();
  // Failure is an exception and not a null image, so Create() can use the result unchecked.
  if (image.isNull()) throw Exception(QStringLiteral("JPEG error: %1").arg(reader.errorString()));
  return image;
}

// "Pictures (*.jpg *.png ...)" of the formats Qt reads or writes.
QString pictureFilter(const QList<QByteArray>& Formats) {
  QStringList masks;
  for (const QByteArray& f : Formats) masks << QStringLiteral("*.") + QString::fromLatin1(f);
  return QStringLiteral("Pictures (%1);;All files (*)").arg(masks.join(u' '));
}

}  // namespace

TViewPicFrm::TViewPicFrm(QWidget* AOwner, TViewPicFrmSaveMode SaveMode)
    : QDialog(AOwner, kHelperWindow), fSaveMode(SaveMode) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ViewPicFrm"));
  ShiftAsideWhenMainFormActivated(this, true, true);
  buildForm();
}

TViewPicFrm::~TViewPicFrm() = default;

TViewPicFrm* TViewPicFrm::Create(QWidget* AOwner, TLdapAttributeData* AValue,
                                 TViewPicFrmSaveMode SaveMode) {
  // Reading the entry or decoding the picture can throw, and the smLdap case can return early; the
  // smart pointer frees the half-built form on each of these ways out.
  std::unique_ptr<TViewPicFrm> form(new TViewPicFrm(AOwner, SaveMode));
  form->setAttribute(Qt::WA_DeleteOnClose, false);  // until it is whole
  switch (SaveMode) {
    case smReference:
      // The value stays the caller's and must outlive the form, since Save writes through this
      // pointer.
      form->fValue = AValue;
      break;
    case smNone:
      // View only: with Save hidden, the user has no way to put a picture into the value.
      form->fValue = AValue;
      form->ActSave->setVisible(false);
      form->ActPaste->setVisible(false);
      form->fSaveSeparator->setVisible(false);
      break;
    case smLdap: {
      const TLdapEntry* owner = AValue->Attribute()->Entry();
      // A separate entry, read afresh, keeps Save from also writing changes still pending in the
      // caller's entry.
      form->fEntry = std::make_unique<TLdapEntry>(owner->Session(), owner->dn());
      form->fEntry->Read();
      TLdapAttribute* a = form->fEntry->Attributes()->AttributeOf(AValue->Attribute()->Name());
      const int index = a ? a->IndexOf(AValue->Data()) : -1;
      // The value is looked up by its content. If the directory no longer holds the same bytes
      // there is nothing to replace, and the caller gets nullptr and has to check for it.
      if (index < 0) return nullptr;
      // This points into fEntry, so the form must keep that entry as long as fValue is in use.
      form->fValue = a->Values(index);
      form->ActSave->setToolTip(QStringLiteral("Save to LDAP"));
      break;
    }
  }
  form->fPicture = decodeJpeg(AValue->Data());
  form->showPicture();
  form->setWindowTitle(QStringLiteral("View picture: ") + AValue->Attribute()->Name());
  // Opens fitted to the picture, the picture stretched over the window.
  form->ActFitToPictureExecute();
  // setChecked() does not emit triggered, so the mode has to be applied by the call that follows.
  // The window was sized before this, while the label had its natural size.
  form->btnResize->setChecked(true);
  form->ActResizeExecute();
  form->updateActions();
  // From here the form deletes itself on closing, so the returned pointer is good only until then.
  form->setAttribute(Qt::WA_DeleteOnClose);
  return form.release();
}

void TViewPicFrm::buildForm() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ToolBar = new QToolBar(this);
  ToolBar->setIconSize(QSize(16, 16));
  // Each call appends to the bar, so the order of the calls below is the order of the buttons.
  auto action = [this](const QString& hint, const QString& icon) {
    auto* a = new QAction(QIcon::fromTheme(icon), hint, this);
    a->setToolTip(hint);
    ToolBar->addAction(a);
    return a;
  };
  ActSave = action(QStringLiteral("Save changes and close"), QStringLiteral("document-save"));
  fSaveSeparator = ToolBar->addSeparator();
  ActSaveToFile = action(QStringLiteral("Save to file"), QStringLiteral("document-save-as"));
  ActLoadFromFile = action(QStringLiteral("Load from file"), QStringLiteral("document-open"));
  ActCopy = action(QStringLiteral("Copy to clipboard"), QStringLiteral("edit-copy"));
  ActPaste = action(QStringLiteral("Paste from clipboard"), QStringLiteral("edit-paste"));
  ActFitToPicture =
      action(QStringLiteral("Fit window to image size"), QStringLiteral("zoom-fit-best"));
  ActResize = action(QStringLiteral("Resize window to image size"), QStringLiteral("zoom-original"));
  ActResize->setCheckable(true);
  // The tool bar makes this button when the action is added; asking any earlier would give null.
  btnResize = qobject_cast<QToolButton*>(ToolBar->widgetForAction(ActResize));
  ToolBar->widgetForAction(ActSave)->setObjectName(QStringLiteral("btnSave"));
  layout->addWidget(ToolBar);

  ImageArea = new QScrollArea(this);
  ImageArea->setFrameShape(QFrame::NoFrame);
  ImageArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  ImageArea->setWidget(Image1);
  layout->addWidget(ImageArea, 1);
  StatusBar1 = new QStatusBar(this);
  layout->addWidget(StatusBar1);

  connect(ActSave, &QAction::triggered, this, &TViewPicFrm::ActSaveExecute);
  connect(ActSaveToFile, &QAction::triggered, this, &TViewPicFrm::ActSaveToFileExecute);
  connect(ActLoadFromFile, &QAction::triggered, this, &TViewPicFrm::ActLoadFromFileExecute);
  connect(ActCopy, &QAction::triggered, this, &TViewPicFrm::ActCopyExecute);
  connect(ActPaste, &QAction::triggered, this, &TViewPicFrm::ActPasteExecute);
  connect(ActFitToPicture, &QAction::triggered, this, &TViewPicFrm::ActFitToPictureExecute);
  connect(ActResize, &QAction::triggered, this, &TViewPicFrm::ActResizeExecute);
  // Another program can change the clipboard at any time, and this keeps Paste in step with it.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &TViewPicFrm::updateActions);
}

void TViewPicFrm::showPicture() {
  Image1->setPixmap(QPixmap::fromImage(fPicture));
  // A resizable scroll area sizes the label itself; otherwise the label keeps its old size until
  // it is adjusted to the new pixmap.
  if (!ImageArea->widgetResizable()) Image1->adjustSize();
  StatusBar1->showMessage(QStringLiteral("%1x%2").arg(fPicture.width()).arg(fPicture.height()));
}

void TViewPicFrm::updateActions() {
  ActSave->setEnabled(fDirty);
  // The clipboard may have no data object at all, hence the null test below.
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ActPaste->setEnabled(data && data->hasImage());
}

// Expects an image that is not null; both callers check that first. fDirty has to be set before
// updateActions(), which reads it to enable Save.
void TViewPicFrm::SetPicture(const QImage& Image) {
  fPicture = Image;
  fDirty = true;
  showPicture();
  updateActions();
}

void TViewPicFrm::ActFitToPictureExecute() {
  // Paired with the call at the end; an early return added between them would leave the window
  // locked.
  LockControl(this, true);
  btnResize->setChecked(false);
  ActResizeExecute();
  // A 300x200 picture with a bar of 26 and a status line of 22 asks for 300x248. The minimum size
  // is applied next and the screen limit last, so the screen wins if they conflict.
  QSize size(fPicture.width(), ToolBar->sizeHint().height() + fPicture.height() +
                                   StatusBar1->sizeHint().height());
  size = size.expandedTo(minimumSizeHint());
  if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
  resize(size);
  LockControl(this, false);
}

void TViewPicFrm::ActResizeExecute() {
  // Pressed: the picture stretched over the window; released: its own size.
  const bool stretch = btnResize->isChecked();
  Image1->setScaledContents(stretch);
  ImageArea->setWidgetResizable(stretch);
  // Switching off resizing leaves the label at its stretched size; this brings it back to the size
  // of the pixmap.
  if (!stretch) Image1->adjustSize();
}

void TViewPicFrm::ActCopyExecute() {
  QApplication::clipboard()->setImage(fPicture);
}

void TViewPicFrm::ActPasteExecute() {
  const QImage image = QApplication::clipboard()->image();
  // Clipboard content that yields no image is ignored and the current picture stays.
  if (!image.isNull()) SetPicture(image);
}

void TViewPicFrm::ActLoadFromFileExecute() {
  // Made on first use and then kept, so its state carries over to the next call; as a child of the
  // form it is destroyed with it.
  if (!OpenPictureDialog) {
    OpenPictureDialog = new QFileDialog(this, QStringLiteral("Open picture"));
    OpenPictureDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenPictureDialog->setFileMode(QFileDialog::ExistingFile);
    OpenPictureDialog->setNameFilter(pictureFilter(QImageReader::supportedImageFormats()));
  }
  if (OpenPictureDialog->exec() != QDialog::Accepted || OpenPictureDialog->selectedFiles().isEmpty())
    return;
  QImageReader reader(OpenPictureDialog->selectedFiles().first());
  // Applies the orientation stored in the file, which the reader ignores by default, so such a
  // photo is loaded upright.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  // A failed load returns before SetPicture(), so the picture and fDirty stay as they were.
  if (image.isNull()) {
    showError(QStringLiteral("Cannot load picture \"%1\". %2")
                  .arg(reader.fileName(), reader.errorString()));
    return;
  }
  SetPicture(image);
}

// The suffix picks the format: "Photo.PNG" is written as png, and a name without a suffix gets
// JPEG data under that same name. Error is filled only when the result is false, and it must not
// be null.
bool TViewPicFrm::SavePicture(const QString& FileName, QString* Error) const {
  QByteArray format = QFileInfo(FileName).suffix().toLower().toLatin1();
  if (format.isEmpty()) format = "jpeg";
  // Tested before the writer exists, so an unknown suffix creates no file.
  if (!QImageWriter::supportedImageFormats().contains(format)) {
    *Error = QStringLiteral("Unknown picture format \"%1\".").arg(QString::fromLatin1(format));
    return false;
  }
  QImageWriter writer(FileName, format);
  if (writer.write(fPicture)) return true;
  *Error = QStringLiteral("Cannot save picture \"%1\". %2").arg(FileName, writer.errorString());
  return false;
}

void TViewPicFrm::ActSaveToFileExecute() {
  if (!SavePictureDialog) {
    SavePictureDialog = new QFileDialog(this, QStringLiteral("Save picture"));
    SavePictureDialog->setAcceptMode(QFileDialog::AcceptSave);
    // The dialog's own overwrite question is off because the one below asks it through the
    // program's message service; without this the user would be asked twice.
    SavePictureDialog->setOption(QFileDialog::DontConfirmOverwrite);
    SavePictureDialog->setNameFilter(pictureFilter(QImageWriter::supportedImageFormats()));
  }
  if (SavePictureDialog->exec() != QDialog::Accepted || SavePictureDialog->selectedFiles().isEmpty())
    return;
  const QString name = SavePictureDialog->selectedFiles().first();
  if (QFileInfo::exists(name) &&
      vx::interaction().question(vx::MessageKind::Confirmation, QStringLiteral("Confirmation"),
                                 QStringLiteral("File '%1' exists, overwrite?").arg(name),
                                 vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes)
    return;
  QString error;
  if (!SavePicture(name, &error)) showError(error);
}

void TViewPicFrm::ActSaveExecute() {
  if (!fDirty || !fValue) return;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // The conversion goes to memory first, so a failure leaves the stored value unchanged.
  if (!fPicture.save(&buffer, "JPEG")) {
    showError(QStringLiteral("The picture cannot be converted to JPEG."));
    return;
  }
  buffer.close();
  fValue->SetData(jpeg);
  // Only this mode writes to the directory here; for smReference the new bytes stay in the
  // caller's value.
  if (fSaveMode == smLdap) {
    try {
      fEntry->Write();
    } catch (const Exception& e) {
      showError(e.Message);  // still dirty: another Save tries again
      return;
    }
  }
  fDirty = false;
  updateActions();
  // Called only after the storing has worked, and before close(), so the form is still there for
  // the handler.
  if (OnWrite) OnWrite(fValue);
  // A form opened by reference is finished after one save, while an smLdap form stays open for
  // further changes.
  if (fSaveMode == smReference) {
    setResult(QDialog::Accepted);
    close();
  }
}

void TViewPicFrm::showError(const QString& Message) {
  vx::interaction().message(vx::MessageKind::Error, QStringLiteral("Error"), Message);
}
