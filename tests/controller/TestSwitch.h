/*
 * Stands in for an on/off button with one integer as its whole state: setState, setStateByOSC and
 * performClick all write it and state() reads it back. Titles, images, tags and the enabled flag
 * are accepted and dropped.
 */
#pragma once
// A switch without a widget, for the suites that run without a widget application.

#include "Interfaces/KavioButtonInterface.h"

struct TestSwitch : KavioButtonInterface {
    int value = 0;
    int state() const override { return value; }
    void setState(int s) override { value = s; }
    void setStateByOSC(int s) override { value = s; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    QString title() const override { return {}; }
    void setTitle(const QString&) override {}
    long tag() const override { return 0; }
    void setTag(long) override {}
    QString imageName() const override { return {}; }
    void setImageName(const QString&) override {}
    QString toolTip() const override { return {}; }
    void setToolTip(const QString&) override {}
    KavioButtonType buttonType() const override { return KavioButtonType::OnOff; }
    void setButtonType(KavioButtonType) override {}
    QString oscAddress() const override { return {}; }
    void setOSCAddress(const QString&) override {}
    void setAction(std::function<void()>) override {}
    // Turns any nonzero state to 0 and 0 to 1. No action runs, because setAction keeps none; a
    // test that needs the action's effect must call it itself.
    void performClick() override { value = value ? 0 : 1; }
    void setShouldShowAlternateImage(bool) override {}
};
