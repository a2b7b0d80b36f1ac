#pragma once

// The invariants of the directory's and the service's readers of outside
// input, shared by their fuzz targets and the regression test that replays
// what they found: schema descriptions, the DN and RDN helpers, and the SOAP
// reply reader behind every service operation. Each check returns an empty
// string when the invariants hold, else what broke.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "service/HttpsClient.h"
#include "service/OstrelService.h"
#include "XmlScanCheck.h"

namespace vxfuzz {

// Lines of schema descriptions; the first character of a line picks the
// collection (a attribute type, c object class, s syntax, m matching rule,
// anything else a matching-rule use). Every reference is followed; nothing
// but the schema's own Exception may escape.
inline QString checkSchemaInput(const QByteArray& data) {
  TLDAPSchema schema;
  QStringList lists[5];
  for (const QString& line : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;
    const QChar k = line.at(0);
    const int i = k == u'a' ? 0 : k == u'c' ? 1 : k == u's' ? 2 : k == u'm' ? 3 : 4;
    lists[i] << line.mid(1);
    const TSchemaDescription d(line.mid(1));
    for (const char* kw : {"NAME", "SUP", "MUST", "MAY", "DESC", "SYNTAX", "APPLIES"}) {
      d.KeywordValue(QLatin1String(kw));
      d.KeywordList(QLatin1String(kw));
    }
  }
  try {
    schema.Attributes()->LoadFromStrings(lists[0]);
    schema.ObjectClasses()->LoadFromStrings(lists[1]);
    schema.Syntaxes()->LoadFromStrings(lists[2]);
    schema.MatchingRules()->LoadFromStrings(lists[3]);
    schema.MatchingRuleUses()->LoadFromStrings(lists[4]);
    TLDAPSchemaAttributes* attrs = schema.Attributes();
    for (int i = 0; i < attrs->Count(); ++i) {
      TLDAPSchemaAttribute* a = attrs->GetItems(i);
      // A chain of superiors may loop; the schema must not loop on it.
      TLDAPSchemaAttribute* s = a;
      for (int depth = 0; s && depth < 64; ++depth) s = s->Superior();
      a->Ordering();
      a->Equality();
      a->Substr();
      a->Syntax();
      if (attrs->IndexOf(a->Oid()) < 0 && !a->Oid().isEmpty())
        return QStringLiteral("attribute type not found by its OID: ") + a->Oid();
      for (const QString& n : a->Name())
        if (!n.isEmpty() && attrs->GetByName(n) == nullptr)
          return QStringLiteral("attribute type not found: ") + n;
      TLDAPSchemaClasses* users = a->WhichUse();
      for (int u = 0; u < users->Count(); ++u) users->GetItems(u)->Must();
    }
    TLDAPSchemaClasses* classes = schema.ObjectClasses();
    for (int i = 0; i < classes->Count(); ++i) {
      TLDAPSchemaClass* c = classes->GetItems(i);
      TLDAPSchemaClass* s = c;
      for (int depth = 0; s && depth < 64; ++depth) s = s->Superior();
      for (TLDAPSchemaAttributes* l : {c->Must(), c->May()})
        for (int m = 0; m < l->Count(); ++m) l->GetItems(m)->Oid();
    }
    for (int i = 0; i < schema.MatchingRules()->Count(); ++i)
      schema.MatchingRules()->GetItems(i)->Syntax();
    for (int i = 0; i < schema.MatchingRuleUses()->Count(); ++i) {
      TLDAPSchemaAttributes* l = schema.MatchingRuleUses()->GetItems(i)->Applies();
      for (int m = 0; m < l->Count(); ++m) l->GetItems(m)->Oid();
    }
  } catch (const Exception&) {
    return {};
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }
  return {};
}

// The DN helpers on any text: a value escaped reads back as itself; a DN in
// its normal form stays in it; none of them raises.
inline QString checkDnInput(const QByteArray& data) {
  const QString text = QString::fromUtf8(data);
  try {
    if (UnescapeDnString(EscapeDnString(text)) != text)
      return QStringLiteral("escaped value does not read back: ") + EscapeDnString(text);
    UnescapeDnString(text);
    FirstRdn(text);
    ParentDn(text);
    RdnAttributeName(text);
    RdnValue(text);
    QString name, value;
    SplitRdn(text, name, value);
    DnToPath(text);
    const QString normal = NormalizedDn(text);
    if (NormalizedDn(normal) != normal)
      return QStringLiteral("normal form changes again: ") + normal + QStringLiteral(" -> ") +
             NormalizedDn(normal);
  } catch (const std::exception& e) {
    return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
  }
  return {};
}

// A reply to one service operation. The first byte picks the operation and
// the status of the reply (200, 500 or another); the rest is its body. Only
// the service's own errors (ESoapHttpError, ERemotableException and its fault
// classes, Exception for a value that does not read) may escape, and a body
// the fast reader takes is read by it as QXmlStreamReader reads it.
inline QString checkSoapReplyInput(const QByteArray& data) {
  if (data.isEmpty()) return {};
  const int pick = quint8(data[0]);
  const QByteArray body = data.mid(1);
  if (QString broken = checkXmlScanInput(body); !broken.isEmpty()) return broken;
  auto rio = std::make_shared<THTTPRIO>(nullptr, vx::ServiceSettings::defaultNamespace());
  const QString url = QStringLiteral("https://127.0.0.1/OstrelServer/OstrelService.svc");
  rio->Transport = [pick, body](const vx::HttpsRequest&) {
    vx::HttpsResponse r;
    r.Status = (pick >> 4) % 3 == 0 ? 200 : (pick >> 4) % 3 == 1 ? 500 : 302;
    r.Body = body;
    return r;
  };
  const auto svc = GetIOstrelService(false, url, rio);
  const auto conf = GetIOstrelConfigurationService(false, url, rio);
  const QString id = QStringLiteral("5d0b1c2e-8f7a-4e3b-9a61-0c2d4e6f8a10");
  try {
    switch (pick % 9) {
      case 0:
        svc->Connect();
        break;
      case 1:
        svc->Disconnect(id);
        break;
      case 2: {
        const TXSString name(QStringLiteral("v"));
        svc->GetVariable(&name);
        break;
      }
      case 3:
        svc->GenerateKey();
        break;
      case 4:
        svc->GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(id, true, false);
        break;
      case 5: {
        AcsKeySaveData key;
        conf->ForceAssignAcsKeyForEmployee(id, 1, &key, false);
        break;
      }
      case 6:
        conf->ReindexKeys(id);
        break;
      case 7: {
        const ArrayOfguid ids{id};
        conf->MoveEmployeesToGroup(id, &ids);
        break;
      }
      default: {
        const ArrayOfguid ids{id};
        conf->LockAcsEmployee(&ids, true);
        break;
      }
    }
  } catch (const Exception&) {
    return {};
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }
  return {};
}

}  // namespace vxfuzz
