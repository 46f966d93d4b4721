#include "Interfaces/KavioMainInterface.h"

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Outputs/KavioNDIManager.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "Audio/KavioWaveformManager.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Remote/KavioATEMManager.h"
#include "Remote/KavioATEMPreferencesPane.h"
#include "Remote/KavioHyperDeckServer.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMTKView.h"
#include "Rendering/QVTMetalManager.h"
#include "Shell/KavioPreviewHost.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioMasterView.h"
#include "Shell/KavioRecentProjectsView.h"
#include "Shell/KavioPlaylistSettingsItems.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioAlert.h"
#include "Support/PointConversion.h"
#include "Interfaces/KavioTimecodeTextFieldInterface.h"
#include "Views/KavioHidingView.h"
#include "UndoManager.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorWell.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioFlowLayout.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioSlider.h"
#include "Views/KavioStylishButtonCell.h"
#include "Views/KavioTextField.h"

#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include <functional>
#include <utility>

namespace {

template <typename Control>
Control* addRow(QFormLayout* form, const QString& label)
{
    auto* control = new Control;
    form->addRow(label, control);
    return control;
}

KavioButton* makeButton(const QString& title, QLayout* layout)
{
    auto* button = new KavioButton;
    button->setTitle(title);
    layout->addWidget(button);
    return button;
}

// Tells of a window's events of one type (with `once`, of the first only); the event goes on.
class EventWatch : public QObject {
public:
    EventWatch(QObject* window, QEvent::Type type, std::function<void()> seen, bool once = false)
        : QObject(window), type_(type), seen_(std::move(seen)), once_(once)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == type_ && seen_)
            (once_ ? std::exchange(seen_, {}) : seen_)();
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> seen_;
    bool once_;
};

// Places a window over the middle of another the first time it is shown, fitted inside the
// other's screen (moved, and shrunk where needed); later showings keep where the operator left it.
class PlaceOver : public QObject {
public:
    PlaceOver(QWidget* window, const QWidget* over) : QObject(window), over_(over) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && !placed_) {
            placed_ = true;
            QRect frame(QPoint(0, 0), window->frameGeometry().size());
            frame.moveCenter(over_->frameGeometry().center());
            if (const QScreen* screen = over_->screen())
                frame = PointConversion::rectFittedInside(frame, screen->availableGeometry());
            window->move(frame.topLeft());
            window->resize(window->size().boundedTo(frame.size()));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QWidget* over_;
    bool placed_ = false;
};

