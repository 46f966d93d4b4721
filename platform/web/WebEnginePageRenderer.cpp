// Qt WebEngine's part of the web page renderer, built as the module library libkavio-web.so.
#include "WebPageRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

namespace {

using GLPicture = WebPageRenderer::GLPicture;

struct Page : QObject {
    QWebEngineProfile* profile = nullptr;
    QWebEnginePage* page = nullptr;
    QWebEngineView* view = nullptr;
    std::function<void(bool)> loadFinished;
    std::function<void(const GLPicture*)> frame;
    // The view's render widgets seen so far: WebEngine makes a new one when the page moves to
    // another renderer process.
    QList<QPointer<QQuickWidget>> watched;
    bool grabbing = false;

    // The widget the page's compositor frames are drawn into.
    QQuickWidget* renderWidget() const
    {
        if (auto* widget = qobject_cast<QQuickWidget*>(view->focusProxy()))
            return widget;
        return view->findChild<QQuickWidget*>();
    }

    void watchRenderWidgets()
    {
        watched.removeAll(nullptr);
        for (QQuickWidget* widget : view->findChildren<QQuickWidget*>()) {
            if (watched.contains(widget))
                continue;
            watched << widget;
            // The render widget draws on the main thread each compositor frame the page sends, and
            // again for our own read-back, which is no change of the page.
            QObject::connect(widget->quickWindow(), &QQuickWindow::afterRendering, this, [this, widget] {
                if (!grabbing && frame)
                    drawn(widget);
            }, Qt::DirectConnection);
            // It may have drawn before we watched it.
            if (frame)
                frame(nullptr);
        }
    }

    // A render widget has drawn: hands the picture to the frame handler, in OpenGL where it is.
    void drawn(QQuickWidget* widget)
    {
        QQuickWindow* window = widget->quickWindow();
        // A widget the page has left may draw once more, with what it showed before.
        if (widget != renderWidget() || window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
            frame(nullptr);
            return;
        }
        // Qt Quick records its OpenGL commands and runs them at the frame's end: run them now, so
        // the framebuffer bound holds the picture.
        window->beginExternalCommands();
        QOpenGLContext* context = QOpenGLContext::currentContext();
        GLint framebuffer = 0;
        if (context)
            context->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        if (framebuffer != 0) {
            const GLPicture picture{context, GLuint(framebuffer), widget->size() * widget->devicePixelRatio()};
            frame(&picture);
        } else {
            frame(nullptr);
        }
        window->endExternalCommands();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // A new render widget is not yet whole when it is added: look once it is.
        if (event->type() == QEvent::ChildAdded)
            QTimer::singleShot(0, this, [this] { watchRenderWidgets(); });
        return false;
    }
};

// The renderer on Qt WebEngine. Only its factory is exported (the module is built with hidden
// symbols).
class WebEnginePageRenderer final : public WebPageRenderer {
public:
    explicit WebEnginePageRenderer(const QString& userAgent)
    {
        // An off-the-record profile of its own: the user agent and cookies stay with this page.
        page_.profile = new QWebEngineProfile();
        page_.profile->setHttpUserAgent(userAgent);
        page_.view = new QWebEngineView();
        page_.page = new QWebEnginePage(page_.profile, page_.view);
        page_.view->setPage(page_.page);
        page_.page->setBackgroundColor(Qt::transparent);
        // Out of the window manager's hands: one would pull a window beside the screens back onto
        // them.
        page_.view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus |
                                   Qt::X11BypassWindowManagerHint);
        page_.view->setAttribute(Qt::WA_TranslucentBackground);
        page_.view->setAttribute(Qt::WA_ShowWithoutActivating);
        QObject::connect(page_.page, &QWebEnginePage::loadFinished, [page = &page_](bool ok) {
            if (page->loadFinished)
                page->loadFinished(ok);
        });
        page_.view->installEventFilter(&page_);
        page_.watchRenderWidgets();
    }

    ~WebEnginePageRenderer() override
    {
        delete page_.view;  // takes the page with it
        delete page_.profile;
    }

    void load(const QUrl& url) override { page_.page->load(url); }

    void setLoadFinishedHandler(std::function<void(bool)> handler) override { page_.loadFinished = std::move(handler); }

    void setFrameHandler(std::function<void(const GLPicture*)> handler) override { page_.frame = std::move(handler); }

    void redraw() override
    {
        if (QQuickWidget* widget = page_.view->isVisible() ? page_.renderWidget() : nullptr)
            widget->quickWindow()->update();
    }

    void evaluate(const QString& script, std::function<void(const QString&)> done) override
    {
        page_.page->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result.toString()); });
    }

    void setFrozen(bool frozen) override
    {
        // The engine freezes only a page it does not see; a page seen again is active.
        page_.page->setVisible(!frozen);
        page_.page->setLifecycleState(frozen ? QWebEnginePage::LifecycleState::Frozen
                                             : QWebEnginePage::LifecycleState::Active);
    }

    void hide() override { page_.page->setVisible(false); }

    void setGeometry(QPoint origin, QSize size) override
    {
        page_.view->setGeometry(QRect(origin, size));
        if (!page_.view->isVisible())
            page_.view->show();
    }

    QSize size() const override { return page_.view->size(); }

    QImage grab() override
    {
        QQuickWidget* widget = page_.view->isVisible() ? page_.renderWidget() : nullptr;
        if (!widget)
            return {};
        page_.grabbing = true;
        QImage picture = widget->grabFramebuffer();
        page_.grabbing = false;
        return picture;
    }

    QWindow* window() const override { return page_.view->windowHandle(); }

private:
    Page page_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) WebPageRenderer* kavioCreateWebPageRenderer(const QString& userAgent)
{
    return new WebEnginePageRenderer(userAgent);
}
