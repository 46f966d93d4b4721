// The main window's shell as the interface description lays it out: the background view with
// the two side panels, their dividers, the centre area and the waveform strip; the time display,
// the panel buttons and the transport's actions; the View and Playback menus.

#include "Interfaces/KavioMainInterface.h"

#include "Controller/KavioVideoItemManager.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioMasterView.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioTimecodeTextField.h"
#include "Views/KavioHidingView.h"

#include <QAction>
#include <QBoxLayout>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QMenu>
#include <QMenuBar>

namespace {

constexpr int kLeftPanelWidth = 300;
constexpr int kRightPanelWidth = 346;
constexpr int kDividerWidth = 4;
constexpr int kWaveformHeight = 100;
// The size the panels are first placed for; the background reports every change from it.
constexpr QSize kLaidOutSize(1280, 700);

void fillWithGrey(QWidget* view, double white)
{
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(float(white), float(white), float(white), 1.0f));
    view->setPalette(palette);
}

template <typename View>
View* addPanel(QWidget* parent, const QRect& frame, double white)
{
    auto* view = new View(parent);
    view->setGeometry(frame);
    fillWithGrey(view, white);
    return view;
}

KavioButton* addOnOff(QBoxLayout* layout, const QString& title, std::function<void()> action)
{
    auto* button = new KavioButton;
    button->setTitle(title);
    button->setButtonType(KavioButtonType::OnOff);
    button->setState(1);
    button->setAction(std::move(action));
    layout->addWidget(button);
    return button;
}

QAction* addCheckable(QMenu* menu, const QString& title, bool checked, std::function<void(QAction*)> action)
{
    QAction* item = menu->addAction(title);
    item->setCheckable(true);
    item->setChecked(checked);
    QObject::connect(item, &QAction::triggered, item, [item, action = std::move(action)] { action(item); });
    return item;
}

// A control's action: the controller's step while the controller lives; a transport step takes
// its turn on the controller's ordered path of transport commands.
std::function<void()> controllerStep(std::weak_ptr<KavioVideoItemManager> controller,
                                     void (KavioVideoItemManager::*step)(), bool transport = true)
{
    return [controller = std::move(controller), step, transport] {
        const auto manager = controller.lock();
        if (manager && !transport)
            (manager.get()->*step)();
        else if (manager)
            manager->performTransportCommand([controller, step] {
                if (const auto m = controller.lock())
                    (m.get()->*step)();
            });
    };
}

}  // namespace

