#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "browser/XmlLoader.h"
#include "directory/TemplateCatalog.h"

class QIODevice;
class TLdapAttribute;
class TCustomScript;
class TXmlNode;
class TXmlTree;
class TTemplateAttribute;
class TTemplateControl;

// Entry templates: XML files (*.dwt) that describe an editing panel for the
// entries of a set of object classes. At load a template reads only what the
// catalogue needs (name, description, kinds it extends, RDN, object classes,
// icon, layout switches) and keeps the parsed tree; a panel build walks the
// tree again and makes fresh attributes, controls and script objects that
// belong to that panel.
//
// Element names are compared exactly (lower case); unknown elements are
// ignored. Texts with a `lang` attribute apply by IsUserLanguage; of several
// applicable ones the last wins.

// ISO 639 name of the user's language ("en", "de", "ru"), by which template
// texts are chosen; empty applies every text. Set at start-up.
extern QString UserLanguage;
// The language of the system locale; the C/POSIX locale gives "en".
QString UserLanguageCode();
// An element applies when the user language is empty, the element has no
// `lang`, or its `lang` equals the user language ignoring case.
[[nodiscard]] bool IsUserLanguage(const TXmlNode* Element);
// The element's integer content (decimal, or hexadecimal after "$" or "0x");
// otherwise throws Exception "Invalid value <text> for <<ElementName>>!".
int StrToIntChecked(const QString& Text, const QString& ElementName);

// Base of the things a template element builds: attributes, controls and
// script events, the items of a container control's element list.
class TTemplateElement {
 public:
  TTemplateElement() = default;
  virtual ~TTemplateElement() = default;
  TTemplateElement(const TTemplateElement&) = delete;
  TTemplateElement& operator=(const TTemplateElement&) = delete;
};

// The template controls (TTemplateControl and its branches) are declared in
// browser/TemplateControl.h; their kinds are widgets of the ui layer.

// Makes the controls of a panel build. Loading passes none, so loading makes
// no widget.
class ITemplateControlFactory {
 public:
  virtual ~ITemplateControlFactory() = default;
  // The control of a `control` element, bound to Attribute (nullptr for a
  // control outside an attribute); nullptr when its `type` names no kind.
  virtual TTemplateControl* CreateTemplateControl(TXmlNode* Element,
                                                  TTemplateAttribute* Attribute) = 0;
  // The control of an `attribute` element without `control` children, chosen
  // by the element's `type` with the defaults of its kind; nullptr for none.
  virtual TTemplateControl* CreateDefaultControl(TXmlNode* Element,
                                                 TTemplateAttribute* Attribute) = 0;
};

// A list of model objects; an owning list frees its items with itself.
template <class T>
class TTemplateObjectList {
 public:
  explicit TTemplateObjectList(bool OwnsObjects) : fOwnsObjects(OwnsObjects) {}
  ~TTemplateObjectList() { Clear(); }
  TTemplateObjectList(const TTemplateObjectList&) = delete;
  TTemplateObjectList& operator=(const TTemplateObjectList&) = delete;

  bool OwnsObjects() const { return fOwnsObjects; }
  int Count() const { return int(fItems.size()); }
  T* Items(int Index) const { return fItems.at(size_t(Index)); }
  T* operator[](int Index) const { return Items(Index); }
  // Appends; returns the item's position.
  int Add(T* Item) {
    fItems.push_back(Item);
    return Count() - 1;
  }
  void Clear() {
    std::vector<T*> items;
    items.swap(fItems);
    if (fOwnsObjects)
      for (T* item : items) delete item;
  }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

 private:
  bool fOwnsObjects;
  std::vector<T*> fItems;
};

using TTemplateControlList = TTemplateObjectList<TTemplateControl>;
using TTemplateAttributeList = TTemplateObjectList<TTemplateAttribute>;

// One `value` element: a default value of an attribute.
class TTemplateAttributeValue {
 public:
  // Attribute is nullptr for values that controls make on the fly.
  explicit TTemplateAttributeValue(TTemplateAttribute* AAttribute = nullptr)
      : fAttribute(AAttribute) {}

  // The text is base64 data (`encode` "base64").
  bool Base64() const { return fBase64; }
  void SetBase64(bool value) { fBase64 = value; }
  // The text as written in the file; it may hold %attribute% parameters.
  const QString& Value() const { return fValue; }
  void SetValue(const QString& value) { fValue = value; }
  TTemplateAttribute* Attribute() const { return fAttribute; }

  // The value as text: a plain value as written; a base64 value decoded
  // (characters outside the alphabet skipped), read as UTF-8 when it is valid
  // UTF-8, else in the ANSI code page.
  QString AsString() const;
  // The value's bytes: a base64 value decoded, a plain one in the ANSI code
  // page.
  QByteArray Bytes() const;
  void SaveToStream(QIODevice* AStream) const;

 private:
  bool fBase64 = false;
  QString fValue;
  TTemplateAttribute* fAttribute;
};

