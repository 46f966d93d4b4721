/*
 * Builds the video output set-up window and gives its controls their first entries and values, and
 * provides two helpers for pop-ups whose titles may repeat. The constructor does nearly all the
 * work, from the outputs grid at the top to the geometry editor and the settings column.
 * Afterwards the window changes its own layout only when the basic and advanced views are swapped:
 * one sits in the placeholder, the other is kept hidden as a child of the window. That parent
 * relation is the only record of which view is showing. Closing the window runs a callback, if one
 * is set, before the normal close handling.
 */
#include "Outputs/KavioOutputSetupControls.h"

#include "Outputs/KavioVideoOutputSetupView.h"
#include "Outputs/KavioVideoOutputsView.h"
#include "Views/KavioButton.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioPlaceholderView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioStylishButtonCell.h"

#include <QAction>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

int appendPopUpItem(KavioPopUpButton& popup, const QString& title, long tag, const QVariant& representedObject)
{
    // Since addItem replaces an item of the same title, this relies on the pop-up holding no other
    // item with an empty title at this moment.
    popup.addItem(QString(), tag);
    // The new item is the last one: added to three items, it makes the count 4 and its position 3.
    const int position = popup.numberOfItems() - 1;
    popup.setItemTitle(position, title);
    popup.setItemRepresentedObject(position, representedObject);
    return position;
}

int countOfPopUpItemsWithTitle(const KavioPopUpButton& popup, const QString& title)
{
    int n = 0;
    for (int i = 0; i < popup.numberOfItems(); ++i) {
        const KavioPopUpButton::Entry item = popup.itemAtIndex(i);
        // The whole condition is the addend, 1 or 0. Separators don't count, even where their
        // title would match.
        n += !item.isSeparator && item.title == title ? 1 : 0;
    }
    return n;
}

