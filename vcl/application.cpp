// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/application.h"

#include "vcl/messagebox.h"
#include "vcl/vcl_exception.h"

#include <QEvent>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include <clocale>
#include <memory>

namespace Vcl {

namespace {

const char* const UnexpectedErrorText = "Wystąpił nieoczekiwany błąd programu.";

// Follows the pointer through Enter, Leave and mouse-move events, which Qt
// hands to application event filters even for widgets without mouse
// tracking, and keeps the current hint. Also drops tooltip requests.
class THintTracker : public QObject {
public:
    using QObject::QObject;

    std::function<void(const QString&)> Handler;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ToolTip:
            return true;
        case QEvent::Enter:
            if (watched->isWidgetType())
                PointerOver(static_cast<QWidget*>(watched));
            break;
        case QEvent::MouseMove:
            // A move that a control ignores (a check box does) comes again to
            // its parent; the pointer is still over the control.
            if (watched->isWidgetType())
                PointerOver(QApplication::widgetAt(
                    static_cast<QMouseEvent*>(event)->globalPosition().toPoint()));
            break;
        case QEvent::Leave:
            // Qt sends the leaves before the enters: when the pointer moves on
            // into another widget its Enter follows and corrects this.
            if (watched->isWidgetType())
                PointerOver(static_cast<QWidget*>(watched)->parentWidget());
            break;
        default:
            break;
        }
        return false;
    }

    QString Hint() const {
        for (QWidget* w = Under; w; w = w->parentWidget()) {
            const QString own = w->property("hint").toString();
            if (!own.isEmpty())
                return LongHint(own);
        }
        return QString();
    }

private:
    QPointer<QWidget> Under;
    QString Announced;
    bool Pending = false;

    void PointerOver(QWidget* widget) {
        Under = widget;
        if (Pending)
            return;
        // One move sends a leave and enters along the way; the handler hears
        // only where the pointer has come to rest, once the loop is idle.
        Pending = true;
        QMetaObject::invokeMethod(
            this, [this] { Announce(); }, Qt::QueuedConnection);
    }

    void Announce() {
        Pending = false;
        const QString hint = Hint();
        if (hint == Announced)
            return;
        Announced = hint;
        if (Handler) {
            const auto handler = Handler;
            handler(hint);
        }
    }
};

THintTracker* Tracker = nullptr; // lives as long as the TApplication

// Qt's own texts (a line edit's context menu, the standard dialog buttons) in
// Polish for a Polish user, the language of the windows' own texts. The
// Windows build carries the catalogue in translations beside the program;
// on Linux it is Qt's, from qt6-translations-l10n. qtbase_pl holds the
// widgets' texts (qt_pl only names the module catalogues). Without it those
// few texts stay English.
void LoadQtTranslation(QCoreApplication& application) {
    if (QLocale::system().language() != QLocale::Polish)
        return;
    auto* translator = new QTranslator(&application);
    const QString folders[] = {QCoreApplication::applicationDirPath() +
                                   QStringLiteral("/translations"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_pl"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // QApplication does this on Unix only; the user's decimal separator comes
    // from it on every system.
    std::setlocale(LC_ALL, "");
    LoadQtTranslation(*this);
    Tracker = new THintTracker(this);
    installEventFilter(Tracker);
}

TApplication::~TApplication() {
    Tracker = nullptr;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

int RunApplication(int& argc, char** argv, std::function<QWidget*()> createMainForm) {
    // A test that has its application already runs the start-up on that one.
    std::unique_ptr<TApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication = std::make_unique<TApplication>(argc, argv);
    std::unique_ptr<QWidget> form;
    try {
        form.reset(createMainForm());
        if (!form)
            return 1;
        form->show();
        QApplication::exec();
        form.reset();
    } catch (...) {
        // The form's construction, or its destruction after the loop; the
        // loop's own handlers are caught in notify.
        form.reset();
        ShowException(std::current_exception());
    }
    return 0;
}

QString TitleFromProgramPath(const QString& path) {
    QString name = QFileInfo(path).fileName();
    const qsizetype stop = name.indexOf(u'.');
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
    if (!QCoreApplication::instance())
        return QString();
    return TitleFromProgramPath(QCoreApplication::applicationFilePath());
}

namespace {
TErrorText ProgramErrorText;
}

void SetErrorText(TErrorText errorText) {
    ProgramErrorText = std::move(errorText);
}

QString ExceptionText(std::exception_ptr error) {
    if (error && ProgramErrorText) {
        const std::string own = ProgramErrorText(error);
        if (!own.empty())
            return QString::fromStdString(own);
    }
    QString text;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (int code) {
        text = QString::fromUtf8(UnexpectedErrorText).chopped(1) +
               QStringLiteral(" (kod %1).").arg(code);
    } catch (...) {
    }
    // An empty box would hide the cause altogether.
    if (text.isEmpty())
        text = QString::fromUtf8(UnexpectedErrorText);
    return text;
}

void ShowException(std::exception_ptr error) {
    ShowMessageBox(ExceptionText(error), ApplicationTitle(), MbOk | MbIconError);
}

void SetHintHandler(std::function<void(const QString&)> handler) {
    if (Tracker)
        Tracker->Handler = std::move(handler);
}

QString CurrentHint() {
    return Tracker ? Tracker->Hint() : QString();
}

QString LongHint(const QString& hint) {
    const qsizetype bar = hint.indexOf(u'|');
    return bar < 0 ? hint : hint.mid(bar + 1);
}

} // namespace Vcl