// One `attribute` element: the directory attribute's name, description,
// default values, and the `control` elements that describe its controls.
class TTemplateAttribute : public TTemplateElement {
 public:
  // Reads the element. With a factory (a panel build) the controls are made
  // as well: one per `control` child that names a kind, its value number its
  // position; without any, the default control of the element's `type`.
  explicit TTemplateAttribute(TXmlNode* XmlNode, ITemplateControlFactory* Factory = nullptr);
  ~TTemplateAttribute() override;

  const QString& Name() const { return fName; }
  const QString& Description() const { return fDescription; }
  bool Required() const { return fRequired; }
  int ValuesCount() const { return int(fValues.size()); }
  TTemplateAttributeValue* Values(int Index) const { return fValues.at(size_t(Index)).get(); }
  // The controls made by a panel build; empty after loading.
  TTemplateControlList& Controls() { return fControls; }
  const TTemplateControlList& Controls() const { return fControls; }

  // The element read, part of its template's tree (which outlives this).
  TXmlNode* XmlNode() const { return fXmlNode; }
  // The `control` children in document order, whether or not they name a kind.
  const QList<TXmlNode*>& ControlElements() const { return fControlElements; }
  // The element's `type` XML attribute (the default control), empty when absent.
  const QString& ControlType() const { return fControlType; }

 private:
  TXmlNode* fXmlNode;
  bool fRequired = false;
  QString fDescription;
  QString fName;
  std::vector<std::unique_ptr<TTemplateAttributeValue>> fValues;
  TTemplateControlList fControls{true};
  QList<TXmlNode*> fControlElements;
  QString fControlType;
};

// One `event` element of a control: script code run on an event of the
// control's widget.
class TTemplateScriptEvent : public TTemplateElement {
 public:
  TTemplateScriptEvent(TTemplateControl* Control, TXmlNode* Node)
      : fControl(Control), fNode(Node) {}
  TTemplateControl* Control() const { return fControl; }
  // The element's `type` as written ("onclick").
  QString Name() const;
  // The handler's code.
  QString Code() const;

 private:
  TTemplateControl* fControl;
  TXmlNode* fNode;
};

using TTemplateScriptEventList = TTemplateObjectList<TTemplateScriptEvent>;

// One template file. Shared: the loader, and every panel, box or menu that
// uses a template, holds a reference (SharedRef), so a template dropped by a
// reload lives until its last holder lets it go.
class TTemplate : public ITemplate, public std::enable_shared_from_this<TTemplate> {
 public:
  // Loads and reads the file, which must pass vx::readTrustedFile. Throws
  // EXmlException for malformed XML and Exception when the file cannot be
  // read or trusted. A fault of the icon does not throw: the template has no
  // icon and IconError tells why.
  explicit TTemplate(const QString& AFileName);
  // The same from the file's bytes, read and checked already.
  TTemplate(const QString& AFileName, const QByteArray& Bytes);
  ~TTemplate() override;
  TTemplate(const TTemplate&) = delete;
  TTemplate& operator=(const TTemplate&) = delete;

  std::shared_ptr<TTemplate> SharedRef() { return shared_from_this(); }

  QString Name() const override { return fName; }
  const QString& Description() const { return fDescription; }
  const QString& FileName() const { return fFileName; }
  const QString& Rdn() const { return fRdn; }
  bool AutoArrangeControls() const { return fAutoArrange; }
  bool AutoSizeControls() const { return fAutoSize; }
  // The kinds of the `extends` elements in document order, repeats kept.
  const QStringList& Extends() const { return fExtends; }
  // The parsed file; a panel build walks the children of its root.
  TXmlTree* XmlTree() const { return fXmlTree.get(); }

  // The object classes: the values of the root `attribute` named
  // "objectclass", as written. An index past the count gives "".
  int ObjectclassCount() const;
  QString Objectclasses(int Index) const;
  // True when the template has object classes and each is a value of
  // ObjectClass (ignoring case).
  bool Matches(const TLdapAttribute* ObjectClass) const override;

  // The icon: the bytes of a BMP file, empty for none.
  QByteArray Icon() const override { return fIcon; }
  bool HasIcon() const { return !fIcon.isEmpty(); }
  // The icon's transparent colour: the `transparentcolor` number (red in the
  // lowest byte, then green, then blue) plus hexadecimal 02000000; -1 when
  // the file gives none (the picture's bottom-left pixel then counts).
  qint64 TransparentColor() const { return fTransparentColor; }
  // Why the `icon` element gave no icon; empty when it did, or had none.
  const QString& IconError() const { return fIconError; }
  // Forgets the icon (one the image list could not take).
  void DropIcon();
  // Index of the icon in the loader's image list; -1 for none.
  int ImageIndex() const override { return fImageIndex; }
  void SetImageIndex(int value) { fImageIndex = value; }

  // A path named in the template (script `src`, icon `file`): a relative one
  // is taken from the template's folder, never from the current one, so that
  // a template runs what lies beside it wherever the program was started.
  QString ResolvePath(const QString& Path) const;
  // The text of a `script` element: the whole text of its `src` file when it
  // names one, else its content. The file must pass the template's own trust
  // check (vx::readTrustedFile); EFOpenError says why it cannot be read or
  // trusted. The script host is chosen from the first element's `type`; the
  // content of every later element is appended after LF CR.
  QString ScriptText(const TXmlNode* ScriptElement) const;

