// SPDX-License-Identifier: GPL-3.0-or-later
// The bare Qt window that hv5bench_firstpaint compares the programs against:
// a QWidget with a line of text in a QLabel, linking only Qt Widgets, at its
// own size or at the size WxH given as its argument. It stays open until it
// is ended.
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt"));
    (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Qt"), &window));
    if (argc > 1) {
        const QStringList size = QString::fromLocal8Bit(argv[1]).split(u'x');
        if (size.size() == 2)
            window.resize(size[0].toInt(), size[1].toInt());
    }
    window.show();
    return application.exec();
}