KavioHidingView* KavioMainInterface::buildShell(QBoxLayout* column, QBoxLayout* transport, AppDelegateOutlets& outlets)
{
    AppDelegate* app = appDelegate_.get();
    // The transport row stands on the window's own dark ground, as the controls are drawn for
    // it: on the light default their resting grey reads as disabled.
    if (QWidget* central = column->parentWidget())
        fillWithGrey(central, 0.18);
    auto* background = new KavioMasterView;
    column->addWidget(background, 1);
    background->resize(kLaidOutSize);
    background->setLaidOutSize(kLaidOutSize);
    background->setOnResize([app](QSize, QSize newSize) { app->masterViewResized(newSize); });

    const int w = kLaidOutSize.width();
    const int h = kLaidOutSize.height();
    const int middleX = kLeftPanelWidth + kDividerWidth;
    const int middleWidth = w - middleX - kDividerWidth - kRightPanelWidth;
    outlets.leftView = addPanel<KavioHidingView>(background, {0, 0, kLeftPanelWidth, h}, 0.15);
    outlets.leftView->setMaxWidth(kLeftPanelWidth);
    outlets.verticalPlaceholderLeft = addPanel<QWidget>(background, {kLeftPanelWidth, 0, kDividerWidth, h}, 0.1);
    outlets.middleView = new KavioHidingView(background);
    outlets.middleView->setGeometry(middleX, 0, middleWidth, h - kWaveformHeight);
    outlets.waveformView = addPanel<QWidget>(background, {middleX, h - kWaveformHeight, middleWidth, kWaveformHeight}, 0.12);
    // Its height when the window has room; a short window takes from it first (masterViewResized).
    outlets.waveformView->setMaximumHeight(kWaveformHeight);
    outlets.verticalPlaceholderRight =
        addPanel<QWidget>(background, {w - kRightPanelWidth - kDividerWidth, 0, kDividerWidth, h}, 0.1);
    // The cue inspector fills the right panel (buildMainWindow).
    outlets.rightView = addPanel<KavioHidingView>(background, {w - kRightPanelWidth, 0, kRightPanelWidth, h}, 0.15);
    outlets.rightView->setMaxWidth(kRightPanelWidth);

    auto* field = new KavioTimecodeTextField;
    field->setStringValue(QStringLiteral("00:00:00:00"));
    // An entry from the start: a show opened at launch stands still and takes a typed time
    // before any play and stop has set the field's state. Without cues the transport's
    // validation keeps it disabled.
    field->setEditable(true);
    field->setMaximumWidth(140);
    transport->addWidget(field);
    outlets.mainTimecodeField = field;
    // A time typed while stopped locates the show: "+T" and "-T" from the clock, "T" absolute.
    const std::weak_ptr<KavioVideoItemManager> weakController = outlets.controller;
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, weakController] {
        if (!field->isModified() || !field->isEditable())
            return;
        field->setModified(false);
        if (const auto controller = weakController.lock())
            controller->setClockToTime(field->text().trimmed());
    });
    outlets.leftViewButton = addOnOff(transport, QStringLiteral("Playlist"), [app] { app->toggleLeftView(); });
    outlets.waveformViewButton = addOnOff(transport, QStringLiteral("Waveform"), [app] { app->toggleWaveformView(); });
    outlets.rightViewButton = addOnOff(transport, QStringLiteral("Inspector"), [app] { app->toggleRightView(); });

    // The click has set the state the operator asks for; it is applied in its turn on the
    // controller's ordered path.
    outlets.playButton->setAction([app] {
        KavioButtonInterface* play = app->playButton();
        const auto controller = app->outlets().controller;
        if (!play || !controller)
            return;
        const int wanted = play->state();
        controller->performTransportPlayState(wanted != 0, [weakApp = app->weak_from_this(), wanted] {
            const auto self = weakApp.lock();
            if (KavioButtonInterface* button = self ? self->playButton() : nullptr) {
                // Without feedback: the transport sends the state it decides on.
                if (button->state() != wanted)
                    button->setStateByOSC(wanted);
                self->togglePlay();
            }
        });
    });
    // The transport sends the play state itself once the toggle has been decided.
    if (auto* play = dynamic_cast<KavioButton*>(outlets.playButton))
        play->setActionSelector(QStringLiteral("togglePlay:"));
    outlets.loopButton->setAction([app] { app->toggleLoop(); });
    outlets.globalTransitionButton->setAction([app] { app->toggleGlobalTransition(); });
    outlets.playButton->setImageName(QStringLiteral("kavio_play"));
    outlets.playButton->setToolTip(QStringLiteral("Play"));
    const std::weak_ptr<KavioVideoItemManager> controller = outlets.controller;
    // Previous and Next take their turn as jumps a later one may replace.
    outlets.prevItemButton->setAction(controllerStep(controller, &KavioVideoItemManager::performJumpToPrevItem, false));
    outlets.nextItemButton->setAction(controllerStep(controller, &KavioVideoItemManager::performJumpToNextItem, false));
    outlets.rewindButton->setAction(controllerStep(controller, &KavioVideoItemManager::rewind));
    outlets.fastforwardButton->setAction(controllerStep(controller, &KavioVideoItemManager::fastForward));
    return outlets.middleView;
}