KavioOutputSetupControls::KavioOutputSetupControls(QVTMetalManager& gpu, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Video Output Set-up"));
    // The program's dark window grey, under controls drawn for it.
    KavioControlStyle::applyDarkGround(this);
    auto* column = new QVBoxLayout(this);
    outputsViewScrollView = new KavioScrollView(this);
    outputsViewScrollView->setFixedHeight(135);
    outputsView = new KavioVideoOutputsView;
    outputsView->resize(448, 125);
    outputsViewScrollView->setWidget(outputsView);
    column->addWidget(outputsViewScrollView);

    // The geometry editor beside the settings.
    auto* middle = new QHBoxLayout;
    column->addLayout(middle);
    auto* editor = new QVBoxLayout;
    middle->addLayout(editor, 1);
    warpViewScrollView = new KavioScrollView(this);
    warpViewScrollView->setMinimumSize(402, 245);
    outputSetupView = new KavioVideoOutputSetupView(gpu);
    outputSetupView->resize(400, 243);
    warpViewScrollView->setWidget(outputSetupView);
    editor->addWidget(warpViewScrollView, 1);
    auto* geometry = new QGridLayout;
    editor->addLayout(geometry);
    // Geometry fields go down to 0, as a corner may lie on the edge and a blend may have no width.
    // The settings fields further down start at 1, as a grid or resolution needs at least one.
    auto numberField = [this](bool floats, double maximum) {
        auto* f = new KavioControllableTextField(this);
        f->setAllowsFloats(floats);
        f->setBounds(0, maximum);
        f->setFixedWidth(70);
        return f;
    };
    zoomPopup = new KavioPopUpButton(this);
    // These levels are given no tag, so they are told apart by title or position.
    for (const char* level : {"Fit", "25%", "50%", "75%", "100%", "150%", "200%"})
        zoomPopup->addItemWithTitle(QString::fromLatin1(level));
    zoomPopup->selectItemWithTitle(QStringLiteral("Fit"));
    resetCornersButton = new KavioButton(this);
    resetCornersButton->setTitle(QStringLiteral("Reset Corners"));
    currentCornerX = numberField(false, 16384);
    currentCornerY = numberField(false, 16384);
    geometry->addWidget(new QLabel(QStringLiteral("Zoom"), this), 0, 0);
    geometry->addWidget(zoomPopup, 0, 1);
    geometry->addWidget(new QLabel(QStringLiteral("Corner X"), this), 0, 2);
    geometry->addWidget(currentCornerX, 0, 3);
    geometry->addWidget(new QLabel(QStringLiteral("Y"), this), 0, 4);
    geometry->addWidget(currentCornerY, 0, 5);
    geometry->addWidget(resetCornersButton, 0, 6);
    const char* sides[] = {"Left", "Right", "Top", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        edgeBlendWidths[i] = numberField(false, 8192);
        edgeBlendPowers[i] = numberField(true, 10);
        // Each side takes three columns, two sides to a row, below the zoom and corner row. Left
        // (i = 0) gets row 1, columns 0 to 2; Right (1) row 1, columns 3 to 5; Top (2) row 2,
        // columns 0 to 2; Bottom (3) row 2, columns 3 to 5. Column 6 stays free for the reset
        // buttons.
        geometry->addWidget(new QLabel(QString::fromLatin1(sides[i]), this), 1 + i / 2, (i % 2) * 3);
        geometry->addWidget(edgeBlendWidths[i], 1 + i / 2, (i % 2) * 3 + 1);
        geometry->addWidget(edgeBlendPowers[i], 1 + i / 2, (i % 2) * 3 + 2);
    }
    edgeBlendResetButton = new KavioButton(this);
    edgeBlendResetButton->setTitle(QStringLiteral("Reset Edge Blending"));
    geometry->addWidget(edgeBlendResetButton, 1, 6);

    // The settings: the switches between the two views above their placeholder, the outputs
    // switch below it.
    auto* settings = new QVBoxLayout;
    middle->addLayout(settings);
    auto* views = new QHBoxLayout;
    settings->addLayout(views);
    auto viewSwitch = [&](const QString& title) {
        auto* b = new KavioButton(this);
        b->setTitle(title);
        b->setButtonType(KavioButtonType::OnOff);
        views->addWidget(b);
        return b;
    };
    basicSettingsButton = viewSwitch(QStringLiteral("Basic"));
    advancedSettingsButton = viewSwitch(QStringLiteral("Advanced"));
    settingsPlaceholder = new KavioPlaceholderView(this);
    // At least 300 wide, and wider where a value asks for it (a long destination name).
    settingsPlaceholder->setMinimumWidth(300);
    // Kept as a member because showSettingsView moves the views in and out of this layout.
    placeholderLayout_ = new QVBoxLayout(settingsPlaceholder);
    placeholderLayout_->setContentsMargins(6, 6, 6, 6);
    settings->addWidget(settingsPlaceholder, 1);
    // Both views start without a parent and must each get one before the constructor ends;
    // otherwise nothing would delete them, and showing one would open a separate window.
    basicSettingsView = new QWidget;
    advancedSettingsView = new QWidget;
    auto* basic = new QFormLayout(basicSettingsView);
    auto* advanced = new QFormLayout(advancedSettingsView);
    for (QFormLayout* form : {basic, advanced})
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // The helpers below create controls without a parent: adding a row to the form makes the
    // control a child of the view that the form lies on.
    auto popUp = [](QFormLayout* form, const QString& label) {
        auto* p = new KavioPopUpButton;
        form->addRow(label, p);
        return p;
    };
    auto check = [](QFormLayout* form, const QString& label) {
        auto* c = new KavioButton(nullptr, std::make_unique<KavioStylishButtonCell>());
        c->setTitle(label);
        c->setButtonType(KavioButtonType::OnOff);
        form->addRow(c);
        return c;
    };
    auto field = [](QFormLayout* form, const QString& label, int maximum) {
        auto* f = new KavioControllableTextField;
        f->setBounds(1, maximum);
        f->setFixedWidth(70);
        form->addRow(label, f);
        return f;
    };
    auto titled = [](KavioPopUpButton* popup, std::initializer_list<std::pair<const char*, long>> items) {
        for (const auto& [title, tag] : items)
            popup->addItem(QString::fromUtf8(title), tag);
        popup->selectItemAtIndex(0);
    };
    screensPopup = popUp(basic, QStringLiteral("Screens"));
    // The tag isn't the title's number throughout: "1" carries 0, while "2" and "3" carry 2 and 3.
    // Code that reads the tag must treat 0 as a case of its own.
    titled(screensPopup, {{"1", 0}, {"2", 2}, {"3", 3}});
    screenRowsField = field(basic, QStringLiteral("Rows"), 16);
    screenColsField = field(basic, QStringLiteral("Columns"), 16);
    resolutionPopup = popUp(basic, QStringLiteral("Resolution"));
    // All four entries share tag 0, so a resolution can be found only by title or position, as the
    // selection by title below does.
    titled(resolutionPopup, {{"1280 x 720", 0}, {"1920 x 1080", 0}, {"2560 x 1440", 0}, {"3840 x 2160", 0}});
    resolutionWidthField = field(basic, QStringLiteral("Width"), 16384);
    resolutionHeightField = field(basic, QStringLiteral("Height"), 16384);
    // The grid and resolution a first start has, until the manager shows others.
    screenRowsField->setText(QStringLiteral("1"));
    screenColsField->setText(QStringLiteral("1"));
    // Replaces the first entry, which the helper selected. This title and the width and height
    // texts below state the same size and must be changed together.
    resolutionPopup->selectItemWithTitle(QStringLiteral("1920 x 1080"));
    resolutionWidthField->setText(QStringLiteral("1920"));
    resolutionHeightField->setText(QStringLiteral("1080"));
    currentScreenPopup = popUp(basic, QStringLiteral("Destination"));
    // The destination is read whole: its pop-up never shrinks below its longest entry, and the
    // window widens for it.
    currentScreenPopup->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    orientationPopup = popUp(basic, QStringLiteral("Orientation"));
    // The tag is the angle itself, so 90 is shown with a degree sign and carries 90.
    for (int degrees : {0, 90, 180, 270})
        orientationPopup->addItem(QString::number(degrees) + QChar(0x00B0), degrees);
    orientationPopup->selectItemAtIndex(0);
    warpTypePopup = popUp(basic, QStringLiteral("Warp"));
    warpTypePopup->addItem(QStringLiteral("Corners"), 0);
    for (int mode = 1; mode <= 12; ++mode) {
        // Titles grow in steps of eight: mode 1 gives "9 x 9", mode 2 "17 x 17" and mode 12 "97 x
        // 97". The tag is the mode, not the number shown, and 0 is left for the corners entry.
        // Both places in the title are filled by the one argument.
        const int cells = mode * 8 + 1;
        warpTypePopup->addItem(QStringLiteral("%1 x %1").arg(cells), mode);
    }
    warpTypePopup->selectItemAtIndex(0);
    // The format pop-up with its error mark beside it.
    auto* format = new QHBoxLayout;
    outputFormatPopup = new KavioPopUpButton;
    formatErrorButton = new KavioButton;
    formatErrorButton->setTitle(QStringLiteral("!"));
    formatErrorButton->setDrawsErrorColor(true);
    formatErrorButton->setFixedWidth(24);
    // Qt keeps an explicitly hidden child hidden when its parent is shown, so the mark doesn't
    // appear along with the basic view.
    formatErrorButton->hide();
    format->addWidget(outputFormatPopup, 1);
    format->addWidget(formatErrorButton);
    basic->addRow(QStringLiteral("Format"), format);
    outputKeyerPopup = popUp(basic, QStringLiteral("Keyer"));
    spanModeButton = check(basic, QStringLiteral("Span"));
    edgeBlendEnableButton = check(basic, QStringLiteral("Edge blending"));
    testCardButton = check(basic, QStringLiteral("Test card"));

    renderingBitDepth = popUp(advanced, QStringLiteral("Bit depth"));
    // As with the screens, the first entry carries 0 and not the 8 of its title; "10 bit" does
    // carry 10.
    titled(renderingBitDepth, {{"8 bit", 0}, {"10 bit", 10}});
    restartNeededAlertButton = new KavioButton;
    restartNeededAlertButton->setTitle(QStringLiteral("Restart needed"));
    restartNeededAlertButton->setDrawsErrorColor(true);
    advanced->addRow(restartNeededAlertButton);
    enableMatteColorButton = check(advanced, QStringLiteral("Matte colour"));
    enableTimeOverlaysButton = check(advanced, QStringLiteral("Time overlay"));
    enableSubtitlesButton = check(advanced, QStringLiteral("Subtitles / CC"));
    disableDisplayMirroringButton = check(advanced, QStringLiteral("Disable display mirroring"));
    // Linux has no mirroring of one program's own: the switch would do nothing, so it says why.
    disableDisplayMirroringButton->setEnabled(false);
    // One string serves both the tool tip and the note under the switch, so the two can't drift
    // apart.
    const QString mirroringReason = QStringLiteral("Linux mirrors displays for the whole session: set it in the display settings.");
    disableDisplayMirroringButton->setToolTip(mirroringReason);
    auto* mirroringNote = new QLabel(mirroringReason);
    // The note has no member of its own; the object name lets findChild reach it.
    mirroringNote->setObjectName(QStringLiteral("displayMirroringReason"));
    mirroringNote->setWordWrap(true);
    mirroringNote->setEnabled(false);
    advanced->addRow(mirroringNote);
    disableMouseCursorHideButton = check(advanced, QStringLiteral("Hide the cursor over outputs"));
    // The basic view starts in the placeholder, the advanced one is kept by the window, out of
    // it. Placed, not shown: a view shown while its window is hidden lays its controls out then.
    placeholderLayout_->addWidget(basicSettingsView);
    // The window as parent owns the view while it is out of the placeholder. The explicit hide
    // after it is needed too, or the view would appear on top of the other controls when the
    // window is first shown.
    advancedSettingsView->setParent(this);
    advancedSettingsView->hide();
    // Matches the view just placed; from here on showSettingsView sets both buttons together.
    basicSettingsButton->setState(1);

    fullscreenButton = new KavioButton(this);
    fullscreenButton->setTitle(QStringLiteral("Outputs"));
    fullscreenButton->setButtonType(KavioButtonType::OnOff);
    fullscreenButton->setOSCAddress(QStringLiteral("/kavio/toggleVideoOutputs"));
    // Has the same title as the switch above, so that it can stand in its place with only the
    // colour differing.
    fullscreenErrorButton = new KavioButton(this);
    fullscreenErrorButton->setTitle(QStringLiteral("Outputs"));
    fullscreenErrorButton->setDrawsErrorColor(true);
    settings->addWidget(fullscreenButton);
    settings->addWidget(fullscreenErrorButton);
    fullscreenMenuItem = new QAction(QStringLiteral("Video Outputs"), this);
    fullscreenMenuItem->setCheckable(true);
}

