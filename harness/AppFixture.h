#pragma once

#include <QMap>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "platform/ui/ScriptedDialogs.h"

// One complete copy of the program on a root folder of its own, for tests and benchmarks.
class AppFixture {
public:
    // A fresh temporary root folder, or the given one.
    explicit AppFixture(const QString& root = QString());
    ~AppFixture();

    // Starts the copy (windows created, tables open); `start` throws what start-up throws.
    // Without a Vestrel.ini of the test's own, one is written first that keeps discovery
    // on loopback and on a port of this copy's own, so no test reaches a real network
    // or another test's copies.
    void start();
    // Starts and shows it, with the identity number fixed.
    void startAndShow(int identityNumber = 57);
    // Ends the copy as at program end (tables written under the close rule).
    void stop();

    const QString& root() const { return root_; }
    QString path(const QString& name) const { return root_ + QLatin1Char('/') + name; }
    // Writes Vestrel.ini into the root folder.
    void writeSettings(const QByteArray& ini) const;
    // Vestrel.ini for a test of copies on this host: loopback discovery on the given port.
    void writeLoopbackLanSettings(quint16 discoveryPort) const;
    TVestrel1& main() const { return *app->Vestrel1; }

    ScriptedDialogs dialogs;
    std::unique_ptr<VestrelApp> app;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString root_;
};

// Writes a table file with rows given as field name -> value maps.
void writeTableFile(const QString& path, const FieldDefs& fields, const QList<QMap<QString, QVariant>>& rows);