// A heading over a group of controls.
QLabel* caption(const QString& text)
{
    QLabel* label = KavioControlStyle::makeCaption(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A check box whose clicks flip its state.
KavioButton* addToggle(QFormLayout* form, const QString& title)
{
    auto* button = new KavioButton(nullptr, std::make_unique<KavioStylishButtonCell>());
    button->setTitle(title);
    button->setButtonType(KavioButtonType::OnOff);
    form->addRow(QString(), button);
    return button;
}

}  // namespace

KavioMainInterface::KavioMainInterface(UserDefaults& defaults)
    : undoManager_(std::make_unique<UndoManager>()),
      preferencesUndoManager_(std::make_unique<UndoManager>()),
      window_(std::make_unique<KavioWindow>(*undoManager_)),
      preferencesWindow_(std::make_unique<QWidget>()),
      startupWindow_(std::make_unique<QWidget>()),
      // The process-wide streamers manager, held without owning it so outlets can point at it.
      audioStreamersManager_(&KavioAudioStreamersManager::sharedManager(), [](KavioAudioStreamersManagerInterface*) {}),
      hyperDeckServer_(std::make_shared<KavioHyperDeckServer>()),
      videoOutputManager_(std::make_shared<KavioVideoOutputManager>(QVTMetalManager::sharedManager(),
                                                                    audioStreamersManager_, nullptr, &defaults)),
      controller_(KavioVideoItemManager::init(defaults)),
      audioOutputManager_(std::make_shared<KavioAudioOutputManager>()),
      waveformManager_(std::make_shared<KavioWaveformManager>()),
      atemManager_(std::make_shared<KavioATEMManager>(defaults)),
      appDelegate_(std::make_shared<AppDelegate>(defaults, *undoManager_)),
      ndiManager_(std::make_shared<KavioNDIManager>(&defaults)),
      inspector_(KavioVideoItemPreferencesController::create(defaults, controller_))
{
    undoManager_->setLevelsOfUndo(UndoManager::kProgramLevels);
    preferencesUndoManager_->setLevelsOfUndo(UndoManager::kProgramLevels);
    audioOutputManager_->setController(controller_);
    // The cue list answers the HyperDeck server's questions; the switcher manager's switch
    // turns the server on and off.
    hyperDeckServer_->setDelegate(controller_);
    waveformManager_->awakeFromNib();
    videoOutputManager_->setVideoManager(controller_);
    buildMainWindow();
    KavioAlert::setOwnerWindow(window_.get());
    buildMenus();
    buildPreferencesWindow();
    buildStartupWindow();
    appDelegate_->awakeFromNib();
}

KavioMainInterface::~KavioMainInterface()
{
    // The clock thread and the rendering thread borrow the controller and the outputs while they
    // tick or render a frame: both stop borrowing before any of them ends here, so that no hold
    // of theirs is the last one and nothing ends on a real-time thread. Quitting has ended the
    // clock thread already; a window let go without a quit (a test's) has not.
    if (const auto clock = controller_->masterClock())
        clock->endClockRenderer();
    if (const auto clock = controller_->renderClock())
        clock->endPasses();
}

void KavioMainInterface::buildMainWindow()
{
    KavioWindow& window = *window_;
    window.setWindowTitle(AppDelegate::versionInformationString());
    // The size the window is laid out for, centred on the screen it opens on and fitted to it.
    QRect frame(0, 0, 1280, 800);
    if (const QScreen* screen = window.screen())
        frame.moveCenter(screen->availableGeometry().center());
    window.setFrameOnScreen(frame);

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    // The transport's groups wrap onto further rows in a narrow window instead of losing their
    // ends past the window's edge.
    auto* transportRows = new KavioFlowLayout;
    const auto addTransportGroup = [transportRows] {
        auto* group = new QWidget;
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        transportRows->addWidget(group);
        return row;
    };
    QHBoxLayout* transport = addTransportGroup();
    AppDelegateOutlets outlets = appDelegate_->outlets();
    outlets.window = &window;
    outlets.preferencesWindow = preferencesWindow_.get();
    outlets.preferencesUndoManager = preferencesUndoManager_.get();
    outlets.startupWindow = startupWindow_.get();
    outlets.controller = controller_;
    outlets.audioOutputManager = audioOutputManager_;
    outlets.videoOutputManager = videoOutputManager_;
    outlets.atemManager = atemManager_;
    outlets.ndiManager = ndiManager_;
    outlets.rewindButton = makeButton(QStringLiteral("Rewind"), transport);
    outlets.prevItemButton = makeButton(QStringLiteral("Previous"), transport);
    KavioButton* playButton = makeButton(QStringLiteral("Play"), transport);
    // Drawn as an icon, the show's most used button would be the first a crowded row squeezes.
    playButton->setMinimumWidth(44);
    outlets.playButton = playButton;
    outlets.nextItemButton = makeButton(QStringLiteral("Next"), transport);
    outlets.fastforwardButton = makeButton(QStringLiteral("Fast Forward"), transport);
    outlets.loopButton = makeButton(QStringLiteral("Loop"), transport);
    outlets.globalTransitionButton = makeButton(QStringLiteral("Transition"), transport);
    // Goto 10, 20 and 30 seconds before the current cue's end; the controller gives them their
    // actions and OSC addresses.
    KavioButton* gotoButtons[3];
    for (int n = 0; n < 3; ++n) {
        gotoButtons[n] = makeButton(QStringLiteral("-%1").arg((n + 1) * 10), transport);
        gotoButtons[n]->setObjectName(QStringLiteral("goto%1Button").arg((n + 1) * 10));
        gotoButtons[n]->setToolTip(QStringLiteral("Goto %1 seconds before the cue's end").arg((n + 1) * 10));
    }
    // The master fader with its fade button: the fader dims picture and sound, the button fades
    // out (or in) over the default fade length. A show control like the transport, it stands
    // among them and leaves the centre area to the preview.
    auto* masterSlider = new KavioSlider;
    masterSlider->setObjectName(QStringLiteral("masterSlider"));
    masterSlider->setDoubleValue(1.0);
    auto* masterButton = new KavioButton;
    masterButton->setObjectName(QStringLiteral("masterButton"));
    masterButton->setTitle(QStringLiteral("Fade"));
    // A fade out; after a cut of the fader (Option held) a cut, until the next fade.
    masterButton->setImageName(QStringLiteral("kavio_fadeout"));
    masterButton->setAlternateImageName(QStringLiteral("kavio_cut_out"));
    masterButton->setToolTip(QStringLiteral("Fade"));
    QBoxLayout* master = buildMasterFader(masterSlider);
    master->addWidget(masterButton);
    addTransportGroup()->addLayout(master);
    column->addLayout(transportRows);

    KavioHidingView* middleView = buildShell(column, addTransportGroup(), outlets);
    buildNetworkLinkControls(addTransportGroup(), outlets);
    auto* middle = new QHBoxLayout(middleView);
    middle->setContentsMargins(0, 0, 0, 0);
    // The preview is a GL window of its own inside the main window, in place once the GPU's
    // device is made. It has no smallest size: a window of its own is not clipped by the centre
    // area, so it must never overflow it.
    auto* preview = new QVTMTKView(controller_);
    const std::weak_ptr<KavioVideoOutputManager> outputs = videoOutputManager_;
    middle->addWidget(new KavioPreviewHost(preview, QVTMetalManager::sharedManager(), [outputs] {
        const auto manager = outputs.lock();
        return manager ? manager->renderSize() : QSizeF();
    }));
    outlets.preview = preview;
    window.setCentralWidget(central);
    appDelegate_->setOutlets(outlets);

    KavioVideoItemManagerOutlets controls = controller_->outlets();
    controls.mtkView = preview->renderClockDelegate();
    controls.audioOutputManager = audioOutputManager_;
    controls.videoOutputManager = videoOutputManager_;
    controls.audioStreamersManager = audioStreamersManager_;
    controls.hyperDeckServer = hyperDeckServer_;
    controls.waveformManager = waveformManager_;
    controls.atemManager = atemManager_;
    controls.ndiManager = ndiManager_;
    controls.masterSlider = masterSlider;
    controls.masterButton = masterButton;
    controls.goto10Button = gotoButtons[0];
    controls.goto20Button = gotoButtons[1];
    controls.goto30Button = gotoButtons[2];
    controls.window = &window;
    controls.itemPreferencesController = inspector_;
    controller_->setOutlets(controls);
    const std::weak_ptr<KavioVideoItemManager> weakController = controller_;
    masterSlider->setAction([weakController] {
        if (const auto controller = weakController.lock())
            controller->masterSliderChanged();
    });
    masterButton->setAction([weakController] {
        if (const auto controller = weakController.lock())
            controller->doFade();
    });
    auto* inspectorColumn = new QVBoxLayout(outlets.rightView);
    inspectorColumn->setContentsMargins(0, 0, 0, 0);
    inspectorColumn->addWidget(inspector_->outlets().scrollView);
    buildCueList(outlets.leftView, dynamic_cast<QWidget*>(outlets.mainTimecodeField));
    buildPositionBar(outlets.waveformView);
}

QBoxLayout* KavioMainInterface::buildMasterFader(KavioSlider* fader)
{
    auto* row = new QHBoxLayout;
    row->addWidget(KavioControlStyle::makeCaption(QStringLiteral("Master")));
    row->addWidget(fader);
    QLabel* level = KavioControlStyle::makeCaption(QString());
    level->setAlignment(Qt::AlignCenter);
    // Room for the longest text, so the row keeps still as the level moves.
    level->setMinimumWidth(level->fontMetrics().horizontalAdvance(QStringLiteral("Faded out")));
    row->addWidget(level);
    // Fades (a panic among them) move the fader from the clock's side: the level is read here,
    // on the interface's own time, so a faded-out show says so in words.
    auto* poll = new QTimer(level);
    QObject::connect(poll, &QTimer::timeout, level, [fader, level] {
        const double value = fader->doubleValue();
        const bool out = value <= 0.0;
        const QString text = out ? QStringLiteral("Faded out") : QStringLiteral("%1 %").arg(std::lround(value * 100.0));
        if (level->text() == text)
            return;
        level->setText(text);
        QPalette palette = level->palette();
        palette.setColor(QPalette::WindowText, out ? KavioControlStyle::errorRestingColor() : KavioControlStyle::restingColor());
        level->setPalette(palette);
    });
    poll->start(100);
    return row;
}

void KavioMainInterface::buildMenus()
{
    KavioWindow& window = *window_;
    AppDelegate* app = appDelegate_.get();
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QAction* newProject = file->addAction(QStringLiteral("New Project"), QKeySequence::New, [app] { app->newProject(); });
    QAction* loadProject = file->addAction(QStringLiteral("Open…"), QKeySequence::Open, [app] { app->loadProject(); });
    file->addAction(QStringLiteral("Save"), QKeySequence::Save, [app] { app->saveProject(); });
    // Qt's standard Save As and Preferences keys are empty on some desktops: given here.
    file->addAction(QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                    [app] { app->saveProjectAs(); });
    file->addAction(QStringLiteral("Bundle Project…"), [app] { app->bundlePlaylist(); });
    file->addSeparator();
    window.setPerformCloseItem(file->addAction(QStringLiteral("Close"), QKeySequence::Close, &window, &QWidget::close));
    file->addAction(QStringLiteral("Quit Kavio"), QKeySequence::Quit, [app] { app->terminate(); });

    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    UndoManager& undo = *undoManager_;
    QAction* undoItem = edit->addAction(undo.undoMenuItemTitle(), QKeySequence::Undo, [&undo] { undo.undo(); });
    QAction* redoItem = edit->addAction(undo.redoMenuItemTitle(), QKeySequence::Redo, [&undo] { undo.redo(); });
    const std::function<void()> validateCueListItems = addCueListEditItems(edit);
    // The inspector's playhead buttons as commands, enabled exactly as the buttons are.
    edit->addSeparator();
    const std::weak_ptr<KavioVideoItemPreferencesController> inspector = inspector_;
    QAction* setInItem = edit->addAction(QStringLiteral("Set In Point from Playhead"), [inspector] {
        if (const auto panel = inspector.lock())
            panel->setInTimeOnCurrentCue();
    });
    QAction* setOutItem = edit->addAction(QStringLiteral("Set Out Point from Playhead"), [inspector] {
        if (const auto panel = inspector.lock())
            panel->setOutTimeOnCurrentCue();
    });

    QMenu* windows = window.menuBar()->addMenu(QStringLiteral("Window"));
    QWidget* preferences = preferencesWindow_.get();
    windows->addAction(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [preferences] {
        preferences->show();
        preferences->raise();
    });
    windows->addAction(QStringLiteral("Playlist Settings…"), [weak = std::weak_ptr(controller_)] {
        if (const auto controller = weak.lock())
            controller->editPlaylistSettings();
    });
    windows->addAction(QStringLiteral("Start-up Window"), [app] { app->openStartupWindow(); });
    windows->addSeparator();
    KavioVideoOutputManager* outputs = videoOutputManager_.get();
    windows->addAction(QStringLiteral("Video Output Set-up…"), [outputs] { outputs->orderFrontVideoOutputSetupWindow(); });
    KavioAudioOutputManager* audio = audioOutputManager_.get();
    windows->addAction(QStringLiteral("Audio Set-up…"), [audio] { audio->orderFrontAudioSetupWindow(); })
        ->setObjectName(QStringLiteral("orderFrontAudioSetupWindow"));
    // Outputs on and off; checked while they are on.
    windows->addAction(outputs->controls().fullscreenMenuItem);
    new PlaceOver(&outputs->controls(), &window);

    QList<QMenu*> menus = buildShellMenus(newProject, loadProject);
    menus << file << edit << windows;
    // Items are checked just before a menu opens or a shortcut fires.
    window.setMenuItemsRefresh([&undo, undoItem, redoItem, validateCueListItems, inspector, setInItem, setOutItem] {
        validateCueListItems();
        const auto panel = inspector.lock();
        setInItem->setProperty("kavioOwnEnabled",
                               panel && panel->validateUserInterfaceItem(KavioInspectorMenuAction::SetInTimeOnCurrentCue));
        setOutItem->setProperty("kavioOwnEnabled",
                                panel && panel->validateUserInterfaceItem(KavioInspectorMenuAction::SetOutTimeOnCurrentCue));
        undoItem->setText(undo.undoMenuItemTitle());
        undoItem->setProperty("kavioOwnEnabled", undo.canUndo());
        redoItem->setText(undo.redoMenuItemTitle());
        redoItem->setProperty("kavioOwnEnabled", undo.canRedo());
    });
    for (QMenu* menu : menus)
        QObject::connect(menu, &QMenu::aboutToShow, &window, &KavioWindow::validateMenuItems);
}

void KavioMainInterface::buildPreferencesWindow()
{
    QWidget& window = *preferencesWindow_;
    window.setWindowTitle(QStringLiteral("Preferences"));
    AppDelegate* app = appDelegate_.get();
    new EventWatch(&window, QEvent::Close, [app] { app->preferencesWindowWillClose(); });
    KavioControlStyle::applyDarkGround(&window);
    auto* layout = new QVBoxLayout(&window);
    preferencesTabs_ = new QTabWidget;
    layout->addWidget(preferencesTabs_);

    // Settings on the left, what new cues start with on the right: one screen tall. The tabs
    // show their first page as it is added, and a page shown with its controls lays them out
    // then, hidden window or not: it is added while empty.
    auto* playlist = new QWidget;
    playlist->setObjectName(QStringLiteral("playlist"));
    preferencesTabs_->addTab(playlist, QStringLiteral("Playlist"));
    auto* columns = new QHBoxLayout(playlist);
    auto* form = new QFormLayout;
    auto* toggles = new QFormLayout;
    columns->addLayout(form);
    columns->addSpacing(24);
    columns->addLayout(toggles, 0);
    toggles->setAlignment(Qt::AlignTop);
    KavioVideoItemManagerOutlets c = controller_->outlets();
    c.frameratePopup = addRow<KavioPopUpButton>(form, QStringLiteral("Frame rate"));
    c.startTimeField = addRow<KavioTextField>(form, QStringLiteral("Start time"));
    c.playbackModeOnOpen = addRow<KavioPopUpButton>(form, QStringLiteral("Sync mode on open"));
    c.defaultTransitionPopup = addRow<KavioPopUpButton>(form, QStringLiteral("Default transition"));
    c.defaultTransitionDurationPopup = addRow<KavioPopUpButton>(form, QStringLiteral("Transition duration"));
    c.defaultFadeDurationPopup = addRow<KavioPopUpButton>(form, QStringLiteral("Fade duration"));
    c.defaultCueViewStatePopup = addRow<KavioPopUpButton>(form, QStringLiteral("Cue view"));
    c.jumpBehaviourPopup = addRow<KavioPopUpButton>(form, QStringLiteral("Jump behaviour"));
    c.panicBehaviourPopup = addRow<KavioPopUpButton>(form, QStringLiteral("Panic behaviour"));
    c.renderingDeinterlacePopup = addRow<KavioPopUpButton>(form, QStringLiteral("Deinterlace"));
    c.defaultNonMovieCueDurationField = addRow<KavioTextField>(form, QStringLiteral("Still duration"));
    c.defaultBrowserSourceURLField = addRow<KavioTextField>(form, QStringLiteral("Browser source URL"));
    c.cueTimesOverlayPosition = addRow<KavioPopUpButton>(form, QStringLiteral("Cue times overlay"));
    c.cueTimesOverlaySize = addRow<KavioPopUpButton>(form, QStringLiteral("Cue times size"));
    c.cueTimesOverlayColor = addRow<KavioPopUpButton>(form, QStringLiteral("Cue times colour"));
    c.subtitleOverlaySize = addRow<KavioPopUpButton>(form, QStringLiteral("Subtitle size"));
    c.subtitleOverlayFont = addRow<KavioPopUpButton>(form, QStringLiteral("Subtitle font"));
    c.subtitleOverlayFontColor = addRow<KavioColorWell>(form, QStringLiteral("Subtitle colour"));
    c.subtitleOverlayBackgroundColor = addRow<KavioColorWell>(form, QStringLiteral("Subtitle background"));
    c.matteColorWell = addRow<KavioColorWell>(form, QStringLiteral("Matte"));
    toggles->addRow(caption(QStringLiteral("New cues start with")));
    c.defaultToggleAudio = addToggle(toggles, QStringLiteral("Audio"));
    c.defaultToggleFadeIn = addToggle(toggles, QStringLiteral("Fade in"));
    c.defaultToggleFadeOut = addToggle(toggles, QStringLiteral("Fade out"));
    c.defaultToggleTransition = addToggle(toggles, QStringLiteral("Transition"));
    c.defaultTogglePauseAtBeginning = addToggle(toggles, QStringLiteral("Pause at beginning"));
    c.defaultTogglePauseAtEnd = addToggle(toggles, QStringLiteral("Pause at end"));
    c.defaultToggleLoop = addToggle(toggles, QStringLiteral("Loop"));
    c.defaultTogglePlaylistLoop = addToggle(toggles, QStringLiteral("Loop playlist"));
    c.defaultTogglePlaylistTransition = addToggle(toggles, QStringLiteral("Playlist transitions"));
    // The interface starts on the defaults' table; stored values replace these at launch.
    for (KavioButtonInterface* on : {c.defaultToggleAudio, c.defaultTogglePauseAtEnd, c.defaultTogglePlaylistTransition})
        on->setState(1);
    toggles->addItem(new QSpacerItem(0, 12));
    toggles->addRow(caption(QStringLiteral("When the project opens")));
    c.autoStartButton = addToggle(toggles, QStringLiteral("Start playing on open"));
    c.autoFullscreenButton = addToggle(toggles, QStringLiteral("Full screen on open"));
    addPlaylistSettingsItems(c);
    controller_->setOutlets(c);
    connectPlaylistPane(c);

    auto* general = new QWidget;
    auto* generalForm = new QFormLayout(general);
    AppDelegateOutlets outlets = appDelegate_->outlets();
    outlets.disableConfirmOnQuit = addToggle(generalForm, QStringLiteral("Quit without asking"));
    // There is no update channel here (Linux programs update through their distribution): the
    // stored beta choice is kept for settings shared with other copies, but not offered.
    auto* betaUpdates = new KavioButton(general, std::make_unique<KavioStylishButtonCell>());
    betaUpdates->setButtonType(KavioButtonType::OnOff);
    betaUpdates->hide();
    outlets.enableBetaUpdatesButton = betaUpdates;
    outlets.disableConfirmOnQuit->setAction([app] { app->changeDisableConfirmOnQuit(); });
    auto* resetWarnings = new KavioButton;
    resetWarnings->setTitle(QStringLiteral("Reset Warnings"));
    resetWarnings->setAction([app] { app->resetWarnings(); });
    generalForm->addRow(QString(), resetWarnings);
    preferencesTabs_->addTab(general, QStringLiteral("General"));

    auto* ndi = new QWidget;
    auto* ndiForm = new QFormLayout(ndi);
    KavioButton* ndiSwitch = addToggle(ndiForm, QStringLiteral("NDI tally starts and stops the show"));
    auto* ndiBehaviour = addRow<KavioPopUpButton>(ndiForm, QStringLiteral("Going off program"));
    ndiBehaviour->addItem(QStringLiteral("Keeps playing"), KavioNDIOnSwitchBehaviourNothing);
    ndiBehaviour->addItem(QStringLiteral("Stops"), 5);
    ndiBehaviour->addItem(QStringLiteral("Stops and loads the next cue"), KavioNDIOnSwitchBehaviourLoadNextCue);
    ndiBehaviour->addItem(QStringLiteral("Stops and rewinds the cue"), KavioNDIOnSwitchBehaviourRewindCue);
    ndiBehaviour->selectItemWithTag(KavioNDIOnSwitchBehaviourLoadNextCue);
    ndiManager_->setNdiIntegrationEnabledButton(ndiSwitch);
    ndiManager_->setNdiOnSwitchBehaviour(ndiBehaviour);
    KavioNDIManager* ndiManager = ndiManager_.get();
    ndiSwitch->setAction([ndiManager] { ndiManager->ndiIntegrationEnabledChanged(); });
    ndiBehaviour->setAction([ndiManager] { ndiManager->ndiOnSwitchBehaviourChanged(); });
    preferencesTabs_->addTab(ndi, QStringLiteral("NDI"));

    buildSyncPane(outlets);
    auto* osc = new QWidget;
    auto* oscForm = new QFormLayout(osc);
    auto* oscEnable = addToggle(oscForm, QStringLiteral("OSC input"));
    outlets.oscEnableButton = oscEnable;
    auto* oscTarget = addRow<KavioPopUpButton>(oscForm, QStringLiteral("Feedback target"));
    outlets.oscFeedbackTargetPopup = oscTarget;
    // Three fixed entries; the OSC clients found on the network follow them.
    oscTarget->addItem(QStringLiteral("Disabled"), 0);
    oscTarget->addItem(QStringLiteral("Custom"), 1);
    oscTarget->insertSeparatorItem(2);
    // No target until one is chosen: the pop-up says so rather than showing nothing.
    oscTarget->selectItemAtIndex(0);
    auto* oscIP = addRow<KavioTextField>(oscForm, QStringLiteral("Feedback IP"));
    auto* oscPort = addRow<KavioTextField>(oscForm, QStringLiteral("Feedback port"));
    outlets.oscFeedbackTargetIP = oscIP;
    auto* oscStatus = new QLabel;
    oscStatus->setObjectName(QStringLiteral("oscInputStatus"));
    // The status changes after the window took its size: a longer one wraps.
    oscStatus->setWordWrap(true);
    oscForm->insertRow(1, QStringLiteral("Status"), oscStatus);
    outlets.oscInputStatusField = oscStatus;
    outlets.oscFeedbackTargetPort = oscPort;
    {
        const std::weak_ptr<AppDelegate> app = appDelegate_;
        const auto run = [app](auto call) {
            return [app, call] {
                if (const auto self = app.lock())
                    call(*self);
            };
        };
        oscEnable->setAction(run([](AppDelegate& a) { a.oscEnableButtonChanged(); }));
        oscTarget->setAction(run([](AppDelegate& a) { a.oscFeedbackTargetSelected(); }));
        for (KavioTextField* field : {oscIP, oscPort})
            QObject::connect(field, &QLineEdit::editingFinished, field,
                             run([field](AppDelegate& a) { a.oscFeedbackTargetSettingsChanged(field); }));
    }
    preferencesTabs_->addTab(osc, QStringLiteral("OSC"));
    appDelegate_->setOutlets(outlets);

    KavioATEMManagerOutlets atem;
    preferencesTabs_->addTab(buildATEMPreferencesPane(atem, &window), QStringLiteral("ATEM"));
    atemManager_->setOutlets(atem);
    atemManager_->setHyperDeckServer(hyperDeckServer_);

    if (KavioAudioOutputPanel* audio = audioOutputManager_->panel())
        preferencesTabs_->addTab(audio, QStringLiteral("Audio"));
    buildPreferencesTabList(layout);
    // Sized when first shown, before it is placed (the filter installed last runs first): the
    // launch lays out none of its panes.
    new PlaceOver(&window, window_.get());
    new EventWatch(&window, QEvent::Show, [this] { fitPreferencesWindowToPane(); }, true);
}

void KavioMainInterface::fitPreferencesWindowToPane()
{
    QTabWidget* tabs = preferencesTabs_;
    QWidget* window = preferencesWindow_.get();
    // Room for the largest pane, so the window keeps one size whichever pane is shown. The
    // pane's own size is its smallest: the custom controls ask for no less than they draw.
    QSize largest;
    for (int index = 0; index < tabs->count(); ++index) {
        const QWidget* pane = tabs->widget(index);
        largest = largest.expandedTo(pane->sizeHint().expandedTo(pane->minimumSizeHint()));
    }
    const int frame = 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs) + 4;
    tabs->setMinimumSize(largest + QSize(frame, frame));
    const QSize smallest = window->layout()->minimumSize();
    window->setMinimumSize(smallest);
    window->resize(smallest);
}

