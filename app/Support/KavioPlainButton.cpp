/*
 * Runs the stored action from Qt's clicked signal, and turns the image name and button type into
 * an icon and a checkable state.
 */
#include "Support/KavioPlainButton.h"

#include "Views/KavioControlStyle.h"

#include <QIcon>
#include <QPixmap>

KavioPlainButton::KavioPlainButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        // Read at click time, so an action set after construction takes effect; an empty one is
        // skipped.
        if (action_)
            action_();
    });
}

void KavioPlainButton::setImageName(const QString& name)
{
    imageName_ = name;
    setIcon(name.isEmpty() ? QIcon() : QIcon(QPixmap::fromImage(KavioControlStyle::resourceImage(name))));
}

void KavioPlainButton::setButtonType(KavioButtonType type)
{
    type_ = type;
    setCheckable(type == KavioButtonType::OnOff);
}
