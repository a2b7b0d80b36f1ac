// Helpers of the person template: person.dwt names this file in the src of
// its first script element, and its inline script follows this text.

// "A.S." from the first and last name.
function initialsOf(givenName, surname) {
  var text = "";
  if (givenName != "") text += givenName.charAt(0) + ".";
  if (surname != "") text += surname.charAt(0) + ".";
  return text;
}

// The common name of the entry a DN names, or "-" when there is none.
function managerName(session, dn) {
  if (dn == "") return "-";
  var name = session.Lookup(dn, "(objectClass=*)", "cn", 0);
  return name == "" ? "-" : name;
}
