#pragma once

#include <QApplication>

class Dialogs;

// The platform application with the program's default error report: an error that
// escapes an event handler is shown to the user, and the program goes on.
class VestrelApplication : public QApplication {
public:
    VestrelApplication(int& argc, char** argv, Dialogs& dialogs);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    Dialogs& dialogs_;
};
