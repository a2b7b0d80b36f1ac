#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

// Faults of XML files and template scripts, as the parse-error box shows
// them. The loaders run before any window exists and never open one: they
// hand their reports to the sink the main window installs (the box, or the
// log in automatic mode). Reports made while no sink is installed are held
// and delivered when one is.
struct TParseError {
  int Kind = 1;  // 0 warning, 1 error, 2 information; any other: no kind
  QString SourceName;  // bare file name, template name or script event name
  QString Message;
  QString Message2;    // may be empty
  QString SourceText;  // the whole text the fault lies in
  QString Identifier;  // tag or identifier at fault, may be empty
  int Line = 0;        // zero-based
  int Position = 0;    // zero-based column

  // "Warning", "Error", "Information", or empty for any other kind.
  static QString KindText(int kind);
  // "(Error) name (Line 3): message": the line one-based, the name padded on
  // the left to two characters.
  QString Heading() const;
};

class ILoaderReports {
 public:
  virtual ~ILoaderReports() = default;
  // A file with an XML fault (skipped by the loader).
  virtual void ParseError(const TParseError& error) = 0;
  // A fault that the loader reports and goes on from, or that stopped a load.
  virtual void LoadError(const QString& message) = 0;
};

// Installs the sink (not owned) and hands it what was held back; nullptr
// holds later reports again.
void SetLoaderReports(ILoaderReports* sink);
void ReportParseError(const TParseError& error);
void ReportLoadError(const QString& message);

// Base of the loaders that read every file of one extension from a list of
// folders and keep one object per file, in loading order. Objects are shared:
// a caller may keep one alive past a reload (Clear only drops the loader's
// references).
class TXmlLoader {
 public:
  TXmlLoader() = default;
  virtual ~TXmlLoader();
  TXmlLoader(const TXmlLoader&) = delete;
  TXmlLoader& operator=(const TXmlLoader&) = delete;

  const QString& FileExtension() const { return fFileExtension; }
  void SetFileExtension(const QString& value) { fFileExtension = value; }
  int Count() const { return int(fFiles.size()); }
  // Full path of file number Index.
  const QString& FileName(int Index) const { return fFiles.at(Index).FileName; }

  // Clears the loader, then loads the files of each folder of the comma list
  // (comma text: blanks outside double quotes also separate).
  void SetPaths(const QString& commaText);
  // Loads every regular, not hidden file matching Path, a folder, "/" (or
  // "\") and a pattern of "*" and "?" matched ignoring case, in file-name
  // order. A file that someone else could have written (vx::readTrustedFile)
  // is reported and skipped, whatever folder it is in; so is a file with an
  // XML fault; any other fault
  // stops the load with Exception "<full name>: \r\n<message>", keeping what
  // was loaded before.
  void AddPath(const QString& Path);
  // Loads the files of the extension from each folder as AddPath does, but a
  // file is not read when an earlier of these folders had one of its name
  // that was not refused: a user's own file stands in for the installed one.
  void AddFolders(const QStringList& Folders);
  // Drops every object; derived loaders forget their indexes as well.
  virtual void Clear();

 protected:
  // The object of one file from its bytes (read once, after its trust
  // check); throws EXmlException for malformed XML.
  virtual std::shared_ptr<void> Parse(const QString& FileName, const QByteArray& Bytes) = 0;

  template <class T>
  T* Object(int Index) const {
    return static_cast<T*>(fFiles.at(Index).Object.get());
  }

 private:
  struct TFileItem {
    QString FileName;
    std::shared_ptr<void> Object;
  };
  // AddPath; with `taken`, a file of a name it holds is passed over, and the
  // name of each file that is not refused goes into it.
  void AddPath(const QString& Path, QSet<QString>* taken);
  // False when the file is refused by its trust check (a parse error still
  // counts as the file of its name).
  bool LoadXmlFile(const QString& fullName, const QString& bareName);

  QString fFileExtension;
  QList<TFileItem> fFiles;
};
