// The start-up window: four tiles of recent projects, the version and the show-at-launch box.

#include "Shell/AppDelegate.h"

#include "Log.h"
#include "Shell/KavioRecentProjectsView.h"
#include "Views/KavioControlStyle.h"
#include "Interfaces/KavioButtonInterface.h"
#include "UserDefaults.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace {

// A tile's click opens its project or starts a new one, after the save question.
class RecentsDelegate : public KavioRecentProjectsViewDelegate {
public:
    explicit RecentsDelegate(AppDelegate& app) : app_(app) {}
    void loadProjectWithURL(const QString& path) override
    {
        // A false answer leaves the current project as it is, and the clicked path is dropped.
        if (app_.askForNewProject())
            app_.loadProjectWithURL(path);
    }
    void newProject() override { app_.newProject(); }

private:
    AppDelegate& app_;
};

}  // namespace

void AppDelegate::openStartupWindow()
{
    // The tiles, button and version text are filled in before the window is shown, and even when
    // there is no window.
    buildRecentsViews();
    if (!recentProjects().isEmpty() && outlets_.startupOpenLastProjectButton)
        outlets_.startupOpenLastProjectButton->setEnabled(true);
    if (outlets_.versionInfo)
        outlets_.versionInfo->setText(shortVersionString());
    QWidget* window = outlets_.startupWindow;
    if (!window)
        return;
    KavioControlStyle::applyDarkGround(window);
    // The size must be settled first, because the centring below subtracts half of it: an 800x600
    // window on a 1920x1040 area at the origin moves to (560, 220).
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
}

// Tiles match recent projects by position, so a missing file leaves a gap: with three recents and
// the second gone, tiles 0 and 2 are filled while 1 and 3 get a null image and empty path.
void AppDelegate::buildRecentsViews()
{
    // Made once and kept in the member, since the tiles receive only a raw pointer to it.
    if (!recentsDelegate_)
        recentsDelegate_ = std::make_shared<RecentsDelegate>(*this);
    const QStringList recents = recentProjects();
    for (std::size_t k = 0; k < outlets_.recentViews.size(); ++k) {
        KavioRecentProjectsView* tile = outlets_.recentViews[k];
        if (!tile)
            continue;
        QImage image;
        QString url;
        if (qsizetype(k) < recents.size() && QFileInfo(recents[qsizetype(k)]).isFile()) {
            url = recents[qsizetype(k)];
            QString error;
            image = KavioRecentProjectsView::previewOfProjectFile(url, &error);
            // A failed preview still keeps its path on the tile; only the first tile's failure is
            // logged.
            if (image.isNull() && k == 0)
                KLOG_VERBOSE("QLDATA reading error: {}", error.toStdString());
        }
        tile->setImage(image);
        tile->setUrl(url);
        tile->setDelegate(recentsDelegate_.get());
        tile->update();
    }
}

void AppDelegate::changeShowStartupWindow()
{
    if (outlets_.startupShowWindowButton) {
        // Any non-zero state is stored as true.
        defaults_.setBool(outlets_.startupShowWindowButton->state() != 0, QStringLiteral("showStartupWindow"));
        defaults_.synchronizeSoon();
    }
}
