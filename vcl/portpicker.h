// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port list both windows offer, and the box that lets a user choose a
// port from it. GUI thread only.
#include <QString>
#include <QStringList>

#include <string>

class QWidget;

namespace Vcl {

// The designed COM names, always at the top of the port list.
extern const char* const ComNames[4];

// The port list, freshly listed: COM1 to COM4, then this machine's serial
// devices (Platform::SerialDevicesUnder(deviceRoot): the USB adapters by
// their stable names first). Opens no device.
QStringList PortListNames(const std::string& deviceRoot = {});

// A COM name in any case as the list spells it ("com2" is "COM2"); any
// other name as it is.
QString PortListText(const std::string& name);

// Why a port name a user typed cannot be tried, in the window's words: no
// name, or a malformed network name (tcp://, rfc2217://, mbtcp://, or another
// scheme, which none of them is); empty for a name that may be tried (a COM
// name, a device path, a well-formed network name). Resolves and connects
// nothing.
QString PortNameProblem(const QString& name);

// A modal box, captioned ApplicationTitle(), with the port list (as
// PortListNames lists it when the box opens, and again whenever its list
// is dropped down) and OK and Cancel. current is selected, or added when
// the list lacks it; a user may also type a device path or a network port
// name. OK with a name PortNameProblem refuses says why in the box and keeps
// it open. Returns true with chosen set when the user confirms a name that
// may be tried, false on Cancel or when the box is closed.
bool PickPort(QWidget* owner, const QString& current, QString& chosen,
              const std::string& deviceRoot = {});

} // namespace Vcl
