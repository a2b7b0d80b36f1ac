/*
 * Binds the person view to its attribute names and handles the photo, the one property here that
 * is bytes rather than text.
 */
#include "accounts/InetOrg.h"

#include "accounts/ADObjects.h"

#include "directory/LDAPClasses.h"

namespace {

// The accessors in the header use these positions, so the order must not change.
constexpr const char* InetOrgNames[] = {
    "l",           "facsimileTelephoneNumber", "homePostalAddress",
    "homePhone",   "IPPhone",                  "jpegPhoto",
    "mobile",      "o",                        "pager",
    "physicalDeliveryOfficeName", "postalAddress", "postalCode",
    "st",          "telephoneNumber",          "title",
    "mail",        "displayName",              "cn",
    "sn"};

constexpr int kJpegPhoto = 5;

}  // namespace

TInetOrgPerson::TInetOrgPerson(TLdapEntry* Entry)
    : TPropertyObject(Entry, InetOrgNames, QStringLiteral("inetOrgPerson")) {}

QByteArray TInetOrgPerson::JPegPhoto() {
  TLdapAttributeData* v = GetAttr(kJpegPhoto)->Values(0);
  // A missing, absent or empty value leaves the cached picture as it was.
  if (v && v->IsPresent() && v->DataSize() > 0) fJpegImage = v->Data();
  return fJpegImage;
}

void TInetOrgPerson::SetJPegPhoto(const QByteArray& Jpeg) {
  // Calls a different function, spelled with a small p, not this method. The cached copy is left
  // alone until JPegPhoto() next finds bytes.
  SetJpegPhoto(GetAttr(kJpegPhoto), Jpeg);
}
