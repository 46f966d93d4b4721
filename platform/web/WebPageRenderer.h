#pragma once
// One web page rendered by Qt WebEngine in a borderless window of its own with a transparent
// background, at a given size and place (the caller parks it beside the screens), and read
// back as a picture whenever the page has drawn a new one.
//
// Why a real window read back: on Qt 6.4 the page's compositor output reaches us through the
// view's render widget (a QQuickWidget) under Xvfb with Mesa as on desktops, with no GL context
// shared with our render thread; an off-screen QQuickRenderControl would need the QML web view
// and a context shared with Chromium's. The render widget draws each new compositor frame on the
// main thread, which tells us when the page changed: a page that does not change is not read
// back at all. The price is one read-back per changed frame, at the (possibly reduced) size,
// unless the caller copies the picture on the GPU while the render widget has just drawn it
// (GLPicture). Chromium composites in software under Mesa's software OpenGL (it refuses a
// software GL driver), but the render widget still draws the page with OpenGL into a texture of
// a context shared with ours, so the picture is in OpenGL there too.
//
// Threads: main thread only (WebEngine's rule). Needs a QApplication with
// Qt::AA_ShareOpenGLContexts set and Qt's global share context made (the program does both as it
// makes its GPU device, before any web page). As root, Chromium's sandbox must be off
// (QTWEBENGINE_DISABLE_SANDBOX=1; create() sees to it).
//
// Qt WebEngine costs a start hundreds of milliseconds and dozens of libraries, and few shows have
// a web page: the renderer lives in a module library of its own (libkavio-web.so, KavioModule.h),
// loaded by the first create(). Every virtual function is pure and the destructor inline, so the
// module needs nothing of the program's code.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QOpenGLContext;
class QWindow;

class WebPageRenderer {
public:
    // The page window, hidden until shown by setGeometry(). Pages see `userAgent`. Nullptr, with
    // the reason logged and put in `error`, when the web module cannot be loaded.
    static std::unique_ptr<WebPageRenderer> create(const QString& userAgent, QString* error = nullptr);
    virtual ~WebPageRenderer() = default;
    WebPageRenderer(const WebPageRenderer&) = delete;
    WebPageRenderer& operator=(const WebPageRenderer&) = delete;

    virtual void load(const QUrl& url) = 0;
    // Called after each load with its success.
    virtual void setLoadFinishedHandler(std::function<void(bool ok)> handler) = 0;
    // The text as a JavaScript string literal in double quotes: quotes, backslashes, line breaks
    // and the other control characters escaped, so nothing of it can end the literal.
    static QString stringLiteral(const QString& text);
    // Runs the script in the page; `done` gets an error text (a syntax error included), empty on
    // success.
    void runJavaScript(const QString& script, std::function<void(const QString& error)> done = {});
    // Runs the script and hands its result as text.
    virtual void evaluate(const QString& script, std::function<void(const QString& result)> done) = 0;

    // Where the picture the render widget has just drawn lies: `framebuffer` of `context`,
    // which is current, bottom row first, `size` in pixels.
    struct GLPicture {
        QOpenGLContext* context;
        unsigned framebuffer;
        QSize size;
    };
    // Called on the main thread after the page has drawn a new picture (not for grab()'s own
    // drawing). Several changes may come before the caller grabs; each grab shows the newest.
    // `picture`, valid during the call only, tells where the new picture lies in OpenGL; nullptr
    // when it is not there to copy (a render widget that does not draw with OpenGL, or one the
    // page has left for another).
    virtual void setFrameHandler(std::function<void(const GLPicture* picture)> handler) = 0;
    // Asks the render widget to draw the page's newest picture again soon: the frame handler
    // follows, with the picture in OpenGL where it can be. Nothing happens while it is hidden.
    virtual void redraw() = 0;

    // A frozen page costs nothing: it runs no script, timer or animation and draws nothing (it
    // is hidden from the web engine, its window stays where it is). Thawed, it goes on where it
    // stopped and draws again. Showing its window anew (an interaction window) thaws it too.
    virtual void setFrozen(bool frozen) = 0;
    // A hidden page goes on loading but draws nothing and runs no animation frame (its timers
    // slow down); setFrozen(false) shows it again.
    virtual void hide() = 0;

    // Frame of the page window, in Qt's global coordinates (y downward); shows it.
    virtual void setGeometry(QPoint origin, QSize size) = 0;
    virtual QSize size() const = 0;
    // The page's newest picture at the window's size, as its render widget holds it: premultiplied
    // RGBA8888 (the caller converts, off the main thread if it likes). Null before the page has
    // painted or while the window is hidden.
    virtual QImage grab() = 0;
    virtual QWindow* window() const = 0;

protected:
    WebPageRenderer() = default;
};

// The module's one exported function: a new renderer, owned by the caller.
using WebPageRendererFactory = WebPageRenderer* (*)(const QString& userAgent);
inline constexpr const char* kWebPageRendererModule = "libkavio-web.so";
inline constexpr const char* kWebPageRendererFactory = "kavioCreateWebPageRenderer";
