// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/portpicker.h"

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

const char* const ComNames[4] = {"COM1", "COM2", "COM3", "COM4"};

QStringList PortListNames(const std::string& deviceRoot) {
    QStringList names;
    for (const char* com : ComNames)
        names.append(QLatin1String(com));
    for (const std::string& device : Platform::SerialDevicesUnder(deviceRoot))
        names.append(QString::fromStdString(device));
    return names;
}

QString PortListText(const std::string& name) {
    const QString text = QString::fromStdString(name);
    for (const char* com : ComNames)
        if (text.compare(QLatin1String(com), Qt::CaseInsensitive) == 0)
            return QLatin1String(com);
    return text;
}

namespace {

// Fills the list afresh and keeps the name chosen so far selected.
void FillPortBox(TComboBox* box, const QString& keep, const std::string& deviceRoot) {
    QStringList names = PortListNames(deviceRoot);
    if (!keep.isEmpty() && !names.contains(keep))
        names.append(keep);
    box->clear();
    box->addItems(names);
    box->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(keep))));
}

} // namespace

bool PickPort(QWidget* owner, const QString& current, QString& chosen,
              const std::string& deviceRoot) {
    QDialog box(owner);
    box.setObjectName(QStringLiteral("PortPicker"));
    box.setWindowTitle(ApplicationTitle());
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QString::fromUtf8("Wybierz port sterownika:"), &box));
    auto* ports = new TComboBox(&box);
    ports->setObjectName(QStringLiteral("PortCmb"));
    ports->setEditable(true);
    ports->setInsertPolicy(QComboBox::NoInsert);
    ports->setMinimumContentsLength(32);
    FillPortBox(ports, PortListText(current.toStdString()), deviceRoot);
    ports->OnDropDown = [ports, deviceRoot] {
        FillPortBox(ports, ports->currentText(), deviceRoot);
    };
    layout->addWidget(ports);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    if (box.exec() != QDialog::Accepted)
        return false;
    const QString name = ports->currentText().trimmed();
    if (name.isEmpty())
        return false;
    chosen = PortListText(name.toStdString());
    return true;
}

} // namespace Vcl
