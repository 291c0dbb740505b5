// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/portpicker.h"

#include "platform/netcomm.h"
#include "platform/serialports.h"
#include "vcl/application.h"
#include "vcl/combobox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Vcl {

// Lets the user choose or type a port in a modal dialog and hands back a checked name. The list is
// these fixed names followed by the devices found under deviceRoot, and it is read again each time
// it drops down. OK passes the text through the name check first: a problem is shown in the
// dialog, which stays open, and only a name without one closes it. The fixed names also serve to
// bring a typed name to the spelling used in the list.
const char* const ComNames[4] = {"COM1", "COM2", "COM3", "COM4"};

// The four COM names are listed whether or not such a port exists; the devices follow in the order
// the platform call returns them.
QStringList PortListNames(const std::string& deviceRoot) {
    QStringList names;
    for (const char* com : ComNames)
        names.append(QLatin1String(com));
    for (const std::string& device : Platform::SerialDevicesUnder(deviceRoot))
        names.append(QString::fromStdString(device));
    return names;
}

// Ignores case only for the four fixed names: "com2" becomes "COM2", while a device path comes
// back unchanged. The list is searched with case, so a name in another spelling would be added as
// a second entry.
QString PortListText(const std::string& name) {
    const QString text = QString::fromStdString(name);
    for (const char* com : ComNames)
        if (text.compare(QLatin1String(com), Qt::CaseInsensitive) == 0)
            return QLatin1String(com);
    return text;
}

// An empty result means that the name may be tried, not that the port exists or opens.
QString PortNameProblem(const QString& name) {
    const std::string text = name.trimmed().toStdString();
    if (text.empty())
        return QString::fromUtf8("Nie podano portu.");
    Platform::TNetAddress address;
    // Every fault below sets this before the common sentence is built; the accepted outcomes
    // return directly.
    const char* why = nullptr;
    switch (Platform::CheckNetworkPortName(text, address)) {
    case Platform::TNetNameFault::None:
        return QString();
    case Platform::TNetNameFault::NotNetwork:
        // A device path never holds "://": a scheme of some other kind.
        if (text.find("://") == std::string::npos)
            return QString();
        why = "nieznany rodzaj portu sieciowego (są tcp://, rfc2217:// i mbtcp://)";
        break;
    case Platform::TNetNameFault::BadOption:
        why = "jedyna dozwolona opcja to ?unit=N, i tylko w mbtcp://";
        break;
    case Platform::TNetNameFault::BadUnit:
        why = "unit= musi być liczbą od 1 do 255";
        break;
    case Platform::TNetNameFault::NeedsBrackets:
        why = "adres IPv6 musi być w nawiasach kwadratowych, np. [::1]:502";
        break;
    case Platform::TNetNameFault::NoPort:
        why = "po nazwie hosta brak :PORT";
        break;
    case Platform::TNetNameFault::NoHost:
        why = "brak nazwy hosta";
        break;
    case Platform::TNetNameFault::BadPort:
        why = "port musi być liczbą od 1 do 65535";
        break;
    case Platform::TNetNameFault::BroadcastUnit:
        why = "unit=0 to rozgłoszenie bramki, na które żaden sterownik nie odpowiada; podaj "
              "numer sterownika od 1 do 255";
        break;
    }
    // Both texts go into a single arg call, so a "%2" typed within the name stays as typed instead
    // of being taken for the second placeholder.
    return QString::fromUtf8("Zła nazwa portu %1: %2.")
        .arg(QString::fromStdString(text), QString::fromUtf8(why));
}

namespace {

// Fills the list afresh and keeps the name chosen so far selected.
void FillPortBox(TComboBox* box, const QString& keep, const std::string& deviceRoot) {
    // A name that is not in the list, such as one typed by hand or a device since unplugged, is
    // added at the end so that refilling does not lose it.
    QStringList names = PortListNames(deviceRoot);
    if (!keep.isEmpty() && !names.contains(keep))
        names.append(keep);
    // Clearing also empties the edit field, so keep has to be a copy taken beforehand, as
    // currentText() returns.
    box->clear();
    box->addItems(names);
    // Only an empty keep can be absent here; indexOf then gives -1, and max turns it into 0, the
    // first entry.
    box->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(keep))));
}

} // namespace

// Blocks until the dialog is closed. chosen is written only when the result is true; after Cancel
// it keeps its old value.
bool PickPort(QWidget* owner, const QString& current, QString& chosen,
              const std::string& deviceRoot) {
    // The dialog is on the stack and owns the widgets made below, so they go with it on return.
    QDialog box(owner);
    box.setObjectName(QStringLiteral("PortPicker"));
    box.setWindowTitle(ApplicationTitle());
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QString::fromUtf8("Wybierz port sterownika:"), &box));
    auto* ports = new TComboBox(&box);
    ports->setObjectName(QStringLiteral("PortCmb"));
    ports->setEditable(true);
    // Enter in the edit field would otherwise add the typed text to the list.
    ports->setInsertPolicy(QComboBox::NoInsert);
    ports->setMinimumContentsLength(32);
    FillPortBox(ports, PortListText(current.toStdString()), deviceRoot);
    // Passing the current text keeps what the user has typed while the list is rebuilt just before
    // it opens. deviceRoot is captured as a copy.
    ports->OnDropDown = [ports, deviceRoot] {
        FillPortBox(ports, ports->currentText(), deviceRoot);
    };
    layout->addWidget(ports);
    layout->addWidget(
        new QLabel(QString::fromUtf8("Można też wpisać urządzenie albo port "
                                     "sieciowy: tcp://HOST:PORT, "
                                     "rfc2217://HOST:PORT, mbtcp://HOST:PORT[?unit=N]"),
                   &box));
    // Why the name typed cannot be tried; the box stays open meanwhile.
    auto* problem = new QLabel(&box);
    problem->setObjectName(QStringLiteral("PortProblem"));
    problem->setWordWrap(true);
    problem->hide();
    layout->addWidget(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    // OK is not tied to accept directly, so that a refused name leaves the dialog open for
    // correction. Cancel needs no check and rejects at once.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, [&box, ports, problem] {
        const QString why = PortNameProblem(ports->currentText());
        if (why.isEmpty()) {
            box.accept();
            return;
        }
        problem->setText(why);
        problem->show();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    if (box.exec() != QDialog::Accepted)
        return false;
    // Trimmed just as the check trimmed it, so the name handed back is the one that passed.
    const QString name = ports->currentText().trimmed();
    chosen = PortListText(name.toStdString());
    return true;
}

} // namespace Vcl