// Asking for the view that is already in place leaves it there, because Qt takes a widget out of
// its layout before adding it again.
void KavioOutputSetupControls::showSettingsView(bool advanced)
{
    QWidget* shown = advanced ? advancedSettingsView : basicSettingsView;
    QWidget* hidden = advanced ? basicSettingsView : advancedSettingsView;
    placeholderLayout_->removeWidget(hidden);
    // The explicit hide keeps this view out of sight the next time the window is shown, and the
    // window as parent keeps it owned.
    hidden->hide();
    hidden->setParent(this);
    shown->setParent(settingsPlaceholder);
    placeholderLayout_->addWidget(shown);
    // Changing a widget's parent makes it invisible, so this must come after setParent.
    shown->show();
    // The two are separate on/off buttons, so both are set here to leave exactly one on, also when
    // a click has just switched its own button off.
    basicSettingsButton->setState(advanced ? 0 : 1);
    advancedSettingsButton->setState(advanced ? 1 : 0);
}

bool KavioOutputSetupControls::showsAdvancedSettings() const
{
    // Only the direct parent is compared, so wrapping the view in another container inside the
    // placeholder would make this answer false.
    return advancedSettingsView->parentWidget() == settingsPlaceholder;
}

void KavioOutputSetupControls::closeEvent(QCloseEvent* event)
{
    // Runs before the base class handles the event, so the window is still on screen when the
    // callback reads it.
    if (willClose_)
        willClose_();
    QWidget::closeEvent(event);
}
