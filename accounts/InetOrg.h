#pragma once

#include <QByteArray>

#include "accounts/PropertyObject.h"

// The view of inetOrgPerson (module InetOrg).
class TInetOrgPerson : public TPropertyObject {
 public:
  explicit TInetOrgPerson(TLdapEntry* Entry);

  QString Citty() const { return GetString(0); }
  void SetCitty(const QString& v) { SetValue(0, v); }
  QString FacsimileTelephoneNumber() const { return GetString(1); }
  void SetFacsimileTelephoneNumber(const QString& v) { SetValue(1, v); }
  QString HomePostalAddress() const { return GetString(2); }
  void SetHomePostalAddress(const QString& v) { SetValue(2, v); }
  QString HomePhone() const { return GetString(3); }
  void SetHomePhone(const QString& v) { SetValue(3, v); }
  QString IPPhone() const { return GetString(4); }
  void SetIPPhone(const QString& v) { SetValue(4, v); }
  QString Mobile() const { return GetString(6); }
  void SetMobile(const QString& v) { SetValue(6, v); }
  QString Organization() const { return GetString(7); }
  void SetOrganization(const QString& v) { SetValue(7, v); }
  QString Pager() const { return GetString(8); }
  void SetPager(const QString& v) { SetValue(8, v); }
  QString PhysicalDeliveryOfficeName() const { return GetString(9); }
  void SetPhysicalDeliveryOfficeName(const QString& v) { SetValue(9, v); }
  QString PostalAddress() const { return GetString(10); }
  void SetPostalAddress(const QString& v) { SetValue(10, v); }
  QString PostalCode() const { return GetString(11); }
  void SetPostalCode(const QString& v) { SetValue(11, v); }
  QString State() const { return GetString(12); }
  void SetState(const QString& v) { SetValue(12, v); }
  QString TelephoneNumber() const { return GetString(13); }
  void SetTelephoneNumber(const QString& v) { SetValue(13, v); }
  QString Title() const { return GetString(14); }
  void SetTitle(const QString& v) { SetValue(14, v); }
  QString Mail() const { return GetCommaText(15); }
  void SetMail(const QString& v) { SetCommaText(15, v); }
  QString DisplayName() const { return GetString(16); }
  void SetDisplayName(const QString& v) { SetValue(16, v); }
  QString Cn() const { return GetString(17); }
  void SetCn(const QString& v) { SetValue(17, v); }
  QString Sn() const { return GetString(18); }
  void SetSn(const QString& v) { SetValue(18, v); }

  // The JPEG bytes of the picture, cached in the view: loaded from the first
  // jpegPhoto value when it holds bytes, otherwise the picture loaded before
  // (empty when none ever was). The windows decode it.
  QByteArray JPegPhoto();
  // Empty deletes jpegPhoto; otherwise the bytes become its first value.
  void SetJPegPhoto(const QByteArray& Jpeg);

  void AddMailAddress(const QString& Address) { AddValue(15, Address); }
  void RemoveMailAddress(const QString& Address) { DeleteValue(15, Address); }

 private:
  QByteArray fJpegImage;
};
