// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/barpictures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace Vcl {

namespace {

// A bar that steps through a long run shows up to 101 values; a picture is
// a few KiB, and a bar that needs more than this many is one that moves
// rarely.
constexpr std::size_t MaxPictures = 24;

const QEvent::Type CheckShownEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TBarPictures : public QObject {
public:
    explicit TBarPictures(QProgressBar* bar) : QObject(bar), Bar(bar) {
        Bar->setAttribute(Qt::WA_OpaquePaintEvent);
        Watch();
        connect(Bar, &QProgressBar::valueChanged, this, [this] { ShowValue(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Bar && event->type() == QEvent::Paint) {
            if (Rendering)
                return false; // the style's own painting, into a picture
            Shown = Key();
            const auto found = Pictures.find(*Shown);
            if (found != Pictures.end()) {
                QPainter(Bar).drawPixmap(0, 0, found->second);
                return true;
            }
            // A state without its picture yet: the background, and the style
            // paints the bar over it.
            QPainter(Bar).drawPixmap(0, 0, Background());
            return false;
        }
        if (watched == Bar &&
            (event->type() == QEvent::Show || event->type() == QEvent::StyleChange))
            // Every pixel comes from here: Qt need not paint the parents. A
            // style's polish, which comes before either, clears the attribute.
            Bar->setAttribute(Qt::WA_OpaquePaintEvent);
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::LocaleChange:
            Forget();
            break;
        case QEvent::ParentChange:
            if (watched == Bar) {
                Forget();
                Watch();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    using TKey = std::tuple<int, int, int, QString, qreal>;

    void Watch() {
        for (QObject* w : Watched)
            if (w)
                w->removeEventFilter(this);
        Watched.clear();
        for (QWidget* w = Bar; w != nullptr; w = w->parentWidget()) {
            w->installEventFilter(this);
            Watched.emplace_back(w);
            if (w->isWindow())
                break;
        }
    }

    TKey Key() const {
        return {Bar->minimum(), Bar->maximum(), Bar->value(), Bar->text(),
                Bar->devicePixelRatioF()};
    }

    void Forget() {
        Pictures.clear();
        Shown.reset();
        BackgroundPicture = QPixmap();
    }

    // Before QProgressBar's own repaint. That one it skips when it takes the
    // value for painted already: after a render of the picture, or when a
    // picture's copy, which its paint event does not see, showed a state
    // whose value its record of the last painting does not hold. The check
    // after it repaints what is still not shown.
    void ShowValue() {
        if (!Bar->isVisible())
            return;
        const TKey key = Key();
        if (Pictures.count(key) == 0) {
            if (Pictures.size() >= MaxPictures)
                Pictures.clear();
            // A widget cannot be rendered from inside its own paint event,
            // so here.
            QPixmap picture = Background();
            Rendering = true;
            Bar->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
            Rendering = false;
            Pictures.emplace(key, picture);
        }
        if (CheckPosted)
            return;
        CheckPosted = true;
        // An event of its own rather than a queued call: the thread that
        // sets the bar is judged by the calls it makes into the window.
        QCoreApplication::postEvent(this, new QEvent(CheckShownEvent));
    }

    bool event(QEvent* event) override {
        if (event->type() != CheckShownEvent)
            return QObject::event(event);
        CheckPosted = false;
        if (Bar->isVisible() && Shown != Key())
            Bar->repaint();
        return true;
    }

    const QPixmap& Background() {
        const qreal ratio = Bar->devicePixelRatioF();
        if (BackgroundPicture.isNull() || BackgroundPicture.devicePixelRatio() != ratio) {
            BackgroundPicture = QPixmap(Bar->size() * ratio);
            BackgroundPicture.setDevicePixelRatio(ratio);
            BackgroundPicture.fill(Qt::transparent);
            PaintBackground(BackgroundPicture);
        }
        return BackgroundPicture;
    }

    // What Qt paints behind a bar that is not opaque: the window's
    // background, then each parent from the window down without its
    // children, and its own background only where it fills one.
    void PaintBackground(QPixmap& picture) const {
        std::vector<QWidget*> parents;
        for (QWidget* w = Bar->parentWidget(); w != nullptr; w = w->parentWidget()) {
            parents.push_back(w);
            if (w->isWindow())
                break;
        }
        for (auto p = parents.rbegin(); p != parents.rend(); ++p) {
            QWidget* parent = *p;
            const QRect area(Bar->mapTo(parent, QPoint(0, 0)), Bar->size());
            const bool fills = parent->isWindow() || parent->autoFillBackground();
            parent->render(&picture, QPoint(), QRegion(area),
                           fills ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
    }

    QProgressBar* Bar;
    std::vector<QPointer<QObject>> Watched;
    std::map<TKey, QPixmap> Pictures;
    QPixmap BackgroundPicture;
    bool Rendering = false;
    std::optional<TKey> Shown; // the state the bar's last paint showed
    bool CheckPosted = false;
};

} // namespace

void PaintFromPictures(QProgressBar* bar) {
    new TBarPictures(bar);
}

} // namespace Vcl
