#pragma once

// Bindings of the access-control web service: the data contracts the system
// sends and receives, the two service interfaces it calls, the HTTP SOAP stub
// and the getters that bind an interface to an endpoint.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "service/ServiceSettings.h"
#include "service/Soap.h"
#include "service/SoapSecurity.h"

class QXmlStreamWriter;

namespace vx {
class HttpsClient;
struct HttpsRequest;
struct HttpsResponse;
}

namespace vx::soap {
inline const QString kEntityNs =
    kDataContractBase + QStringLiteral("Quellmark.Vexmora.DAL.Entities.Entity");
inline const QString kKeysNs =
    kDataContractBase + QStringLiteral("Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys");
// The service's endpoint below the host.
inline const QString kServicePath = QStringLiteral("/OstrelServer/OstrelService.svc");
}  // namespace vx::soap

// A GUID as text without braces, passed through as the caller gives it.
using guid = QString;
using ArrayOfguid = QStringList;

// Optional member: value field F<name>, flag F<name>_Specified, a setter that
// stores and flags, and the specified test.
#define VX_OPTIONAL_VALUE(Type, Name) \
 public:                              \
  const Type& Name() const {          \
    return F##Name;                   \
  }                                   \
  void Set##Name(Type v) {            \
    F##Name = std::move(v);           \
    F##Name##_Specified = true;       \
  }                                   \
  bool Name##_Specified() const {     \
    return F##Name##_Specified;       \
  }                                   \
                                      \
 protected:                           \
  Type F##Name{};                     \
  bool F##Name##_Specified = false;

// Optional member holding an owned object (no object = no value / nil).
#define VX_OPTIONAL_OBJECT(Type, Name)      \
 public:                                    \
  Type* Name() const {                      \
    return F##Name.get();                   \
  }                                         \
  void Set##Name(std::unique_ptr<Type> v) { \
    F##Name = std::move(v);                 \
    F##Name##_Specified = true;             \
  }                                         \
  bool Name##_Specified() const {           \
    return F##Name##_Specified;             \
  }                                         \
                                            \
 protected:                                 \
  std::unique_ptr<Type> F##Name;            \
  bool F##Name##_Specified = false;

// The key to assign to an employee.
class AcsKeySaveData : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  void Members(TMemberVisitor& v) override;

  VX_OPTIONAL_VALUE(guid, CardTypeID)
  VX_OPTIONAL_OBJECT(TXSString, CardTypeName)
  VX_OPTIONAL_OBJECT(TXSString, Description)
  VX_OPTIONAL_OBJECT(TXSDateTime, EndDate)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger1_Image)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger1_Template)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger2_Image)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger2_Template)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger3_Image)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger3_Template)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger4_Image)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger4_Template)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger5_Image)
  VX_OPTIONAL_VALUE(TByteSOAPArray, Finger5_Template)
  VX_OPTIONAL_VALUE(qint64, KeyNumber)
  VX_OPTIONAL_OBJECT(TXSString, Name_)
  VX_OPTIONAL_OBJECT(TXSDateTime, StartDate)
};

// The key as the service reports it.
class AcsKeyInfo : public AcsKeySaveData {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  void Members(TMemberVisitor& v) override;

  VX_OPTIONAL_VALUE(guid, AcsEmployeeId)
  VX_OPTIONAL_OBJECT(TXSDateTime, AssignmentModificationDateTime)
  VX_OPTIONAL_VALUE(int, IndexNumber)
  VX_OPTIONAL_VALUE(bool, IsLost)
};

// Received as a result it belongs to the receiver, items included.
using ArrayOfAcsKeyInfo = std::vector<std::unique_ptr<AcsKeyInfo>>;

// A named server variable.
class VariableInfo : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  void Members(TMemberVisitor& v) override;

  VX_OPTIONAL_OBJECT(TXSString, Name_)
  VX_OPTIONAL_OBJECT(TXSString, Value)
};

// The service's exceptions used as data, under the XML names of the faults.
class Exception_ : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  void Members(TMemberVisitor& v) override;

  VX_OPTIONAL_VALUE(QString, FactoryType)  // an attribute
};

#define VX_DERIVED_CONTRACT(Name, Base)                                  \
  class Name : public Base {                                             \
   public:                                                               \
    static const TRemotableClass Class;                                  \
    const TRemotableClass* ClassType() const override { return &Class; } \
  };

