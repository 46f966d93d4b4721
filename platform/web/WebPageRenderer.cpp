#include "WebPageRenderer.h"

#include "KavioModule.h"
#include "Log.h"

#include <QCoreApplication>

#include <unistd.h>

std::unique_ptr<WebPageRenderer> WebPageRenderer::create(const QString& userAgent, QString* error)
{
    const auto refuse = [error](const QString& reason) {
        KLOG_ERROR("web pages cannot be shown: {}", reason.toStdString());
        if (error)
            *error = reason;
        return nullptr;
    };
    // Chromium refuses to start as root with its sandbox on, which would end the program.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        KLOG_WARN("running as root: web pages render without Chromium's sandbox");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Loaded after the application was made, the web engine can only share OpenGL contexts
    // if it asked for them first; without them it ends the process at its first page.
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
        return refuse(QStringLiteral("the application was made without shared OpenGL contexts"));
    std::string loadError;
    const auto factory = reinterpret_cast<WebPageRendererFactory>(
        KavioModule::function(kWebPageRendererModule, kWebPageRendererFactory, &loadError));
    if (!factory)
        return refuse(QString::fromStdString(loadError));
    return std::unique_ptr<WebPageRenderer>(factory(userAgent));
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
    evaluate(wrapped, [done = std::move(done)](const QString& result) {
        if (done)
            done(result);
    });
}