QList<QMenu*> KavioMainInterface::buildShellMenus(QAction* newProject, QAction* loadProject)
{
    KavioWindow& window = *window_;
    AppDelegate* app = appDelegate_.get();
    AppDelegateOutlets outlets = app->outlets();
    outlets.newProjectMenuItem = newProject;
    outlets.loadProjectMenuItem = loadProject;

    QMenu* view = window.menuBar()->addMenu(QStringLiteral("View"));
    outlets.showHidePlaylist = addCheckable(view, QStringLiteral("Show Playlist"), true,
                                            [app](QAction* item) { app->toggleLeftView(item); });
    outlets.showHideCuePreferences = addCheckable(view, QStringLiteral("Hide Cue Preferences"), false,
                                                  [app](QAction* item) { app->toggleRightView(item); });
    outlets.showHideWaveform = addCheckable(view, QStringLiteral("Hide Waveform"), false,
                                            [app](QAction* item) { app->toggleWaveformView(item); });
    view->addSeparator();
    outlets.toggleCueTypesMenuItem = view->addAction(QStringLiteral("Show Cue Types"), [app] { app->toggleCueTypes(); });
    outlets.alwaysOnTopMenuItem = addCheckable(view, QStringLiteral("Always on Top"), false,
                                               [app](QAction*) { app->changeAlwaysOnTop(); });
    view->addSeparator();
    addPlaylistViewItems(view);

    QMenu* playback = window.menuBar()->addMenu(QStringLiteral("Playback"));
    const auto source = [&](const QString& title, bool checked) {
        return addCheckable(playback, title, checked, [app](QAction* item) { app->toggleSourceMode(item); });
    };
    outlets.standaloneSource = source(QStringLiteral("Standalone"), true);
    outlets.mtcSource = source(QStringLiteral("Follow MIDI Time Code"), false);
    outlets.ltcSource = source(QStringLiteral("Follow LTC"), false);

    // The controller's items: each is named after its action and carries the action the
    // controller validates it by ("kavioMenuAction"), enabled and titled before its menu shows.
    const std::weak_ptr<KavioVideoItemManager> controller = outlets.controller;
    using M = KavioVideoItemManager;
    using A = KavioMenuAction;
    struct ControllerItem {
        const char* title;
        const char* name;
        void (M::*action)();
        KavioMenuAction validatedAs;
        QKeySequence keys = {};
    };
    // `transport`: the items take their turn on the controller's ordered path of transport
    // commands; the others (and Panic, which answers the operator's hand at once) act at once.
    const auto addControllerItems = [&controller](QMenu* menu, bool transport, std::initializer_list<ControllerItem> items) {
        for (const ControllerItem& entry : items) {
            QAction* item = menu->addAction(QString::fromUtf8(entry.title), entry.keys,
                                            controllerStep(controller, entry.action, transport));
            item->setObjectName(QLatin1String(entry.name));
            item->setProperty("kavioMenuAction", int(entry.validatedAs));
        }
    };
    playback->addSeparator();
    addControllerItems(playback, true, {{"Rewind Current Cue", "rewindCurrentItem", &M::rewindCurrentItem, A::RewindCurrentItem},
                                  {"Step to Next Frame", "stepToNextFrame", &M::stepToNextFrame, A::StepToNextFrame},
                                  {"Step to Previous Frame", "stepToPrevFrame", &M::stepToPrevFrame, A::StepToPrevFrame},
                                  {"Jump to Selected Cue", "jumpToSelectedItem", &M::jumpToSelectedItem,
                                   A::JumpToSelectedItem, QKeySequence(Qt::CTRL | Qt::Key_J)},
                                  {"Jump to and Play Selected Cue", "jumpToAndPlaySelectedItem",
                                   &M::jumpToAndPlaySelectedItem, A::JumpToAndPlaySelectedItem,
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)}});
    addControllerItems(playback, false, {{"Panic", "doPanic", &M::doPanic, A::DoPanic,
                                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period)}});
    // Return on the cue list runs the jump-and-play item.
    if (controller.lock()) {
        KavioVideoItemManagerOutlets controls = outlets.controller->outlets();
        controls.jumpToAnyPlayMenuItem = window.findChild<QAction*>(QStringLiteral("jumpToAndPlaySelectedItem"));
        outlets.controller->setOutlets(controls);
    }

    QMenu* cue = window.menuBar()->addMenu(QStringLiteral("Cue"));
    addControllerItems(cue, false, {{"Add Media Cue…", "createVideoCue", &M::createVideoCue, A::CreateVideoCue},
                             {"Add Camera Cue", "createCameraCue", &M::createCameraCue, A::CreateCameraCue},
                             {"Add Frame-Sharing Cue", "createSyphonCue", &M::createSyphonCue, A::CreateSyphonCue},
                             {"Add NDI Cue", "createNDICue", &M::createNDICue, A::CreateNDICue},
                             {"Add Web Page Cue", "createBrowserCue", &M::createBrowserCue, A::Other},
                             {"Add Window Cue", "createWindowSourceCue", &M::createWindowSourceCue,
                              A::CreateWindowSourceCue}});
    cue->addSeparator();
    addControllerItems(cue, false, {{"Select Previous Cue", "selectPreviousCue", &M::selectPreviousCue, A::SelectPreviousCue},
                             {"Select Next Cue", "selectNextCue", &M::selectNextCue, A::SelectNextCue},
                             {"Set Goto on Current Cue to Selected", "setGotoOnCurrentToSelected",
                              &M::setGotoOnCurrentToSelected, A::SetGotoOnCurrentToSelected},
                             {"Reset In and Out Points", "resetInOutTime", &M::resetInOutTime, A::ResetInOutTime},
                             {"Set Thumbnail to Current Frame", "setThumbnailTime", &M::setThumbnailTime,
                              A::SetThumbnailTime},
                             {"Collapse or Expand Selected Cues", "toggleCollapseExpandCues",
                              &M::toggleCollapseExpandCues, A::ToggleCollapseExpandCues}});

    QMenu* help = window.menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Kavio Manual"), [app] { app->showOnlineDocumentation(); });
    help->addAction(QStringLiteral("Getting Started"), [app] { app->openGettingStartedPage(); });
    help->addSeparator();
    help->addAction(QStringLiteral("Collect Logs…"), [app] { app->collectAndSaveLogs(); });
    help->addAction(QStringLiteral("Send Feedback…"), [app] { app->showFeedbackDialog(); });
    help->addAction(QStringLiteral("Check for Updates…"), [app] { app->checkForUpdates(); });
    app->setOutlets(outlets);
    window.setMenuItemValidator([app](QAction* item) { return app->validateMenuItem(item); });
    return {view, playback, cue, help};
}