// Each after its base.
#define VX_EXCEPTION_CONTRACTS(X)                               \
  X(SystemException, Exception_)                                \
  X(ExternalException, SystemException)                         \
  X(Win32Exception, ExternalException)                          \
  X(ApplicationException2, Exception_)                          \
  X(AssignmentAcsKeyException2, ApplicationException2)          \
  X(DataAlreadyExistsException2, ApplicationException2)         \
  X(DataConsistencyException2, ApplicationException2)           \
  X(DataNotFoundException2, ApplicationException2)              \
  X(DriverNotFoundException2, ApplicationException2)            \
  X(DriverVisualStyleNotFoundException2, ApplicationException2) \
  X(RemoveCardTypeException2, ApplicationException2)            \
  X(KeyKeeperCommandException2, Exception_)                     \
  X(ArgumentException2, SystemException)                        \
  X(ArgumentNullException2, ArgumentException2)                 \
  X(ArgumentOutOfRangeException2, ArgumentException2)           \
  X(InvalidOperationException2, SystemException)                \
  X(WebException2, InvalidOperationException2)                  \
  X(OperationCanceledException2, SystemException)               \
  X(TimeoutException2, SystemException)                         \
  X(SocketException2, Win32Exception)

VX_EXCEPTION_CONTRACTS(VX_DERIVED_CONTRACT)
#undef VX_DERIVED_CONTRACT

// The service's declared faults. A fault reply whose detail is one of them
// raises that class; its message is still the fault string.
#define VX_FAULT_CLASS(Name)                                             \
  class Name : public ERemotableException {                              \
   public:                                                               \
    using ERemotableException::ERemotableException;                      \
    static const TRemotableClass Class;                                  \
    const TRemotableClass* ClassType() const override { return &Class; } \
    void Members(TMemberVisitor& v) override;                            \
                                                                         \
    VX_OPTIONAL_VALUE(QString, FactoryType)                              \
  };

#define VX_FAULT_CLASSES(X)             \
  X(ApplicationException)               \
  X(ArgumentException)                  \
  X(ArgumentNullException)              \
  X(ArgumentOutOfRangeException)        \
  X(AssignmentAcsKeyException)          \
  X(DataAlreadyExistsException)         \
  X(DataConsistencyException)           \
  X(DataNotFoundException)              \
  X(DriverNotFoundException)            \
  X(DriverVisualStyleNotFoundException) \
  X(InvalidOperationException)          \
  X(KeyKeeperCommandException)          \
  X(OperationCanceledException)         \
  X(RemoveCardTypeException)            \
  X(SocketException)                    \
  X(TimeoutException)                   \
  X(WebException)

VX_FAULT_CLASSES(VX_FAULT_CLASS)
#undef VX_FAULT_CLASS

#undef VX_OPTIONAL_VALUE
#undef VX_OPTIONAL_OBJECT

// The registrations of the security header and of every type of the service
// (service/OstrelCatalogue.h), made once. Classes without a C++ type of their
// own get a class record, so that the registry walks the same class chains.
void RegisterOstrelServiceTypes();

// SOAP action of a catalogued operation: the interface's namespace, "/", the
// contract name and "/", the operation (one slash after a namespace that ends
// in one). The session operations of IOstrelService use "IOstrelService", its
// others "ILDataService". An operation the interface does not declare is a
// programming error: std::invalid_argument.
QString OstrelSoapAction(const QString& interfaceNamespace, const QString& interfaceName,
                         const QString& operation);

// The HTTP SOAP stub: posts one envelope per call to URL and hands back the
// reply's wrapper element. Headers attached by AddHeader travel with the next
// call only (they are not owned).
class THTTPRIO {
 public:
  THTTPRIO(std::shared_ptr<vx::HttpsClient> client, QString serviceNamespace);

  QString URL;
  QString WSDLLocation;
  QString Service;
  QString Port;
  QString Namespace;  // of the operations
  int ConnectTimeout = 2000;
  int SendTimeout = 180000;
  int ReceiveTimeout = 300000;

  void AddHeader(const TSOAPHeader* header);

  // When set, requests go to it instead of the HTTPS client: a reply made up
  // on the spot (the reply reader's fuzz target), no connection.
  std::function<vx::HttpsResponse(const vx::HttpsRequest&)> Transport;