  // Builds the body of the template into the root control Control: a
  // TTemplateAttribute for each root `attribute` (its controls made by the
  // root's ElementFactory), a control for each `control` that names a kind,
  // each appended to Control's Elements with Control as parent control. With
  // Script (empty at the start of a build), the `script` elements make or
  // extend the template's script (AddTemplateScript, browser/Script.h); without
  // it they are skipped. Throws what the controls' loading and the script
  // elements throw ("Unsupported script type: ...", a missing src file).
  void Parse(TTemplateControl* Control, std::unique_ptr<TCustomScript>* Script = nullptr) const;

 private:
  void LoadTemplateIcon(const TXmlNode* Element);

  std::unique_ptr<TXmlTree> fXmlTree;
  QString fDescription;
  QString fName;
  QString fFileName;
  QString fRdn;
  bool fAutoArrange = true;
  bool fAutoSize = true;
  std::unique_ptr<TTemplateAttribute> fObjectclass;
  // The object classes as ASCII bytes, compared with the entry's bytes so
  // that matching, asked for every tree node, decodes nothing; empty for a
  // class that is not ASCII (compared as text).
  QList<QByteArray> fClassKeys;
  QStringList fExtends;
  QByteArray fIcon;
  qint64 fTransparentColor = -1;
  QString fIconError;
  int fImageIndex = -1;
};

// A list of templates; owns nothing.
using TTemplateList = QList<TTemplate*>;

// The templates by the object kinds they extend ("user", "group", "aduser",
// "adgroup" ...); kinds are looked up ignoring case.
class TExtensionList {
 public:
  // Appends the template to the kind's list, made on first use.
  void Add(const QString& Kind, TTemplate* Template);
  // The kind's list; nullptr when no template extends it.
  const TTemplateList* GetTemplates(const QString& Kind) const;
  int KindCount() const { return int(fExtensionList.size()); }
  void Clear() { fExtensionList.clear(); }

 private:
  struct TKind {
    QString Name;
    TTemplateList Templates;
  };
  std::vector<TKind> fExtensionList;
};

// The main window's image list as the loader sees it.
class ITemplateImageList {
 public:
  virtual ~ITemplateImageList() = default;
  // Adds a BMP picture with every pixel of the transparent colour (-1: the
  // bottom-left pixel's) made transparent; returns its index. Throws
  // Exception when the picture cannot be read.
  virtual int AddMasked(const QByteArray& Bitmap, qint64 TransparentColor) = 0;
};

// The loader of every template, and the catalogue the directory core sees.
// Templates(i) and GetTemplate(i) stay valid until the next reload; to keep
// one longer, take its SharedRef.
class TTemplateParser : public TXmlLoader, public ITemplateCatalog {
 public:
  TTemplateParser();
  ~TTemplateParser() override;

  void Clear() override;
  int Count() const override { return TXmlLoader::Count(); }
  TTemplate* Templates(int Index) const { return Object<TTemplate>(Index); }
  TTemplate* GetTemplate(int Index) const override { return Templates(Index); }
  const TExtensionList& Extensions() const { return fExtensionList; }

  ITemplateImageList* ImageList() const { return fImageList; }
  // Puts the icon of every loaded template into the list (not owned) and
  // keeps their indexes; nullptr sets every index to -1. Icons already in an
  // earlier list stay there.
  void SetImageList(ITemplateImageList* List);

 protected:
  std::shared_ptr<void> Parse(const QString& FileName, const QByteArray& Bytes) override;

 private:
  void AddIcon(TTemplate* Template);

  TExtensionList fExtensionList;
  ITemplateImageList* fImageList = nullptr;
};

// The program's one template loader: made by CreateTemplateParser at
// start-up, before the main window, and installed as the directory core's
// catalogue (TemplateParser()); nullptr before and after.
extern TTemplateParser* TheTemplateParser;
// The folders of the program's read-only files of one kind (`subFolder`,
// "templates"), in the order they count: VxLdapIntegration/<subFolder> in
// each XDG data folder ($XDG_DATA_HOME, then $XDG_DATA_DIRS: the user's own
// before the installed ones), then `besideExecutable`, the executable's
// folder joined with it, or that folder itself when empty (a run from the
// build tree).
QStringList DataFolders(const QString& subFolder, const QString& besideExecutable);
// The folders of the shipped templates: DataFolders() of templates/.
QStringList DefaultTemplateFolders();
// Loads the folders of a comma list (the setting TemplateDir), then the
// default folders, where a file is not read when an earlier default folder
// had one of its name: a user's own template stands in for the installed one.
// A fault that stops the load is reported (ReportLoadError): the folders
// after it are not read, and what was loaded stays.
void LoadTemplateFolders(TXmlLoader& Loader, const QString& TemplateDir,
                         const QStringList& DefaultFolders);
// Sets UserLanguage, makes the loader, installs it as the catalogue and loads
// the setting TemplateDir and DefaultTemplateFolders().
void CreateTemplateParser();
void FreeTemplateParser();
