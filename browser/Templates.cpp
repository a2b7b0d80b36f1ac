/*
 * Reads template XML into shared objects and later turns their kept trees into the contents of
 * panels. CreateTemplateParser sets the language and starts the folder load; for each file the
 * loader's Parse constructs a TTemplate, reports an icon fault, hands the icon to the image list
 * if there is one, and indexes the template by kind. Matches then compares a template with an
 * entry's object classes, and TTemplate::Parse walks the same tree again, this time with a control
 * factory. Attributes and script events point into that tree, so the template must outlive
 * whatever was built from it.
 */
#include "browser/Templates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>
#include <QStandardPaths>
#include <QStringDecoder>

#include "browser/Script.h"
#include "browser/TemplateControl.h"
#include "directory/Base64.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Xml.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/FileTrust.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

// Read both while a template loads and while a panel is built, because each build picks the
// attribute descriptions again.
QString UserLanguage;
TTemplateParser* TheTemplateParser = nullptr;

namespace {

// Switches are turned off by exactly this text. "False", "0" or an empty element count as true, so
// an empty `required` element makes its attribute required, while a missing one leaves it
// optional.
const QString kFalse = QStringLiteral("false");

// The bytes of base64 text, decoded through its ANSI form as the files have
// always been read.
QByteArray decodeBase64Text(const QString& text) {
  return Base64DecodeString(vx::unicodeToAnsi(text));
}

// A picture the image list can take: a BMP file with its headers.
void checkBitmap(const QByteArray& bytes) {
  // 26 bytes in all. Only the length and the "BM" mark are tested here; a picture damaged further
  // on is left for the image list to refuse, which AddIcon handles.
  constexpr int kHeaders = 14 + 12;  // file header and the smallest info header
  if (bytes.size() < kHeaders || !bytes.startsWith("BM"))
    throw Exception(QStringLiteral("Bitmap image is not valid"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading rules

QString UserLanguageCode() {
  const QLocale locale = QLocale::system();
  const QLocale::Language language = locale.language();
  if (language == QLocale::C || language == QLocale::AnyLanguage) return QStringLiteral("en");
  QString code = QLocale::languageToCode(language, QLocale::ISO639Part1);
  // Some languages have no two-letter code; for them this takes whatever longer code Qt knows.
  if (code.isEmpty()) code = QLocale::languageToCode(language);
  return code;
}

// The whole code is compared: with the user language "de", an element marked "DE" applies but one
// marked "de-AT" does not.
bool IsUserLanguage(const TXmlNode* Element) {
  if (UserLanguage.isEmpty()) return true;
  const QString lang = Element->AttributeValue(QStringLiteral("lang"));
  return lang.isEmpty() || lang.compare(UserLanguage, Qt::CaseInsensitive) == 0;
}

int StrToIntChecked(const QString& Text, const QString& ElementName) {
  int value = 0;
  if (!vx::tryStrToInt(Text, value))
    throw Exception(QStringLiteral("Invalid value %1 for <%2>!").arg(Text, ElementName));
  return value;
}

// ---------------------------------------------------------------------------
// Values, attributes, script events

QString TTemplateAttributeValue::AsString() const {
  if (!fBase64) return fValue;
  const QByteArray bytes = decodeBase64Text(fValue);
  // Values were once read in the ANSI code page only, which garbled UTF-8.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works only when its result is converted to a QString, so the text must be stored
  // before hasError is asked. Being stateless, it also counts a sequence cut off at the end as an
  // error. The bytes C3 A4 thus give one letter, while a lone E4 fails and is read in the ANSI
  // code page.
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return vx::ansiToUnicode(bytes);
}

QByteArray TTemplateAttributeValue::Bytes() const {
  return fBase64 ? decodeBase64Text(fValue) : vx::unicodeToAnsi(fValue);
}

void TTemplateAttributeValue::SaveToStream(QIODevice* AStream) const {
  // Kept in a variable so that the count written can be compared with the full size: a partial
  // write throws just as a failed one does.
  const QByteArray bytes = Bytes();
  if (AStream->write(bytes) != bytes.size())
    throw EWriteError(QStringLiteral("Stream write error: ") + AStream->errorString());
}

TTemplateAttribute::TTemplateAttribute(TXmlNode* XmlNode, ITemplateControlFactory* Factory)
    : fXmlNode(XmlNode), fControlType(XmlNode->AttributeValue(QStringLiteral("type"))) {
  for (int i = 0; i < XmlNode->Count(); ++i) {
    TXmlNode* child = XmlNode->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("name")) {
      fName = child->Content();
    } else if (tag == QLatin1String("description")) {
      if (IsUserLanguage(child)) fDescription = child->Content();
    } else if (tag == QLatin1String("control")) {
      // Recorded before the factory is looked at, so the list is the same after loading and in a
      // panel build.
      fControlElements.append(child);
      if (!Factory) continue;
      // The index counts controls made, not elements: of three `control` elements whose second
      // names no kind, the others get 0 and 1. The control is handed an attribute still being
      // read, so values that stand later in the element are not in it yet.
      if (TTemplateControl* c = Factory->CreateTemplateControl(child, this))
        c->SetControlIndex(fControls.Add(c));
    } else if (tag == QLatin1String("value")) {
      auto v = std::make_unique<TTemplateAttributeValue>(this);
      v->SetBase64(child->AttributeValue(QStringLiteral("encode")) == QLatin1String("base64"));
      v->SetValue(child->Content());
      fValues.push_back(std::move(v));
    } else if (tag == QLatin1String("required")) {
      fRequired = child->Content() != kFalse;
    }
  }
  // Tested after the loop, when name and values are complete. It also applies when there were
  // `control` elements but none of them gave a control.
  if (Factory && fControls.Count() == 0) {
    if (TTemplateControl* c = Factory->CreateDefaultControl(XmlNode, this)) fControls.Add(c);
  }
}

// Defined here, where TTemplateControl is a complete type, because fControls deletes its items.
TTemplateAttribute::~TTemplateAttribute() = default;

QString TTemplateScriptEvent::Name() const {
  return fNode->AttributeValue(QStringLiteral("type"));
}

QString TTemplateScriptEvent::Code() const {
  return fNode->Content();
}

// ---------------------------------------------------------------------------
// Template

namespace {

// A file a template runs or includes, or the template itself: read only when
// it passes the trust check, through the one descriptor that was checked.
QByteArray readTemplateFile(const QString& path) {
  vx::TrustedFile file = vx::readTrustedFile(path);
  if (!file.refusal.isEmpty()) throw EFOpenError::forFile(path, file.refusal + u'.');
  return std::move(file.bytes);
}

}  // namespace

// The file is read before any member is set up, so a refused file throws without reaching the XML
// parser.
TTemplate::TTemplate(const QString& AFileName) : TTemplate(AFileName, readTemplateFile(AFileName)) {}

TTemplate::TTemplate(const QString& AFileName, const QByteArray& Bytes)
    : fXmlTree(std::make_unique<TXmlTree>()), fFileName(AFileName) {
  fXmlTree->LoadFromBytes(Bytes);
  const TXmlNode* root = fXmlTree->Root();
  for (int i = 0; i < root->Count(); ++i) {
    TXmlNode* child = root->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("name")) {
      fName = child->Content();
    } else if (tag == QLatin1String("rdn")) {
      fRdn = child->Content();
    } else if (tag == QLatin1String("description")) {
      if (IsUserLanguage(child)) fDescription = child->Content();
    } else if (tag == QLatin1String("extends")) {
      fExtends.append(child->Content());
    } else if (tag == QLatin1String("attribute")) {
      // The name must be written "objectclass" in lower case. If several attributes carry it, the
      // last replaces the earlier ones. No factory is passed, so this makes no controls.
      const TXmlNode* name = child->NodeByName(QStringLiteral("name"), true);
      if (name && name->Content() == QLatin1String("objectclass"))
        fObjectclass = std::make_unique<TTemplateAttribute>(child);
    } else if (tag == QLatin1String("icon")) {
      LoadTemplateIcon(child);
    } else if (tag == QLatin1String("autoarrange")) {
      if (child->Content() == kFalse) fAutoArrange = false;
    } else if (tag == QLatin1String("autosize")) {
      if (child->Content() == kFalse) fAutoSize = false;
    }
  }
  // Runs after the loop because a later attribute may have replaced fObjectclass. Matches relies
  // on fClassKeys having one key per value in the same order, so a class without a usable key
  // still gets an empty entry.
  for (int i = 0; i < ObjectclassCount(); ++i) {
    const QString& cls = fObjectclass->Values(i)->Value();
    bool ascii = !cls.isEmpty();
    for (QChar c : cls) ascii = ascii && c.unicode() < 0x80;
    fClassKeys.append(ascii ? cls.toLatin1() : QByteArray());
  }
}

TTemplate::~TTemplate() = default;

// Elements are handled in document order, and nothing is undone on an exception: what was added
// before it stays in Control. Without a factory the attributes are still made, but no controls.
void TTemplate::Parse(TTemplateControl* Control, std::unique_ptr<TCustomScript>* Script) const {
  ITemplateControlFactory* factory = Control->ElementFactory();
  TXmlNode* root = fXmlTree->Root();
  for (int i = 0; i < root->Count(); ++i) {
    TXmlNode* child = root->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("attribute")) {
      auto* attribute = new TTemplateAttribute(child, factory);
      Control->Elements().Add(attribute);
      // These controls get Control as parent but are not added to its Elements: they stay in the
      // attribute's own list, which deletes them.
      for (TTemplateControl* c : attribute->Controls()) c->SetParentControl(Control);
    } else if (tag == QLatin1String("control") && factory) {
      if (TTemplateControl* c = factory->CreateTemplateControl(child, nullptr)) {
        Control->Elements().Add(c);
        c->SetParentControl(Control);
      }
    } else if (tag == QLatin1String("script") && Script) {
      AddTemplateScript(*this, child, *Script);
    }
  }
}

int TTemplate::ObjectclassCount() const {
  return fObjectclass ? fObjectclass->ValuesCount() : 0;
}

QString TTemplate::Objectclasses(int Index) const {
  if (Index < 0 || Index >= ObjectclassCount()) return QString();
  return fObjectclass->Values(Index)->Value();
}

namespace {

// True when a present value of the attribute equals the ASCII key ignoring
// case; ASCII reads the same in UTF-8 and in the legacy code pages.
bool hasAsciiValue(const TLdapAttribute* a, const QByteArray& key) {
  for (int i = 0; i < a->ValueCount(); ++i) {
    const TLdapAttributeData* v = a->Values(i);
    // The sizes must be equal because qstrnicmp compares only the key's length: without that test
    // the key "person" would also match the value "personnel".
    if (v->IsPresent() && v->DataSize() == key.size() && qstrnicmp(v->Data().constData(), key.constData(), size_t(key.size())) == 0)
      return true;
  }
  return false;
}

}  // namespace

bool TTemplate::Matches(const TLdapAttribute* ObjectClass) const {
  const int n = ObjectclassCount();
  // Without this test a template that names no object class would pass the loop below and match
  // every entry.
  if (n == 0 || !ObjectClass) return false;
  // The entry may have more classes than the template asks for: a template with top and person
  // matches an entry with top, person and inetOrgPerson, but not one with top alone.
  for (int i = 0; i < n; ++i) {
    const QByteArray& key = fClassKeys.at(i);
    const bool found = key.isEmpty() ? ObjectClass->IndexOf(fObjectclass->Values(i)->Value()) >= 0
                                     : hasAsciiValue(ObjectClass, key);
    if (!found) return false;
  }
  return true;
}

// For the template /srv/t/user.dwt the path "img/a.bmp" becomes /srv/t/img/a.bmp. An empty path
// stays empty instead of turning into the folder itself.
QString TTemplate::ResolvePath(const QString& Path) const {
  if (Path.isEmpty() || QFileInfo(Path).isAbsolute()) return Path;
  return QFileInfo(fFileName).dir().filePath(Path);
}

QString TTemplate::ScriptText(const TXmlNode* ScriptElement) const {
  const QString src = ScriptElement->AttributeValue(QStringLiteral("src"));
  return src.isEmpty() ? ScriptElement->Content()
                       : TextFileLines(readTemplateFile(ResolvePath(src)));
}

void TTemplate::LoadTemplateIcon(const TXmlNode* Element) {
  // The children are gathered first, so their order does not matter and `bitmap` wins over `file`.
  // The flags tell an empty element from a missing one: an empty `bitmap` is still tried, fails
  // the header check and leaves an IconError.
  QString bitmap, file, transparent;
  bool hasBitmap = false, hasFile = false, hasTransparent = false;
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    if (child->Name() == QLatin1String("bitmap")) {
      bitmap = child->Content();
      hasBitmap = true;
    } else if (child->Name() == QLatin1String("file")) {
      file = child->Content();
      hasFile = true;
    } else if (child->Name() == QLatin1String("transparentcolor")) {
      transparent = child->Content();
      hasTransparent = true;
    }
  }
  if (!hasBitmap && !hasFile) return;
  // A broken icon once stopped the loading of every later template; now the
  // template loads without it and the loader reports why.
  try {
    QByteArray bytes = hasBitmap ? decodeBase64Text(bitmap) : readTemplateFile(ResolvePath(file));
    checkBitmap(bytes);
    // Computed in 64 bits, since the sum could overflow an int. A `transparentcolor` of 255, pure
    // red, gives 33554687, which is hexadecimal 020000FF.
    qint64 colour = -1;
    if (hasTransparent)
      colour = qint64(StrToIntChecked(transparent, QStringLiteral("icon/transparentcolor"))) +
               0x02000000;
    // Assigned only once picture and colour have both been read, so a bad colour number does not
    // leave a new icon with the wrong transparency.
    fIcon = std::move(bytes);
    fTransparentColor = colour;
  } catch (const std::exception& e) {
    fIconError = messageOf(e);
  }
}

