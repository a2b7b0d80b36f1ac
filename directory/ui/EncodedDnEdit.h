#pragma once

#include "directory/EncodedDn.h"

class QWidget;

// Binds the encoded DN to a QLineEdit or an editable QComboBox: the control
// shows the readable form and every text change goes through
// TEncodedDn::ControlChange (handlers connected to the control's signals keep
// running). Any other widget is remembered nowhere and left untouched. The
// owner calls SetEncoded next.
void AttachEncodedDn(TEncodedDn& Dn, QWidget* Control);
