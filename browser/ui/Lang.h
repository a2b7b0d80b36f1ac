#pragma once

// Language files (extension "dwl"): per form, new values for the properties
// of its widgets, and new texts for numbered strings. One translator per
// file; the program loads them all and switches none on.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "browser/XmlLoader.h"

class QWidget;
class TXmlNode;
class TXmlTree;

class TTranslator {
 public:
  TTranslator();
  ~TTranslator();
  TTranslator(const TTranslator&) = delete;
  TTranslator& operator=(const TTranslator&) = delete;

  // Reads the bytes of a language file; throws EXmlException for malformed XML.
  void Load(const QByteArray& Bytes);
  const QString& Name() const { return fName; }

  // While enabled, every top-level widget is translated when it is first
  // shown (an application event filter).
  void Enable();
  void Disable();
  bool Enabled() const { return fFormHook != nullptr; }

  // Sets the properties the file names for the form (matched by object
  // name) and its widgets; the values they had before the first change are
  // kept on the widgets for RestoreForm.
  void TranslateForm(QWidget* Form) const;
  // Puts back the values TranslateForm changed.
  void RestoreForm(QWidget* Form) const;
  // The translation of a numbered string (64800 to 65535), empty when the
  // file has none.
  QString TranslateString(int Ident) const;

 private:
  class TFormHook;

  std::unique_ptr<TXmlTree> fXmlTree;
  TXmlNode* fXmlForms = nullptr;
  TXmlNode* fXmlStrings = nullptr;
  // Nothing fills it: the file's numbering is not settled.
  int fStringTable[736] = {};
  QString fName;
  std::unique_ptr<TFormHook> fFormHook;
};

class TLangLoader : public TXmlLoader {
 public:
  TLangLoader();
  ~TLangLoader() override;

  void Clear() override;
  int CurrentLanguage() const { return fCurrentLanguage; }
  // -1 to the number of files less 1, else Exception "List index out of
  // bounds (%d)". The current translator is disabled, the new one enabled.
  void SetCurrentLanguage(int Value);
  TTranslator* Translator() const { return fTranslator; }
  TTranslator* Translators(int Index) const { return Object<TTranslator>(Index); }
  QString Languages(int Index) const { return Translators(Index)->Name(); }

 protected:
  std::shared_ptr<void> Parse(const QString& FileName, const QByteArray& Bytes) override;

 private:
  int fCurrentLanguage = -1;
  TTranslator* fTranslator = nullptr;
};

// The program's language files: made at start-up before the main window,
// from the setting LanguageDir and the default folders (DataFolders() of
// languages/, and the executable's folder); nullptr before and after. Faults
// are reported like the template loader's.
extern TLangLoader* LangLoader;
void LoadLanguageFolders(TLangLoader& Loader, const QString& LanguageDir);
void CreateLangLoader();
void FreeLangLoader();