// Clears all three together, so that HasIcon is false and a later SetImageList does not try the
// same picture again. IconError is left alone.
void TTemplate::DropIcon() {
  fIcon.clear();
  fTransparentColor = -1;
  fImageIndex = -1;
}

// ---------------------------------------------------------------------------
// Kind index

void TExtensionList::Add(const QString& Kind, TTemplate* Template) {
  // The first spelling of a kind is the one kept. A template that lists a kind twice appears twice
  // in its list.
  for (TKind& k : fExtensionList) {
    if (k.Name.compare(Kind, Qt::CaseInsensitive) == 0) {
      k.Templates.append(Template);
      return;
    }
  }
  fExtensionList.push_back({Kind, TTemplateList{Template}});
}

// The result points into the vector, so it holds only until Clear or until Add brings in a new
// kind.
const TTemplateList* TExtensionList::GetTemplates(const QString& Kind) const {
  for (const TKind& k : fExtensionList)
    if (k.Name.compare(Kind, Qt::CaseInsensitive) == 0) return &k.Templates;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Loader

TTemplateParser::TTemplateParser() {
  SetFileExtension(QStringLiteral("dwt"));
}

TTemplateParser::~TTemplateParser() {
  // Uninstalls only itself, so a different catalogue installed meanwhile stays in place. The cast
  // matters: the ITemplateCatalog part of this object has an address of its own.
  if (&TemplateParser() == static_cast<ITemplateCatalog*>(this)) SetTemplateParser(nullptr);
}

void TTemplateParser::Clear() {
  // The index goes first because it holds plain pointers to templates that the base class is about
  // to release.
  fExtensionList.Clear();
  TXmlLoader::Clear();
}

namespace {

QString namedFault(const QString& fileName, const QString& message) {
  return fileName + QStringLiteral(": \r\n") + message;
}

}  // namespace

void TTemplateParser::AddIcon(TTemplate* Template) {
  if (!Template->HasIcon()) return;
  try {
    Template->SetImageIndex(fImageList->AddMasked(Template->Icon(), Template->TransparentColor()));
  } catch (const std::exception& e) {
    // Costs the template its icon only; it stays loaded and is indexed as usual.
    ReportLoadError(namedFault(Template->FileName(), messageOf(e)));
    Template->DropIcon();
  }
}

std::shared_ptr<void> TTemplateParser::Parse(const QString& FileName, const QByteArray& Bytes) {
  // Must be owned by a shared_ptr for SharedRef to work; converted to shared_ptr<void>, it still
  // destroys a TTemplate. If the constructor throws, nothing has been indexed yet.
  auto t = std::make_shared<TTemplate>(FileName, Bytes);
  if (!t->IconError().isEmpty()) ReportLoadError(namedFault(FileName, t->IconError()));
  // Without a list the icon bytes wait in the template until SetImageList.
  if (fImageList) AddIcon(t.get());
  for (const QString& kind : t->Extends()) fExtensionList.Add(kind, t.get());
  return t;
}

// The list must outlive its use here, as templates loaded later add their icons to it; pass
// nullptr before it goes away. Setting the same list twice adds the icons twice.
void TTemplateParser::SetImageList(ITemplateImageList* List) {
  fImageList = List;
  for (int i = 0; i < Count(); ++i) {
    TTemplate* t = Templates(i);
    if (List)
      AddIcon(t);
    else
      t->SetImageIndex(-1);
  }
}

// ---------------------------------------------------------------------------
// Start-up

QStringList DataFolders(const QString& subFolder, const QString& besideExecutable) {
  QStringList folders;
  for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    folders << QDir(d).filePath(QStringLiteral("VxLdapIntegration/") + subFolder);
  folders << QDir(QCoreApplication::applicationDirPath()).filePath(besideExecutable);
  // Keeps the first of equal paths, so the order of precedence is unchanged.
  folders.removeDuplicates();
  return folders;
}

QStringList DefaultTemplateFolders() {
  return DataFolders(QStringLiteral("templates"), QStringLiteral("templates"));
}

void LoadTemplateFolders(TXmlLoader& Loader, const QString& TemplateDir,
                         const QStringList& DefaultFolders) {
  // Stops the exception here, so start-up goes on with the templates loaded so far, even none.
  try {
    Loader.SetPaths(TemplateDir);
    Loader.AddFolders(DefaultFolders);
  } catch (const std::exception& e) {
    ReportLoadError(messageOf(e));
  }
}

void CreateTemplateParser() {
  // Must come before loading, since template descriptions are chosen while the files are read.
  UserLanguage = UserLanguageCode();
  // The old loader goes before the new one is installed; its destructor takes it out of the
  // catalogue.
  delete TheTemplateParser;
  TheTemplateParser = new TTemplateParser;
  SetTemplateParser(TheTemplateParser);
  LoadTemplateFolders(
      *TheTemplateParser,
      GlobalConfig ? GlobalConfig->ReadString(QStringLiteral("TemplateDir"), QString()) : QString(),
      DefaultTemplateFolders());
}

void FreeTemplateParser() {
  // Uninstalled before deletion, so the catalogue never refers to a loader being destroyed. A
  // second call is harmless, as the pointer is null by then.
  SetTemplateParser(nullptr);
  delete TheTemplateParser;
  TheTemplateParser = nullptr;
  UserLanguage.clear();
}
