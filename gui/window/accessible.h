// Every control gets an accessible name (what a screen reader calls it) and, where it helps,
// a description that its tool tip shows too.
#pragma once

#include <QString>

template <typename Widget>
Widget* named(Widget* widget, const QString& name, const QString& description = {}) {
    widget->setAccessibleName(name);
    if (!description.isEmpty()) {
        widget->setAccessibleDescription(description);
        widget->setToolTip(description);
    }
    return widget;
}
