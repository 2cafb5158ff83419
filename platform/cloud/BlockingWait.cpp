#include "platform/cloud/BlockingWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include "platform/ui/UserInput.h"

namespace {

class InputDropper : public QObject {
public:
    InputDropper() {
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~InputDropper() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return isUserInput(event->type()); }
};

}  // namespace

void waitDroppingInput(QEventLoop& loop) {
    InputDropper dropper;
    loop.exec();
}