void KavioMainInterface::buildPreferencesTabList(QBoxLayout* layout)
{
    AppDelegate* app = appDelegate_.get();
    auto* list = new QListWidget;
    list->setFixedWidth(150);
    AppDelegateOutlets outlets = app->outlets();
    outlets.preferencesTabView = preferencesTabs_;
    outlets.preferencesTableView = list;
    app->setOutlets(outlets);
    for (int row = 0; row < app->numberOfRowsInTableView(); ++row)
        list->addItem(app->tableViewObjectValueForRow(row));
    list->setCurrentRow(0);
    // Every pane's name in sight, however short the pane shown.
    list->setMinimumHeight(list->sizeHintForRow(0) * list->count() + 2 * list->frameWidth() + 4);
    QObject::connect(list, &QListWidget::currentRowChanged, list, [app] { app->tableViewSelectionDidChange(); });
    // Whatever brings a pane to the front (Window > Audio Set-up… among them), its name is the
    // one highlighted.
    QObject::connect(preferencesTabs_, &QTabWidget::currentChanged, list, [list](int index) { list->setCurrentRow(index); });
    // The list chooses the tab; the tabs' own bar goes, and so does its stop in the Tab order:
    // the hidden bar would take the Tab and keep the focus where it was.
    preferencesTabs_->tabBar()->hide();
    preferencesTabs_->setFocusPolicy(Qt::NoFocus);
    layout->removeWidget(preferencesTabs_);
    auto* row = new QHBoxLayout;
    row->addWidget(list);
    row->addWidget(preferencesTabs_, 1);
    layout->addLayout(row);
}
