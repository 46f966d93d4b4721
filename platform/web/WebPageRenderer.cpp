#include "WebPageRenderer.h"

#include "Log.h"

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

#include <unistd.h>

struct WebPageRenderer::Impl : QObject {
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

WebPageRenderer::WebPageRenderer(const QString& userAgent) : impl_(std::make_unique<Impl>())
{
    // Chromium refuses to start as root with its sandbox on, which would end the program.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        KLOG_WARN("running as root: web pages render without Chromium's sandbox");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // An off-the-record profile of its own: the user agent and cookies stay with this page.
    impl_->profile = new QWebEngineProfile();
    impl_->profile->setHttpUserAgent(userAgent);
    impl_->view = new QWebEngineView();
    impl_->page = new QWebEnginePage(impl_->profile, impl_->view);
    impl_->view->setPage(impl_->page);
    impl_->page->setBackgroundColor(Qt::transparent);
    impl_->view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    impl_->view->setAttribute(Qt::WA_TranslucentBackground);
    impl_->view->setAttribute(Qt::WA_ShowWithoutActivating);
    QObject::connect(impl_->page, &QWebEnginePage::loadFinished, [impl = impl_.get()](bool ok) {
        if (impl->loadFinished)
            impl->loadFinished(ok);
    });
    impl_->view->installEventFilter(impl_.get());
    impl_->watchRenderWidgets();
}

WebPageRenderer::~WebPageRenderer()
{
    delete impl_->view;  // takes the page with it
    delete impl_->profile;
}

void WebPageRenderer::load(const QUrl& url)
{
    impl_->page->load(url);
}

void WebPageRenderer::setLoadFinishedHandler(std::function<void(bool)> handler)
{
    impl_->loadFinished = std::move(handler);
}

void WebPageRenderer::setFrameHandler(std::function<void(const GLPicture*)> handler)
{
    impl_->frame = std::move(handler);
}

void WebPageRenderer::redraw()
{
    if (QQuickWidget* widget = impl_->view->isVisible() ? impl_->renderWidget() : nullptr)
        widget->quickWindow()->update();
}

QString WebPageRenderer::stringLiteral(const QString& text)
{
    QString literal = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': literal += QStringLiteral("\\\""); break;
        case '\\': literal += QStringLiteral("\\\\"); break;
        case '\n': literal += QStringLiteral("\\n"); break;
        case '\r': literal += QStringLiteral("\\r"); break;
        default:
            // Other control characters, the two line separators JavaScript ends lines at, and
            // '<', so the text never closes a script element.
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c == QLatin1Char('<'))
                literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                literal += c;
        }
    }
    return literal + QLatin1Char('"');
}

void WebPageRenderer::runJavaScript(const QString& script, std::function<void(const QString&)> done)
{
    // A script that throws, or does not parse, answers no value: evaluate it inside a guard so its
    // error comes back as text.
    const QString wrapped = QStringLiteral("(function(){ try { (0, eval)(%1); return ''; } catch (e) { return String(e) || 'error'; } })()")
                                .arg(stringLiteral(script));
    impl_->page->runJavaScript(wrapped, [done = std::move(done)](const QVariant& result) {
        if (done)
            done(result.toString());
    });
}

void WebPageRenderer::evaluate(const QString& script, std::function<void(const QString&)> done)
{
    impl_->page->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result.toString()); });
}

void WebPageRenderer::setGeometry(QPoint origin, QSize size)
{
    impl_->view->setGeometry(QRect(origin, size));
    if (!impl_->view->isVisible())
        impl_->view->show();
}

QSize WebPageRenderer::size() const
{
    return impl_->view->size();
}

QImage WebPageRenderer::grab()
{
    QQuickWidget* widget = impl_->view->isVisible() ? impl_->renderWidget() : nullptr;
    if (!widget)
        return {};
    impl_->grabbing = true;
    QImage picture = widget->grabFramebuffer();
    impl_->grabbing = false;
    return picture;
}

QWindow* WebPageRenderer::window() const
{
    return impl_->view->windowHandle();
}
