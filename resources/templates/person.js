// Helpers of the person template: person.dwt names this file in the src of
// its first script element, and its inline script follows this text.

// "A.S." from the first and last name.
function initialsOf(givenName, surname) {
  var text = "";
  if (givenName != "") text += givenName.charAt(0) + ".";
  if (surname != "") text += surname.charAt(0) + ".";
  return text;
}

// The common name of the entry a DN names, or "-" when there is none: also
// when the DN names an entry that is no longer in the directory.
function managerName(session, dn) {
  if (dn == "") return "-";
  var name;
  try {
    name = session.Lookup(dn, "(objectClass=*)", "cn", 0);
  } catch (e) {
    if (String(e.vxHostMessage).indexOf("No such object") >= 0) return "-";
    throw e;
  }
  return name == "" ? "-" : name;
}

// Whether the entry is a new one, not yet in the directory.
function isNewEntry(entry) {
  return String(entry.State).indexOf("esNew") >= 0;
}
