#pragma once

#include <QString>

class QObject;

// Sends one "shown" and one "closed" analytics event per appearance of a window or view
// controller, named after the controller's most derived class. The name is taken when the
// controller is shown, so a base destructor still reports the right class.
class QKWindowEventReporter
{
public:
    void reportShown(const QObject *controller);
    void reportClosed();
    bool isShown() const { return m_shown; }

private:
    QString m_name;
    bool m_shown = false;
};