  // The whole request envelope for a body written by `body` (used by Invoke).
  QByteArray BuildEnvelope(const std::function<void(QXmlStreamWriter&)>& body) const;
  // A Body written ahead as UTF-8: its content, whose elements are in the
  // default namespace `Ns`, declared on the Body element.
  struct TBody {
    QString Ns;
    QByteArray Xml;
  };
  // The same envelope as the writer gives for that content, made with fewer
  // copies: the parts around the content are kept as UTF-8 bytes.
  QByteArray BuildEnvelope(const TBody& body) const;
  // Reads an operation's result from the first child of the reply's Body, on
  // which the cursor stands, as the reply is parsed.
  using TReplyReader = std::function<void(vx::soap::XmlCursor& wrapper)>;
  // Sends the operation and hands the first child of the reply's Body to
  // `read` (not called when the Body is empty). Faults raise
  // ERemotableException, transport failures ESoapHttpError; they come before
  // an error of `read`, which is raised once the reply is known to be whole.
  void Invoke(const QString& soapAction, const std::function<void(QXmlStreamWriter&)>& body,
              const TReplyReader& read);
  void Invoke(const QString& soapAction, const TBody& body, const TReplyReader& read);
  // Invoke in two steps, so that the caller can work while the service
  // answers: Send writes the request, Take reads its reply as Invoke does and
  // raises what either step met. Other calls over the same client may go in
  // between; they read the pending reply first and keep it for Take. Take
  // without a Send raises ESoapHttpError.
  void Send(const QString& soapAction, const std::function<void(QXmlStreamWriter&)>& body);
  void Send(const QString& soapAction, const TBody& body);
  void Take(const TReplyReader& read);
  // Forgets what Send left, without reading the reply (its connection closes).
  void Discard();
  // The same, returning that child as a tree (null when the Body is empty).
  std::unique_ptr<vx::soap::XmlElement> Invoke(const QString& soapAction,
                                               const std::function<void(QXmlStreamWriter&)>& body);

 private:
  // The request of an envelope; raises for a stub that cannot send.
  vx::HttpsRequest MakeRequest(const QString& soapAction, const QByteArray& envelope);
  void SendEnvelope(const QString& soapAction, const std::function<QByteArray()>& envelope);

  // What Send left for Take.
  struct Sent {
    bool viaClient = false;  // the reply is the client's pending one
    std::shared_ptr<vx::HttpsResponse> reply;  // from Transport
    std::exception_ptr error;
  };

  std::shared_ptr<vx::HttpsClient> FClient;
  std::vector<const TSOAPHeader*> FHeaders;
  std::optional<Sent> FSent;
  // The Body's start tag for the last namespace asked, as the writer gives it.
  mutable QString FBodyNs;
  mutable QByteArray FBodyOpen;
  // URL as last parsed: it rarely changes between calls.
  QString FUrlText;
  QUrl FUrl;
};

class IOstrelService {
 public:
  virtual ~IOstrelService() = default;
  virtual guid Connect() = 0;
  virtual void Disconnect(const guid& connectionId) = 0;
  // `name_` null sends a nil name. Null result: the element was nil or absent.
  virtual std::unique_ptr<VariableInfo> GetVariable(const TXSString* name_) = 0;
  virtual qint64 GenerateKey() = 0;
  virtual ArrayOfAcsKeyInfo GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(
      const guid& employeeId, bool withLost, bool includeRemovedEmployees) = 0;
  // The same read in two steps (THTTPRIO::Send and Take): the request now,
  // the keys, or the failure of either step, from the Take.
  virtual void SendGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(
      const guid& employeeId, bool withLost, bool includeRemovedEmployees) = 0;
  virtual ArrayOfAcsKeyInfo TakeGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees() = 0;
};

class IOstrelConfigurationService {
 public:
  virtual ~IOstrelConfigurationService() = default;
  // A null keyData is sent as nil.
  virtual std::unique_ptr<AcsKeyInfo> AssignAcsKeyForEmployee(const guid& employeeId,
                                                              int indexNumber,
                                                              AcsKeySaveData* keyData,
                                                              bool partOfCreateOperation) = 0;
  virtual std::unique_ptr<AcsKeyInfo> ForceAssignAcsKeyForEmployee(const guid& employeeId,
                                                                   int indexNumber,
                                                                   AcsKeySaveData* keyData,
                                                                   bool partOfCreateOperation) = 0;
  virtual void ReindexKeys(const guid& employeeId) = 0;
  // A null array is sent as nil.
  virtual void MoveEmployeesToGroup(const guid& groupId, const ArrayOfguid* employeesIDs) = 0;
  virtual void LockAcsEmployee(const ArrayOfguid* ids, bool isLocked) = 0;
};

// Bind an interface to the stub at `Addr` (UseWSDL false). A null stub makes a
// new one with its own transport and the settings' trust. The returned reference
// keeps its stub alive.
std::shared_ptr<IOstrelService> GetIOstrelService(
    bool UseWSDL, const QString& Addr, std::shared_ptr<THTTPRIO> HTTPRIO,
    const vx::ServiceSettings& settings = vx::ServiceSettings());
std::shared_ptr<IOstrelConfigurationService> GetIOstrelConfigurationService(
    bool UseWSDL, const QString& Addr, std::shared_ptr<THTTPRIO> HTTPRIO,
    const vx::ServiceSettings& settings = vx::ServiceSettings());
