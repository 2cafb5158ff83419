#include "harness/AppFixture.h"

#include <QFile>

#include "platform/dataset/DataSet.h"
#include "tests/fakes/lan/LanTestSupport.h"

AppFixture::AppFixture(const QString& root) {
    if (root.isEmpty()) {
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = dir_->path();
    } else {
        root_ = root;
    }
}

AppFixture::~AppFixture() { stop(); }

void AppFixture::start() {
    if (!QFile::exists(path(QStringLiteral("Vestrel.ini")))) writeLoopbackLanSettings(lantest::freeUdpPort());
    app = std::make_unique<VestrelApp>(root_, dialogs);
    app->start();
}

void AppFixture::startAndShow(int identityNumber) {
    start();
    main().drawIdentityNumber = [identityNumber] { return identityNumber; };
    app->show();
}

void AppFixture::stop() { app.reset(); }

void AppFixture::writeSettings(const QByteArray& ini) const {
    QFile file(path(QStringLiteral("Vestrel.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size()) qFatal("cannot write Vestrel.ini");
}

void AppFixture::writeLoopbackLanSettings(quint16 discoveryPort) const {
    writeSettings(QByteArrayLiteral("[LAN]\nBroadcast=127.255.255.255\nDiscoveryTime=300\nDiscoveryPort=") +
                  QByteArray::number(discoveryPort) + '\n');
}

void writeTableFile(const QString& path, const FieldDefs& fields, const QList<QMap<QString, QVariant>>& rows) {
    DataSet table(fields);
    table.setFileName(path);
    table.createDataSet();
    for (const auto& row : rows) {
        table.append();
        for (auto it = row.begin(); it != row.end(); ++it) table.setValue(it.key(), it.value());
        table.post();
    }
    table.saveToFile();
}
