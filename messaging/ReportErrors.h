#pragma once

#include <functional>

class Dialogs;
class QWidget;

// Runs one user action; an error it raises is shown to the user as a warning and ends
// only that action (the program and its lists go on as they are).
void runReporting(Dialogs& dialogs, QWidget* parent, const std::function<void()>& action);