void KavioMainInterface::buildStartupWindow()
{
    QWidget& window = *startupWindow_;
    window.setWindowTitle(QStringLiteral("Welcome to Kavio"));
    auto* layout = new QVBoxLayout(&window);
    AppDelegate* app = appDelegate_.get();
    AppDelegateOutlets outlets = app->outlets();
    auto* tiles = new QHBoxLayout;
    for (KavioRecentProjectsView*& tile : outlets.recentViews) {
        tile = new KavioRecentProjectsView;
        tile->setFixedSize(220, 160);
        tiles->addWidget(tile);
    }
    layout->addLayout(tiles);

    auto* buttons = new QHBoxLayout;
    auto* lastProject = makeButton(QStringLiteral("Open Last Project"), buttons);
    lastProject->setAction([app] { app->loadLastProject(); });
    lastProject->setEnabled(false);
    auto* newProject = makeButton(QStringLiteral("New Project"), buttons);
    newProject->setAction([app] { app->newProject(); });
    auto* support = makeButton(QStringLiteral("Getting Started"), buttons);
    support->setAction([app] { app->openGettingStartedPage(); });
    buttons->addStretch();
    outlets.startupOpenLastProjectButton = lastProject;
    outlets.startupNewProjectButton = newProject;
    outlets.startupSupportButton = support;
    outlets.openFacebookPageButton = makeButton(QStringLiteral("Facebook"), buttons);
    outlets.openFacebookPageButton->setAction([app] { app->openFacebookPage(); });
    outlets.openTwitterPageButton = makeButton(QStringLiteral("Twitter"), buttons);
    outlets.openTwitterPageButton->setAction([app] { app->openTwitterPage(); });
    outlets.openInstagramPageButton = makeButton(QStringLiteral("Instagram"), buttons);
    outlets.openInstagramPageButton->setAction([app] { app->openInstagramPage(); });
    layout->addLayout(buttons);

    auto* footer = new QHBoxLayout;
    auto* showAtLaunch = new KavioButton;
    showAtLaunch->setTitle(QStringLiteral("Show this window at launch"));
    showAtLaunch->setButtonType(KavioButtonType::OnOff);
    showAtLaunch->setState(1);
    showAtLaunch->setAction([app] { app->changeShowStartupWindow(); });
    footer->addWidget(showAtLaunch);
    footer->addStretch();
    outlets.versionInfo = new QLabel;
    footer->addWidget(outlets.versionInfo);
    layout->addLayout(footer);
    outlets.startupShowWindowButton = showAtLaunch;
    app->setOutlets(outlets);
}
